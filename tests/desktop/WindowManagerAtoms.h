#pragma once

// The window-manager atoms JUCE looks up when it opens its display. It uses atom 0 for any that
// does not exist yet, which under a fatal X error handler ends the program; on a desktop the
// window manager has made them, Xvfb alone has none. A test host makes them on a connection it
// keeps open, since Xvfb forgets its atoms when its last client leaves.
inline constexpr const char* windowManagerAtoms[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA",
    "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS"
};
