#include <gtest/gtest.h>

#include <cmath>

#include "ProcessorTestSupport.h"
#include "processor/RoomImpulse.h"

TEST (RoomImpulse, LengthsAndEnergyForSizesAndRates)
{
    const struct { double size, rate; int length; } cases[] = {
        { 0.4, 48000.0, 49401 },
        { 0.4, 44100.0, 45387 },
        { 0.0, 48000.0, 25440 },
        { 1.0, 48000.0, 175199 },
        { 1.0, 96000.0, 350399 },
        { 0.7, 192000.0, static_cast<int> (std::floor ((1.2 * (2.6 * 0.49 + 0.4) + 0.05) * 192000.0)) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.size) + " at " + juce::String (c.rate));
        const auto ir = roomImpulse::make (c.size, c.rate);
        ASSERT_EQ (ir.getNumChannels(), 2);
        EXPECT_EQ (ir.getNumSamples(), c.length);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = ir.getReadPointer (ch);
            double energy = 0.0;
            for (int i = 0; i < ir.getNumSamples(); ++i)
                energy += static_cast<double> (x[i]) * x[i];
            EXPECT_NEAR (energy, 1.0, 1e-4);

            // The tail decays: the last tenth holds a tiny share of the energy.
            double late = 0.0;
            for (int i = ir.getNumSamples() * 9 / 10; i < ir.getNumSamples(); ++i)
                late += static_cast<double> (x[i]) * x[i];
            EXPECT_LT (late, 1e-5);
        }

        int differ = 0;
        for (int i = 0; i < ir.getNumSamples(); ++i)
            differ += ir.getSample (0, i) != ir.getSample (1, i);
        EXPECT_GT (differ, ir.getNumSamples() / 2);
    }
}

TEST (RoomImpulse, IsDeterministicAndHasItsEarlyReflections)
{
    const auto a = roomImpulse::make (0.4, 48000.0);
    const auto b = roomImpulse::make (0.4, 48000.0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i));

    // Reflections lie between 4 ms and 4 ms + spread + 10 ms and stand out of the faded-in tail.
    const int lo = static_cast<int> (0.004 * 48000), hi = static_cast<int> ((0.004 + 0.05 * 0.4 + 0.01) * 48000) + 1;
    for (int ch = 0; ch < 2; ++ch)
    {
        float before = 0.0f, inside = 0.0f;
        for (int i = 0; i < lo; ++i)
            before = std::max (before, std::abs (a.getSample (ch, i)));
        for (int i = lo; i <= hi; ++i)
            inside = std::max (inside, std::abs (a.getSample (ch, i)));
        EXPECT_GT (inside, 5.0f * before);
    }
}

TEST (RoomImpulse, TimerRebuildsOnlyWhenTheSizeMoves)
{
    TestHost h;
    h.proc->setNonRealtime (false); // offline, the blocks follow the size themselves
    // The room is built on its own thread; here each tick waits for it.
    auto tick = [&] { h.proc->timerCallback(); h.proc->room.waitForBuilder(); };
    EXPECT_DOUBLE_EQ (h.proc->lastRoomSize, static_cast<double> (0.4f));
    EXPECT_EQ (h.proc->room.getPendingIRSize(), 0); // prepareToPlay loaded it itself
    EXPECT_EQ (h.proc->room.getCurrentIRSize(), 49401);

    tick();
    EXPECT_EQ (h.proc->room.getPendingIRSize(), 0);

    // A move within 1e-6 is no move.
    h.proc->rawParams[19]->store (0.4f + 5e-7f);
    tick();
    EXPECT_EQ (h.proc->room.getPendingIRSize(), 0);

    h.setParam (19, 1.0f);
    tick();
    EXPECT_EQ (h.proc->lastRoomSize, 1.0);
    EXPECT_EQ (h.proc->room.getPendingIRSize(), 175199);

    // A second move before the audio thread took the first replaces it.
    h.setParam (19, 0.0f);
    tick();
    EXPECT_EQ (h.proc->room.getPendingIRSize(), 25440);

    // The next block takes it and cross-fades to it.
    h.render (64);
    EXPECT_EQ (h.proc->room.getPendingIRSize(), 0);

    // prepareToPlay always builds for the new rate, and drops one the timer left for the old rate.
    h.setParam (19, 1.0f);
    tick();
    h.proc->prepareToPlay (44100.0, 256);
    EXPECT_EQ (h.proc->room.getPendingIRSize(), 0);
    EXPECT_EQ (h.proc->lastRoomSize, 1.0);
    EXPECT_EQ (h.proc->room.getCurrentIRSize(), roomImpulse::lengthFor (1.0, 44100.0));

    // A build still under way when prepareToPlay runs is for the old rate: it never arrives.
    h.setParam (19, 0.7f);
    h.proc->timerCallback();
    h.proc->prepareToPlay (48000.0, 256);
    h.proc->room.waitForBuilder();
    EXPECT_EQ (h.proc->room.getPendingIRSize(), 0);
    EXPECT_EQ (h.proc->room.getCurrentIRSize(), roomImpulse::lengthFor (0.7f, 48000.0));
}

TEST (RoomImpulse, TheTimerNeitherBuildsNorFreesARoomItself)
{
    // The message thread only asks: building a room and stopping and freeing the one it replaces
    // both happen on the room's builder thread, so a tick allocates and frees nothing.
    TestHost h (48000.0, 256);
    h.proc->setNonRealtime (false);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    long heap = 0;
    auto tick = [&] {
        const ScopedAllocationCount count;
        h.proc->timerCallback();
        heap += count.allocations() + count.frees();
    };
    for (float size : { 1.0f, 0.0f, 0.7f })
    {
        h.setParam (19, size);
        tick();
        h.proc->room.waitForBuilder();
        const int expected = roomImpulse::lengthFor (static_cast<double> (size), 48000.0);
        ASSERT_EQ (h.proc->room.getPendingIRSize(), expected);
        // The hand-over, with a tick after each block to collect the old room.
        for (int i = 0; i < 20; ++i)
        {
            h.proc->processBlock (buffer, midi);
            tick();
        }
        h.proc->room.waitForBuilder();
        EXPECT_EQ (h.proc->room.getCurrentIRSize(), expected);
        EXPECT_FALSE (h.proc->room.isCrossfading());
    }
    EXPECT_EQ (heap, 0);
}

TEST (RoomImpulse, TheRoomSoundsWithItsImpulse)
{
    // Full room: after a short note, the room's tail carries on; with no room it stops.
    auto tailAfterNote = [] (float wet) {
        TestHost h;
        h.setParam (18, wet);
        h.setParam (19, 1.0f);
        h.proc->prepareToPlay (48000.0, 512);
        h.render (512);
        const auto out = h.play (48000, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                          { 9600, juce::MidiMessage::noteOff (1, 60) } });
        return rms (out.data() + 24000, 12000);
    };
    const double dry = tailAfterNote (0.0f);
    const double wet = tailAfterNote (1.0f);
    EXPECT_LT (dry, 1e-4);
    EXPECT_GT (wet, 1e-3);
}
