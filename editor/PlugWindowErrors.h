#pragma once

// X errors on the helpers' plug windows. A plug vanishes with its helper at any moment, and JUCE's
// XEmbed code goes on touching it (selecting, resizing, sending to it, and at last unmapping and
// reparenting it); under the host's X error handler (Xlib's default and GTK's end the process)
// any of those would end the host. While a plug is watched, an error that this process's JUCE
// display meets on it is ignored; every other error goes on to the handler the host had.
// Message thread only.
namespace plugWindowErrors
{
// From before the plug is first touched.
void watch (unsigned long window);

// Once JUCE's embed of it is gone: waits for the server's answers to all that was sent, then
// gives the host's own handler back when no plug is watched any more.
void forget (unsigned long window);
} // namespace plugWindowErrors
