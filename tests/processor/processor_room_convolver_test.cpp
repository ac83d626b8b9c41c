/*
 * Checks RoomConvolver against the framework's own convolution, and checks how it swaps and clears
 * impulses. A seeded burst signal is convolved once per rate by reference() in blocks of 512 and
 * kept per channel. The room then plays the same signal in cycling block-length patterns and must
 * match it to rounding. The other tests follow the call order the room expects: post, then process
 * to take the impulse, collectGarbage before the next swap, and release; and clear in both its
 * offline and real-time forms.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ProcessorTestSupport.h"
#include "processor/RoomConvolver.h"
#include "processor/RoomImpulse.h"

namespace
{
    constexpr double rate = 48000.0;

    // Bursts of noise and silence, so that the tail is heard alone too.
    std::vector<float> bursts (int n)
    {
        // Noise fills the first 3000 of every 9000 samples, so 0–2999 sound and 3000–8999 are
        // silent; the fixed seed gives the room and the reference the same input.
        std::vector<float> x (static_cast<size_t> (n), 0.0f);
        juce::Random random (5);
        for (int i = 0; i < n; ++i)
            if ((i / 3000) % 3 == 0)
                x[static_cast<size_t> (i)] = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
        return x;
    }

    // The framework's convolution as the room used it: zero latency, a head of 2048.
    std::vector<float> reference (const std::vector<float>& x, int channel, int block, double sr = rate)
    {
        juce::dsp::Convolution conv { juce::dsp::Convolution::NonUniform { 2048 } };
        // Trim::no and Normalise::no make the framework use the impulse exactly as
        // roomImpulse::make built it, the same one the room is built from.
        conv.loadImpulseResponse (roomImpulse::make (1.0, sr), sr, juce::dsp::Convolution::Stereo::yes,
                                  juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        conv.prepare ({ sr, static_cast<juce::uint32> (block), 2 });
        std::vector<float> out (x.size());
        juce::AudioBuffer<float> buffer (2, block);
        for (size_t start = 0; start < x.size(); start += static_cast<size_t> (block))
        {
            // The last block may be short: 57600 samples at 48 kHz in blocks of 512 give 112 full
            // blocks and a final one of 256.
            const int len = static_cast<int> (std::min (x.size() - start, static_cast<size_t> (block)));
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, x.data() + start, len);
            juce::dsp::AudioBlock<float> b (buffer.getArrayOfWritePointers(), 2, static_cast<size_t> (len));
            conv.process (juce::dsp::ProcessContextReplacing<float> (b));
            std::copy (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + len, out.data() + start);
        }
        return out;
    }
}

TEST (RoomConvolver, EqualsTheFrameworksConvolutionForAnyBlockLengths)
{
    // Block lengths that cross the quantum every way, the host's usual sizes and long blocks;
    // the largest of a pattern, and the rate, choose how the impulse is cut.
    const struct { double rate; std::vector<int> pattern; } cases[] = {
        { rate, { 64 } }, { rate, { 128 } }, { rate, { 1, 7, 63, 65, 200 } }, { rate, { 512, 100 } },
        { rate, { 2048 } }, { rate, { 4096 } }, { rate, { 48000 } }, { 96000.0, { 1024, 333 } }, { 192000.0, { 64 } },
        { 22050.0, { 4096, 1 } },
    };
    // The reference is reused while consecutive cases share a rate; 0.0 forces the first
    // computation.
    double refRate = 0.0;
    std::vector<float> x, ref0, ref1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.pattern.front()) + " first");
        // 1.2 s of input, for example 57600 samples at 48 kHz.
        const int total = static_cast<int> (c.rate * 1.2);
        if (c.rate != refRate)
        {
            refRate = c.rate;
            x = bursts (total);
            ref0 = reference (x, 0, 512, c.rate);
            ref1 = reference (x, 1, 512, c.rate);
        }

        RoomConvolver room;
        // The room is built for the longest block it will receive in this pattern.
        const int largest = *std::max_element (c.pattern.begin(), c.pattern.end());
        room.reset (RoomConvolver::build (roomImpulse::make (1.0, c.rate), largest, c.rate), c.rate);
        std::vector<float> out0 (x.size()), out1 (x.size());
        for (int start = 0, k = 0; start < total; ++k)
        {
            // The pattern cycles through k and is clipped at the end, so the total is fed exactly.
            const int len = std::min (c.pattern[static_cast<size_t> (k) % c.pattern.size()], total - start);
            room.process (x.data() + start, out0.data() + start, out1.data() + start, len);
            start += len;
        }

        float worst = 0.0f, level = 0.0f;
        for (size_t i = 0; i < x.size(); ++i)
        {
            worst = std::max ({ worst, std::abs (out0[i] - ref0[i]), std::abs (out1[i] - ref1[i]) });
            // The level comes from channel 0 only, while the difference covers both channels.
            level = std::max (level, std::abs (ref0[i]));
        }
        ::testing::Test::RecordProperty ("largestDifference", juce::String (worst).toStdString());
        EXPECT_GT (level, 0.5f);
        // The bound scales with the output level, so louder rates are not held to a tighter
        // absolute figure.
        EXPECT_LT (worst, 2e-5f * level); // rounding of two FFT paths, nothing more
        // Zero latency: the first sample already carries the impulse's first tap.
        EXPECT_NEAR (out0[0], ref0[0], 1e-7f);
    }
}

TEST (RoomConvolver, CrossFadesToAPostedImpulseAndFreesTheOldOne)
{
    RoomConvolver room;
    room.reset (RoomConvolver::build (roomImpulse::make (0.0, rate), 64, rate), rate);
    room.post (RoomConvolver::build (roomImpulse::make (1.0, rate), 64, rate));
    // A second post before any process replaces the pending impulse, so only the 0.7 impulse
    // remains waiting.
    room.post (RoomConvolver::build (roomImpulse::make (0.7, rate), 64, rate)); // replaces the untaken one
    EXPECT_EQ (room.getPendingIRSize(), roomImpulse::lengthFor (0.7, rate));

    std::vector<float> in (64, 0.0f), o0 (64), o1 (64);
    // The block takes the pending impulse and starts the cross-fade, but the current size still
    // reports the old impulse until the fade ends.
    room.process (in.data(), o0.data(), o1.data(), 64);
    EXPECT_EQ (room.getPendingIRSize(), 0);
    EXPECT_TRUE (room.isCrossfading());
    EXPECT_EQ (room.getCurrentIRSize(), roomImpulse::lengthFor (0.0, rate));

    // 2400 / 64 + 1 = 38 blocks, or 2432 samples, after which the test expects the fade to be
    // over.
    for (int i = 0; i < 2400 / 64 + 1; ++i)
        room.process (in.data(), o0.data(), o1.data(), 64);
    EXPECT_FALSE (room.isCrossfading());
    EXPECT_EQ (room.getCurrentIRSize(), roomImpulse::lengthFor (0.7, rate));

    // The next impulse waits until the old engine is collected by the message thread.
    room.post (RoomConvolver::build (roomImpulse::make (0.4, rate), 64, rate));
    // The replaced engine has not been collected yet, so this block leaves the new impulse
    // waiting.
    room.process (in.data(), o0.data(), o1.data(), 64);
    EXPECT_FALSE (room.isCrossfading());
    // Once the message thread frees the old engine, the next block starts the fade to the waiting
    // impulse.
    room.collectGarbage();
    room.process (in.data(), o0.data(), o1.data(), 64);
    EXPECT_TRUE (room.isCrossfading());
    // After release no impulse is loaded, so the current size reads 0.
    room.release();
    EXPECT_EQ (room.getCurrentIRSize(), 0);
}

TEST (RoomConvolver, ClearForgetsEveryEarlierInput)
{
    const int irSize = roomImpulse::lengthFor (1.0, rate);
    // 100 does not divide the room's processing quantum, so the clear lands partway through one.
    const int block = 100; // the clear falls inside a quantum
    const auto before = bursts (static_cast<int> (rate));
    const auto after = bursts (static_cast<int> (rate * 1.5));

    auto run = [] (RoomConvolver& room, const std::vector<float>& x, std::vector<float>& out0, std::vector<float>& out1) {
        out0.assign (x.size(), 0.0f);
        out1.assign (x.size(), 0.0f);
        for (size_t start = 0; start < x.size(); start += block)
        {
            const int len = static_cast<int> (std::min (x.size() - start, static_cast<size_t> (block)));
            room.process (x.data() + start, out0.data() + start, out1.data() + start, len);
        }
    };
    auto largest = [] (const std::vector<float>& x) {
        float m = 0.0f;
        for (auto v : x)
            m = std::max (m, std::abs (v));
        return m;
    };

    // A room that never heard `before` provides the expected output for `after`.
    RoomConvolver fresh;
    fresh.reset (RoomConvolver::build (roomImpulse::make (1.0, rate), 64, rate), rate);
    std::vector<float> ref0, ref1;
    run (fresh, after, ref0, ref1);

    for (const bool offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        RoomConvolver room;
        room.reset (RoomConvolver::build (roomImpulse::make (1.0, rate), 64, rate), rate);
        std::vector<float> out0, out1;
        run (room, before, out0, out1);
        ASSERT_GT (largest (out0), 0.1f);
        room.clear (offline);

        if (offline)
        {
            // It plays on as a room that never heard the earlier input.
            run (room, after, out0, out1);
            float worst = 0.0f;
            for (size_t i = 0; i < after.size(); ++i)
                worst = std::max ({ worst, std::abs (out0[i] - ref0[i]), std::abs (out1[i] - ref1[i]) });
            EXPECT_LT (worst, 1e-5f * largest (ref0));
        }
        else
        {
            // Silence in, silence out: none of the earlier tail, then the whole room again.
            const std::vector<float> silence (static_cast<size_t> (irSize + 4 * 8192 + block), 0.0f);
            run (room, silence, out0, out1);
            // An exact zero is required: a real-time clear must drop every stored input, not
            // merely attenuate it.
            EXPECT_EQ (largest (out0), 0.0f);
            EXPECT_EQ (largest (out1), 0.0f);
            run (room, after, out0, out1);
            float worst = 0.0f;
            for (size_t i = 0; i < after.size(); ++i)
                worst = std::max ({ worst, std::abs (out0[i] - ref0[i]), std::abs (out1[i] - ref1[i]) });
            EXPECT_LT (worst, 1e-5f * largest (ref0));
        }
    }
}
