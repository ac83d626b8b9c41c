/*
 * Tests the output stage, which ends the chain with a lookahead peak limiter. It checks that the
 * latency and the limiter's constants follow the sample rate, that the limiter is a pure delay
 * below its ceiling and a gain ramp above it, and that it never lets a non-finite value through.
 * It also checks the whole chain's peak, the wet and dry mix targets, and output buses with four
 * channels or one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ProcessorTestSupport.h"

namespace
{
    // Must equal limiterCeiling exactly, as LatencyFollowsTheRate checks.
    constexpr float ceiling = 0.89125091f;
}

TEST (OutputStage, LatencyFollowsTheRate)
{
    // The lookahead is the rate × 0.0015 with the fraction dropped (44100 → 66.15 → 66). The
    // release fits 1 − exp(−1 / (0.1 × rate)), so at 48000 it is about 1/4800.
    const struct { double rate; int lookahead; float release; } cases[] = {
        { 44100.0, 66, 2.2674e-4f },
        { 48000.0, 72, 2.0832e-4f },
        { 88200.0, 132, 1.1337e-4f },
        { 96000.0, 144, 1.0419e-4f },
        { 192000.0, 288, 5.2082e-5f },
    };
    OcaProcessor proc;
    // One processor is reused, so each prepareToPlay must recompute every value from the new rate.
    for (const auto& c : cases)
    {
        proc.prepareToPlay (c.rate, 256);
        EXPECT_EQ (proc.getLatencySamples(), c.lookahead);
        // The window is one sample longer than the lookahead, which gives the 73-sample gain ramp
        // tested below.
        EXPECT_EQ (proc.limiterWindow, c.lookahead + 1);
        EXPECT_EQ (proc.limiterCeiling, ceiling);
        EXPECT_NEAR (proc.limiterRelease, c.release, c.release * 1e-3f);
    }
}

TEST (OutputStage, LimiterIsAPureDelayBelowTheCeiling)
{
    TestHost h;
    std::vector<float> L (4096), R (4096);
    for (size_t i = 0; i < L.size(); ++i)
    {
        L[i] = 0.8f * std::sin (0.01f * static_cast<float> (i));
        R[i] = -0.5f * std::cos (0.013f * static_cast<float> (i));
    }
    auto outL = L, outR = R;
    h.proc->applyLimiter (outL.data(), outR.data(), 4096);
    // The delay line starts at zero, and the gain stays exactly 1, so later samples are
    // bit-identical copies shifted by 72.
    for (size_t i = 0; i < 72; ++i)
        ASSERT_EQ (outL[i], 0.0f);
    for (size_t i = 72; i < L.size(); ++i)
    {
        ASSERT_EQ (outL[i], L[i - 72]) << i;
        ASSERT_EQ (outR[i], R[i - 72]) << i;
    }
}

TEST (OutputStage, LimiterCatchesAPeakAlongALineAndReleasesSlowly)
{
    TestHost h;
    std::vector<float> L (20000, 0.1f);
    L[1000] = 2.0f;
    auto out = L;
    h.proc->applyLimiter (out.data(), nullptr, static_cast<int> (out.size()));

    EXPECT_NEAR (out[1072], ceiling, 1e-6f);
    EXPECT_LE (std::abs (out[1072]), ceiling);
    // The gain falls along a straight line over the 73 samples that end with the peak.
    const float g0 = out[1072 - 72] / 0.1f, gMid = out[1072 - 36] / 0.1f, gEnd = ceiling / 2.0f;
    // A 2.0 peak needs a gain of ceiling / 2 ≈ 0.4456, so each of the 73 steps lowers the gain by
    // about 0.5544 / 73 ≈ 0.0076, and the first step gives about 0.9924.
    EXPECT_NEAR (g0, 1.0f - (1.0f - gEnd) / 73.0f, 1e-3f);
    EXPECT_NEAR (gMid, 1.0f - (1.0f - gEnd) * 37.0f / 73.0f, 2e-3f);
    // Then it climbs back with a 0.1 s time constant: about 0.80 after another 4800 samples.
    EXPECT_NEAR (out[1072 + 73 + 4800] / 0.1f, 0.80f, 0.02f);
    EXPECT_LT (out[1072 + 73 + 4800] / 0.1f, 1.0f);
}

TEST (OutputStage, LimiterNeverExceedsTheCeilingNorPassesNonFinite)
{
    TestHost h;
    std::mt19937 gen (5);
    std::uniform_real_distribution<float> amp (-40.0f, 40.0f);
    std::vector<float> L (48000), R (48000);
    for (size_t i = 0; i < L.size(); ++i)
    {
        // Every 997th left sample is scaled by 1e6, reaching up to 4e7.
        L[i] = amp (gen) * (i % 997 == 0 ? 1e6f : 1.0f);
        R[i] = amp (gen);
    }
    L[300] = std::numeric_limits<float>::quiet_NaN();
    R[301] = std::numeric_limits<float>::infinity();
    L[5000] = -std::numeric_limits<float>::infinity();
    h.proc->applyLimiter (L.data(), R.data(), static_cast<int> (L.size()));
    for (size_t i = 0; i < L.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (L[i]) && std::isfinite (R[i])) << i;
        ASSERT_LE (std::abs (L[i]), ceiling) << i;
        ASSERT_LE (std::abs (R[i]), ceiling) << i;
    }
    // The gain must stay finite after the NaN and the infinities, or every later sample would be
    // lost.
    EXPECT_TRUE (std::isfinite (h.proc->limiterGain));
}

TEST (OutputStage, WholeChainStaysUnderTheCeilingAndRampsInFromSilence)
{
    TestHost h;
    // Parameters 17, 13 and 9 are raised to drive the chain as hard as possible.
    h.setParam (17, 1.0f);
    h.setParam (13, 2.0f);
    h.setParam (9, 1.0f);
    const auto out = h.play (48000, { { 0, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 127) } });
    float peak = 0.0f;
    for (float x : out)
        peak = std::max (peak, std::abs (x));
    EXPECT_LE (peak, ceiling);
    EXPECT_GT (peak, 0.05f);
    for (int i = 0; i < 72; ++i)
        EXPECT_EQ (out[static_cast<size_t> (i)], 0.0f);
    // peakLevel takes the larger of the two channels, so it is at least the left channel's peak.
    EXPECT_GE (h.proc->peakLevel.load(), peak); // channel 1 counts too
}

TEST (OutputStage, WetSetsTheMixTargets)
{
    for (float wet : { 0.0f, 0.3f, 1.0f })
    {
        TestHost h;
        h.setParam (18, wet);
        h.play (4800, {});
        // The smoothed gains should reach their targets after 4800 samples; wet 0.3, for example,
        // gives dry 0.88 and wet 0.27.
        EXPECT_FLOAT_EQ (h.proc->dryGain.getCurrentValue(), 1.0f - 0.4f * wet);
        EXPECT_FLOAT_EQ (h.proc->wetGain.getCurrentValue(), 0.9f * wet);
    }
}

TEST (OutputStage, ExtraChannelsComeOutSilentAndMonoWorks)
{
    TestHost h;
    h.proc->pushPageEvent (PageEventKind::noteOn, 72, 1.0f);
    // Only channels 0 and 1 carry the voice; channels 2 and 3 must come out as exact zeros.
    auto four = h.render (8192, {}, 4);
    EXPECT_GT (four.getMagnitude (0, 0, 8192), 0.0f);
    EXPECT_GT (four.getMagnitude (1, 0, 8192), 0.0f);
    EXPECT_EQ (four.getMagnitude (2, 0, 8192), 0.0f);
    EXPECT_EQ (four.getMagnitude (3, 0, 8192), 0.0f);

    TestHost m;
    m.proc->pushPageEvent (PageEventKind::noteOn, 72, 1.0f);
    auto mono = m.render (8192, {}, 1);
    EXPECT_GT (mono.getMagnitude (0, 0, 8192), 0.0f);
    EXPECT_LE (mono.getMagnitude (0, 0, 8192), ceiling);
}
