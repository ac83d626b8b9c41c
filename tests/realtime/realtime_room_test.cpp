#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <semaphore.h>

#include "processor/RoomConvolver.h"
#include "processor/RoomImpulse.h"

// This program stands between its threads and the semaphores they post: zita-convolver and the
// room hand work to another thread by posting one, which wakes it. Waking a thread takes the
// caller through the scheduler, and on a busy or virtual machine that can outlast a small block;
// the audio thread must not do it in real time.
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

TEST (RealTimeRoom, TheAudioThreadWakesNoThreadAndStillGetsTheWholeTail)
{
    // The host stops for a while in the middle: the room's threads fall asleep, and the timer of
    // the processor (a thread here) wakes them once blocks come again.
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

    std::atomic<bool> playing { true };
    std::thread timer ([&] {
        while (playing.load())
        {
            live.wakeIdleThreads();
            std::this_thread::sleep_for (std::chrono::milliseconds (33));
        }
    });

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
    playing.store (false);
    timer.join();

    // As fast as it goes: the room waits for its threads.
    exact.process (x.data(), e0.data(), e1.data(), total);

    // zita alone posts at least once for each of its blocks of 1024 (70 here). Ours post only
    // for a block that is late, which a loaded machine (or a sanitiser) may make one now and then.
    EXPECT_LE (posts, total / 1024 / 10);
    // The room's threads did the far part's work, but for the blocks before a wake-up came (or
    // a few a loaded machine held up).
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
