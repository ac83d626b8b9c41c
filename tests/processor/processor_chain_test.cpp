#include <gtest/gtest.h>

#include <cmath>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

#include "ProcessorTestSupport.h"

// The output chain measured against the dry voice it was given (the scope ring's copy): with no
// room, each output sample is the dry one 72 samples earlier through the compressor (-6 dB, 8:1,
// 2 ms attack, 200 ms release, a peak follower per channel), then 1.44 and 0.5188.
namespace
{
    constexpr float ceiling = 0.89125091f;

    struct Capture
    {
        std::vector<float> dry, left, right;
    };

    // Plays total samples in the host's blocks, keeping each block's dry samples and output.
    Capture playCapturing (TestHost& h, int total, const std::vector<std::pair<int, juce::MidiMessage>>& events)
    {
        Capture c;
        for (int start = 0; start < total; start += h.block)
        {
            const int n = std::min (h.block, total - start);
            juce::MidiBuffer midi;
            for (const auto& [at, msg] : events)
                if (at >= start && at < start + n)
                    midi.addEvent (msg, at - start);
            auto buffer = h.render (n, midi);
            const int w = h.proc->scopeWritePos.load();
            for (int j = 0; j < n; ++j)
                c.dry.push_back (h.proc->scopeRing[(w - n + j) & 2047].load());
            c.left.insert (c.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            c.right.insert (c.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        }
        return c;
    }

    // The compressor as the framework defines it, then the two fixed gains.
    std::vector<float> compressedAndScaled (const std::vector<float>& dry, double sampleRate)
    {
        const float expFactor = static_cast<float> (-2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate);
        const float attack = std::exp (expFactor / 2.0f), release = std::exp (expFactor / 200.0f);
        const float threshold = std::pow (10.0f, -6.0f / 20.0f);
        float env = 0.0f;
        std::vector<float> y (dry.size());
        for (size_t i = 0; i < dry.size(); ++i)
        {
            const float a = std::abs (dry[i]);
            env = a + (a > env ? attack : release) * (env - a);
            const float gain = env < threshold ? 1.0f : std::pow (env / threshold, 1.0f / 8.0f - 1.0f);
            y[i] = dry[i] * gain * 1.44f * 0.5188f;
        }
        return y;
    }

    // A processor with no room, prepared a second time so that the dry gain starts at its target.
    std::unique_ptr<TestHost> dryHost (float vol)
    {
        auto h = std::make_unique<TestHost>();
        h->setParam (18, 0.0f); // wet
        h->setParam (17, vol);
        h->render (h->block);
        h->proc->prepareToPlay (h->rate, h->block);
        return h;
    }

    const std::vector<std::pair<int, juce::MidiMessage>> attackReleaseAttack = {
        { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127) },
        { 19200, juce::MidiMessage::noteOff (1, 60) },
        { 28800, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 90) },
    };
}

TEST (OutputChain, CompressorAndFixedGainsShapeTheDryVoice)
{
    // A soft voice stays under the threshold (gain 0.747072 throughout); a loud one is pressed down
    // on each attack and let go over the release.
    const struct { float vol; bool compressed; } cases[] = { { 0.45f, false }, { 1.0f, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("volume ") + juce::String (c.vol));
        auto h = dryHost (c.vol);
        const auto got = playCapturing (*h, 48000, attackReleaseAttack);
        const auto want = compressedAndScaled (got.dry, h->rate);

        double worst = 0.0, smallest = 1.0;
        for (size_t i = 0; i + 72 < got.left.size(); ++i)
        {
            worst = std::max (worst, static_cast<double> (std::abs (got.left[i + 72] - want[i])));
            ASSERT_EQ (got.left[i + 72], got.right[i + 72]) << i;
            if (std::abs (got.dry[i]) > 0.05f)
                smallest = std::min (smallest, static_cast<double> (want[i] / got.dry[i]));
        }
        EXPECT_LT (worst, 2e-6);
        if (c.compressed)
            EXPECT_LT (smallest, 0.7); // the compressor did work
        else
            EXPECT_NEAR (smallest, 1.44 * 0.5188, 1e-6);
        for (float x : got.left)
            ASSERT_LE (std::abs (x), ceiling); // the limiter stayed a pure delay
    }
}

TEST (OutputChain, PeakMeterReadsBothChannels)
{
    // With the full room the two channels differ, so in some blocks the right one is the louder.
    TestHost h;
    h.setParam (18, 1.0f);
    h.proc->pushPageEvent (PageEventKind::noteOn, 79, 1.0f);
    int rightLouder = 0;
    for (int b = 0; b < 60; ++b)
    {
        h.proc->peakLevel.exchange (0.0f); // as the editor takes it
        const auto out = h.render (h.block);
        const float l = out.getMagnitude (0, 0, h.block), r = out.getMagnitude (1, 0, h.block);
        ASSERT_EQ (h.proc->peakLevel.load(), std::max (l, r)) << "block " << b;
        rightLouder += r > l;
    }
    EXPECT_GT (rightLouder, 5);

    // Between takes it keeps the largest value.
    const float before = h.proc->peakLevel.load();
    h.render (h.block);
    EXPECT_GE (h.proc->peakLevel.load(), before);
}

TEST (OutputChain, SecondPrepareToPlayStartsClean)
{
    // A loud voice, then the limiter driven far down by samples at 4; a new prepareToPlay forgets
    // the delay, the gain and the compressor's envelope.
    auto h = dryHost (1.0f);
    playCapturing (*h, 24000, attackReleaseAttack);
    std::vector<float> loud (4800, 4.0f);
    h->proc->applyLimiter (loud.data(), loud.data(), static_cast<int> (loud.size()));
    ASSERT_LT (h->proc->limiterGain, 0.5f);

    h->proc->prepareToPlay (h->rate, h->block);
    const auto got = playCapturing (*h, 48000, attackReleaseAttack);
    for (int i = 0; i < 72; ++i)
    {
        ASSERT_EQ (got.left[static_cast<size_t> (i)], 0.0f) << i;
        ASSERT_EQ (got.right[static_cast<size_t> (i)], 0.0f) << i;
    }
    const auto want = compressedAndScaled (got.dry, h->rate);
    double worst = 0.0;
    for (size_t i = 0; i + 72 < got.left.size(); ++i)
        worst = std::max (worst, static_cast<double> (std::abs (got.left[i + 72] - want[i])));
    EXPECT_LT (worst, 2e-6);
}

TEST (OutputChain, DisplayValuesShowTheVoice)
{
    // A held note with breath from CC1 at 20 and the bend half up, then released.
    TestHost h;
    h.setParam (5, 0.0f);  // vib
    h.setParam (7, 0.0f);  // autoVib
    const float cc = 20.0f / 127.0f;
    const double breath = 0.2 + 0.8 * static_cast<double> (cc);
    h.play (24000, { { 0, juce::MidiMessage::controllerEvent (1, 1, 20) },
                     { 0, juce::MidiMessage::pitchWheel (1, 12288) },
                     { 10, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100) } });
    auto viz = [&h] (int i) { return static_cast<double> (h.proc->vizValues[i].load()); };
    const double target = 440.0 * std::pow (2.0, (76 - 69) / 12.0);

    // Bent up by 100 cents; the breath moves it by a few more.
    EXPECT_NEAR (cents (viz (0), target), 100.0, 25.0);
    EXPECT_NEAR (viz (1), std::log2 (target), 1e-6);
    EXPECT_NEAR (viz (2), breath, 0.03 * breath);
    // Settled amplitude: breath^0.7, less a quarter of the half-holing of a 100-cent bend.
    EXPECT_NEAR (viz (3), std::pow (breath, 0.7) * (1.0 - 0.25 * 0.5), 0.04);
    EXPECT_NEAR (viz (4), breath, 1e-4);
    EXPECT_NEAR (viz (5), 1.0, 1e-4);
    EXPECT_EQ (viz (6), 76.0);
    EXPECT_EQ (viz (8), static_cast<double> (cc));
    EXPECT_EQ (viz (9), 1.0);
    EXPECT_NEAR (viz (10), target, 1e-3);
    EXPECT_EQ (viz (11), 0.5);

    h.play (48000, { { 0, juce::MidiMessage::noteOff (1, 64) }, { 0, juce::MidiMessage::pitchWheel (1, 8192) } });
    EXPECT_EQ (viz (2), 0.0);
    EXPECT_LT (viz (3), 1e-6);
    EXPECT_NEAR (viz (4), breath, 1e-4); // the breath stays where the controller holds it
    EXPECT_EQ (viz (5), 0.0);
    EXPECT_EQ (viz (9), 0.0);
    EXPECT_EQ (viz (11), 0.0);
}

TEST (OutputChain, RoomSizeMovesOfMoreThanAMillionthRebuild)
{
    const struct { float move; bool rebuild; } cases[] = {
        { 5e-7f, false }, { -8e-7f, false }, { 3e-6f, true }, { -3e-6f, true }, { 1e-3f, true },
    };
    for (const auto& c : cases)
    {
        TestHost h;
        h.proc->setNonRealtime (false); // offline, the blocks follow the size themselves
        const float from = h.proc->rawParams[19]->load();
        h.proc->rawParams[19]->store (from + c.move);
        const float moved = h.proc->rawParams[19]->load();
        h.proc->timerCallback();
        h.proc->room.waitForBuilder();
        EXPECT_EQ (h.proc->room.getPendingIRSize() != 0, c.rebuild) << c.move;
        EXPECT_EQ (h.proc->lastRoomSize, static_cast<double> (c.rebuild ? moved : from)) << c.move;
    }
}

TEST (OutputChain, BlockRendersWithDenormalsFlushedAndRestoresTheCallersMode)
{
    // The voice's geometric tails (slur dip, air puff, filter states) would end in denormal numbers;
    // the block flushes them to zero instead, whatever mode the host's thread is in.
#if defined(__SSE2__)
    TestHost h;
    h.render (h.block);
    const double dDip = std::exp (-1.0 / (0.018 * h.rate));
    const unsigned saved = _mm_getcsr();
    const unsigned host = saved & ~0x8040u; // flush-to-zero and denormals-are-zero off
    _mm_setcsr (host);
    double unguarded = 3e-308;
    for (int i = 0; i < h.block; ++i)
        unguarded *= dDip;
    h.proc->engine.dip = 3e-308;
    h.proc->engine.puffEnv = 3e-308;
    h.render (h.block);
    const unsigned after = _mm_getcsr();
    _mm_setcsr (saved);

    ASSERT_EQ (std::fpclassify (unguarded), FP_SUBNORMAL); // what the tail would have become
    EXPECT_EQ (h.proc->engine.dip, 0.0);
    EXPECT_EQ (h.proc->engine.puffEnv, 0.0);
    EXPECT_EQ (after & ~0x3fu, host & ~0x3fu); // the mode bits, not the sticky exception flags
#else
    GTEST_SKIP() << "needs the SSE control register";
#endif
}
