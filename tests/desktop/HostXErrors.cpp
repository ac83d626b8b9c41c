// Xlib's own error handler, as a real host has it (Xlib's default and GTK's end the process on
// any X error). JUCE's program set-up puts a harmless one in its place, which would hide an X call
// on a window that no longer exists.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// JUCE looks these atoms up only if they exist, when it opens its display, and uses atom 0 for
// any that does not; on a desktop the window manager has made them, Xvfb alone has none of them.
void makeWindowManagerAtoms()
{
    auto* x = juce::X11Symbols::getInstance();
    if (! x->loadAllSymbols())
        return;

    if (auto* display = x->xOpenDisplay (nullptr))
    {
        for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                            "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                            "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                            "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA",
                            "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS" })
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
