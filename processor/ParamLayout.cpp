/*
 * Turns each paramSpecs row into a framework parameter with a version 1 ID, keeping the rows'
 * order; the row index alone, not the row's contents, picks the parameter kind.
 */
#include "ParamLayout.h"

#include "InstrumentTypes.h"
#include "ParamSpecs.h"

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 0; i < numParams; ++i)
    {
        const ParamSpec& row = paramSpecs[i];
        const juce::ParameterID id { row.id, 1 };
        const juce::String name (row.name);

        if (i == 0)
        {
            juce::StringArray choices;
            for (int t = 0; t < numTypes; ++t)
                choices.add (TYPES[t].name);
            // The row's default is truncated to an index into the type names, so a default of 2.0
            // selects TYPES[2].
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, name, choices, static_cast<int> (row.def)));
        }
        else if (i == 1 || i == 8)
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (id, name, row.def >= 0.5));
        }
        else
        {
            // An interval of 0 leaves the range unquantised, and a skew of 1 keeps it linear.
            const juce::NormalisableRange<float> range (static_cast<float> (row.min), static_cast<float> (row.max), 0.0f, 1.0f, false);
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, name, range, static_cast<float> (row.def)));
        }
    }

    return layout;
}
