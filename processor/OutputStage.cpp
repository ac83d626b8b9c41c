#include "OcaProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>


void OcaProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    // The timer's rebuild waits (skips its tick) while a host prepares from another thread.
    const juce::ScopedLock sl (roomLock);

    const double sr = (newSampleRate > 0.0 && std::isfinite (newSampleRate)) ? newSampleRate : 48000.0;
    sampleRate = sr;

    engine.prepare (sr);
    for (auto& v : lastParamValues)
        v = std::numeric_limits<double>::quiet_NaN();

    const int m = std::max (1, samplesPerBlock);
    const juce::dsp::ProcessSpec spec { sr, static_cast<juce::uint32> (m), 2 };

    // Built before the first block, so that it already plays this room; an impulse the timer
    // built for the old rate is dropped. No block runs during prepareToPlay.
    const double size = roomSize();
    room.reset (RoomConvolver::buildRoom (size, m, sr), sr);
    lastRoomSize = size;
    // This room is new: a rebuild asked for when a bypass cleared the old one would cross-fade
    // the next take to a room without its input.
    roomRefreshWanted.store (false);

    compressor.prepare (spec);
    compressor.setThreshold (-6.0f);
    compressor.setRatio (8.0f);
    compressor.setAttack (2.0f);
    compressor.setRelease (200.0f);

    lookaheadSamples = std::max (1, static_cast<int> (std::lround (0.0015 * sr)));
    limiterWindow = lookaheadSamples + 1;
    limiterCeiling = static_cast<float> (std::pow (10.0, -1.0 / 20.0));
    limiterRelease = 1.0f - std::exp (-1.0f / (static_cast<float> (sr) * 0.1f));
    delayL.assign (static_cast<size_t> (limiterWindow), 0.0f);
    delayR.assign (static_cast<size_t> (limiterWindow), 0.0f);
    gainRing.assign (static_cast<size_t> (limiterWindow), 1.0f);
    minRing.assign (static_cast<size_t> (limiterWindow), 1.0f);
    limiterPos = 0;
    limiterBelowCount = 0;
    limiterGain = 1.0f;

    setLatencySamples (lookaheadSamples);

    roomBuffer.setSize (2, m);
    bypassVoiceOut.assign (static_cast<size_t> (m), 0.0f);
    preparedBlockSize = m;

    dryGain.reset (sr, gainRampSeconds);
    wetGain.reset (sr, gainRampSeconds);
    bypassFadeLeft = 0;

    asleep = false;
    quietSamples = 0;
}

void OcaProcessor::releaseResources()
{
    // The room's threads end here; the next prepareToPlay starts new ones.
    const juce::ScopedLock sl (roomLock);
    room.release();
    asleep = false;
    quietSamples = 0;
}

void OcaProcessor::runOutputChain (juce::AudioBuffer<float>& buffer, int n)
{
    const int numChannels = buffer.getNumChannels();
    float* L = buffer.getWritePointer (0);
    float* R = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    double wetRaw = static_cast<double> (rawParams[18]->load());
    if (! std::isfinite (wetRaw))
        wetRaw = paramSpecs[18].def;
    const float wet = static_cast<float> (std::clamp (wetRaw, 0.0, 1.0));
    // Bypass's fade takes both to silence.
    const bool fading = bypassFadeLeft > 0;
    dryGain.setTargetValue (fading ? 0.0f : 1.0f - 0.4f * wet);
    wetGain.setTargetValue (fading ? 0.0f : 0.9f * wet);

    float* room0 = roomBuffer.getWritePointer (0);
    float* room1 = roomBuffer.getWritePointer (1);
    const int chunk = std::max (1, roomBuffer.getNumSamples());

    // Offline a Room size change reaches the room at this block, whatever the wall clock says;
    // in real time the timer's builder hands it over.
    if (isNonRealtime())
    {
        room.followOffline (roomSize(), preparedBlockSize, sampleRate);
    }
    else
    {
        room.followPosts();
    }

    for (int start = 0; start < n; start += chunk)
    {
        const int len = std::min (chunk, n - start);
        room.process (L + start, room0, room1, len);

        for (int j = 0; j < len; ++j)
        {
            const float d = dryGain.getNextValue();
            const float w = wetGain.getNextValue();
            const float x = L[start + j];
            L[start + j] = x * d + room0[j] * w;
            if (R != nullptr)
                R[start + j] = x * d + room1[j] * w;
        }
    }

    for (int ch = 2; ch < numChannels; ++ch)
        buffer.clear (ch, 0, n);

    if (n > 0)
    {
        juce::dsp::AudioBlock<float> out (buffer.getArrayOfWritePointers(), static_cast<size_t> (std::min (2, numChannels)),
                                          static_cast<size_t> (n));
        compressor.process (juce::dsp::ProcessContextReplacing<float> (out));
    }

    for (int j = 0; j < n; ++j)
        L[j] *= 1.44f;
    if (R != nullptr)
        for (int j = 0; j < n; ++j)
            R[j] *= 1.44f;
    for (int j = 0; j < n; ++j)
        L[j] *= 0.5188f;
    if (R != nullptr)
        for (int j = 0; j < n; ++j)
            R[j] *= 0.5188f;

    if (limiterWindow != 0)
        applyLimiter (L, R, n);
}

void OcaProcessor::clearOutputChain()
{
    // Offline the room waits for its threads; in real time it is built afresh as well, which
    // brings its whole tail back sooner than its far part coming clean by itself.
    const bool offline = isNonRealtime();
    room.clear (offline);
    if (! offline)
        roomRefreshWanted.store (true);

    compressor.reset();

    std::fill (delayL.begin(), delayL.end(), 0.0f);
    std::fill (delayR.begin(), delayR.end(), 0.0f);
    std::fill (gainRing.begin(), gainRing.end(), 1.0f);
    std::fill (minRing.begin(), minRing.end(), 1.0f);
    limiterPos = 0;
    limiterBelowCount = 0;
    limiterGain = 1.0f;

    // The mix rises from silence again, as after prepareToPlay: a note held through the bypass
    // comes back without a click.
    dryGain.setCurrentAndTargetValue (0.0f);
    wetGain.setCurrentAndTargetValue (0.0f);
}

void OcaProcessor::applyLimiter (float* L, float* R, int n)
{
    if (limiterWindow == 0)
        return;

    const int N = limiterWindow;
    const float c = limiterCeiling;

    double S = 0.0;
    for (int i = 0; i < N; ++i)
        S += minRing[static_cast<size_t> (i)];

    for (int j = 0; j < n; ++j)
    {
        const int p = limiterPos;

        // A non-finite sample enters the delay as silence: the output stays a number.
        float xL = L[j];
        if (! std::isfinite (xL))
            xL = 0.0f;
        float xR = xL;
        if (R != nullptr)
        {
            xR = R[j];
            if (! std::isfinite (xR))
                xR = 0.0f;
        }

        const float peak = std::max (std::abs (xL), std::abs (xR));
        const float g = peak > c ? c / peak : 1.0f;

        if (g < 1.0f)
            ++limiterBelowCount;
        if (gainRing[static_cast<size_t> (p)] < 1.0f)
            --limiterBelowCount;
        gainRing[static_cast<size_t> (p)] = g;
        delayL[static_cast<size_t> (p)] = xL;
        delayR[static_cast<size_t> (p)] = xR;

        float h = 1.0f;
        if (limiterBelowCount > 0)
            for (int i = 0; i < N; ++i)
                h = std::min (h, gainRing[static_cast<size_t> (i)]);

        S += static_cast<double> (h - minRing[static_cast<size_t> (p)]);
        minRing[static_cast<size_t> (p)] = h;

        const float avg = std::min (1.0f, static_cast<float> (S / N));
        if (limiterGain > avg)
            limiterGain = avg;
        else
            limiterGain += (avg - limiterGain) * limiterRelease;

        const int next = p + 1 == N ? 0 : p + 1;
        L[j] = std::clamp (limiterGain * delayL[static_cast<size_t> (next)], -c, c);
        if (R != nullptr)
            R[j] = std::clamp (limiterGain * delayR[static_cast<size_t> (next)], -c, c);
        limiterPos = next;
    }
}
