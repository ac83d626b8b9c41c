#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The framework parameters made from the rows of paramSpecs, in table order (the host order).
// Row 0 is a choice of the instrument types, rows 1 and 8 are switches, all others continuous floats.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
