#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

class Convproc;

// The room: mono in, stereo out, zero latency, for host blocks of any length. The first
// headSize taps are a direct filter; the rest of the impulse runs in zita-convolver, each part
// fed one quantum ahead: its early parts in the caller's thread, in quanta from headSize up to
// the host's block, its long tail in stages of large partitions on threads of its own (RoomTail),
// so no block carries the tail; zita does the arithmetic only.
//
// A new impulse is built into an Engine on the room's own builder thread (or, before playing,
// by the caller) and posted; the audio thread takes it at the start of a block and cross-fades
// to it, then leaves the old one, which the builder stops and frees. Neither the audio thread
// nor the message thread waits for a room: the audio thread takes no lock and allocates nothing.
class RoomConvolver
{
public:
    static constexpr int headSize = 64;

    struct Engine;
    struct EngineDeleter { void operator() (Engine* engine) const; };
    using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

    RoomConvolver();
    ~RoomConvolver();

    // How the impulse is cut for a host's largest block and rate: parts in the caller in quanta of
    // up to a block, then stages on threads of its own from `workerPart` up, each with at least
    // a block period and 10 ms to finish while the blocks in between play.
    struct Layout
    {
        static constexpr int maxCallerParts = 6;
        int callerQuanta[maxCallerParts] {};
        int numCallerParts = 0;
        int workerPart = 1024;
    };
    static Layout layoutFor (int blockSize, double sampleRate);

    // Any thread but the audio thread: builds an engine (its worker threads included) for an
    // impulse, cut for the given largest block and rate.
    static EnginePtr build (const juce::AudioBuffer<float>& impulse, int blockSize, double sampleRate);
    // The same for the room impulse of a room size (see RoomImpulse).
    static EnginePtr buildRoom (double size, int blockSize, double sampleRate);

    // While no block runs (prepareToPlay): drops every engine (and any build under way) and
    // plays this one at once.
    void reset (EnginePtr engine, double sampleRate);
    // Any thread but the audio thread: the next block cross-fades to it. One not yet taken is
    // replaced and freed.
    void post (EnginePtr engine);
    // Message thread: the builder builds the room of this size for the block size and rate and
    // posts it; a request not yet started is replaced. Returns at once.
    void requestBuild (double size, int blockSize, double sampleRate);
    // Message thread: hands an engine the audio thread has finished with to the builder to free.
    void collectGarbage();
    // While no block runs (releaseResources, destruction): drops every engine.
    void release();
    // Tests only: called by release once it has handed the engines to the builder, to widen the
    // window in which the builder frees them while other threads go on.
    static inline void (*afterHandOver)() = nullptr;
    // Until the builder has built and freed all it was given (tests, offline renders).
    void waitForBuilder();

    // Audio thread, once at the start of a block. Offline (a render faster than real time), the
    // room of this size plays from this block on: built here and waited for, cross-faded to once
    // the previous hand-over is done; rooms posted from other threads wait for real time. In real
    // time, the blocks take what was posted.
    void followOffline (double size, int blockSize, double sampleRate);
    void followPosts() { holdPosts = false; }

    // Audio thread: out0/out1 = in convolved with each channel of the impulse. A block of the far
    // part that its thread has not delivered when it is due (a render faster than real time, a
    // loaded machine) is computed here or waited for, so real time plays what
    // offline plays.
    void process (const float* in, float* out0, float* out1, int n);
    // Audio thread: forgets every input so far, so that the room plays no earlier tail. Offline
    // it runs silence through the far part's stages; in real time the far part is silent until
    // the earliest input has left it, and a newly posted impulse brings it back sooner.
    void clear (bool offline = false);

    // Samples of the impulse now playing (0 for none); of the one waiting (message thread).
    int getCurrentIRSize() const;
    // Audio thread: the blocks of the far part the impulse now playing has played so far, how
    // many of them its threads left to the caller, and the longest the caller waited for one of
    // its threads and computed a block itself (ns).
    struct FarBlocks { std::int64_t played = 0, computedHere = 0, longestWaitNs = 0, longestOwnBlockNs = 0; };
    FarBlocks getFarBlocks() const;
    int getPendingIRSize() const;
    bool isCrossfading() const { return next != nullptr; }

private:
    static void dispose (Engine* engine);
    // Audio thread: plays e at once when nothing plays, else cross-fades to it.
    void takeOver (Engine* e);
    void builderLoop();
    void doom (Engine* engine); // with builderLock held

    Engine* current = nullptr;
    Engine* next = nullptr;
    std::atomic<Engine*> incoming { nullptr };
    std::atomic<Engine*> retired { nullptr };
    std::atomic<int> currentSize { 0 };
    int fadeLength = 2400, fadePos = 0;
    bool holdPosts = false;

    struct Request { double size; int blockSize; double sampleRate; };
    std::mutex builderLock;
    std::condition_variable builderWake, builderIdle;
    std::optional<Request> request;
    std::vector<Engine*> doomed;
    std::uint64_t generation = 0; // a build asked for before the last reset or release is dropped
    bool building = false, quitting = false;
    std::thread builder;

    JUCE_DECLARE_NON_COPYABLE (RoomConvolver)
};
