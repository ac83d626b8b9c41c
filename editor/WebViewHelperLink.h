#pragma once

#include "PageFrames.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// One running helper program and the socket to it. Started with posix_spawn in its own process
// group; the socket is non-blocking and serviced on the message thread. Outgoing frames wait in a
// queue; once it holds more than maxQueuedBytes, droppable frames (ticks) are refused while every
// other frame is kept. Closing hands the process to a reaper that outlives every editor.
class WebViewHelperLink
{
public:
    static constexpr size_t maxQueuedBytes = 256 * 1024;

    // Called with each whole frame payload, and once when the helper has gone (EOF, error or a
    // corrupt stream). Both run on the message thread; the link may be deleted from either.
    WebViewHelperLink (std::function<void (std::string_view)> onFrame, std::function<void()> onGone);
    ~WebViewHelperLink();

    bool start (const juce::File& program);

    // Queues a whole frame (header included) and tries to write at once.
    // Returns false when a droppable frame was dropped.
    bool send (std::string frame, bool droppable);

    // Writes what the socket takes now; called by the owner's timer.
    void flush();

    bool isRunning() const { return fd >= 0 && ! gone; }
    int getProcessId() const { return pid; }
    size_t getQueuedBytes() const { return queuedBytes; }

private:
    void readAvailable();
    void markGone();

    struct Pending
    {
        std::string bytes;
        size_t sent = 0;
    };

    std::function<void (std::string_view)> frameCallback;
    std::function<void()> goneCallback;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    int fd = -1;
    int pid = -1;
    bool gone = false;
    bool registered = false;
    std::deque<Pending> queue;
    size_t queuedBytes = 0;
    pageframes::FrameDecoder decoder;
};

// Waits for every helper that was closed, without ever blocking the message thread: SIGTERM after
// 1 s, SIGKILL to its process group after 2 s. At shutdown it drains for at most 500 ms, then kills
// what is left, so no helper becomes a zombie of the host.
namespace helperReaper
{
void adopt (int pid);
int numWaiting();
void drainNow();
} // namespace helperReaper
