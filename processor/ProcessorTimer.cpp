#include "OcaProcessor.h"

#include <cmath>

#include "RoomImpulse.h"

namespace
{
    double roomSizeOf (const std::atomic<float>& raw)
    {
        const double s = static_cast<double> (raw.load());
        return std::isfinite (s) ? s : paramSpecs[19].def;
    }
}

void OcaProcessor::timerCallback()
{
    // A breath controller switched the voice to controller breath: tell the host, once.
    if (breathSwitchPending.exchange (false))
        if (auto* p = params[1])
            p->setValueNotifyingHost (1.0f);

    if (rawParams[19] == nullptr)
        return;

    // prepareToPlay may be running on a host thread; it rebuilds the impulse itself.
    const juce::ScopedTryLock sl (roomLock);
    if (sl.isLocked() && std::abs (roomSizeOf (*rawParams[19]) - lastRoomSize) > 1e-6)
        rebuildRoomImpulse();
}

void OcaProcessor::rebuildRoomImpulse()
{
    if (rawParams[19] == nullptr)
        return;

    const juce::ScopedTryLock sl (roomLock);
    if (! sl.isLocked())
        return;

    const double s = roomSizeOf (*rawParams[19]);
    if (std::abs (s - lastRoomSize) < 1e-6)
        return;

    lastRoomSize = s;
    const double sr = sampleRate;

    // The audio thread was taking the previous impulse at this very moment: build again next tick.
    if (! publishImpulse (roomImpulse::make (s, sr), sr))
        lastRoomSize = -1.0;
}

bool OcaProcessor::publishImpulse (juce::AudioBuffer<float>&& ir, double rate)
{
    // Reclaim an impulse the audio thread has not taken yet (it is replaced, and freed here), or
    // claim the empty slot.
    int expected = slotFull;
    if (! impulseSlotState.compare_exchange_strong (expected, slotBusy))
    {
        expected = slotEmpty;
        if (! impulseSlotState.compare_exchange_strong (expected, slotBusy))
            return false;
    }

    impulseSlot = std::move (ir);
    impulseSlotRate = rate;
    impulseSlotState.store (slotFull);
    return true;
}

void OcaProcessor::takePendingImpulse()
{
    int expected = slotFull;
    if (! impulseSlotState.compare_exchange_strong (expected, slotBusy))
        return;

    // Moving the buffer hands its memory to the convolution's loader: nothing is allocated or
    // freed on this thread.
    room.loadImpulseResponse (std::move (impulseSlot), impulseSlotRate,
                              juce::dsp::Convolution::Stereo::yes,
                              juce::dsp::Convolution::Trim::no,
                              juce::dsp::Convolution::Normalise::no);
    impulseSlotState.store (slotEmpty);
}
