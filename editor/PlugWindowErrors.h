#pragma once

// X errors of this process's JUCE display on windows that vanish under it. A plug vanishes with
// its helper at any moment, and JUCE's XEmbed code goes on touching it; a host's window manager
// drops the frame of a window the host hides while JUCE walks up through it (as it does to find
// the focus or the top level); the host may destroy the window the editor sits in. Under the
// host's X error handler (Xlib's default and GTK's end the process) any of those would end the
// host. So from the first editor until JUCE's GUI shuts down, such errors of our display are
// ignored: any error on a watched plug, BadWindow and BadDrawable on any window, and BadMatch of
// a focus request (the window was just hidden). Every other error, and every error of other
// displays, goes on to the handlers the host had. Message thread only.
namespace plugWindowErrors
{
// At each editor's construction; puts the filter in front of a handler set since, if any.
void install();

// From before the plug is first touched.
void watch (unsigned long window);

// Once JUCE's embed of it is gone: waits for the server's answers to all that was sent first.
void forget (unsigned long window);
} // namespace plugWindowErrors
