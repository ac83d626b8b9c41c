#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The synthetic stereo room impulse for a room size (0..1) and a sample rate: two darkening,
// decaying noise tails with twelve signed early reflections each, every channel at unit energy.
// The same size and rate always give the same samples.
namespace roomImpulse
{
    double decaySeconds (double size);           // time to fall by 60 dB
    int lengthFor (double size, double sampleRate); // samples per channel
    juce::AudioBuffer<float> make (double size, double sampleRate);
}
