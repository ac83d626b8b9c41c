#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "PlugWindowErrors.h"

#include <X11/Xproto.h>
#include <atomic>
#include <dlfcn.h>

namespace
{
// Read by the handler, which may run on whichever thread reads an error of any display.
constexpr int maxWatched = 64;
std::atomic<unsigned long> watched[maxWatched] {};
std::atomic<::Display*> ourDisplay { nullptr };

// The handlers ours was put in front of, oldest first: the host's own is the first. A handler set
// after ours may pass errors on to the one it replaced, which is ours; putting ours in front of it
// again must not make the two call each other.
constexpr int maxBelow = 16;
std::atomic<XErrorHandler> below[maxBelow] {};
std::atomic<int> numBelow { 0 };

// How far down the chain of handlers the error this thread is passing on has gone.
thread_local int depth = 0;

bool isOnVanishedWindow (const XErrorEvent& e)
{
    for (auto& w : watched)
        if (e.resourceid != 0 && w.load() == e.resourceid)
            return true;

    // This display names only windows it made or the server told it of, so these mean one of them
    // has gone (with its owner, or destroyed by the host or the window manager).
    switch (e.error_code)
    {
        case BadWindow:
        case BadDrawable:
            return true;
        case BadMatch:
            return e.request_code == X_SetInputFocus;
        default:
            return false;
    }
}

int handler (::Display* display, XErrorEvent* event)
{
    if (display != nullptr && display == ourDisplay.load() && isOnVanishedWindow (*event))
        return 0;

    // Called again by a handler below, the error goes one step further down, never round again.
    const auto index = numBelow.load() - 1 - depth;
    if (index < 0)
        return 0;

    const auto next = below[index].load();
    if (next == nullptr || next == handler)
        return 0;

    ++depth;
    const auto result = next (display, event);
    --depth;
    return result;
}

void putInFront()
{
    const auto old = juce::X11Symbols::getInstance()->xSetErrorHandler (handler);
    if (old == handler || old == nullptr)
        return;

    // Set again since: whatever was set on top of it is out of the chain now.
    const auto n = numBelow.load();
    for (int i = 0; i < n; ++i)
    {
        if (below[i].load() == old)
        {
            numBelow = i + 1;
            return;
        }
    }

    if (n < maxBelow)
    {
        below[n] = old;
        numBelow = n + 1;
    }
    else
    {
        below[maxBelow - 1] = old;
    }
}

// Keeps this module's code mapped after the host unloads it: a handler set on top of ours may
// still call it.
void keepLoaded()
{
    Dl_info info {};
    if (::dladdr (reinterpret_cast<void*> (&handler), &info) != 0 && info.dli_fname != nullptr)
        ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Made after the X display (its first use opens it) and so deleted before it, at JUCE's shutdown.
class Filter : public juce::DeletedAtShutdown
{
public:
    Filter() { ourDisplay = juce::XWindowSystem::getInstance()->getDisplay(); }

    ~Filter() override
    {
        auto* x = juce::X11Symbols::getInstance();

        // The last requests of the editors (their windows' destruction too) are answered first.
        if (auto* d = ourDisplay.load())
            x->xSync (d, False);
        ourDisplay = nullptr;

        const auto n = numBelow.load();
        const auto old = x->xSetErrorHandler (n > 0 ? below[0].load() : nullptr);
        if (old != handler || n > 1)
        {
            // Something set after ours may still pass errors on to it: the chain stays as it was.
            x->xSetErrorHandler (old);
            keepLoaded();
        }
        else
        {
            numBelow = 0;
        }

        clearSingletonInstance();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Filter)
};

JUCE_IMPLEMENT_SINGLETON (Filter)

bool ready()
{
    if (juce::XWindowSystem::getInstance()->getDisplay() == nullptr)
        return false;

    Filter::getInstance();
    return true;
}
} // namespace

void plugWindowErrors::install()
{
    if (ready())
        putInFront();
}

void plugWindowErrors::watch (unsigned long window)
{
    if (window == 0 || ! ready())
        return;

    for (auto& w : watched)
    {
        unsigned long empty = 0;
        if (w.compare_exchange_strong (empty, window))
            break;
    }

    putInFront();
}

void plugWindowErrors::forget (unsigned long window)
{
    if (window == 0 || ! ready())
        return;

    putInFront();
    juce::X11Symbols::getInstance()->xSync (juce::XWindowSystem::getInstance()->getDisplay(), False);

    for (auto& w : watched)
    {
        unsigned long mine = window;
        if (w.compare_exchange_strong (mine, 0))
            break;
    }
}
