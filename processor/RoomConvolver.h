#pragma once

#include <atomic>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>

class Convproc;

// The room: mono in, stereo out, zero latency, for host blocks of any length. The first
// headSize taps are a direct filter; the rest of the impulse runs in zita-convolver, fed one
// quantum of headSize samples at a time and one quantum ahead: its early part in small
// partitions in the caller's thread, its long tail in large partitions on zita's own worker
// threads, so no block carries the tail.
//
// A new impulse is built off the audio thread into an Engine and posted; the audio thread takes
// it at the start of a block and cross-fades to it, then leaves the old one for the message
// thread to stop and free. The audio thread takes no lock and allocates nothing.
class RoomConvolver
{
public:
    static constexpr int headSize = 64;

    struct Engine;
    struct EngineDeleter { void operator() (Engine* engine) const; };
    using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

    RoomConvolver();
    ~RoomConvolver();

    // Any thread but the audio thread: builds an engine (its worker threads included) for an impulse.
    static EnginePtr build (const juce::AudioBuffer<float>& impulse);

    // While no block runs (prepareToPlay): drops every engine and plays this one at once.
    void reset (EnginePtr engine, double sampleRate);
    // Message thread: the next block cross-fades to it. One not yet taken is replaced and freed.
    void post (EnginePtr engine);
    // Message thread: frees an engine the audio thread has finished with.
    void collectGarbage();
    // While no block runs (releaseResources, destruction): stops and frees every engine.
    void release();

    // Audio thread: out0/out1 = in convolved with each channel of the impulse. In real time a
    // worker that is late leaves its part out rather than be waited for; offline (a host's
    // render faster than real time) each quantum waits for the workers.
    void process (const float* in, float* out0, float* out1, int n, bool offline = false);
    // Audio thread: forgets every input so far, so that the room plays no earlier tail. Offline
    // it waits for the workers; in real time the part they run is silent until the earliest
    // input has left it, and a newly posted impulse brings it back sooner.
    void clear (bool offline = false);

    // Samples of the impulse now playing (0 for none); of the one waiting (message thread).
    int getCurrentIRSize() const;
    int getPendingIRSize() const;
    bool isCrossfading() const { return next != nullptr; }

private:
    static void dispose (Engine* engine);

    Engine* current = nullptr;
    Engine* next = nullptr;
    std::atomic<Engine*> incoming { nullptr };
    std::atomic<Engine*> retired { nullptr };
    std::atomic<int> currentSize { 0 };
    int fadeLength = 2400, fadePos = 0;

    JUCE_DECLARE_NON_COPYABLE (RoomConvolver)
};
