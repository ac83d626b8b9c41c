#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "processor/OcaProcessor.h"

// The room's threads fall asleep while the host stops, and must be awake for the blocks that
// follow however late the host's message thread is. Blocks of 64 at a real-time priority (70),
// Room 0.8 and Room size 1, with the processor's timer ticked every 33 ms by a thread of its own
// (timer:1) or never (timer:0, a message thread that stalls or never runs). notes: 8 notes of
// 0.7 s, each after the host stopped calling for 0.5 s; the figures are of each note's first
// 0.5 s: noteWorst% the median and most over the notes of its worst block, as a share of the
// block's period, over100 the blocks over their period. held: one note held 4 s from a cold start,
// the same figures over the whole note. block% the median and p99 of all those blocks. farHere of
// farBlocks were computed by the audio thread, waitMs is the longest it waited for one that a
// room's thread was computing.
namespace
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    using Clock = std::chrono::steady_clock;

    bool takeRealTime()
    {
        sched_param p {};
        p.sched_priority = 70;
        return pthread_setschedparam (pthread_self(), SCHED_FIFO, &p) == 0;
    }

    void dropRealTime()
    {
        sched_param p {};
        pthread_setschedparam (pthread_self(), SCHED_OTHER, &p);
    }

    void BM_RoomWakesWithoutTheTimer (benchmark::State& state)
    {
        const double rate = static_cast<double> (state.range (0));
        const bool timer = state.range (1) != 0;
        const bool held = state.range (2) != 0;
        constexpr int block = 64;

        auto proc = std::make_unique<OcaProcessor>();
        proc->params[18]->setValueNotifyingHost (0.8f);
        proc->params[19]->setValueNotifyingHost (1.0f);
        proc->setRateAndBufferSizeDetails (rate, block);
        proc->prepareToPlay (rate, block);

        std::atomic<bool> running { true };
        std::thread messageThread;
        if (timer)
            messageThread = std::thread ([&] {
                while (running.load())
                {
                    proc->timerCallback();
                    std::this_thread::sleep_for (std::chrono::milliseconds (33));
                }
            });

        if (! takeRealTime())
        {
            running.store (false);
            if (messageThread.joinable())
                messageThread.join();
            state.SkipWithError ("no real-time priority here");
            return;
        }

        juce::AudioBuffer<float> buffer (2, block);
        const double period = block / rate;
        const int notes = held ? 1 : 8;
        const int noteBlocks = static_cast<int> ((held ? 4.0 : 0.7) * rate) / block;
        const int measured = held ? noteBlocks : static_cast<int> (0.5 * rate) / block;
        std::vector<double> worst, all;
        all.reserve (static_cast<size_t> (notes * measured));
        int over = 0;
        for (auto _ : state)
            for (int k = 0; k < notes; ++k)
            {
                if (! held)
                    std::this_thread::sleep_for (std::chrono::milliseconds (500)); // the host stopped
                const auto start = Clock::now();
                double noteWorst = 0.0;
                for (int i = 0; i < noteBlocks; ++i)
                {
                    juce::MidiBuffer midi;
                    if (i == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + k, (juce::uint8) 100), 0);
                    if (i + 1 == noteBlocks)
                        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + k), 0);
                    const auto t0 = Clock::now();
                    proc->processBlock (buffer, midi);
                    const double share = std::chrono::duration<double> (Clock::now() - t0).count() / period * 100.0;
                    if (i < measured)
                    {
                        all.push_back (share);
                        noteWorst = std::max (noteWorst, share);
                        over += share > 100.0 ? 1 : 0;
                    }
                    std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (period * (i + 1))));
                }
                worst.push_back (noteWorst);
            }
        dropRealTime();
        running.store (false);
        if (messageThread.joinable())
            messageThread.join();

        std::sort (worst.begin(), worst.end());
        std::sort (all.begin(), all.end());
        state.counters["block%_median"] = all[all.size() / 2];
        state.counters["block%_p99"] = all[static_cast<size_t> (0.99 * static_cast<double> (all.size() - 1))];
        state.counters["noteWorst%_median"] = worst[worst.size() / 2];
        state.counters["noteWorst%_most"] = worst.back();
        state.counters["over100"] = over;
        const auto far = proc->room.getFarBlocks();
        state.counters["farHere"] = static_cast<double> (far.computedHere);
        state.counters["farBlocks"] = static_cast<double> (far.played);
        state.counters["waitMs"] = static_cast<double> (far.longestWaitNs) * 1e-6;
    }
}

BENCHMARK (BM_RoomWakesWithoutTheTimer)->ArgNames ({ "rate", "timer", "held" })
    ->Args ({ 48000, 0, 0 })->Args ({ 48000, 1, 0 })->Args ({ 192000, 0, 0 })->Args ({ 192000, 1, 0 })
    ->Args ({ 48000, 0, 1 })->Args ({ 48000, 1, 1 })->Args ({ 192000, 0, 1 })->Args ({ 192000, 1, 1 })
    ->Iterations (1)->Unit (benchmark::kMillisecond);
