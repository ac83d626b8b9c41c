#include "OcaProcessor.h"

#include <cmath>
#include <limits>

bool OcaProcessor::applyParameters()
{
    bool applied = false;
    // A restore asked for "breathSrc" to be applied again (see setStateInformation).
    if (breathSrcResync.exchange (false))
        lastParamValues[1] = std::numeric_limits<double>::quiet_NaN();

    for (int i = 0; i < numParams; ++i)
    {
        double v = static_cast<double> (rawParams[i]->load (std::memory_order_relaxed));
        // A non-finite host value counts as the row's default, and is recorded as such, so that it
        // is applied once and not again on every block.
        if (! std::isfinite (v))
            v = paramSpecs[i].def;
        if (v == lastParamValues[i])
            continue;

        forEachVoice ([i, v] (OcaEngine& voice) { voice.setParam (i, v); });
        lastParamValues[i] = v;
        applied = true;
    }
    return applied;
}

void OcaProcessor::handleMidi (OcaEngine& voice, const juce::uint8* data, int numBytes)
{
    if (numBytes < 1)
        return;

    const int status = data[0] & 0xf0;
    const int d1 = numBytes >= 2 ? (data[1] & 0x7f) : -1;
    const int d2 = numBytes >= 3 ? (data[2] & 0x7f) : -1;

    switch (status)
    {
        case 0x90:
            if (d2 < 0)
                return;
            if (d2 > 0)
                voice.noteOn (d1 + 12, static_cast<double> (static_cast<float> (d2) * (1.0f / 127.0f)));
            else
                voice.noteOff (d1 + 12);
            return;

        case 0x80:
            if (d1 >= 0)
                voice.noteOff (d1 + 12);
            return;

        case 0xa0:
            if (d2 >= 0)
                voice.aftertouch (d2 / 127.0);
            return;

        case 0xb0:
        {
            if (d2 < 0)
                return;
            const float x = static_cast<float> (d2) / 127.0f;
            if (d1 == 1 || d1 == 2 || d1 == 11)
            {
                voice.control (static_cast<double> (x));
                if (voice.p[1] < 0.5)
                {
                    voice.p[1] = 1.0;
                    breathSwitchPending.store (true);
                }
            }
            else if (d1 == 64)
            {
                voice.sustain (x >= 0.5f);
            }
            else if (d1 == 120 || d1 == 123)
            {
                voice.panic();
            }
            return;
        }

        case 0xd0:
            if (d1 >= 0)
                voice.aftertouch (d1 / 127.0);
            return;

        case 0xe0:
            if (d2 >= 0)
                voice.bend ((d2 * 128 + d1 - 8192) / 8192.0);
            return;

        default:
            return;
    }
}

void OcaProcessor::drainPageEvents (bool startNotes)
{
    // Read first: every record pushed before a release was held back is then in this drain.
    const auto heldBack = heldBackSequence.load();
    const auto scope = pageFifo.read (pageFifo.getNumReady());
    auto apply = [this, startNotes] (const PageEvent& e) {
        const bool noteOn = e.kind == PageEventKind::noteOn;
        if (startNotes || ! noteOn)
            applyPageEvent (engine, e);
        if (bypassFadeLeft > 0 && ! noteOn)
            applyPageEvent (bypassVoice, e);
    };
    for (int i = 0; i < scope.blockSize1; ++i)
        apply (pageEvents[scope.startIndex1 + i]);
    for (int i = 0; i < scope.blockSize2; ++i)
        apply (pageEvents[scope.startIndex2 + i]);
    applyHeldBackReleases (heldBack);
}

namespace
{
    bool isNoteOn (const juce::uint8* data, int numBytes)
    {
        return numBytes >= 3 && (data[0] & 0xf0) == 0x90 && (data[2] & 0x7f) > 0;
    }
}

void OcaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // With the bypass parameter ours, the wrapper leaves bypassing to us. A sounding instance
    // fades out first, over the ramp it comes back with, so that bypass does not click; bypass
    // turned off during that fade brings the sound back over the same ramp from where it got to,
    // the notes played meanwhile included (see bypassVoice).
    if (! bypass->get())
    {
        bypassFadeLeft = 0;
    }
    else
    {
        if (bypassFadeLeft == 0 && ! bypassed && ! asleep && preparedBlockSize != 0 && buffer.getNumChannels() >= 1)
        {
            bypassFadeLeft = static_cast<int> (std::floor (gainRampSeconds * sampleRate)) + lookaheadSamples;
            bypassVoice = engine;
        }
        if (bypassFadeLeft == 0)
        {
            processBlockBypassed (buffer, midi);
            return;
        }
    }

    juce::ScopedNoDenormals noDenormals;
    const auto t0 = juce::Time::getHighResolutionTicks();
    // A host may pass a longer block than it prepared: only the prepared part is rendered, MIDI timed
    // beyond it acts at its end, and the rest is silence where the buffer is ours to write.
    const int n = std::min (buffer.getNumSamples(), preparedBlockSize);

    // Nothing is sized before the first prepareToPlay: stay silent rather than touch it.
    if (preparedBlockSize == 0 || buffer.getNumChannels() < 1)
    {
        buffer.clear();
        midi.clear();
        return;
    }

    bypassed = false;

    if (asleep && sleepThroughBlock (buffer, midi, n, t0))
        return;

    applyParameters();

    drainPageEvents (true);

    float* L = buffer.getWritePointer (0);
    float* R = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    if (bypassFadeLeft > 0)
        renderVoice (bypassVoice, bypassVoiceOut.data(), nullptr, midi, n, false);
    renderVoice (engine, L, R, midi, n, true);

    midi.clear();
    if (n < ownedSamples (buffer))
        buffer.clear (n, ownedSamples (buffer) - n);

    float dryPeak = 0.0f;
    if (n > 0)
    {
        const int w = scopeWritePos.load();
        for (int j = 0; j < n; ++j)
        {
            scopeRing[(w + j) & (scopeSize - 1)].store (L[j], std::memory_order_relaxed);
            dryPeak = std::max (dryPeak, std::abs (L[j]));
        }
        scopeWritePos.store ((w + n) & (scopeSize - 1));
    }

    runOutputChain (buffer, n);

    float outPeak = 0.0f;
    if (n > 0)
    {
        outPeak = buffer.getMagnitude (0, 0, n);
        if (R != nullptr)
            outPeak = std::max (outPeak, buffer.getMagnitude (1, 0, n));
        peakLevel.store (std::max (peakLevel.load(), outPeak));
    }

    float viz[VIZ_SIZE];
    publishDisplayValues (viz);

    considerSleep (dryPeak, outPeak, viz, n);

    publishLoad (t0, n);

    // The fade has reached silence at the output (the limiter's delay included): bypass proper.
    if (bypassFadeLeft > 0)
    {
        if (bypassFadeLeft <= n)
            enterBypass();
        else
            bypassFadeLeft -= n;
    }
}

void OcaProcessor::renderVoice (OcaEngine& voice, float* L, float* R, const juce::MidiBuffer& midi, int n, bool startNotes)
{
    int pos = 0;
    for (const auto event : midi)
    {
        const int at = juce::jlimit (0, n, event.samplePosition);
        if (at > pos)
        {
            voice.process (L + pos, R != nullptr ? R + pos : nullptr, at - pos);
            pos = at;
        }
        if (startNotes || ! isNoteOn (event.data, event.numBytes))
            handleMidi (voice, event.data, event.numBytes);
    }
    if (pos < n)
        voice.process (L + pos, R != nullptr ? R + pos : nullptr, n - pos);
}

void OcaProcessor::publishDisplayValues (float* viz)
{
    const float values[VIZ_SIZE] = {
        static_cast<float> (engine.f),
        static_cast<float> (engine.lfT),
        static_cast<float> (engine.e),
        static_cast<float> (engine.amp),
        static_cast<float> (engine.breathS),
        static_cast<float> (engine.gate),
        static_cast<float> (engine.note),
        0.0f,
        static_cast<float> (engine.cc),
        static_cast<float> (engine.heldCount),
        static_cast<float> (std::exp2 (engine.lfT)),
        static_cast<float> (engine.bendV),
    };
    for (int i = 0; i < VIZ_SIZE; ++i)
    {
        viz[i] = values[i];
        vizValues[i].store (values[i], std::memory_order_relaxed);
    }
}

void OcaProcessor::publishLoad (juce::int64 t0, int n)
{
    // A zero-sample block has no duration: it leaves the load figure alone.
    if (n > 0)
    {
        const auto t1 = juce::Time::getHighResolutionTicks();
        const double elapsed = juce::Time::highResolutionTicksToSeconds (t1 - t0);
        const double duration = n / sampleRate;
        const float ratio = static_cast<float> (elapsed / duration);
        audioLoad.store (ratio * 0.05f + audioLoad.load() * 0.95f);
    }
}

void OcaProcessor::enterBypass()
{
    // A host expects a bypassed instance to come back from silence, not with the tail of what it
    // played before. The sleep's account of the output starts over too. The fade's notes were
    // never started, as while bypassed.
    if (bypassFadeLeft > 0)
        engine = bypassVoice;
    bypassed = true;
    bypassFadeLeft = 0;
    clearOutputChain();
    asleep = false;
    quietSamples = 0;
}

void OcaProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // While the host bypasses us the voice is not rendered, but releases still count: a note let go
    // now must not sound on when bypass ends. New notes, from the host or the page, are not started.
    if (preparedBlockSize != 0)
    {
        if (! bypassed)
            enterBypass();

        drainPageEvents (false);

        for (const auto event : midi)
            if (! isNoteOn (event.data, event.numBytes))
                handleMidi (engine, event.data, event.numBytes);

        // Nobody hears the voice now, so no fade: it must not resume when bypass ends.
        if (engine.heldCount == 0)
            engine.resetVoice();

        // The page shows what the events did to the voice.
        float viz[VIZ_SIZE];
        publishDisplayValues (viz);
    }

    midi.clear();
    buffer.clear (0, ownedSamples (buffer));
}
