#include "OcaProcessor.h"

#include <cmath>

double OcaProcessor::roomSize() const
{
    const double s = rawParams[19] != nullptr ? static_cast<double> (rawParams[19]->load()) : paramSpecs[19].def;
    return std::isfinite (s) ? s : paramSpecs[19].def;
}

void OcaProcessor::timerCallback()
{
    // A breath controller switched the voice to controller breath: tell the host, once.
    if (breathSwitchPending.exchange (false))
        if (auto* p = params[1])
            p->setValueNotifyingHost (1.0f);

    // An engine the audio thread has finished with goes to the room's builder to be freed.
    room.collectGarbage();

    // Offline the blocks themselves follow Room size (see runOutputChain).
    if (rawParams[19] == nullptr || isNonRealtime())
        return;

    // prepareToPlay may be running on a host thread; it rebuilds the impulse itself.
    const juce::ScopedTryLock sl (roomLock);
    if (sl.isLocked() && roomRefreshWanted.exchange (false))
        lastRoomSize = -1.0;
    if (sl.isLocked() && std::abs (roomSize() - lastRoomSize) > 1e-6)
        rebuildRoomImpulse();
}

void OcaProcessor::rebuildRoomImpulse()
{
    if (rawParams[19] == nullptr)
        return;

    const juce::ScopedTryLock sl (roomLock);
    if (! sl.isLocked())
        return;

    const double s = roomSize();
    if (std::abs (s - lastRoomSize) < 1e-6)
        return;

    lastRoomSize = s;
    // Built on the room's builder thread: the message thread never waits for it.
    room.requestBuild (s, preparedBlockSize > 0 ? preparedBlockSize : 512, sampleRate);
}
