#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ProcessorTestSupport.h"

// A host that exports the same passage twice in one process: whatever the instance went through
// after the first take, a prepareToPlay brings it back to where a new instance starts, so the
// second take equals a new instance's, sample for sample, with the same host values.
namespace
{
    using Events = std::vector<std::pair<int, juce::MidiMessage>>;

    // As a host sends a recorded part: sustain, breath (CC 1) and expression (CC 11), bend,
    // pressure, slurred and tongued notes. It starts after 0.1 s of silence, so the mix's ramp,
    // which only the first prepareToPlay starts from silence, is not heard in either take.
    Events passage()
    {
        using M = juce::MidiMessage;
        const int t0 = 4800;
        return {
            { t0, M::controllerEvent (1, 64, 127) },
            { t0 + 40, M::controllerEvent (1, 1, 90) },
            { t0 + 100, M::noteOn (1, 62, (juce::uint8) 100) },
            { t0 + 3000, M::controllerEvent (1, 11, 110) },
            { t0 + 6000, M::pitchWheel (1, 10000) },
            { t0 + 9000, M::channelPressureChange (1, 60) },
            { t0 + 12000, M::noteOn (1, 74, (juce::uint8) 80) },
            { t0 + 14000, M::noteOff (1, 62) },
            { t0 + 16000, M::noteOn (1, 65, (juce::uint8) 70) },
            { t0 + 20000, M::pitchWheel (1, 8192) },
            { t0 + 21000, M::aftertouchChange (1, 65, 30) },
            { t0 + 22000, M::controllerEvent (1, 64, 0) },
            { t0 + 24000, M::noteOff (1, 74) },
            { t0 + 24000, M::noteOff (1, 65) },
            { t0 + 30000, M::noteOn (1, 69, (juce::uint8) 110) },
            { t0 + 30500, M::noteOn (1, 71, (juce::uint8) 110) },
            { t0 + 33000, M::noteOff (1, 71) },
            { t0 + 36000, M::noteOff (1, 69) },
        };
    }
    constexpr int passageSamples = 57600;

    struct Take
    {
        std::vector<float> dry, left, right;
    };

    // Plays total samples in the host's blocks; the message thread's timer ticks every third block,
    // and the room it asks for is built before the next block, so that both takes see it alike.
    Take play (TestHost& h, int total, const Events& events, const std::function<void (int)>& beforeBlock = {})
    {
        Take t;
        for (int start = 0, b = 0; start < total; start += h.block, ++b)
        {
            if (beforeBlock)
                beforeBlock (start);
            if (b % 3 == 2)
            {
                h.proc->timerCallback();
                h.proc->room.waitForBuilder();
            }
            const int n = std::min (h.block, total - start);
            juce::MidiBuffer midi;
            for (const auto& [at, msg] : events)
                if (at >= start && at < start + n)
                    midi.addEvent (msg, at - start);
            const auto buffer = h.render (n, midi);
            const int w = h.proc->scopeWritePos.load();
            for (int j = 0; j < n; ++j)
                t.dry.push_back (h.proc->scopeRing[(w - n + j) & (OcaProcessor::scopeSize - 1)].load());
            t.left.insert (t.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            t.right.insert (t.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        }
        return t;
    }

    // Index of the first sample that differs, or -1.
    long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        if (a.size() != b.size())
            return 0;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return static_cast<long> (i);
        return -1;
    }
}

TEST (ProcessorReplay, SecondTakeAfterPrepareEqualsANewInstance)
{
    enum class After { nothing, bypass, sleep, movedAndBack };
    struct Case
    {
        const char* what;
        bool offline;
        float wet;
        After after;
    };
    const Case cases[] = {
        { "dry only", true, 0.0f, After::nothing },
        { "with room", true, 0.6f, After::nothing },
        { "with room, in real time", false, 0.6f, After::nothing },
        { "after a bypass, in real time", false, 0.6f, After::bypass },
        { "after a bypass, offline", true, 0.6f, After::bypass },
        { "after a sleep", false, 0.6f, After::sleep },
        { "parameters moved and set back", false, 0.6f, After::movedAndBack },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto setUp = [&c] (TestHost& h) {
            h.proc->setNonRealtime (c.offline);
            h.setParam (0, 3.0f);  // a whistle: its jet and comb filters
            h.setParam (5, 0.3f);  // vibrato
            h.setParam (18, c.wet);
            h.setParam (19, 0.5f);
        };

        TestHost used;
        setUp (used);
        used.proc->prepareToPlay (used.rate, used.block);
        play (used, passageSamples, passage(), [&] (int start) {
            if (c.after == After::movedAndBack && start == 16 * 512)
            {
                used.setParam (0, 5.0f);
                used.setParam (5, 0.8f);
                used.setParam (11, 1.0f);
                used.setParam (16, 452.0f);
                used.setParam (17, 0.35f);
                used.setParam (18, 0.9f);
                used.setParam (19, 0.9f);
            }
        });

        if (c.after == After::bypass)
        {
            // Bypassed while the room still rings, then back, and the host deactivates before the
            // message thread's next tick.
            used.proc->bypass->setValueNotifyingHost (1.0f);
            for (int b = 0; b < 20; ++b)
                used.render (used.block);
            used.proc->bypass->setValueNotifyingHost (0.0f);
            for (int b = 0; b < 4; ++b)
                used.render (used.block);
        }
        if (c.after == After::sleep)
        {
            for (int b = 0; b < 2000 && ! used.proc->asleep; ++b)
                play (used, used.block, {});
            ASSERT_TRUE (used.proc->asleep);
        }

        used.proc->releaseResources();
        if (c.after == After::movedAndBack)
        {
            setUp (used);
            used.setParam (11, 0.5f);
            used.setParam (16, 440.0f);
            used.setParam (17, 0.7f);
        }
        used.proc->prepareToPlay (used.rate, used.block);
        const auto second = play (used, passageSamples, passage());

        // A new instance with the host values the used one has now (the breath controller switched
        // "breathSrc" on through the timer).
        TestHost fresh (used.rate, used.block, false);
        fresh.proc->setNonRealtime (c.offline);
        for (int i = 0; i < numParams; ++i)
            fresh.proc->params[i]->setValueNotifyingHost (used.proc->params[i]->getValue());
        fresh.proc->setRateAndBufferSizeDetails (fresh.rate, fresh.block);
        fresh.proc->prepareToPlay (fresh.rate, fresh.block);
        const auto first = play (fresh, passageSamples, passage());

        EXPECT_GT (rms (first.dry.data(), passageSamples), 0.02);
        EXPECT_EQ (firstDifference (first.dry, second.dry), -1);
        EXPECT_EQ (firstDifference (first.left, second.left), -1);
        EXPECT_EQ (firstDifference (first.right, second.right), -1);
    }
}
