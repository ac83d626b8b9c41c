#include <gtest/gtest.h>

#include <cmath>

#include "ProcessorTestSupport.h"
#include "processor/RoomImpulse.h"

namespace
{
    // Plays a phrase of notes, breath, bend and page events through blocks of one size, and a
    // block longer than announced at the end; checks every sample and counts heap traffic on
    // this (the audio) thread inside processBlock.
    void sweep (double rate, int block)
    {
        SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (block));
        TestHost h (rate, block);
        h.proc->setNonRealtime (false); // the real-time path, which must not allocate
        h.setParam (19, 1.0f);
        h.proc->prepareToPlay (rate, block);

        const int total = static_cast<int> (rate * 0.6);
        juce::AudioBuffer<float> buffer (2, std::max (block, 4 * block + 3));
        juce::MidiBuffer midi;
        midi.ensureSize (4096);

        long allocations = 0, frees = 0;
        int done = 0, index = 0;
        bool finite = true;
        float peak = 0.0f;

        auto runBlock = [&] (int n) {
            buffer.setSize (2, n, false, false, true);
            midi.clear();
            if (index % 7 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + (index / 7) % 12, (juce::uint8) 100), n / 2);
            if (index % 7 == 3)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, (index * 13) % 128), 0);
            if (index % 11 == 5)
                midi.addEvent (juce::MidiMessage::pitchWheel (1, (index * 977) % 16384), n - 1);
            if (index % 13 == 0)
                h.proc->pushPageEvent (PageEventKind::noteOn, 74, 0.7f);
            if (index % 13 == 6)
                h.proc->pushPageEvent (PageEventKind::noteOff, 74, 0.0f);
            if (index == 20)
                h.proc->timerCallback(); // takes the breath switch; no rebuild, the size is unchanged

            {
                ScopedAllocationCount count;
                h.proc->processBlock (buffer, midi);
                allocations += count.allocations();
                frees += count.frees();
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int j = 0; j < n; ++j)
                {
                    const float x = buffer.getSample (ch, j);
                    finite = finite && std::isfinite (x);
                    peak = std::max (peak, std::abs (x));
                }
            done += n;
            ++index;
        };

        while (done < total)
            runBlock (std::min (block, total - done));
        runBlock (4 * block + 3); // longer than announced

        EXPECT_TRUE (finite);
        EXPECT_GT (peak, 0.01f);
        EXPECT_LE (peak, 0.89125091f);
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (frees, 0);
    }
}

TEST (Sweep, RatesAndBlockSizesGiveFiniteOutputWithoutAllocating)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int block : { 1, 7, 64, 512, 4096 })
            sweep (rate, block);
}

TEST (Sweep, TheCounterSeesAllocations)
{
    // Guards the test above against a counter that counts nothing.
    static void* volatile sink = nullptr;
    ScopedAllocationCount count;
    sink = new int (3);
    delete static_cast<int*> (sink);
    juce::HeapBlock<float> block (100);
    sink = block.get();
    juce::AudioBuffer<float> buffer (2, 64);
    sink = buffer.getWritePointer (0);
    EXPECT_GE (count.allocations(), ScopedAllocationCount::countsMalloc() ? 2 : 1);
    EXPECT_GE (count.frees(), 1);
}

TEST (Sweep, ANewImpulseIsTakenWithoutAllocatingOnTheAudioThread)
{
    TestHost h (48000.0, 256);
    h.proc->setNonRealtime (false);
    h.proc->pushPageEvent (PageEventKind::noteOn, 72, 0.8f);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (float size : { 1.0f, 0.0f, 0.7f })
    {
        h.setParam (19, size);
        h.proc->timerCallback();
        h.proc->room.waitForBuilder();
        ASSERT_NE (h.proc->room.getPendingIRSize(), 0);
        const int expected = roomImpulse::lengthFor (static_cast<double> (size), 48000.0);
        long allocations = 0;
        // The builder built the engine; the block takes it and cross-fades, the builder frees the old one.
        for (int i = 0; i < 10000 && h.proc->room.getCurrentIRSize() != expected; ++i)
        {
            {
                ScopedAllocationCount count;
                h.proc->processBlock (buffer, midi);
                allocations += count.allocations() + count.frees();
            }
            h.proc->timerCallback();
        }
        for (int i = 0; i < 100; ++i) // the crossfade from the old engine, and its disposal
        {
            ScopedAllocationCount count;
            h.proc->processBlock (buffer, midi);
            allocations += count.allocations() + count.frees();
        }
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (h.proc->room.getCurrentIRSize(), expected);
    }
}
