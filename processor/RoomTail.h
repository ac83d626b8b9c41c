#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <pthread.h>
#include <semaphore.h>

class Convproc;

// The room's long tail: a zita convolver fed in quanta of its smallest partition, whose process()
// (that partition's work, and the wake-up of zita's workers for the larger ones) runs on a thread
// of ours instead of the audio thread. Waking another thread takes the caller through the
// scheduler, and on a busy or virtual machine that can take longer than a whole small block; so
// the audio thread only hands over each finished block of input and takes each block of output
// through atomics, and our thread finds new input on its own timer. A caller that finds a block
// not yet delivered (a render faster than real time, a loaded machine) computes it itself, or
// waits for the one our thread is computing.
//
// The output is the input convolved with the convolver's taps, 2 blocks later: the thread has a
// whole block's time to deliver.
class RoomTail
{
public:
    RoomTail();
    ~RoomTail();

    // Off the audio thread: drives conv (configured with a quantum of blockSize, its workers
    // running) from now on.
    bool start (Convproc& conv, int blockSize, bool realTime);
    // Ends our thread; zita's workers are the caller's to stop afterwards.
    void stop();

    // Audio thread: takes n samples of input, all within one block, and adds the tail for them
    // to out0/out1 when play is set.
    void process (const float* in, float* out0, float* out1, int n, bool play);
    // Audio thread: a whole block of silence over what the current one holds so far; the place in
    // it stays. Does or waits for the work still pending on the slot it reuses.
    void feedSilence();

private:
    static void* threadMain (void* self);
    void run();
    bool runNextBlock();
    void runBlock (std::int64_t b);
    void waitFor (std::int64_t deliveredBlocks);
    void finishBlock();

    static constexpr int inSlots = 4, outSlots = 3;

    Convproc* conv = nullptr;
    int size = 0;
    pthread_t thread {};
    bool threadStarted = false;
    sem_t kick {}, done {};

    std::vector<float> input;  // inSlots blocks
    std::vector<float> output; // outSlots blocks of two channels

    // Audio thread only.
    std::int64_t block = 0; // the block being filled
    int pos = 0;

    std::atomic<std::int64_t> written { 0 };   // blocks of input finished by the audio thread
    std::atomic<std::int64_t> claimed { 0 };   // blocks taken to be computed, by either thread
    std::atomic<std::int64_t> delivered { 0 }; // blocks of output finished
    std::atomic<std::int64_t> writtenAt { 0 }; // steady clock, ns, when the last block was finished
    std::atomic<bool> waiting { false }, quit { false };
};
