#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include <juce_core/juce_core.h>

#include "processor/OcaProcessor.h"

// How long the audio thread can be held by a block of the room's far part that one of the room's
// threads is computing while something else takes that thread's CPU. The audio thread runs at
// SCHED_FIFO 80 on CPU 0, 128-sample blocks at 48 kHz for 10 s of a held note (Room 0.8, Room
// size 1), with the processor's timer ticked every 33 ms on another thread; the room's threads run
// on CPU 1. A thread at SCHED_FIFO 30 (another real-time thread of the machine) watches them from
// CPU 2, and when it finds one running (computing a block) moves to CPU 1 and keeps it busy for
// 60 ms, then rests 150 ms; holds counts those. stagesRT:1 lets the room's threads take their real-time
// priorities; stagesRT:0 builds the room on a thread without the privilege, as for a user whose
// audio thread alone got its priority from a broker, so they run at the normal policy.
// worstMs is the longest block, ownMs the longest block of the same note when the audio thread
// computes every far block itself (no wait at all), farHere of farBlocks were computed by the
// audio thread. waitMs and stageBlockMs are the room's own account of the audio thread's longest
// wait for one of its threads and of the longest far block it computed itself.
namespace
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    using Clock = std::chrono::steady_clock;
    constexpr double rate = 48000.0;
    constexpr int block = 128;

    void pin (int cpu)
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        CPU_SET (cpu, &set);
        pthread_setaffinity_np (pthread_self(), sizeof (set), &set);
    }

    bool pinAndPrioritise (int cpu, int priority)
    {
        pin (cpu);
        if (priority <= 0)
            return true;
        sched_param p {};
        p.sched_priority = priority;
        return pthread_setschedparam (pthread_self(), SCHED_FIFO, &p) == 0;
    }

    // This thread, and the threads it starts from now on, may no longer take a real-time priority.
    void dropRealTimePrivilege()
    {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        if (syscall (SYS_capget, &header, data) != 0)
            return;
        const unsigned bit = 1u << (CAP_SYS_NICE % 32);
        data[CAP_SYS_NICE / 32].effective &= ~bit;
        data[CAP_SYS_NICE / 32].permitted &= ~bit;
        data[CAP_SYS_NICE / 32].inheritable &= ~bit;
        syscall (SYS_capset, &header, data);
    }

    // The stat files of the room's far-part threads, to see them run.
    std::vector<int> tailStats()
    {
        std::vector<int> fds;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "Vorrelin tail")
                fds.push_back (open (task.getChildFile ("stat").getFullPathName().toRawUTF8(), O_RDONLY));
        return fds;
    }

    bool anyRunning (const std::vector<int>& fds)
    {
        char text[512];
        for (int fd : fds)
        {
            const auto n = pread (fd, text, sizeof (text) - 1, 0);
            if (n <= 0)
                continue;
            text[n] = 0;
            const std::string stat (text);
            const auto close = stat.rfind (')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R')
                return true;
        }
        return false;
    }

    std::unique_ptr<OcaProcessor> makeProcessor()
    {
        auto proc = std::make_unique<OcaProcessor>();
        proc->params[18]->setValueNotifyingHost (0.8f);
        proc->params[19]->setValueNotifyingHost (1.0f);
        proc->setRateAndBufferSizeDetails (rate, block);
        return proc;
    }

    // One block, with the note starting in the first; its duration in seconds.
    double playBlock (OcaProcessor& proc, juce::AudioBuffer<float>& buffer, int i)
    {
        juce::MidiBuffer midi;
        if (i == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        const auto t0 = Clock::now();
        proc.processBlock (buffer, midi);
        return std::chrono::duration<double> (Clock::now() - t0).count();
    }

    void BM_AudioThreadWaitForTheRoom (benchmark::State& state)
    {
        const bool stagesRealTime = state.range (0) != 0;
        if (std::thread::hardware_concurrency() < 3)
        {
            state.SkipWithError ("needs three CPUs");
            return;
        }

        // The room's threads start on CPU 1, with or without the privilege: prepareToPlay builds
        // the room on the host's thread.
        auto proc = makeProcessor();
        std::thread ([&] {
            pinAndPrioritise (1, 0);
            if (! stagesRealTime)
                dropRealTimePrivilege();
            proc->prepareToPlay (rate, block);
        }).join();

        std::atomic<bool> running { true };
        std::thread messageThread ([&] {
            while (running.load())
            {
                proc->timerCallback();
                std::this_thread::sleep_for (std::chrono::milliseconds (33));
            }
        });
        std::atomic<int> holds { 0 };
        std::thread hog ([&] {
            const auto fds = tailStats();
            pinAndPrioritise (2, 30);
            while (running.load())
            {
                if (! anyRunning (fds))
                {
                    std::this_thread::sleep_for (std::chrono::microseconds (20));
                    continue;
                }
                pin (1);
                const auto end = Clock::now() + std::chrono::milliseconds (60);
                while (Clock::now() < end) {}
                pin (2);
                ++holds;
                std::this_thread::sleep_for (std::chrono::milliseconds (150));
            }
            for (int fd : fds)
                close (fd);
        });

        const int blocks = static_cast<int> (10.0 * rate) / block;
        juce::AudioBuffer<float> buffer (2, block);
        double worst = 0.0;
        bool granted = false;
        for (auto _ : state)
        {
            granted = pinAndPrioritise (0, 80);
            const auto start = Clock::now();
            for (int i = 0; i < blocks; ++i)
            {
                worst = std::max (worst, playBlock (*proc, buffer, i));
                std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> ((i + 1) * block / rate)));
            }
        }
        const auto far = proc->room.getFarBlocks();
        running.store (false);
        hog.join();
        messageThread.join();
        if (! granted)
        {
            state.SkipWithError ("no real-time priority here");
            return;
        }

        // The same blocks unpaced, the room's threads on this CPU below this thread, so that they
        // never get it before a block is needed: what computing the far part itself costs the
        // audio thread at worst.
        auto alone = makeProcessor();
        alone->prepareToPlay (rate, block);
        double own = 0.0;
        for (int i = 0; i < blocks; ++i)
            own = std::max (own, playBlock (*alone, buffer, i));
        sched_param p {};
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &p);

        state.counters["worstMs"] = worst * 1e3;
        state.counters["ownMs"] = own * 1e3;
        state.counters["holds"] = holds.load();
        // The room's own account of the audio thread's longest wait and its longest far block.
        state.counters["waitMs"] = static_cast<double> (far.longestWaitNs) * 1e-6;
        state.counters["stageBlockMs"] = static_cast<double> (far.longestOwnBlockNs) * 1e-6;
        state.counters["farHere"] = static_cast<double> (far.computedHere);
        state.counters["farBlocks"] = static_cast<double> (far.played);
    }
}

BENCHMARK (BM_AudioThreadWaitForTheRoom)->ArgNames ({ "stagesRT" })->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);
