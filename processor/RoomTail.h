#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <pthread.h>
#include <semaphore.h>

class Convproc;

// Off the audio thread: conv as one level whose partition is its quantum, holding taps[c][0,
// length) of both channels. zita computes such a level in the calling thread, at once, and starts
// no thread of its own. False when zita refuses the shape.
bool startOneLevel (Convproc& conv, const float* const taps[2], int length, int partition);

// One stage of the room's long tail: a part of the impulse in uniform partitions of one size,
// computed block by block on a thread of ours. zita-convolver only does the arithmetic here, in
// the calling thread (one level as long as its quantum); the threads and their hand-over are ours.
//
// Waking another thread takes the caller through the scheduler, and on a busy or virtual machine
// that can take longer than a whole small block; so the audio thread only hands over each
// finished block of input and takes each block of output through atomics, and while blocks come
// our thread finds them on its own timer. Once no input comes (the host stopped, the instance
// asleep or bypassed, a room not played yet) our thread sleeps with no timer, and the first block
// handed over after that posts it awake: one post a sleep, none while blocks come.
//
// A caller that finds a block not yet delivered (a render faster than real time, a loaded
// machine) computes it itself, or waits for the one our thread is computing. Each block is
// computed holding a priority-inheriting mutex, so a caller that waits lends our thread its own
// priority: the wait lasts one block's arithmetic, whatever else wants our thread's CPU, and
// whether or not our thread was granted a real-time priority.
//
// The output is the input convolved with the stage's taps, 2 blocks later: the thread has a whole
// block's time to deliver.
class RoomTail
{
public:
    RoomTail();
    ~RoomTail();

    // Off the audio thread, once: taps[c][0, length) of both channels, in partitions of
    // `partition` samples, on a thread of that priority (SCHED_FIFO; 0 for the normal policy),
    // for blocks that come at about the pace of this rate. False when zita refuses the shape. A
    // thread that cannot start leaves its work to the caller.
    bool start (const float* const taps[2], int length, int partition, int realTimePriority, double sampleRate);
    // Ends our thread.
    void stop();

    // Audio thread: takes n samples of input, all within one block, and adds the stage's output
    // for them to out0/out1 when play is set.
    void process (const float* in, float* out0, float* out1, int n, bool play);
    // Audio thread: a whole block of silence over what the current one holds so far; the place in
    // it stays. Does or waits for the work still pending on the slot it reuses.
    void feedSilence();

    int partition() const { return size; }
    // Audio thread: the blocks it computed itself because our thread had not taken them.
    std::int64_t blocksComputedByCaller() const { return callerBlocks; }
    // Audio thread: the longest it waited for a block our thread was computing, and the longest
    // block it computed itself, in ns.
    std::int64_t longestWaitNs() const { return longestWait; }
    std::int64_t longestOwnBlockNs() const { return longestOwnBlock; }
    std::int64_t blocksPlayed() const { return std::max<std::int64_t> (0, block - 2); }

private:
    static void* threadMain (void* self);
    void run();
    void sleepUntilWoken();
    bool runNextBlock();
    void runBlock (std::int64_t b);
    void waitFor (std::int64_t deliveredBlocks);
    void finishBlock();
    void wakeIfAsleep();

    static constexpr int inSlots = 4, outSlots = 3;

    std::unique_ptr<Convproc> conv;
    int size = 0;
    std::int64_t nominalPeriod = 0; // ns, a block in real time
    pthread_t thread {};
    bool threadStarted = false;
    sem_t kick {};
    // Held by whichever thread computes a block; priority-inheriting (see above).
    pthread_mutex_t computing {};

    std::vector<float> input;  // inSlots blocks
    std::vector<float> output; // outSlots blocks of two channels

    // Audio thread only.
    std::int64_t block = 0; // the block being filled
    int pos = 0;
    std::int64_t callerBlocks = 0;
    std::int64_t longestWait = 0, longestOwnBlock = 0;

    std::atomic<std::int64_t> written { 0 };   // blocks of input finished by the audio thread
    std::atomic<std::int64_t> delivered { 0 }; // blocks of output finished, in turn, under `computing`
    std::atomic<std::int64_t> writtenAt { 0 }; // steady clock, ns, when the last block was finished
    std::atomic<bool> quit { false };
    // Set by our thread just before it waits with no timer; whoever clears it posts the kick.
    std::atomic<bool> asleep { false };
};
