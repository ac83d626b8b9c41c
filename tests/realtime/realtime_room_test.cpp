#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <semaphore.h>

#include "processor/RoomConvolver.h"
#include "processor/RoomImpulse.h"

// This program stands between its threads and the semaphores they post: zita-convolver and the
// room hand work to another thread by posting one, which wakes it. Waking a thread takes the
// caller through the scheduler, and on a busy or virtual machine that can outlast a small block;
// the audio thread does it only to wake a room's thread that fell asleep, once for each sleep.
namespace
{
    thread_local int postsOnThisThread = 0;
}

extern "C" int sem_post (sem_t* sem)
{
    ++postsOnThisThread;
    static const auto next = reinterpret_cast<int (*) (sem_t*)> (dlsym (RTLD_NEXT, "sem_post"));
    return next (sem);
}

namespace
{
    constexpr double rate = 48000.0;

    std::vector<float> bursts (int n)
    {
        std::vector<float> x (static_cast<size_t> (n), 0.0f);
        juce::Random random (9);
        for (int i = 0; i < n; ++i)
            if ((i / 2400) % 4 == 0)
                x[static_cast<size_t> (i)] = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
        return x;
    }
}

TEST (RealTimeRoom, ItsThreadsWakeForInputWithNoOtherThreadAndGetTheWholeTail)
{
    // The room's threads sleep from the start, and again while the host stops in the middle; no
    // other thread runs meanwhile (a message thread that stalls or never runs): the blocks that
    // come wake them.
    const int block = 256, total = 280 * block, stopAt = 140; // 1.5 s
    const auto x = bursts (total);

    {
        // The count sees a post.
        sem_t sem;
        sem_init (&sem, 0, 0);
        const int was = postsOnThisThread;
        sem_post (&sem);
        EXPECT_EQ (postsOnThisThread, was + 1);
        sem_destroy (&sem);
    }

    RoomConvolver live, exact;
    live.reset (RoomConvolver::build (roomImpulse::make (1.0, rate), block, rate), rate);
    exact.reset (RoomConvolver::build (roomImpulse::make (1.0, rate), block, rate), rate);
    std::vector<float> l0 (x.size()), l1 (x.size()), e0 (x.size()), e1 (x.size());

    // Paced as a host plays, so that the room's threads keep up.
    const int before = postsOnThisThread;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i * block < total; ++i)
    {
        const auto at = static_cast<size_t> (i * block);
        live.process (x.data() + at, l0.data() + at, l1.data() + at, block);
        if (i == stopAt)
            start += std::chrono::milliseconds (300);
        std::this_thread::sleep_until (start + std::chrono::microseconds (static_cast<int> ((i + 1) * block * 1e6 / rate)));
    }
    const int posts = postsOnThisThread - before;
    const auto far = live.getFarBlocks();

    // As fast as it goes: the room waits for its threads.
    exact.process (x.data(), e0.data(), e1.data(), total);

    // zita alone posts at least once for each of its blocks of 1024 (70 here). Ours post once for
    // each of the three stages' sleeps: before the first block, and at most once in the stop.
    EXPECT_LE (posts, 2 * 3);
    // The room's threads did the far part's work, but for a few a loaded machine held up.
    EXPECT_GT (far.played, 60);
    EXPECT_LE (far.computedHere, far.played / 4);
    float worst = 0.0f, level = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        worst = std::max ({ worst, std::abs (l0[i] - e0[i]), std::abs (l1[i] - e1[i]) });
        level = std::max (level, std::abs (e0[i]));
    }
    EXPECT_GT (level, 0.5f);
    EXPECT_EQ (worst, 0.0f);
}

TEST (RealTimeRoom, ItsThreadsComputeInTheAudioThreadsFloatingPointMode)
{
    // Taps and input so small that the far part's arithmetic meets denormals, which the audio
    // thread flushes (the processor's blocks run without them): the blocks the room's threads
    // compute must be the ones the audio thread would have computed.
    const int block = 256, total = 160 * block;
    auto impulse = roomImpulse::make (1.0, rate);
    impulse.applyGain (1.0e-30f);
    auto x = bursts (total);
    for (auto& v : x)
        v *= 1.0e-4f;

    RoomConvolver live, exact;
    live.reset (RoomConvolver::build (impulse, block, rate), rate);
    exact.reset (RoomConvolver::build (impulse, block, rate), rate);
    std::vector<float> l0 (x.size()), l1 (x.size()), e0 (x.size()), e1 (x.size());
    RoomConvolver::FarBlocks far;
    {
        const juce::ScopedNoDenormals noDenormals;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i * block < total; ++i)
        {
            const auto at = static_cast<size_t> (i * block);
            live.process (x.data() + at, l0.data() + at, l1.data() + at, block);
            std::this_thread::sleep_until (start + std::chrono::microseconds (static_cast<int> ((i + 1) * block * 1e6 / rate)));
        }
        far = live.getFarBlocks();
        exact.process (x.data(), e0.data(), e1.data(), total);
    }

    ASSERT_LT (far.computedHere, far.played); // the room's threads computed some of it
    int differing = 0, tiny = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        differing += (std::memcmp (&l0[i], &e0[i], sizeof (float)) != 0) + (std::memcmp (&l1[i], &e1[i], sizeof (float)) != 0);
        tiny += std::fpclassify (e0[i]) == FP_NORMAL && std::abs (e0[i]) < 1.0e-36f;
    }
    EXPECT_GT (tiny, 0); // the output itself is near the denormals
    EXPECT_EQ (differing, 0);
}
