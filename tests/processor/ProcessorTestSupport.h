#pragma once

#include <memory>
#include <vector>

#include "processor/OcaProcessor.h"

// Counts heap allocations and frees made on the calling thread while an instance is alive.
// operator new/delete are always counted; malloc and friends too, except in sanitizer builds
// (whose runtimes own those symbols).
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    long allocations() const;
    long frees() const;
    static bool countsMalloc();
};

// A processor prepared like a host would, with helpers to play it.
struct TestHost
{
    std::unique_ptr<OcaProcessor> proc = std::make_unique<OcaProcessor>();
    double rate = 48000.0;
    int block = 512;

    explicit TestHost (double sampleRate = 48000.0, int blockSize = 512, bool prepare = true);

    // Sets a parameter through the framework, as a host or the page would, by plain value.
    void setParam (int index, float plain);
    // Renders n samples (stereo unless channels says otherwise) with the given MIDI.
    juce::AudioBuffer<float> render (int n, juce::MidiBuffer midi = {}, int channels = 2);
    // Renders total samples in blocks of the prepared size, with MIDI at absolute positions.
    std::vector<float> play (int total, const std::vector<std::pair<int, juce::MidiMessage>>& events, int channel = 0);
};

// Fundamental frequency of a steady tone, from interpolated upward zero crossings.
double zeroCrossingFrequency (const float* x, int n, double sampleRate);
double rms (const float* x, int n);
double cents (double f, double ref);
