/*
 * Builds and tears down the processor: each parameter of the state tree gets cached pointers and a
 * change listener, the voice is prepared at a default rate, and a 33 ms timer starts. Any
 * parameter change advances stateVersion, which the editor reads. Only mono or stereo output is
 * accepted.
 */
#include "OcaProcessor.h"

#include <cmath>
#include <limits>

#include "ParamLayout.h"
#include "editor/OcaEditor.h"

OcaProcessor::OcaProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, createParameterLayout()),
      bypass (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypassId, 1 }, "Bypass", false))
{
    for (auto& v : vizValues)
        v.store (0.0f, std::memory_order_relaxed);
    for (auto& s : scopeRing)
        s.store (0.0f, std::memory_order_relaxed);

    // Gives the voice a rate before the host's first prepareToPlay, which prepares it again at the
    // host's rate.
    engine.prepare (48000.0);

    for (int i = 0; i < numParams; ++i)
    {
        const juce::String id (paramSpecs[i].id);
        // NaN equals no value, so the first applyParameters sends every row to the voice.
        lastParamValues[i] = std::numeric_limits<double>::quiet_NaN();
        rawParams[i] = apvts.getRawParameterValue (id);
        params[i] = apvts.getParameter (id);
        apvts.addParameterListener (id, this);
    }

    startTimer (33);
}

OcaProcessor::~OcaProcessor()
{
    stopTimer();

    for (int i = 0; i < numParams; ++i)
        apvts.removeParameterListener (paramSpecs[i].id, this);
}

void OcaProcessor::parameterChanged (const juce::String&, float)
{
    // Any change to any parameter advances the version, whatever the value.
    stateVersion.fetch_add (1);
}

bool OcaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto main = layouts.getMainOutputChannelSet();
    return main == juce::AudioChannelSet::stereo() || main == juce::AudioChannelSet::mono();
}

juce::AudioProcessorEditor* OcaProcessor::createEditor()
{
    return new OcaEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OcaProcessor();
}
