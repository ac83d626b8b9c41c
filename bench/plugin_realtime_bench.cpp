#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "processor/OcaProcessor.h"

// The whole processBlock as a host drives it: 48 kHz, room size 1, a held note, one block per
// block period (the room's workers run beside it, as they would in a host). Figures are shares of
// the block's duration: median, p99 and the worst block. rt:1 runs the measuring thread at a
// real-time priority, as a host's audio thread; rt:0 at the normal policy, open to the machine's
// other work; farHere of the farBlocks of the room's far part were computed by the audio thread
// itself, its own threads not having taken them. Beside each, ctl* are the same figures for a control: the same thread, period and
// length of run, with a job of constant length (the note's median block) in place of the
// processor, so that what the machine does to any thread (another guest, an interrupt) can be
// told from what the processor does; load1 is the machine's load average. Then the cost of a
// silent instance.
namespace
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    constexpr double rate = 48000.0;

    struct Priority
    {
        explicit Priority (bool realTime)
        {
            pthread_getschedparam (pthread_self(), &policy, &param);
            if (realTime)
            {
                sched_param p {};
                p.sched_priority = 70;
                granted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &p) == 0;
            }
        }
        ~Priority() { pthread_setschedparam (pthread_self(), policy, &param); }
        int policy = SCHED_OTHER;
        sched_param param {};
        bool granted = false;
    };

    void report (benchmark::State& state, std::vector<double>& times, int block, const std::string& prefix = {})
    {
        std::sort (times.begin(), times.end());
        const double blockSeconds = block / rate;
        auto share = [&] (double t) { return t / blockSeconds * 100.0; };
        state.counters[prefix + "median%"] = share (times[times.size() / 2]);
        state.counters[prefix + "p99%"] = share (times[static_cast<size_t> (0.99 * static_cast<double> (times.size() - 1))]);
        state.counters[prefix + "worst%"] = share (times.back());
        state.counters[prefix + "over20%"] = static_cast<double> (std::count_if (times.begin(), times.end(), [&] (double t) { return share (t) > 20.0; }));
    }

    // One job per period from now, each timed after the first skip ones.
    template <typename Job>
    void paced (int count, double periodSeconds, std::vector<double>& times, int skip, Job&& job)
    {
        const auto period = std::chrono::duration<double> (periodSeconds);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
        {
            const auto t0 = std::chrono::steady_clock::now();
            job (i);
            const auto t1 = std::chrono::steady_clock::now();
            if (i >= skip)
                times.push_back (std::chrono::duration<double> (t1 - t0).count());
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (period * (i + 1)));
        }
    }

    std::unique_ptr<OcaProcessor> makeProcessor (int block)
    {
        auto proc = std::make_unique<OcaProcessor>();
        proc->params[19]->setValueNotifyingHost (1.0f);
        proc->setRateAndBufferSizeDetails (rate, block);
        proc->prepareToPlay (rate, block);
        return proc;
    }

    void BM_HeldNoteInRealTime (benchmark::State& state)
    {
        const int block = static_cast<int> (state.range (0));
        const Priority priority (state.range (1) != 0);
        if (state.range (1) != 0 && ! priority.granted)
        {
            state.SkipWithError ("no real-time priority here");
            return;
        }

        auto proc = makeProcessor (block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        const int warmBlocks = static_cast<int> (rate) / block; // one second into the note
        const int blocks = static_cast<int> (8.0 * rate) / block;
        std::vector<double> times;
        times.reserve (static_cast<size_t> (blocks));
        std::vector<float> played (static_cast<size_t> ((warmBlocks + blocks) * block));

        // The host's message thread runs the processor's timer meanwhile (it wakes the room's
        // threads once the note starts).
        std::atomic<bool> playing { true };
        std::thread messageThread ([&] {
            while (playing.load())
            {
                proc->timerCallback();
                std::this_thread::sleep_for (std::chrono::milliseconds (33));
            }
        });
        for (auto _ : state)
            paced (warmBlocks + blocks, block / rate, times, warmBlocks, [&] (int i) {
                proc->processBlock (buffer, midi);
                std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + block, played.data() + i * block);
            });
        const auto far = proc->room.getFarBlocks();
        state.counters["farHere"] = static_cast<double> (far.computedHere);
        state.counters["farBlocks"] = static_cast<double> (far.played);
        playing.store (false);
        messageThread.join();
        std::vector<double> sorted (times);
        std::sort (sorted.begin(), sorted.end());
        const auto job = std::chrono::duration<double> (sorted[sorted.size() / 2]);
        report (state, times, block);

        // The control, straight after on the same thread.
        std::vector<double> control;
        control.reserve (static_cast<size_t> (blocks));
        paced (blocks, block / rate, control, 0, [&] (int) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration> (job);
            while (std::chrono::steady_clock::now() < end) {}
        });
        report (state, control, block, "ctl_");
        double load[1] {};
        if (getloadavg (load, 1) == 1)
            state.counters["load1"] = load[0];

        // The same note rendered offline, where the room waits for its workers: a worker late in
        // real time would show here as a difference.
        auto exact = makeProcessor (block);
        exact->setNonRealtime (true);
        juce::AudioBuffer<float> again (2, block);
        float worst = 0.0f;
        for (int i = 0; i < warmBlocks + blocks; ++i)
        {
            juce::MidiBuffer m;
            if (i == 0)
                m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            exact->processBlock (again, m);
            for (int j = 0; j < block; ++j)
                worst = std::max (worst, std::abs (again.getSample (1, j) - played[static_cast<size_t> (i * block + j)]));
        }
        state.counters["maxDiff"] = worst;
    }

    // Four seconds after a note's release (the room's tail and more) the instance is silent.
    void BM_SilentInstance (benchmark::State& state)
    {
        const int block = static_cast<int> (state.range (0));
        auto proc = makeProcessor (block);
        proc->setNonRealtime (true);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        proc->processBlock (buffer, midi);
        for (int i = 0; i < 24000 / block; ++i)
            proc->processBlock (buffer, midi);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        proc->processBlock (buffer, midi);
        for (int i = 0; i < 4 * 48000 / block; ++i)
            proc->processBlock (buffer, midi);
        proc->setNonRealtime (false);

        std::vector<double> times;
        times.reserve (1 << 20);
        for (auto _ : state)
        {
            const auto t0 = std::chrono::steady_clock::now();
            proc->processBlock (buffer, midi);
            const auto t1 = std::chrono::steady_clock::now();
            if (times.size() < times.capacity())
                times.push_back (std::chrono::duration<double> (t1 - t0).count());
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        report (state, times, block);
    }
}

BENCHMARK (BM_HeldNoteInRealTime)->ArgNames ({ "block", "rt" })
    ->Args ({ 64, 1 })->Args ({ 128, 1 })->Args ({ 512, 1 })->Args ({ 1024, 1 })->Args ({ 2048, 1 })->Args ({ 4096, 1 })
    ->Args ({ 64, 0 })->Args ({ 128, 0 })->Args ({ 512, 0 })->Args ({ 1024, 0 })->Args ({ 2048, 0 })->Args ({ 4096, 0 })
    ->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SilentInstance)->ArgNames ({ "block" })->Arg (64)->Arg (128)->Arg (512);
