#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "ProcessorTestSupport.h"
#include "processor/RoomImpulse.h"

// Offline renders of one phrase with Room size moved, while the message thread's timer ticks as
// it would in a host: a render faster than real time must not depend on when the ticks fall.
namespace
{
    struct Render
    {
        std::vector<float> left, right;
        int finalIRSize = 0;
        bool fadingAfterFirstBlock = false;
    };

    // sizeAt(block index) is the host's automation of Room size before each block; NaN leaves it.
    Render render (const std::function<float (int)>& sizeAt)
    {
        constexpr int block = 512;
        TestHost h (48000.0, block);
        h.setParam (18, 1.0f);
        std::atomic<bool> stop { false };
        std::thread timer ([&] {
            while (! stop.load())
            {
                h.proc->timerCallback();
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

        Render out;
        const int total = 2 * 48000;
        for (int done = 0, k = 0; done < total; done += block, ++k)
        {
            if (const float s = sizeAt (k); ! std::isnan (s))
                h.setParam (19, s);
            juce::MidiBuffer midi;
            if (k % 20 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + (k / 20) % 7, (juce::uint8) 100), 10);
            if (k % 20 == 12)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (k / 20) % 7), 0);
            const auto buffer = h.render (block, midi);
            if (k == 0)
                out.fadingAfterFirstBlock = h.proc->room.isCrossfading();
            out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
        }
        stop = true;
        timer.join();
        out.finalIRSize = h.proc->room.getCurrentIRSize();
        return out;
    }

    int differingSamples (const Render& a, const Render& b)
    {
        int n = 0;
        for (size_t i = 0; i < a.left.size(); ++i)
            n += a.left[i] != b.left[i] || a.right[i] != b.right[i];
        return n;
    }
}

TEST (OfflineRoom, ASizeSetAfterPrepareTakesEffectAtTheFirstBlock)
{
    auto once = [] (int k) { return k == 0 ? 1.0f : std::nanf (""); };
    const auto a = render (once);
    const auto b = render (once);
    EXPECT_TRUE (a.fadingAfterFirstBlock);
    EXPECT_EQ (a.finalIRSize, roomImpulse::lengthFor (1.0, 48000.0));
    EXPECT_EQ (differingSamples (a, b), 0);
}

TEST (OfflineRoom, ASizeAutomatedEveryBlockRendersTheSameEachTime)
{
    // A new value every block, held for the last ten blocks of the render.
    static constexpr int last = 2 * 48000 / 512 - 10;
    auto sweep = [] (int k) { return 0.5f + 0.5f * std::sin (0.05f * static_cast<float> (std::min (k, last))); };
    const auto a = render (sweep);
    const auto b = render (sweep);
    EXPECT_EQ (differingSamples (a, b), 0);
    // The room followed the automation to its last value.
    EXPECT_EQ (a.finalIRSize, roomImpulse::lengthFor (static_cast<double> (sweep (last)), 48000.0));
}
