// X for the test hosts. Xlib's own error handler, as a real host has it (Xlib's default and GTK's
// end the process on any X error): JUCE's program set-up puts a harmless one in its place, which
// would hide an X call on a window that no longer exists. And windows mapped behind JUCE's back.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "WindowManagerAtoms.h"

void makeWindowManagerAtoms()
{
    auto* x = juce::X11Symbols::getInstance();
    if (! x->loadAllSymbols())
        return;

    if (auto* display = x->xOpenDisplay (nullptr))
    {
        for (auto* name : windowManagerAtoms)
            x->xInternAtom (display, name, False);
        // Held open like a window manager's: Xvfb forgets its atoms when its last client leaves.
        x->xFlush (display);
    }
}

void useFatalXErrorHandler()
{
    juce::XWindowSystem::getInstance(); // installs JUCE's handler first, if it is not there yet
    juce::X11Symbols::getInstance()->xSetErrorHandler (nullptr);
}

// Maps or unmaps a window straight on JUCE's display, and waits until the server has done it.
void mapWindow (void* nativeHandle, bool mapped)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto w = reinterpret_cast<::Window> (nativeHandle);
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (mapped)
        x->xMapWindow (display, w);
    else
        x->xUnmapWindow (display, w);
    x->xSync (display, False);
}
