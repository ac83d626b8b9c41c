#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "PlugWindowErrors.h"

#include <atomic>

namespace
{
// Read by the handler, which may run on whichever thread reads an error of any display.
constexpr int maxWatched = 64;
std::atomic<unsigned long> watched[maxWatched] {};
std::atomic<::Display*> ourDisplay { nullptr };
std::atomic<XErrorHandler> previous { nullptr };
int numWatched = 0;

int handler (::Display* display, XErrorEvent* event)
{
    if (display == ourDisplay.load() && event->resourceid != 0)
    {
        for (auto& w : watched)
        {
            if (w.load() == event->resourceid)
                return 0;
        }
    }

    const auto next = previous.load();
    return next != nullptr ? next (display, event) : 0;
}

::Display* display()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

// Ours goes in front of whatever handler is there now, also one the host set after ours.
void install()
{
    const auto old = juce::X11Symbols::getInstance()->xSetErrorHandler (handler);
    if (old != handler)
        previous = old;
}
} // namespace

void plugWindowErrors::watch (unsigned long window)
{
    if (window == 0 || display() == nullptr)
        return;

    for (auto& w : watched)
    {
        unsigned long empty = 0;
        if (w.compare_exchange_strong (empty, window))
        {
            ++numWatched;
            break;
        }
    }

    ourDisplay = display();
    install();
}

void plugWindowErrors::forget (unsigned long window)
{
    if (window == 0 || display() == nullptr)
        return;

    install();
    juce::X11Symbols::getInstance()->xSync (display(), False);

    for (auto& w : watched)
    {
        unsigned long mine = window;
        if (w.compare_exchange_strong (mine, 0))
        {
            --numWatched;
            break;
        }
    }

    if (numWatched > 0)
        return;

    // A handler someone set on top of ours stays.
    const auto old = juce::X11Symbols::getInstance()->xSetErrorHandler (previous.load());
    if (old != handler)
        juce::X11Symbols::getInstance()->xSetErrorHandler (old);
    previous = nullptr;
}
