/*
 * Checks that an instance allowed to sleep looks, from outside, like one that never sleeps.
 * SleepPair builds two hosts at 48 kHz with the same settings, clears maySleep on one, and feeds
 * both the same MIDI each block; run() measures how far their outputs part. Every test first calls
 * playThenFallAsleep(), which plays a note and waits for the sleeper to sleep, and only then
 * probes silent output, waking events, the load figure or display values under bypass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ProcessorTestSupport.h"

namespace
{
    // Two instances fed alike, one of which may sleep.
    struct SleepPair
    {
        TestHost sleeper, awake;
        int block;

        explicit SleepPair (int blockSize) : sleeper (48000.0, blockSize), awake (48000.0, blockSize), block (blockSize)
        {
            // Only the awake instance is barred from sleeping; the sleeper is left as constructed.
            awake.proc->maySleep = false;
            for (auto* h : { &sleeper, &awake })
            {
                // Parameter 19 at 1.0 gives the room size of 1 whose tail the first test waits
                // out; both instances get identical settings before prepareToPlay.
                h->setParam (19, 1.0f);
                h->setParam (18, 0.6f);
                h->proc->prepareToPlay (48000.0, blockSize);
            }
        }

        // One block into both; returns the largest difference of their outputs.
        float run (const juce::MidiBuffer& midi = {})
        {
            // The sleeper's buffer is kept in lastSleeper, so a test can check its exact output
            // although run() returns only the difference.
            const auto a = sleeper.render (block, midi);
            const auto b = awake.render (block, midi);
            lastSleeper = a;
            float worst = 0.0f;
            // Only two channels are compared, so both hosts must render at least stereo; the
            // result is the largest absolute sample difference in the block.
            for (int ch = 0; ch < 2; ++ch)
                for (int j = 0; j < block; ++j)
                    worst = std::max (worst, std::abs (a.getSample (ch, j) - b.getSample (ch, j)));
            return worst;
        }

        // A short note, then silence until the sleeper sleeps (at most 8 s).
        int playThenFallAsleep()
        {
            juce::MidiBuffer on, off;
            on.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
            run (on);
            // 12000 samples of held note, rounded down to whole blocks: 187 blocks of 64 (11968
            // samples), but only 2 blocks of 4096 (8192 samples).
            for (int i = 0; i < 12000 / block; ++i)
                run();
            run (off);
            int blocks = 0;
            // The bound is 8 s of blocks, e.g. 750 of 512; reaching it returns while still awake,
            // so callers assert asleep themselves. Each waiting block must still match the awake
            // instance within 1e-6.
            while (! sleeper.proc->asleep && blocks < 8 * 48000 / block)
            {
                EXPECT_LT (run(), 1e-6f);
                ++blocks;
            }
            return blocks;
        }

        juce::AudioBuffer<float> lastSleeper;
    };
}

TEST (Sleep, ASilentInstanceSleepsAfterTheRoomsTailAndPlaysSilence)
{
    for (int block : { 64, 512, 4096 })
    {
        SCOPED_TRACE (block);
        SleepPair p (block);
        const int blocks = p.playThenFallAsleep();
        ASSERT_TRUE (p.sleeper.proc->asleep);
        // Not before the room's tail (3.65 s at size 1) has played out.
        EXPECT_GT (blocks * block, 175199);
        EXPECT_FALSE (p.awake.proc->asleep);

        // A little over one second of blocks in which the sleeper's output must be exactly zero,
        // not just close to the other's, and it must stay asleep.
        for (int i = 0; i < 48000 / block + 1; ++i)
        {
            EXPECT_LT (p.run(), 1e-6f);
            EXPECT_EQ (p.lastSleeper.getMagnitude (0, block), 0.0f);
            ASSERT_TRUE (p.sleeper.proc->asleep);
        }

        // The display values and the waveform are what the waking instance shows (but for the
        // frequency of the silent voice, which the page does not show).
        for (int i = 1; i < OcaProcessor::VIZ_SIZE; ++i)
            EXPECT_EQ (p.sleeper.proc->vizValues[i].load(), p.awake.proc->vizValues[i].load()) << i;
        for (const auto& s : p.sleeper.proc->scopeRing)
            ASSERT_EQ (s.load(), 0.0f);
        // The ring holds only zeros, yet its write position has advanced as far as the awake
        // one's.
        EXPECT_EQ (p.sleeper.proc->scopeWritePos.load(), p.awake.proc->scopeWritePos.load());
    }
}

TEST (Sleep, WakesSoThatEveryEventActsAtItsOwnSample)
{
    // kind picks the event: 0 a MIDI note at sample at, 1 a page note, 2 parameter 16 moved to
    // 446, 3 a pitch bend at sample at.
    struct Case { const char* name; int at; int kind; };
    const Case cases[] = {
        { "note at 0", 0, 0 }, { "note at 17", 17, 0 }, { "note at 63", 63, 0 },
        { "page note", 0, 1 }, { "tuning moved", 0, 2 }, { "pitch bend", 30, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SleepPair p (64);
        p.playThenFallAsleep();
        ASSERT_TRUE (p.sleeper.proc->asleep);

        juce::MidiBuffer midi;
        if (c.kind == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), c.at);
        // Page events and parameter moves go to both instances directly, since run() passes only
        // MIDI along.
        if (c.kind == 1)
            for (auto* h : { &p.sleeper, &p.awake })
                h->proc->pushPageEvent (PageEventKind::noteOn, 74, 0.7f);
        if (c.kind == 2)
            for (auto* h : { &p.sleeper, &p.awake })
                h->setParam (16, 446.0f);
        if (c.kind == 3)
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), c.at);

        p.run (midi);
        // One block holding the event must be enough to wake the sleeper.
        EXPECT_FALSE (p.sleeper.proc->asleep);

        // The dry voice starts at the event's own sample, as in the instance that never slept.
        const int w = p.sleeper.proc->scopeWritePos.load();
        for (int j = 0; j < 64; ++j)
        {
            // The last 64 ring entries are the block just rendered; masking with scopeSize - 1
            // wraps a negative index only while scopeSize is a power of two. Only whether each
            // sample is nonzero is compared, so the onset sample must match exactly.
            const int i = (w - 64 + j) & (OcaProcessor::scopeSize - 1);
            EXPECT_EQ (p.sleeper.proc->scopeRing[i].load() != 0.0f, p.awake.proc->scopeRing[i].load() != 0.0f) << j;
        }
        for (int i = 1; i < OcaProcessor::VIZ_SIZE; ++i)
            EXPECT_EQ (p.sleeper.proc->vizValues[i].load(), p.awake.proc->vizValues[i].load()) << i;
    }
}

TEST (Sleep, TheLoadFigureFollowsTheSleepingCost)
{
    SleepPair p (512);
    p.playThenFallAsleep();
    ASSERT_TRUE (p.sleeper.proc->asleep);
    // The load is forced high so the test sees it fall; 300 blocks of 512 are 3.2 s at 48 kHz, and
    // only the sleeper is rendered.
    p.sleeper.proc->audioLoad.store (0.8f);
    for (int i = 0; i < 300; ++i)
        p.sleeper.render (512);
    EXPECT_LT (p.sleeper.proc->audioLoad.load(), 0.1f);
    EXPECT_GE (p.sleeper.proc->audioLoad.load(), 0.0f);
}

TEST (Sleep, DisplayValuesFollowControllersMovedWhileBypassed)
{
    SleepPair p (512);
    p.playThenFallAsleep();
    ASSERT_TRUE (p.sleeper.proc->asleep);

    auto bypass = [&p] (bool on) {
        for (auto* h : { &p.sleeper, &p.awake })
            h->proc->bypass->setValueNotifyingHost (on ? 1.0f : 0.0f);
    };
    bypass (true);
    juce::MidiBuffer wheel;
    // Controller 1 at 100 must reach display slot 8 as 100/127 in the same block, though both
    // instances are bypassed.
    wheel.addEvent (juce::MidiMessage::controllerEvent (1, 1, 100), 0);
    p.run (wheel);
    EXPECT_EQ (p.sleeper.proc->vizValues[8].load(), 100.0f / 127.0f);
    for (int i = 0; i < 10; ++i)
        p.run();

    bypass (false);
    // About 2.1 s of blocks after bypass is lifted; slot 8 must then equal the engine's own cc and
    // every shown slot match the awake instance.
    for (int i = 0; i < 200; ++i)
        p.run();
    EXPECT_EQ (p.sleeper.proc->vizValues[8].load(), static_cast<float> (p.sleeper.proc->engine.cc));
    for (int i = 1; i < OcaProcessor::VIZ_SIZE; ++i)
        EXPECT_EQ (p.sleeper.proc->vizValues[i].load(), p.awake.proc->vizValues[i].load()) << i;
}
