#include "OcaProcessor.h"

#include <algorithm>
#include <cstring>

// A silent instance sleeps: once no note sounds, the voice's display values stand still and the
// room's tail has died below the floor, a block is answered with silence at the cost of a few
// loads and stores. Anything that could change the output wakes it for the whole block, so an
// event at sample k still sounds from sample k.

void OcaProcessor::considerSleep (float dryPeak, float outPeak, const float* viz, int n)
{
    const bool still = engine.heldCount == 0 && ! engine.sounding && dryPeak < sleepFloor;
    quietSamples = still ? quietSamples + n : 0;

    // The frequency (value 0) of a silent voice wanders with its pitch correction and noise, and
    // the page does not show it then; every other display value must stand still.
    const bool steady = std::memcmp (viz + 1, lastViz + 1, sizeof (lastViz) - sizeof (float)) == 0;
    std::memcpy (lastViz, viz, sizeof (lastViz));

    // The room's tail, the limiter's delay and a quantum of the convolver have all played out.
    const std::int64_t needed = static_cast<std::int64_t> (room.getCurrentIRSize()) + lookaheadSamples + RoomConvolver::headSize;

    // A release held back during this block's drain is taken by the next one. Bypass's fade ends
    // in bypass proper, not in sleep.
    asleep = maySleep && still && steady && quietSamples >= needed && outPeak < sleepFloor && heldBackSequence.load() == 0
             && ! dryGain.isSmoothing() && ! wetGain.isSmoothing() && ! room.isCrossfading() && bypassFadeLeft == 0;
    if (asleep)
        scopeSilentRun = 0;
}

bool OcaProcessor::sleepThroughBlock (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int n, juce::int64 t0)
{
    // A parameter that moved has reached the engine here; the waking block then finds it applied.
    // Held-back releases keep the ring closed to the page until a drain takes them.
    if (! midi.isEmpty() || pageFifo.getNumReady() > 0 || heldBackSequence.load() != 0 || breathSrcResync.load()
        || applyParameters())
    {
        asleep = false;
        quietSamples = 0;
        return false;
    }

    buffer.clear (0, ownedSamples (buffer));

    if (n > 0)
    {
        // The waveform shows the silence; once the ring holds only zeros it needs no more writes.
        const int w = scopeWritePos.load();
        if (scopeSilentRun < scopeSize)
        {
            for (int j = 0, m = std::min (n, scopeSize); j < m; ++j)
                scopeRing[(w + j) & (scopeSize - 1)].store (0.0f, std::memory_order_relaxed);
            scopeSilentRun += n;
        }
        scopeWritePos.store ((w + n) & (scopeSize - 1));
    }

    publishLoad (t0, n);
    return true;
}
