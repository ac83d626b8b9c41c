#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "ProcessorTestSupport.h"
#include "processor/RoomConvolver.h"

// A room that is not fed (built and never played, the host stopped, the instance asleep) must
// cost nothing: its threads wait with no timer. Seen from outside, as the context switches of the
// room's threads (named "Vorrelin ...").
namespace
{
    long roomThreadSwitches (int* threads = nullptr)
    {
        long n = 0;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            if (! task.getChildFile ("comm").loadFileAsString().startsWith ("Vorrelin "))
                continue;
            if (threads != nullptr)
                ++*threads;
            juce::StringArray lines;
            lines.addLines (task.getChildFile ("status").loadFileAsString());
            for (const auto& line : lines)
                if (line.contains ("ctxt_switches:"))
                    n += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        }
        return n;
    }

    // Waits (up to 5 s) for a stretch of 200 ms in which the room's threads do not switch at all,
    // doing `meanwhile` on this thread; false if none comes.
    template <typename Work>
    bool roomFallsStill (Work meanwhile)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (std::chrono::steady_clock::now() < giveUp)
        {
            const long before = roomThreadSwitches();
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (200);
            while (std::chrono::steady_clock::now() < end)
                meanwhile();
            if (roomThreadSwitches() == before)
                return true;
        }
        return false;
    }

    void nap() { std::this_thread::sleep_for (std::chrono::milliseconds (5)); }
}

TEST (RoomIdle, ARoomNotFedKeepsItsThreadsStill)
{
    constexpr double rate = 48000.0;
    const int block = 256;
    std::vector<float> x (static_cast<size_t> (block), 0.3f), o0 (x.size()), o1 (x.size());

    const struct { const char* what; int playedBlocks; bool cleared; } cases[] = {
        { "built and never played", 0, false },
        { "played, then the host stopped", 400, false },
        { "played, then cleared as a bypass does", 400, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RoomConvolver room;
        room.reset (RoomConvolver::buildRoom (1.0, block, rate), rate);
        for (int i = 0; i < c.playedBlocks; ++i)
            room.process (x.data(), o0.data(), o1.data(), block);
        if (c.cleared)
            room.clear();
        room.waitForBuilder();
        int threads = 0;
        roomThreadSwitches (&threads);
        EXPECT_EQ (threads, 4); // the builder and three stages of the far part
        EXPECT_TRUE (roomFallsStill (nap));
    }
}

TEST (RoomIdle, AnInstanceAsleepKeepsItsRoomStillWhileBlocksCome)
{
    TestHost h (48000.0, 512);
    h.setParam (19, 1.0f);
    h.setParam (18, 0.8f);
    h.proc->prepareToPlay (48000.0, 512);
    juce::MidiBuffer on, off;
    on.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    h.render (512, on);
    for (int i = 0; i < 40; ++i)
        h.render (512);
    h.render (512, off);
    for (int i = 0; i < 8 * 48000 / 512 && ! h.proc->asleep; ++i)
        h.render (512);
    ASSERT_TRUE (h.proc->asleep);

    EXPECT_TRUE (roomFallsStill ([&] {
        const auto out = h.render (512);
        EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
        nap();
    }));
}
