#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <memory>

// XEmbed components that were let go. JUCE's XEmbed code queues messages that point into the
// embed (each resize of its plug posts one), so an embed is never deleted while one of them may be
// pending: it is detached at once and deleted only once the message queue has passed everything
// queued before (a timer tick and one more message later), or at JUCE's shutdown at the latest.
// Message thread only.
namespace retiredEmbeds
{
// Gives the plug back to the root window now (while its helper may still own it), so that none of
// its events reach the embed any more, hides the embed and takes it from its parent. The plug,
// watched by plugWindowErrors, is forgotten once the embed is deleted.
void retire (std::unique_ptr<juce::XEmbedComponent> embed, unsigned long plug);

int numWaiting();
} // namespace retiredEmbeds
