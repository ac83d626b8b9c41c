/*
 * Checks what OcaProcessor shows a host before any audio runs: its parameter list against the
 * paramSpecs table, its fixed identity answers, which output layouts it accepts, how stateVersion
 * counts changes, and that it can be destroyed while a room impulse is still being built. Each
 * test makes its own processor, so none depends on another's order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ProcessorTestSupport.h"

TEST (ProcessorLifecycle, ReportsTwentyParametersInHostOrder)
{
    OcaProcessor proc;
    const auto& all = proc.getParameters();
    ASSERT_EQ (all.size(), numParams);

    // Host order is table order: getParameters(), params and rawParams must all line up with
    // paramSpecs at the same index.
    for (int i = 0; i < numParams; ++i)
    {
        SCOPED_TRACE (paramSpecs[i].id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), juce::String (paramSpecs[i].id));
        EXPECT_EQ (p->getName (100), juce::String (paramSpecs[i].name));
        EXPECT_EQ (proc.params[i], p);

        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, static_cast<float> (paramSpecs[i].min));
        EXPECT_EQ (range.end, static_cast<float> (paramSpecs[i].max));
        // The default is stored normalised, so it is converted back to plain units before being
        // compared with the table's def; rawParams must already hold that plain default before any
        // block is processed.
        EXPECT_EQ (p->convertFrom0to1 (p->getDefaultValue()), static_cast<float> (paramSpecs[i].def));
        EXPECT_EQ (proc.rawParams[i]->load(), static_cast<float> (paramSpecs[i].def));
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getLabel(), juce::String());

        // Only index 0 may be a choice and only indices 1 and 8 may be switches; every other index
        // must be a plain float parameter.
        const bool isChoice = i == 0, isSwitch = i == 1 || i == 8;
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr, isChoice);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr, isSwitch);
        if (! isChoice && ! isSwitch)
        {
            ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
            EXPECT_EQ (range.interval, 0.0f);
            EXPECT_EQ (range.skew, 1.0f);
            // No step: any value in the range is kept.
            const float mid = static_cast<float> (paramSpecs[i].min + 0.37 * (paramSpecs[i].max - paramSpecs[i].min));
            EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->convertTo0to1 (mid)), mid);
        }
    }

    auto* type = dynamic_cast<juce::AudioParameterChoice*> (all[0]);
    ASSERT_EQ (type->choices.size(), numTypes);
    // The choice names are checked in order, because the stored index selects the type.
    const char* names[] = { "Ocarina", "Bass Ocarina", "Tin Whistle in C", "Tin Whistle in D",
                            "Conical Whistle in D", "Conic Tin Whistle in C", "Tenor Recorder" };
    for (int t = 0; t < numTypes; ++t)
        EXPECT_EQ (type->choices[t], juce::String (names[t]));
    EXPECT_EQ (type->getIndex(), 0);
    EXPECT_FALSE (dynamic_cast<juce::AudioParameterBool*> (all[1])->get());
    EXPECT_TRUE (dynamic_cast<juce::AudioParameterBool*> (all[8])->get());

    // Ranges that do not start at zero keep their lower bound.
    EXPECT_EQ (proc.params[16]->convertFrom0to1 (0.0f), 415.0f);
    EXPECT_EQ (proc.params[6]->convertFrom0to1 (0.0f), 3.0f);
    EXPECT_EQ (proc.params[15]->convertFrom0to1 (1.0f), 12.0f);
}

TEST (ProcessorLifecycle, GivesItsFixedAnswers)
{
    OcaProcessor proc;
    EXPECT_EQ (proc.getName(), juce::String ("Vorrelin"));
    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    // With a single program, a request for program 3 is ignored.
    proc.setCurrentProgram (3);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    for (int index : { 0, 5, -1 })
        EXPECT_EQ (proc.getProgramName (index), juce::String ("Quillmoor Alto"));
    EXPECT_EQ (proc.getTailLengthSeconds(), 3.5);
    EXPECT_TRUE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_FALSE (proc.supportsDoublePrecisionProcessing());
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_EQ (proc.getBusCount (true), 0);
    ASSERT_EQ (proc.getBusCount (false), 1);
    EXPECT_EQ (proc.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (proc.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (proc.getLatencySamples(), 0);
    EXPECT_EQ (proc.apvts.state.getType().toString(), juce::String ("OCARINA"));
}

TEST (ProcessorLifecycle, AcceptsOnlyMonoOrStereoOutput)
{
    // The subclass only makes the protected isBusesLayoutSupported callable from the test.
    struct Exposed : OcaProcessor
    {
        using OcaProcessor::isBusesLayoutSupported;
    } proc;
    struct Case { juce::AudioChannelSet set; bool accepted; };
    const Case cases[] = {
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::quadraphonic(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.set);
        layout.inputBuses.add (juce::AudioChannelSet::stereo()); // inputs are not looked at
        EXPECT_EQ (proc.isBusesLayoutSupported (layout), c.accepted) << c.set.getDescription();
    }
    // A layout that has no output bus at all is rejected.
    EXPECT_FALSE (proc.isBusesLayoutSupported (juce::AudioProcessor::BusesLayout {}));
}

TEST (ProcessorLifecycle, StateVersionCountsEveryChange)
{
    OcaProcessor proc;
    // The version starts at 1, and every remembered parameter value starts as NaN, so the first
    // comparison with any real value counts as a change.
    EXPECT_EQ (proc.stateVersion.load(), 1);
    for (double v : proc.lastParamValues)
        EXPECT_TRUE (std::isnan (v));

    proc.params[17]->setValueNotifyingHost (0.25f);
    EXPECT_EQ (proc.stateVersion.load(), 2);

    const char junk[] = "not a state";
    // Data that cannot be parsed as a state still counts as a change.
    proc.setStateInformation (junk, sizeof (junk));
    EXPECT_EQ (proc.stateVersion.load(), 3);
}

TEST (ProcessorLifecycle, DestroysCleanlyWhileAnImpulseIsLoading)
{
    // Three rounds make a rebuild that is still running during destruction more likely to be
    // caught at least once.
    for (int i = 0; i < 3; ++i)
    {
        auto proc = std::make_unique<OcaProcessor>();
        proc->prepareToPlay (48000.0, 256);
        proc->params[19]->setValueNotifyingHost (1.0f);
        proc->timerCallback();
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        proc->processBlock (buffer, midi); // takes the new room and starts its cross-fade
        // The processor is destroyed right after the block, without waiting for the builder; the
        // test passes if this neither crashes nor hangs.
        proc.reset();
    }
}
