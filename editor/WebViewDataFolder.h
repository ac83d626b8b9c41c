#pragma once

#include <juce_core/juce_core.h>

// Where the web view keeps its profile, and with it the page's local storage (the computer keys'
// velocity is read back from it at load).
namespace webViewDataFolder
{
// The folder "Vorrelin.webview" inside parent, created with mode 0700 when missing and brought to
// 0700 when it is the user's own. Nothing (an empty File) when it is a link, not a folder, or not
// the user's own: the web view then keeps its data in memory only.
juce::File prepare (const juce::File& parent);
} // namespace webViewDataFolder
