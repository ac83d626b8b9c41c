// The smallest VST3 host of an editor view, with no framework: it loads the bundle's shared library,
// connects the plug-in's component and controller, and shows the controller's view in a plain X
// window. Its run loop serves the plug-in's fd handlers and timers through IRunLoop as a Linux
// host does (read-ready only, never write-ready). Run under Xvfb:
//
//   vorrelin_vst3_view <path/to/Vorrelin.vst3> <seconds>
//
// It prints "window <id>" and "attached", then "helper <pid> <exe path>" for every child process it
// sees, then "removed" and "unloaded" when done, and exits 0. While it runs, lines on its stdin ask
// for more: "cycle <n> [<resizes>]" hides its window and shows it again n times, as a host hides
// an editor's window it keeps (each step waits for the window manager to be done with it), giving
// the view that many sizes in turn before each hide, then prints "cycled <n>"; "quit" ends the
// run early.

#include "WindowManagerAtoms.h"
#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <X11/Xlib.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Steinberg;

DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
DEF_CLASS_IID (Linux::IRunLoop)
DEF_CLASS_IID (Linux::IEventHandler)
DEF_CLASS_IID (Linux::ITimerHandler)
DEF_CLASS_IID (Vst::IComponent)
DEF_CLASS_IID (Vst::IEditController)
DEF_CLASS_IID (Vst::IConnectionPoint)
DEF_CLASS_IID (Vst::IHostApplication)

namespace
{
template <typename Base>
struct Unknown : Base
{
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Base::iid))
        {
            *obj = this;
            return kResultOk;
        }
        return queryMore (iid, obj);
    }
    virtual tresult queryMore (const TUID, void** obj)
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

struct HostApplication : Unknown<Vst::IHostApplication>
{
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* n = "vorrelin_vst3_view";
        for (int i = 0; i < 128; ++i)
            if ((name[i] = (Vst::TChar) n[i]) == 0)
                break;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
};

struct RunLoop : Unknown<Linux::IRunLoop>
{
    std::map<int, Linux::IEventHandler*> handlers;
    struct Timer
    {
        Linux::ITimerHandler* handler;
        int periodMs;
        std::chrono::steady_clock::time_point due;
    };
    std::vector<Timer> timers;

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* h, Linux::FileDescriptor fd) override
    {
        handlers[fd] = h;
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* h) override
    {
        for (auto it = handlers.begin(); it != handlers.end();)
            it = it->second == h ? handlers.erase (it) : std::next (it);
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* h, Linux::TimerInterval ms) override
    {
        timers.push_back ({ h, (int) ms, std::chrono::steady_clock::now() });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* h) override
    {
        for (auto it = timers.begin(); it != timers.end();)
            it = it->handler == h ? timers.erase (it) : std::next (it);
        return kResultOk;
    }

    void step()
    {
        std::vector<pollfd> fds;
        for (auto& [fd, h] : handlers)
            fds.push_back ({ fd, POLLIN, 0 });
        ::poll (fds.data(), fds.size(), 5);
        for (auto& p : fds)
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                if (auto it = handlers.find (p.fd); it != handlers.end())
                    it->second->onFDIsSet (p.fd);

        const auto now = std::chrono::steady_clock::now();
        auto due = timers;
        for (auto& t : due)
        {
            if (now < t.due)
                continue;
            for (auto& live : timers)
                if (live.handler == t.handler)
                    live.due = now + std::chrono::milliseconds (live.periodMs);
            t.handler->onTimer();
        }
    }

    void runFor (double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds ((int) (seconds * 1000));
        while (std::chrono::steady_clock::now() < end)
            step();
    }

    // Serves the plug-in until the condition holds; false if it did not within the time.
    template <typename Condition>
    bool runUntil (Condition condition, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds ((int) (seconds * 1000));
        while (! condition())
        {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            step();
        }
        return true;
    }
};

// The host's window as the window manager leaves it: shown (in its frame, if one runs) or hidden.
bool isShown (Display* display, Window window)
{
    XWindowAttributes a {};
    return XGetWindowAttributes (display, window, &a) != 0 && a.map_state == IsViewable;
}

bool isHidden (Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &n) == 0)
        return false;
    if (children != nullptr)
        XFree (children);
    // A window manager gives a window it no longer manages back to the root (and drops its frame).
    return ! isShown (display, window) && parent == root;
}

// Lines from stdin, without blocking; false once it is closed.
bool readLines (std::string& pending, std::vector<std::string>& lines)
{
    pollfd p { 0, POLLIN, 0 };
    if (::poll (&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP)) == 0)
        return true;
    char buf[256];
    const auto n = ::read (0, buf, sizeof (buf));
    if (n <= 0)
        return false;
    pending.append (buf, (size_t) n);
    for (auto nl = pending.find ('\n'); nl != std::string::npos; nl = pending.find ('\n'))
    {
        lines.push_back (pending.substr (0, nl));
        pending.erase (0, nl + 1);
    }
    return true;
}

struct Frame : Unknown<IPlugFrame>
{
    RunLoop* loop = nullptr;
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* r) override { return view->onSize (r); }
    tresult queryMore (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            *obj = loop;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
};

void printChildren()
{
    const auto self = std::to_string (::getpid());
    if (auto* dir = ::opendir ("/proc"))
    {
        while (auto* e = ::readdir (dir))
        {
            const std::string name = e->d_name;
            if (name.find_first_not_of ("0123456789") != std::string::npos)
                continue;
            char buf[512] {};
            if (auto* f = std::fopen (("/proc/" + name + "/stat").c_str(), "r"))
            {
                std::fread (buf, 1, sizeof (buf) - 1, f);
                std::fclose (f);
            }
            const std::string stat = buf;
            const auto close = stat.rfind (')');
            if (close == std::string::npos)
                continue;
            int ppid = 0;
            char state = 0;
            std::sscanf (stat.c_str() + close + 2, "%c %d", &state, &ppid);
            if (std::to_string (ppid) != self)
                continue;
            char exe[512] {};
            const auto n = ::readlink (("/proc/" + name + "/exe").c_str(), exe, sizeof (exe) - 1);
            std::printf ("helper %s %s\n", name.c_str(), n > 0 ? exe : "?");
        }
        ::closedir (dir);
    }
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;

    const std::string bundle = argv[1];
    const double seconds = std::atof (argv[2]);

    // Xlib's own error handler stays, fatal as a host's toolkit has it.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 3;
    // This connection stays open, so the atoms it makes stay too.
    for (auto* name : windowManagerAtoms)
        XInternAtom (display, name, False);
    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1280, 690, 0, 0, 0);
    XStoreName (display, parent, "vorrelin_vst3_view");
    XMapWindow (display, parent);
    XFlush (display);
    std::printf ("window %lu\n", (unsigned long) parent);
    std::fflush (stdout);

    auto* lib = ::dlopen ((bundle + "/Contents/x86_64-linux/Vorrelin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
    {
        std::printf ("error %s\n", ::dlerror());
        return 4;
    }
    using EntryFn = bool (*) (void*);
    using FactoryFn = IPluginFactory* (*) ();
    auto entry = (EntryFn) ::dlsym (lib, "ModuleEntry");
    auto exitFn = (EntryFn) ::dlsym (lib, "ModuleExit");
    auto getFactory = (FactoryFn) ::dlsym (lib, "GetPluginFactory");
    if (entry == nullptr || getFactory == nullptr || ! entry (lib))
        return 5;

    auto* factory = getFactory();
    TUID componentId {}, controllerId {};
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info;
        factory->getClassInfo (i, &info);
        if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
            std::memcpy (componentId, info.cid, sizeof (TUID));
        else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
            std::memcpy (controllerId, info.cid, sizeof (TUID));
    }

    HostApplication hostApp;
    RunLoop loop;
    Frame frame;
    frame.loop = &loop;

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    factory->createInstance (componentId, Vst::IComponent::iid, (void**) &component);
    factory->createInstance (controllerId, Vst::IEditController::iid, (void**) &controller);
    if (component == nullptr || controller == nullptr)
        return 6;
    component->initialize (&hostApp);
    controller->initialize (&hostApp);

    Vst::IConnectionPoint *componentPoint = nullptr, *controllerPoint = nullptr;
    component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint);
    controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint);
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    auto* view = controller->createView (Vst::ViewType::kEditor);
    if (view == nullptr)
        return 7;
    view->setFrame (&frame);
    if (view->attached ((void*) parent, kPlatformTypeX11EmbedWindowID) != kResultOk)
        return 8;
    std::printf ("attached\n");
    std::fflush (stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds ((int) (seconds * 1000));
    std::string pending;
    bool stdinOpen = true, quit = false;
    while (! quit && std::chrono::steady_clock::now() < end)
    {
        loop.step();
        std::vector<std::string> lines;
        if (stdinOpen)
            stdinOpen = readLines (pending, lines);
        for (auto& line : lines)
        {
            int n = 0, resizes = 0;
            if (line == "quit")
                quit = true;
            else if (std::sscanf (line.c_str(), "cycle %d %d", &n, &resizes) >= 1)
            {
                int done = 0;
                for (int i = 0; i < n; ++i)
                {
                    // Sized over again first, as a host laying out its window does: the plug-in
                    // then has events to answer while the window manager drops the frame.
                    for (int k = 0; k < resizes; ++k)
                    {
                        ViewRect r { 0, 0, 1280 - (k & 1), 690 };
                        view->onSize (&r);
                    }
                    XWithdrawWindow (display, parent, DefaultScreen (display));
                    XFlush (display);
                    if (! loop.runUntil ([&] { return isHidden (display, parent); }, 10))
                        break;
                    XMapWindow (display, parent);
                    XFlush (display);
                    if (! loop.runUntil ([&] { return isShown (display, parent); }, 10))
                        break;
                    ++done;
                }
                std::printf ("cycled %d\n", done);
                std::fflush (stdout);
            }
        }
    }
    printChildren();

    view->removed();
    view->release();
    std::printf ("removed\n");
    std::fflush (stdout);
    loop.runFor (0.5);

    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        componentPoint->release();
        controllerPoint->release();
    }
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
    factory->release();
    if (exitFn != nullptr)
        exitFn (lib);
    ::dlclose (lib);
    std::printf ("unloaded\n");
    printChildren();

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
    return 0;
}
