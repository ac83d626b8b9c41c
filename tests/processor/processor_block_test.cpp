#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ProcessorTestSupport.h"

namespace
{
    juce::MidiBuffer midiOf (std::initializer_list<std::pair<int, juce::MidiMessage>> events)
    {
        juce::MidiBuffer m;
        for (const auto& [at, msg] : events)
            m.addEvent (msg, at);
        return m;
    }

    juce::MidiBuffer rawMidi (std::initializer_list<juce::uint8> bytes, int at = 0)
    {
        juce::MidiBuffer m;
        const std::vector<juce::uint8> data (bytes);
        m.addEvent (data.data(), static_cast<int> (data.size()), at);
        return m;
    }

    // A steady, clean tone for pitch measurements: no vibrato, noise, chiff, clicks or room.
    void quieten (TestHost& h)
    {
        h.setParam (5, 0.0f);  // vib
        h.setParam (7, 0.0f);  // autoVib
        h.setParam (12, 0.0f); // noise
        h.setParam (13, 0.0f); // chiff
        h.setParam (14, 0.0f); // inc
        h.setParam (18, 0.0f); // wet
    }
}

TEST (BlockProcessing, ParametersReachTheEngineAsPlainValues)
{
    TestHost h;
    h.render (64);
    for (int i = 0; i < numParams; ++i)
        EXPECT_EQ (h.proc->engine.p[i], static_cast<double> (static_cast<float> (paramSpecs[i].def))) << paramSpecs[i].id;

    // Every row at its maximum arrives as exactly the table's maximum, though the framework holds a float.
    for (int i = 0; i < numParams; ++i)
        h.proc->params[i]->setValueNotifyingHost (1.0f);
    h.render (64);
    for (int i = 0; i < numParams; ++i)
        EXPECT_EQ (h.proc->engine.p[i], paramSpecs[i].max) << paramSpecs[i].id;
    EXPECT_STREQ (h.proc->engine.T.name, TYPES[6].name);

    // A raw value outside the row is clamped; a non-finite one becomes the default; a float is widened.
    h.proc->rawParams[3]->store (5.0f);
    h.proc->rawParams[16]->store (std::numeric_limits<float>::quiet_NaN());
    h.proc->rawParams[9]->store (-1.0f);
    h.setParam (5, 0.15f);
    h.render (64);
    EXPECT_EQ (h.proc->engine.p[3], 2.0);
    EXPECT_EQ (h.proc->engine.p[16], 440.0);
    EXPECT_EQ (h.proc->engine.p[9], 0.0);
    EXPECT_EQ (h.proc->engine.p[5], static_cast<double> (0.15f));
    EXPECT_EQ (h.proc->lastParamValues[16], 440.0);
}

TEST (BlockProcessing, AppliesOnlyChangedParameters)
{
    TestHost h;
    h.render (64);
    // Only a retune (type or tuneA) moves the pitch fields at block start.
    h.proc->engine.lfT = 9.0;
    h.render (64);
    EXPECT_EQ (h.proc->engine.lfT, 9.0);

    h.setParam (16, 466.0f);
    h.render (1);
    EXPECT_EQ (h.proc->engine.tn, 0);
    EXPECT_DOUBLE_EQ (h.proc->engine.lfT, h.proc->engine.noteLf (h.proc->engine.note));
    EXPECT_DOUBLE_EQ (std::exp2 (h.proc->engine.lfT), 466.0 * std::exp2 ((72 - 69) / 12.0));

    // prepareToPlay resets the engine; the next block applies every host value again.
    h.proc->prepareToPlay (48000.0, 512);
    EXPECT_EQ (h.proc->engine.p[16], 440.0);
    h.render (16);
    EXPECT_EQ (h.proc->engine.p[16], 466.0);
}

TEST (BlockProcessing, MidiActsAtItsExactSample)
{
    for (int k : { 0, 1, 200, 511 })
    {
        SCOPED_TRACE (k);
        TestHost a, b;
        // Without the room: its FFT blocks round earlier samples of a block differently once a
        // later one changes, far below hearing, but not bit for bit.
        a.setParam (18, 0.0f);
        b.setParam (18, 0.0f);
        a.render (512);
        b.render (512);
        auto outA = a.render (512, midiOf ({ { k, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100) } }));
        auto outB = b.render (512);

        // The dry voice (the scope ring) changes from sample k on, and not before.
        const int w = a.proc->scopeWritePos.load();
        int firstDiff = -1;
        for (int j = 0; j < 512; ++j)
        {
            const int idx = (w - 512 + j) & (OcaProcessor::scopeSize - 1);
            if (a.proc->scopeRing[idx].load() != b.proc->scopeRing[idx].load())
            {
                firstDiff = j;
                break;
            }
        }
        EXPECT_EQ (firstDiff, k);

        // The output follows one look-ahead later.
        const int latency = a.proc->getLatencySamples();
        int firstOut = -1;
        for (int j = 0; j < 512 && firstOut < 0; ++j)
            if (outA.getSample (0, j) != outB.getSample (0, j))
                firstOut = j;
        if (k + latency < 512)
            EXPECT_EQ (firstOut, k + latency);
        else
            EXPECT_EQ (firstOut, -1);
    }
}

TEST (BlockProcessing, EventPositionsAreClampedAndKeepTheirOrder)
{
    TestHost h;
    // Out-of-range positions act before the first or after the last sample.
    h.render (64, midiOf ({ { -5, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100) } }));
    EXPECT_EQ (h.proc->engine.heldCount, 1);
    EXPECT_GT (h.proc->engine.gate, 0.0);

    TestHost late;
    late.render (64, midiOf ({ { 64 + 10, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100) } }));
    EXPECT_EQ (late.proc->engine.heldCount, 1);
    EXPECT_EQ (late.proc->engine.gate, 0.0);

    // Equal positions act in buffer order, nothing rendered between: on then off leaves nothing held.
    TestHost same;
    same.render (64, midiOf ({ { 10, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100) },
                               { 10, juce::MidiMessage::noteOff (1, 64) } }));
    EXPECT_EQ (same.proc->engine.heldCount, 0);
}

TEST (BlockProcessing, HostNotesSoundAnOctaveUpAndPageNotesAsSent)
{
    // The bass ocarina holds both 60 and 72.
    const struct { bool fromHost; double hz; int note; } cases[] = {
        { true, 523.2511, 72 },
        { false, 261.6256, 60 },
    };
    for (const auto& c : cases)
    {
        TestHost h;
        h.setParam (0, 1.0f);
        quieten (h);
        h.render (512);
        std::vector<std::pair<int, juce::MidiMessage>> events;
        if (c.fromHost)
            events.push_back ({ 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
        else
            h.proc->pushPageEvent (PageEventKind::noteOn, 60, 0.8f);
        const auto out = h.play (48000, events);
        EXPECT_EQ (h.proc->engine.note, c.note);
        EXPECT_EQ (h.proc->vizValues[6].load(), static_cast<float> (c.note));
        const double f = zeroCrossingFrequency (out.data() + 24000, 24000, 48000.0);
        EXPECT_NEAR (cents (f, c.hz), 0.0, 10.0) << f;
        EXPECT_GT (rms (out.data() + 24000, 24000), 0.02);
    }
}

TEST (BlockProcessing, MidiMessagesMapToTheirEngineOperations)
{
    TestHost h;
    h.render (64);
    auto& e = h.proc->engine;

    h.render (64, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64) } }));
    EXPECT_EQ (e.vel, static_cast<double> (64.0f * (1.0f / 127.0f)));
    EXPECT_EQ (e.held[0], 72);

    h.render (64, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) } }));
    EXPECT_EQ (e.heldCount, 0);

    // Channel 10 plays like channel 1; a note off ends it whatever its velocity.
    h.render (64, midiOf ({ { 0, juce::MidiMessage::noteOn (10, 62, (juce::uint8) 127) } }));
    EXPECT_EQ (e.heldCount, 1);
    EXPECT_EQ (e.vel, 1.0);
    h.render (64, midiOf ({ { 0, juce::MidiMessage::noteOff (3, 62, (juce::uint8) 90) } }));
    EXPECT_EQ (e.heldCount, 0);

    h.render (64, midiOf ({ { 0, juce::MidiMessage::controllerEvent (1, 64, 63) } }));
    EXPECT_FALSE (e.pedal);
    h.render (64, midiOf ({ { 0, juce::MidiMessage::controllerEvent (1, 64, 64) } }));
    EXPECT_TRUE (e.pedal);

    h.render (64, midiOf ({ { 0, juce::MidiMessage::pitchWheel (1, 0) } }));
    EXPECT_EQ (e.bendV, -1.0);
    h.render (64, midiOf ({ { 0, juce::MidiMessage::pitchWheel (1, 8192) } }));
    EXPECT_EQ (e.bendV, 0.0);
    h.render (64, midiOf ({ { 0, juce::MidiMessage::pitchWheel (1, 16383) } }));
    EXPECT_EQ (e.bendV, 8191.0 / 8192.0);

    h.render (64, midiOf ({ { 0, juce::MidiMessage::channelPressureChange (1, 127) } }));
    EXPECT_EQ (e.at, 1.0);
    h.render (64, midiOf ({ { 0, juce::MidiMessage::aftertouchChange (1, 60, 0) } }));
    EXPECT_EQ (e.at, 0.0);

    // Controllers 7 and 10, program changes and system exclusive change nothing.
    const double ccBefore = e.cc;
    const juce::uint8 sysex[] = { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a };
    h.render (64, midiOf ({ { 0, juce::MidiMessage::controllerEvent (1, 7, 0) },
                            { 0, juce::MidiMessage::controllerEvent (1, 10, 0) },
                            { 0, juce::MidiMessage::programChange (1, 5) },
                            { 0, juce::MidiMessage::createSysExMessage (sysex, sizeof (sysex)) } }));
    EXPECT_EQ (e.cc, ccBefore);
    EXPECT_EQ (e.p[1], 0.0);

    // Silence: CC120 and CC123 both panic.
    for (int cc : { 120, 123 })
    {
        h.render (64, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } }));
        EXPECT_EQ (e.heldCount, 1);
        h.render (64, midiOf ({ { 0, juce::MidiMessage::controllerEvent (1, cc, 0) } }));
        EXPECT_EQ (e.heldCount, 0);
        h.render (512); // the voice fades for a few milliseconds, then is reset
        EXPECT_EQ (e.gate, 0.0);
    }
}

TEST (BlockProcessing, ShortMidiMessagesAreNotReadPastTheirEnd)
{
    TestHost h;
    h.render (64);
    auto& e = h.proc->engine;
    h.render (64, rawMidi ({ 0x90, 60 }));
    h.render (64, rawMidi ({ 0xb0, 1 }));
    h.render (64, rawMidi ({ 0xe0, 0 }));
    h.render (64, rawMidi ({ 0xd0 }));
    h.render (64, rawMidi ({ 0xa0, 60 }));
    EXPECT_EQ (e.heldCount, 0);
    EXPECT_EQ (e.cc, 0.5);
    EXPECT_EQ (e.bendV, 0.0);
    EXPECT_EQ (e.at, 0.0);
    EXPECT_EQ (e.p[1], 0.0);
    EXPECT_FALSE (h.proc->breathSwitchPending.load());
}

TEST (BlockProcessing, BreathControllerSwitchesBreathSourceWithinOneTick)
{
    TestHost h;
    h.render (64);
    const auto v0 = h.proc->stateVersion.load();

    h.render (64, midiOf ({ { 10, juce::MidiMessage::controllerEvent (1, 1, 100) } }));
    EXPECT_EQ (h.proc->engine.p[1], 1.0);
    EXPECT_EQ (h.proc->engine.cc, static_cast<double> (100.0f / 127.0f));
    EXPECT_EQ (h.proc->rawParams[1]->load(), 0.0f);

    // Blocks before the tick keep controller breath although the host value is still off.
    h.render (64);
    EXPECT_EQ (h.proc->engine.p[1], 1.0);

    h.proc->timerCallback();
    EXPECT_EQ (h.proc->rawParams[1]->load(), 1.0f);
    EXPECT_EQ (h.proc->stateVersion.load(), v0 + 1);

    h.proc->timerCallback();
    EXPECT_EQ (h.proc->stateVersion.load(), v0 + 1);
    h.render (64);
    EXPECT_EQ (h.proc->lastParamValues[1], 1.0);

    // With breath already on, a controller only sets the level.
    h.render (64, midiOf ({ { 0, juce::MidiMessage::controllerEvent (1, 11, 0) } }));
    EXPECT_FALSE (h.proc->breathSwitchPending.load());
    EXPECT_EQ (h.proc->engine.cc, 0.0);
}

TEST (BlockProcessing, PageBreathDoesNotSwitchTheSource)
{
    TestHost h;
    h.proc->pushPageEvent (PageEventKind::control, 0, 0.9f);
    h.render (64);
    EXPECT_EQ (h.proc->engine.cc, static_cast<double> (0.9f));
    EXPECT_EQ (h.proc->engine.p[1], 0.0);
    EXPECT_FALSE (h.proc->breathSwitchPending.load());
}

TEST (BlockProcessing, RestoreAfterABreathSwitchIsNotOverwritten)
{
    TestHost h;
    juce::MemoryBlock saved;
    h.proc->getStateInformation (saved); // breathSrc off

    h.render (64, midiOf ({ { 0, juce::MidiMessage::controllerEvent (1, 2, 90) } }));
    ASSERT_TRUE (h.proc->breathSwitchPending.load());

    h.proc->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    h.proc->timerCallback();
    EXPECT_EQ (h.proc->rawParams[1]->load(), 0.0f);
    h.render (64);
    EXPECT_EQ (h.proc->engine.p[1], 0.0); // the engine follows the restored value again

    // A controller after the restore switches as usual.
    h.render (64, midiOf ({ { 0, juce::MidiMessage::controllerEvent (1, 2, 90) } }));
    h.proc->timerCallback();
    EXPECT_EQ (h.proc->rawParams[1]->load(), 1.0f);
}

TEST (BlockProcessing, ScopeRingKeepsTheLatestDrySamples)
{
    TestHost h (48000.0, 4096);
    h.proc->pushPageEvent (PageEventKind::noteOn, 72, 0.9f);
    h.render (3000, {}, 1); // mono, longer than the ring
    EXPECT_EQ (h.proc->scopeWritePos.load(), 3000 % 2048);
    // Oldest first from the write position: the last 2048 samples of the block, in order, are
    // what a fresh engine renders for them.
    OcaEngine ref;
    ref.prepare (48000.0);
    for (int i = 0; i < numParams; ++i)
        ref.setParam (i, static_cast<double> (static_cast<float> (paramSpecs[i].def)));
    ref.noteOn (72, static_cast<double> (0.9f));
    std::vector<float> expect (3000);
    ref.process (expect.data(), nullptr, 3000);
    const int w = h.proc->scopeWritePos.load();
    for (int j = 0; j < 2048; ++j)
        ASSERT_EQ (h.proc->scopeRing[(w + j) & 2047].load(), expect[static_cast<size_t> (952 + j)]) << j;

    EXPECT_EQ (h.proc->vizValues[7].load(), 0.0f);
    EXPECT_EQ (h.proc->vizValues[9].load(), 1.0f);
    EXPECT_FLOAT_EQ (h.proc->vizValues[10].load(), static_cast<float> (std::exp2 (h.proc->engine.lfT)));
    EXPECT_GT (h.proc->peakLevel.load(), 0.0f);
}

TEST (BlockProcessing, ZeroSampleBlocksAndUnpreparedBlocksAreHarmless)
{
    TestHost unprepared (48000.0, 512, false);
    auto silent = unprepared.render (256, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } }));
    EXPECT_EQ (silent.getMagnitude (0, 256), 0.0f);

    TestHost h;
    h.render (512);
    const float load = h.proc->audioLoad.load();
    h.proc->pushPageEvent (PageEventKind::noteOn, 72, 0.9f);
    h.render (0);
    EXPECT_EQ (h.proc->engine.heldCount, 1); // the events still act
    EXPECT_TRUE (std::isfinite (h.proc->audioLoad.load()));
    EXPECT_EQ (h.proc->audioLoad.load(), load);
    h.render (512);
    EXPECT_TRUE (std::isfinite (h.proc->audioLoad.load()));
    EXPECT_GT (h.proc->audioLoad.load(), 0.0f);
}

TEST (BlockProcessing, NoteReleasedDuringBypassDoesNotSoundOn)
{
    TestHost h;
    h.setParam (18, 0.0f);
    h.render (512);
    h.play (24000, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } });
    ASSERT_GT (h.proc->engine.gate, 0.5);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 100);
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 200); // not started while bypassed
    h.proc->pushPageEvent (PageEventKind::noteOn, 76, 0.9f);                   // nor from the page
    h.proc->processBlockBypassed (buffer, midi);
    EXPECT_EQ (h.proc->pageFifo.getNumReady(), 0);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (h.proc->engine.heldCount, 0);

    // Back from bypass: no voice.
    const auto out = h.play (48000, {});
    EXPECT_LT (rms (out.data() + 24000, 24000), 1e-4);
    EXPECT_EQ (h.proc->engine.gate, 0.0);
}

TEST (BlockProcessing, BackFromBypassTheInstanceStartsFromSilence)
{
    // A loud room, a note released (or held) before two seconds of bypass: none of the earlier
    // tail comes back, and a held note rises from silence.
    struct Case { bool offline; bool held; };
    for (const auto c : { Case { true, false }, Case { false, false }, Case { true, true }, Case { false, true } })
    {
        SCOPED_TRACE (juce::String (c.offline ? "offline, " : "real time, ") + (c.held ? "held" : "released"));
        TestHost h;
        h.proc->setNonRealtime (c.offline);
        h.setParam (18, 0.8f);
        h.setParam (19, 1.0f);
        h.proc->prepareToPlay (48000.0, 512);
        h.play (24000, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } });
        if (! c.held)
            h.play (4800, { { 0, juce::MidiMessage::noteOff (1, 60) } });

        h.proc->bypass->setValueNotifyingHost (1.0f);
        auto bypassed = h.play (48000, {});
        h.proc->timerCallback(); // the message thread's tick meanwhile, and the room it asks for
        h.proc->room.waitForBuilder();
        const auto rest = h.play (48000, {});
        bypassed.insert (bypassed.end(), rest.begin(), rest.end());
        // Silent once the fade into bypass has passed the limiter.
        const auto fadeEnd = bypassed.begin() + 2400 + h.proc->getLatencySamples();
        EXPECT_EQ (std::accumulate (fadeEnd, bypassed.end(), 0.0f, [] (float m, float x) { return std::max (m, std::abs (x)); }), 0.0f);
        h.proc->bypass->setValueNotifyingHost (0.0f);

        const auto out = h.play (24000, {});
        auto peak = [&out] (int from, int to) {
            float m = 0.0f;
            for (int i = from; i < to; ++i)
                m = std::max (m, std::abs (out[static_cast<size_t> (i)]));
            return m;
        };
        if (c.held)
        {
            // The whole room is back: the note rings as loud as before the bypass.
            const float steady = peak (12000, 24000);
            EXPECT_GT (steady, 0.2f);
            EXPECT_EQ (peak (0, h.proc->getLatencySamples()), 0.0f);
            EXPECT_LT (peak (0, 240), 0.1f * steady);
        }
        else
        {
            EXPECT_LT (peak (0, 24000), 1e-5f);
        }
    }
}

TEST (BlockProcessing, BypassMidNoteFadesOutOverTheMixRamp)
{
    // Bypass turned on while a note sounds: the output falls to exact silence over the mix gains'
    // ramp and the limiter's delay, with no step larger than the tone's own. Turned off again
    // halfway, the sound comes back over the same ramp, again without a step.
    struct Case { bool offline; bool offAgain; };
    for (const auto c : { Case { true, false }, Case { false, false }, Case { true, true }, Case { false, true } })
    {
        SCOPED_TRACE (juce::String (c.offline ? "offline" : "real time") + (c.offAgain ? ", off again mid-fade" : ""));
        TestHost h;
        h.proc->setNonRealtime (c.offline);
        h.proc->prepareToPlay (48000.0, 512);

        // Both channels, block by block.
        std::vector<float> out[2];
        auto play = [&h, &out] (int blocks, juce::MidiBuffer midi = {}) {
            for (int b = 0; b < blocks; ++b)
            {
                const auto buffer = h.render (512, b == 0 ? midi : juce::MidiBuffer {});
                for (int ch = 0; ch < 2; ++ch)
                    out[ch].insert (out[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 512);
            }
        };
        auto largestStep = [&out] (size_t from, size_t to) {
            float m = 0.0f;
            for (const auto& x : out)
                for (size_t i = from + 1; i < to; ++i)
                    m = std::max (m, std::abs (x[i] - x[i - 1]));
            return m;
        };
        auto peak = [&out] (size_t from, size_t to) {
            float m = 0.0f;
            for (const auto& x : out)
                for (size_t i = from; i < to; ++i)
                    m = std::max (m, std::abs (x[i]));
            return m;
        };

        play (60, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } }));
        const size_t at = out[0].size();
        const float toneStep = largestStep (at - 9600, at);
        const float toneLevel = peak (at - 9600, at);
        ASSERT_GT (toneLevel, 0.1f);

        h.proc->bypass->setValueNotifyingHost (1.0f);
        const size_t silentFrom = at + static_cast<size_t> (2400 + h.proc->getLatencySamples());
        if (c.offAgain)
        {
            play (2);
            h.proc->bypass->setValueNotifyingHost (0.0f);
            play (40);
            // Never silent on the way: it turns back at about 80 %, and ends as loud as before.
            EXPECT_GT (peak (at + 1024, at + 1536), 0.5f * toneLevel);
            EXPECT_GT (peak (out[0].size() - 9600, out[0].size()), 0.8f * toneLevel);
        }
        else
        {
            play (40);
            // Halfway down it is neither cut nor untouched; after the ramp and the look-ahead it is silent.
            const float middle = peak (at + 1100, at + 1300);
            EXPECT_GT (middle, 0.2f * toneLevel);
            EXPECT_LT (middle, 0.8f * toneLevel);
            EXPECT_GT (peak (silentFrom - 200, silentFrom - 100), 0.0f);
            EXPECT_EQ (peak (silentFrom, out[0].size()), 0.0f);
            EXPECT_TRUE (h.proc->bypassed);
        }
        EXPECT_LE (largestStep (at - 1, out[0].size()), 1.1f * toneStep) << "tone's own " << toneStep;
    }
}

TEST (BlockProcessing, NotesDuringACancelledBypassFadePlayAsIfNotBypassed)
{
    // Note 60 held, then one block of bypass's fade with the case's events in it. Bypass turned off
    // before the fade ends: afterwards the instance plays as if bypass had never been on. Left on
    // until the fade ends: the note-ons of the fade leave no trace, as for notes while bypassed.
    struct Case
    {
        const char* name;
        bool legato;
        bool pageNote; // 67 from the page at the block's start
        std::vector<std::pair<int, juce::MidiMessage>> fade;
    };
    const Case cases[] = {
        { "a note on, the held note off", true, false,
          { { 100, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100) }, { 200, juce::MidiMessage::noteOff (1, 60) } } },
        { "a note on over the held note", true, false, { { 100, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100) } } },
        { "the pedal down, a note on, the held note off, no legato", false, false,
          { { 50, juce::MidiMessage::controllerEvent (1, 64, 127) },
            { 100, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100) },
            { 200, juce::MidiMessage::noteOff (1, 60) } } },
        { "a page note, the held note off, no legato", false, true, { { 200, juce::MidiMessage::noteOff (1, 60) } } },
    };
    enum class Run { notBypassed, cancelled, completed, completedWithoutNoteOns };

    // The second half of a second of play after bypass is off again.
    auto play = [] (const Case& c, Run run) {
        TestHost h;
        quieten (h);
        h.setParam (8, c.legato ? 1.0f : 0.0f);
        h.play (24000, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } });

        const bool noteOns = run != Run::completedWithoutNoteOns;
        if (run != Run::notBypassed)
            h.proc->bypass->setValueNotifyingHost (1.0f);
        if (c.pageNote && noteOns)
            h.proc->pushPageEvent (PageEventKind::noteOn, 67 + 12, 0.8f);
        juce::MidiBuffer fade;
        for (const auto& [at, msg] : c.fade)
            if (noteOns || ! msg.isNoteOn())
                fade.addEvent (msg, at);
        h.render (512, fade);
        if (run == Run::completed || run == Run::completedWithoutNoteOns)
        {
            h.play (4800, {});
            EXPECT_TRUE (h.proc->bypassed);
        }
        h.proc->bypass->setValueNotifyingHost (0.0f);
        const auto out = h.play (48000, {});
        return std::vector<float> (out.begin() + 24000, out.end());
    };
    auto expectAlike = [] (const std::vector<float>& out, const std::vector<float>& ref) {
        const double level = rms (ref.data(), 24000);
        EXPECT_NEAR (rms (out.data(), 24000), level, 0.02 * level + 1e-6) << "expected " << level;
        if (level > 0.01)
            EXPECT_NEAR (cents (zeroCrossingFrequency (out.data(), 24000, 48000.0), zeroCrossingFrequency (ref.data(), 24000, 48000.0)),
                         0.0, 2.0);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reference = play (c, Run::notBypassed);
        ASSERT_GT (rms (reference.data(), 24000), 0.05);
        {
            SCOPED_TRACE ("cancelled");
            expectAlike (play (c, Run::cancelled), reference);
        }
        {
            SCOPED_TRACE ("completed");
            expectAlike (play (c, Run::completed), play (c, Run::completedWithoutNoteOns));
        }
    }
}

TEST (BlockProcessing, ABlockLongerThanPreparedRendersOnlyThePreparedPart)
{
    // Twice and four times the prepared size, in a plain host (the rest is silence) and in the VST3
    // wrapper, whose buffer ends at the prepared size (nothing past it is written).
    for (const auto type : { juce::AudioProcessor::wrapperType_Undefined, juce::AudioProcessor::wrapperType_VST3 })
        for (int factor : { 2, 4 })
        {
            SCOPED_TRACE (juce::String (type == juce::AudioProcessor::wrapperType_VST3 ? "VST3 " : "plain ") + juce::String (factor));
            juce::AudioProcessor::setTypeOfNextNewPlugin (type);
            TestHost h (48000.0, 256);
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
            TestHost ref (48000.0, 256);
            const int n = 256 * factor;
            const float beyond = type == juce::AudioProcessor::wrapperType_VST3 ? 0.5f : 0.0f;

            juce::AudioBuffer<float> buffer (2, n);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, n);
            // The note-off lies past the prepared part: it still ends the note.
            auto midi = midiOf ({ { 0, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100) },
                                  { n - 10, juce::MidiMessage::noteOff (1, 72) } });
            h.proc->processBlock (buffer, midi);
            const auto expect = ref.render (256, midiOf ({ { 0, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100) } }));
            for (int ch = 0; ch < 2; ++ch)
            {
                for (int j = 0; j < 256; ++j)
                    ASSERT_EQ (buffer.getSample (ch, j), expect.getSample (ch, j)) << ch << " " << j;
                for (int j = 256; j < n; ++j)
                    ASSERT_EQ (buffer.getSample (ch, j), beyond) << ch << " " << j;
            }
            EXPECT_EQ (h.proc->engine.heldCount, 0);

            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, n);
            juce::MidiBuffer none;
            h.proc->processBlockBypassed (buffer, none);
            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_EQ (buffer.getMagnitude (ch, 0, 256), 0.0f);
                for (int j = 256; j < n; ++j)
                    ASSERT_EQ (buffer.getSample (ch, j), beyond) << ch << " " << j;
            }
        }
}
