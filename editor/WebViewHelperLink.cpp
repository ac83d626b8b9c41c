/*
 * Starts the helper program with posix_spawn, giving it one end of a Unix socket pair as
 * descriptor 3, and exchanges frames over the other end from the JUCE Linux event loop. Outgoing
 * frames wait in a queue that is written without blocking; incoming bytes go through a decoder
 * that hands whole frames to the owner's callback. When the socket closes, fails or carries a bad
 * frame, markGone drops the queue and calls the gone callback. A deleted link never waits for its
 * process: helperReaper takes it over, sends SIGTERM after a second and SIGKILL to its process
 * group after two, and waits for any left when the module unloads.
 */
#include "WebViewHelperLink.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr int helperFdInChild = 3;

void closeQuietly (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}
} // namespace

WebViewHelperLink::WebViewHelperLink (std::function<void (std::string_view)> onFrame, std::function<void()> onGone)
    : frameCallback (std::move (onFrame)), goneCallback (std::move (onGone))
{
}

WebViewHelperLink::~WebViewHelperLink()
{
    *alive = false;

    if (registered)
        juce::LinuxEventLoop::unregisterFdCallback (fd);

    closeQuietly (fd);

    if (pid > 0)
        helperReaper::adopt (pid);
}

bool WebViewHelperLink::start (const juce::File& program)
{
    if (! program.existsAsFile())
        return false;

    int sv[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;

    const auto path = program.getFullPathName().toStdString();
    const auto parentArg = "--parent=" + std::to_string (::getpid());
    const auto fdArg = "--fd=" + std::to_string (helperFdInChild);
    std::vector<char*> argv { const_cast<char*> (path.c_str()), const_cast<char*> (fdArg.c_str()),
                              const_cast<char*> (parentArg.c_str()), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child's end lands on descriptor 3, where dup2 clears the close-on-exec flag; descriptors
    // above 3 are closed and stdin reads /dev/null.
    posix_spawn_file_actions_adddup2 (&actions, sv[1], helperFdInChild);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, 2, 1); // nothing of the helper's may land on our stdout
    posix_spawn_file_actions_addclosefrom_np (&actions, helperFdInChild + 1);

    // The host's signal mask and handlers stay the host's; the child starts from the defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init (&attr);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    // These signals start at their default action in the child with nothing blocked; process group
    // 0 puts the helper in a group of its own, which lets the reaper kill it with kill(-pid).
    for (int s : { SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attr, &none);
    posix_spawnattr_setsigdefault (&attr, &defaults);
    posix_spawnattr_setpgroup (&attr, 0);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t child = -1;
    const int rc = ::posix_spawn (&child, path.c_str(), &actions, &attr, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attr);
    ::close (sv[1]);

    if (rc != 0)
    {
        ::close (sv[0]);
        return false;
    }

    pid = child;
    fd = sv[0];
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);

    // The run loop may call a callback it collected before this link was deleted: check the flag.
    std::weak_ptr<bool> weakAlive = alive;
    juce::LinuxEventLoop::registerFdCallback (fd, [this, weakAlive] (int) {
        if (auto a = weakAlive.lock(); a && *a)
            readAvailable();
    });
    registered = true;
    return true;
}

bool WebViewHelperLink::send (std::string frame, bool droppable)
{
    if (fd < 0 || gone)
        return false;

    // Only droppable frames are refused, and only once the queue already holds more than
    // maxQueuedBytes; the frame that crosses it is still queued whole.
    if (droppable && queuedBytes > maxQueuedBytes)
        return false;

    queuedBytes += frame.size();
    queue.push_back ({ std::move (frame), 0 });
    flush();
    return true;
}

void WebViewHelperLink::flush()
{
    while (fd >= 0 && ! gone && ! queue.empty())
    {
        auto& front = queue.front();
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE in the host; a partial
        // write advances front.sent and the rest goes on a later flush.
        const auto n = ::send (fd, front.bytes.data() + front.sent, front.bytes.size() - front.sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            // A full socket keeps the queue for the next flush; any other error ends the link.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                markGone();
            return;
        }

        front.sent += static_cast<size_t> (n);
        queuedBytes -= static_cast<size_t> (n);

        if (front.sent == front.bytes.size())
            queue.pop_front();
    }
}

void WebViewHelperLink::readAvailable()
{
    // Reads until the socket has nothing more, appending every chunk to the decoder before any
    // frame is handled.
    char buffer[65536];

    for (;;)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (n > 0)
        {
            decoder.append (buffer, static_cast<size_t> (n));
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        // n == 0 means the helper closed its end; errno is looked at only when recv failed.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            gone = true;

        break;
    }

    std::weak_ptr<bool> weakAlive = alive;
    std::string_view payload;

    // Frames already decoded are still delivered when the socket has just closed, before markGone
    // runs.
    while (decoder.next (payload))
    {
        frameCallback (payload);
        if (auto a = weakAlive.lock(); ! a || ! *a)
            return; // deleted by the frame's handler
    }

    // A malformed stream ends the link like a closed socket.
    if (decoder.failed())
        gone = true;

    if (gone)
        markGone();
    else
        flush();
}

void WebViewHelperLink::markGone()
{
    gone = true;

    if (registered)
    {
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        registered = false;
    }

    queue.clear();
    queuedBytes = 0;

    // The owner usually deletes the link from here; keep nothing of this object alive after it.
    auto callback = goneCallback;
    if (callback)
        callback();
}

//==============================================================================
namespace helperReaper
{
namespace
{
struct Waiting
{
    int pid;
    // The millisecond counter when the process was adopted, from which the timer measures its age.
    juce::uint32 since;
    bool termSent;
};

// Plain storage, alive until the module is unloaded; its destructor is the last chance to wait.
struct List
{
    std::vector<Waiting> entries;

    ~List() { drain (entries); }

    static void drain (std::vector<Waiting>& list)
    {
        // Up to 100 rounds 5 ms apart, about half a second, then SIGKILL to the group and the
        // process and a blocking wait for each one still left.
        for (int round = 0; round < 100 && ! list.empty(); ++round)
        {
            reapFinished (list);
            if (! list.empty())
                ::usleep (5000);
        }

        for (auto& w : list)
        {
            ::kill (-w.pid, SIGKILL);
            ::kill (w.pid, SIGKILL);
            int status = 0;
            while (::waitpid (w.pid, &status, 0) < 0 && errno == EINTR) {}
        }
        list.clear();
    }

    static void reapFinished (std::vector<Waiting>& list)
    {
        for (auto it = list.begin(); it != list.end();)
        {
            int status = 0;
            const auto r = ::waitpid (it->pid, &status, WNOHANG);

            // ECHILD means it is no longer ours to wait for, which counts as finished.
            if (r == it->pid || (r < 0 && errno == ECHILD))
            {
                // Anything left in its group (its web processes after a kill) goes with it.
                ::kill (-it->pid, SIGKILL);
                it = list.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
};

List& list()
{
    static List l;
    return l;
}

class ReaperTimer : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~ReaperTimer() override
    {
        stopTimer();
        List::drain (list().entries);
        clearSingletonInstance();
    }

    void timerCallback() override
    {
        auto& entries = list().entries;
        List::reapFinished (entries);

        const auto now = juce::Time::getMillisecondCounter();
        for (auto& w : entries)
        {
            // Unsigned subtraction gives the right age across the counter's wrap.
            const auto age = now - w.since;
            // After one second the helper gets a single SIGTERM; after two its whole group gets
            // SIGKILL on every tick until it is reaped.
            if (age > 2000)
                ::kill (-w.pid, SIGKILL);
            else if (age > 1000 && ! w.termSent)
            {
                ::kill (w.pid, SIGTERM);
                w.termSent = true;
            }
        }

        // Stopped when nothing is left; adopt starts it again.
        if (entries.empty())
            stopTimer();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (ReaperTimer)
};

JUCE_IMPLEMENT_SINGLETON (ReaperTimer)
} // namespace

void adopt (int pid)
{
    list().entries.push_back ({ pid, juce::Time::getMillisecondCounter(), false });

    // Ticks every 20 ms, started only when not already running.
    if (auto* t = ReaperTimer::getInstance())
        if (! t->isTimerRunning())
            t->startTimer (20);
}

int numWaiting()
{
    return static_cast<int> (list().entries.size());
}

void drainNow()
{
    // Blocks until every adopted process has been reaped.
    List::drain (list().entries);
}
} // namespace helperReaper
