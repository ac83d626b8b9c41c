/*
 * Times two calls on one OcaProcessor. The first is timerCallback, ticked every 33 ms on the
 * benchmark's thread while a second thread runs processBlock at the real-time pace of 128-sample
 * blocks and params[19] is changed every few ticks. The second is prepareToPlay, called again and
 * again. Each call's duration is pushed into a vector, which report sorts to read the median, p99
 * and worst.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "processor/OcaProcessor.h"

// What a room costs the thread that asks for it: a timer tick of the processor while Room size
// moves (an audio thread plays beside it, paced to real time, so the hand-overs run), and a
// prepareToPlay. Figures in milliseconds: median, p99 and the worst call.
namespace
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    constexpr double rate = 48000.0;

    // Sorts times in place and indexes it without a check, so it needs at least one entry; both
    // loops below always add some. With 150 ticks the p99 index is 0.99 × 149 = 147.51, truncated
    // to 147.
    void report (benchmark::State& state, std::vector<double>& times)
    {
        std::sort (times.begin(), times.end());
        state.counters["median_ms"] = times[times.size() / 2] * 1000.0;
        state.counters["p99_ms"] = times[static_cast<size_t> (0.99 * static_cast<double> (times.size() - 1))] * 1000.0;
        state.counters["worst_ms"] = times.back() * 1000.0;
    }

    double seconds (std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
    {
        return std::chrono::duration<double> (b - a).count();
    }

    // range(0): ticks between two moves of Room size.
    void BM_TimerTickWhileRoomSizeMoves (benchmark::State& state)
    {
        const int every = static_cast<int> (state.range (0));
        constexpr int block = 128;
        auto proc = std::make_unique<OcaProcessor>();
        proc->stopTimer(); // the ticks below are the timer's
        proc->setRateAndBufferSizeDetails (rate, block);
        proc->prepareToPlay (rate, block);

        std::atomic<bool> stop { false };
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            const auto period = std::chrono::duration<double> (block / rate);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; ! stop.load(); ++i)
            {
                proc->processBlock (buffer, midi);
                // The note-on goes only into the first block; clearing leaves every later block
                // empty, so the note stays held.
                midi.clear();
                // Deadlines are counted from start, so a late block does not push back the ones
                // after it; one period is 128 / 48000 ≈ 2.67 ms.
                std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * (i + 1)));
            }
        });

        std::vector<double> times;
        for (auto _ : state)
        {
            for (int tick = 0; tick < 150; ++tick)
            {
                // With every = 4, ticks 0, 4, 8, 12 and 16 set 0, 0.25, 0.5, 0.75 and 1, then the
                // cycle repeats; with every = 1 each tick moves the value.
                if (tick % every == 0)
                    proc->params[19]->setValueNotifyingHost (static_cast<float> ((tick / every) % 5) / 4.0f);
                const auto t0 = std::chrono::steady_clock::now();
                proc->timerCallback();
                times.push_back (seconds (t0, std::chrono::steady_clock::now()));
                // 150 ticks at 33 ms take about five seconds, and the single registered iteration
                // collects 150 times.
                std::this_thread::sleep_for (std::chrono::milliseconds (33));
            }
        }
        // The audio thread leaves its loop only once stop is set, so this must come before join;
        // proc outlives the thread that uses it.
        stop = true;
        audio.join();
        report (state, times);
    }

    // range(0): block size; range(1): Room size in hundredths.
    void BM_PrepareToPlay (benchmark::State& state)
    {
        const int block = static_cast<int> (state.range (0));
        auto proc = std::make_unique<OcaProcessor>();
        proc->stopTimer();
        proc->params[19]->setValueNotifyingHost (static_cast<float> (state.range (1)) / 100.0f);
        proc->setRateAndBufferSizeDetails (rate, block);
        std::vector<double> times;
        for (auto _ : state)
        {
            const auto t0 = std::chrono::steady_clock::now();
            // The same processor is prepared again on every iteration, with the rate and block
            // size set once above.
            proc->prepareToPlay (rate, block);
            times.push_back (seconds (t0, std::chrono::steady_clock::now()));
        }
        report (state, times);
    }
}

BENCHMARK (BM_TimerTickWhileRoomSizeMoves)->ArgNames ({ "every" })->Arg (1)->Arg (4)->Iterations (1)->Unit (benchmark::kMillisecond);
// With 20 iterations the p99 index is 0.99 × 19 = 18.81, truncated to 18: the second-slowest call.
BENCHMARK (BM_PrepareToPlay)->ArgNames ({ "block", "size" })->Args ({ 512, 40 })->Args ({ 512, 100 })->Iterations (20)->Unit (benchmark::kMillisecond);
