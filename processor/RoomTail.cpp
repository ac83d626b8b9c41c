#include "RoomTail.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <zita-convolver.h>

#include <juce_audio_basics/juce_audio_basics.h>

namespace
{
    std::int64_t nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    timespec monotonicIn (std::int64_t ns)
    {
        timespec t {};
        clock_gettime (CLOCK_MONOTONIC, &t);
        const std::int64_t at = static_cast<std::int64_t> (t.tv_sec) * 1000000000 + t.tv_nsec + ns;
        t.tv_sec = static_cast<time_t> (at / 1000000000);
        t.tv_nsec = static_cast<long> (at % 1000000000);
        return t;
    }

    // With no new input for this long (and two blocks at the pace seen), our thread stops looking.
    constexpr std::int64_t idleAfterNs = 50000000;
}

bool startOneLevel (Convproc& conv, const float* const taps[2], int length, int partition)
{
    // The taps' transforms are made here in the audio thread's floating-point mode, wherever the
    // room is built, so that the same room computes the same on any thread.
    const juce::ScopedNoDenormals noDenormals;
    const auto p = static_cast<uint32_t> (partition);
    conv.set_options (Convproc::OPT_LATE_CONTIN);
    if (length < 1 || conv.configure (1, 2, static_cast<uint32_t> (length), p, p, p, 0.0f) != 0)
        return false;
    // zita takes the taps through a pointer it does not write through, but not a const one.
    std::vector<float> copy (static_cast<size_t> (length));
    for (uint32_t c = 0; c < 2; ++c)
    {
        std::copy (taps[c], taps[c] + length, copy.begin());
        conv.impdata_create (0, c, 1, copy.data(), 0, length);
    }
    return conv.start_process (0, SCHED_OTHER) == 0;
}

RoomTail::RoomTail()
{
    sem_init (&kick, 0, 0);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init (&attr);
    pthread_mutexattr_setprotocol (&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init (&computing, &attr);
    pthread_mutexattr_destroy (&attr);
}

RoomTail::~RoomTail()
{
    stop();
    sem_destroy (&kick);
    pthread_mutex_destroy (&computing);
}

bool RoomTail::start (const float* const taps[2], int length, int partition, int realTimePriority, double sampleRate)
{
    if (conv != nullptr || partition < 1)
        return false;
    nominalPeriod = static_cast<std::int64_t> (1e9 * partition / (sampleRate > 0.0 ? sampleRate : 48000.0));

    conv = std::make_unique<Convproc>();
    if (! startOneLevel (*conv, taps, length, partition))
    {
        conv.reset();
        return false;
    }

    size = partition;
    input.assign (static_cast<size_t> (inSlots * size), 0.0f);
    output.assign (static_cast<size_t> (outSlots * 2 * size), 0.0f);

    pthread_attr_t attr;
    pthread_attr_init (&attr);
    if (realTimePriority > 0)
    {
        sched_param param {};
        param.sched_priority = realTimePriority;
        pthread_attr_setschedpolicy (&attr, SCHED_FIFO);
        pthread_attr_setschedparam (&attr, &param);
        pthread_attr_setinheritsched (&attr, PTHREAD_EXPLICIT_SCHED);
    }
    threadStarted = pthread_create (&thread, &attr, threadMain, this) == 0
                    || (realTimePriority > 0 && pthread_create (&thread, nullptr, threadMain, this) == 0);
    pthread_attr_destroy (&attr);
    return true;
}

void RoomTail::stop()
{
    if (! threadStarted)
        return;
    quit.store (true);
    sem_post (&kick);
    pthread_join (thread, nullptr);
    threadStarted = false;
}

void* RoomTail::threadMain (void* self)
{
    pthread_setname_np (pthread_self(), "Vorrelin tail");
    // As the audio thread computes: the blocks are the same whichever thread computes them, and a
    // fading tail does not slow down on denormals.
    const juce::ScopedNoDenormals noDenormals;
    static_cast<RoomTail*> (self)->run();
    return nullptr;
}

void RoomTail::run()
{
    // Blocks come at the host's pace (real time, or faster): sleep until the next one is due,
    // then look often, less and less while none comes, never sleeping more than a quarter of a
    // block, so that a late block is found with most of its time left to be computed. When none
    // has come for a while (and from the start, before any), wait with no timer until the audio
    // thread hands over the next block.
    std::int64_t lastWritten = 0, lastAt = 0, period = nominalPeriod;
    int misses = 0;
    while (! quit.load())
    {
        if (runNextBlock())
        {
            misses = 0;
            continue;
        }
        const auto pending = written.load (std::memory_order_acquire);

        const auto at = writtenAt.load (std::memory_order_relaxed);
        if (pending > lastWritten)
        {
            if (lastWritten > 0 && at > lastAt)
                period = std::min ((at - lastAt) / (pending - lastWritten), 2 * nominalPeriod);
            lastWritten = pending;
            lastAt = at;
        }

        const auto now = nowNs();
        if (lastWritten == 0 || now - lastAt > std::max (idleAfterNs, 2 * period))
        {
            sleepUntilWoken();
            // The gap is no measure of the pace: it is measured again from the blocks that follow.
            lastWritten = written.load (std::memory_order_acquire);
            lastAt = writtenAt.load (std::memory_order_relaxed);
            misses = 0;
            continue;
        }

        // Until a little after the next block is due, so that a host's jitter seldom makes the
        // first look miss it; a late one is looked for more and more seldom.
        const std::int64_t untilDue = lastAt + period + period / 8 - now;
        const std::int64_t nap = untilDue > 0 ? untilDue
                                              : std::min (std::max<std::int64_t> (period / 4, 250000),
                                                          std::max<std::int64_t> (250000, period / 16) << std::min (misses++, 4));
        const auto deadline = monotonicIn (nap);
        sem_clockwait (&kick, CLOCK_MONOTONIC, &deadline);
    }
}

void RoomTail::sleepUntilWoken()
{
    asleep.store (true);
    // Input that came meanwhile, or an end asked for, is seen now; if the audio thread cleared the
    // flag first, its kick is on the way and is taken below.
    if ((quit.load() || written.load() > delivered.load()) && asleep.exchange (false))
        return;
    sem_wait (&kick);
}

void RoomTail::wakeIfAsleep()
{
    // A post does not block; it is made once a sleep, for the block that ends it.
    if (asleep.load() && asleep.exchange (false))
        sem_post (&kick);
}

bool RoomTail::runNextBlock()
{
    // Blocks are computed in turn, each by whichever thread takes it first.
    if (delivered.load() >= written.load (std::memory_order_acquire))
        return false;
    pthread_mutex_lock (&computing);
    const auto b = delivered.load();
    const bool due = b < written.load (std::memory_order_acquire);
    if (due)
        runBlock (b);
    pthread_mutex_unlock (&computing);
    return due;
}

void RoomTail::runBlock (std::int64_t b)
{
    // With `computing` held.
    const float* in = input.data() + (b % inSlots) * size;
    std::copy (in, in + size, conv->inpdata (0));
    conv->process();
    float* out = output.data() + (b % outSlots) * 2 * size;
    for (uint32_t c = 0; c < 2; ++c)
        std::copy (conv->outdata (c), conv->outdata (c) + size, out + c * static_cast<uint32_t> (size));
    delivered.store (b + 1);
}

void RoomTail::waitFor (std::int64_t deliveredBlocks)
{
    // A block our thread has not taken yet (its CPU may be held up for many blocks) is computed
    // here; taking the mutex while our thread computes one waits for it, at this thread's
    // priority.
    while (delivered.load() < deliveredBlocks)
    {
        if (pthread_mutex_trylock (&computing) != 0)
        {
            const auto from = nowNs();
            pthread_mutex_lock (&computing);
            longestWait = std::max (longestWait, nowNs() - from);
        }
        const auto b = delivered.load();
        if (b < deliveredBlocks)
        {
            const auto from = nowNs();
            runBlock (b);
            longestOwnBlock = std::max (longestOwnBlock, nowNs() - from);
            ++callerBlocks;
        }
        pthread_mutex_unlock (&computing);
    }
}

void RoomTail::finishBlock()
{
    writtenAt.store (nowNs(), std::memory_order_relaxed);
    // Ordered before the look at `asleep`, as our thread orders its flag before its look at
    // `written`: one of the two sees the other.
    written.store (block + 1);
    ++block;
    wakeIfAsleep();
}

void RoomTail::process (const float* in, float* out0, float* out1, int n, bool play)
{
    // This block plays the output of the block two back, computed here if not delivered yet.
    // That also keeps the thread within a block of us, so the slot written below is free.
    if (block >= 2)
    {
        waitFor (block - 1);
        if (play)
        {
            const float* out = output.data() + ((block - 2) % outSlots) * 2 * size;
            juce::FloatVectorOperations::add (out0, out + pos, n);
            juce::FloatVectorOperations::add (out1, out + size + pos, n);
        }
    }

    std::copy (in, in + n, input.data() + (block % inSlots) * size + pos);

    pos += n;
    if (pos == size)
    {
        finishBlock();
        pos = 0;
    }
}

void RoomTail::feedSilence()
{
    waitFor (block - (inSlots - 1));
    float* slot = input.data() + (block % inSlots) * size;
    std::fill (slot, slot + size, 0.0f);
    finishBlock();
    // The new block's slot holds silence up to the place it is at, as the old one did.
    waitFor (block - (inSlots - 1));
    slot = input.data() + (block % inSlots) * size;
    std::fill (slot, slot + pos, 0.0f);
}
