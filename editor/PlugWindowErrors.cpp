#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "PlugWindowErrors.h"

#include <X11/Xproto.h>
#include <array>
#include <atomic>
#include <dlfcn.h>
#include <utility>

namespace
{
// Read by the handler, which may run on whichever thread reads an error of any display.
constexpr int maxWatched = 64;
std::atomic<unsigned long> watched[maxWatched] {};
std::atomic<::Display*> ourDisplay { nullptr };

// Ours goes in front of a handler set over it as an entry of its own. That handler recorded the
// entry it replaced as its predecessor: when it puts that back, Xlib calls that entry, which passes
// errors on to what it was put in front of and never to what was set and taken off since. Entries
// above the one found in front are out of the chain, and used again.
constexpr int maxEntries = 16;
std::atomic<XErrorHandler> below[maxEntries] {};
std::atomic<int> top { -1 };

// The entries this thread is passing an error on from: a chain that comes round again ends there.
thread_local unsigned int passing = 0;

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

int filter (int entry, ::Display* display, XErrorEvent* event)
{
    if (display != nullptr && display == ourDisplay.load() && isOnVanishedWindow (*event))
        return 0;

    const auto bit = 1u << entry;
    const auto next = below[entry].load();
    if (next == nullptr || (passing & bit) != 0)
        return 0;

    passing |= bit;
    const auto result = next (display, event);
    passing &= ~bit;
    return result;
}

template <int entry>
int handler (::Display* display, XErrorEvent* event)
{
    return filter (entry, display, event);
}

template <int... entry>
constexpr std::array<XErrorHandler, sizeof...(entry)> makeEntries (std::integer_sequence<int, entry...>)
{
    return { &handler<entry>... };
}

constexpr auto entries = makeEntries (std::make_integer_sequence<int, maxEntries>());

int entryOf (XErrorHandler h)
{
    for (int i = 0; i < maxEntries; ++i)
        if (entries[(size_t) i] == h)
            return i;

    return -1;
}

void putInFront()
{
    // All in use: ours stays where it is.
    const auto next = top.load() + 1;
    if (next >= maxEntries)
        return;

    // Xlib tells what was in front only as it is replaced; an error in between is dropped.
    auto* x = juce::X11Symbols::getInstance();
    below[next] = nullptr;
    const auto old = x->xSetErrorHandler (entries[(size_t) next]);

    if (const auto inFront = entryOf (old); inFront >= 0)
    {
        x->xSetErrorHandler (old);
        top = inFront;
        return;
    }

    below[next] = old;
    top = next;
}

// Keeps this module's code mapped after the host unloads it: a handler set on top of ours may
// still call it.
void keepLoaded()
{
    Dl_info info {};
    if (::dladdr (reinterpret_cast<void*> (entries[0]), &info) != 0 && info.dli_fname != nullptr)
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

        // Put in front once more, to learn what is there, and taken out again: what it was put in
        // front of is back. Its lower entries may still be called from there, and stay.
        putInFront();
        if (const auto t = top.load(); t >= 0)
        {
            const auto old = x->xSetErrorHandler (below[t].load());
            if (old == entries[(size_t) t])
                top = t - 1;
            else
                x->xSetErrorHandler (old);

            if (old != entries[0])
                keepLoaded();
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
