#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "processor/OcaProcessor.h"
#include "processor/RoomImpulse.h"

// The room convolution alone at 48 kHz: the framework's, and the room's own. The counters give the
// share of one core (time per block over the block's duration), on average and for the slowest block.
namespace
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    constexpr double rate = 48000.0;

    // Block times are kept so that the slow blocks (the room's long partitions fall due every few
    // blocks) show apart from the machine's scheduling noise: p99 is the figure to hold against
    // the deadline, worst includes every preemption.
    void reportCore (benchmark::State& state, int block, double totalSeconds, double worstSeconds, std::vector<double>& times)
    {
        if (! times.empty())
        {
            std::sort (times.begin(), times.end());
            state.counters["p99%"] = times[static_cast<size_t> (0.99 * static_cast<double> (times.size() - 1))] / (block / rate) * 100.0;
        }
        const double blockSeconds = block / rate;
        const double iterations = static_cast<double> (std::max<benchmark::IterationCount> (1, state.iterations()));
        state.counters["core%"] = totalSeconds / iterations / blockSeconds * 100.0;
        state.counters["worst%"] = worstSeconds / blockSeconds * 100.0;
    }

    // range(1): head size of the non-uniform form, 0 for the framework's default uniform form.
    void BM_Convolution (benchmark::State& state)
    {
        const int block = static_cast<int> (state.range (0));
        const int head = static_cast<int> (state.range (1));

        auto conv = head > 0 ? std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { head })
                             : std::make_unique<juce::dsp::Convolution>();
        conv->loadImpulseResponse (roomImpulse::make (1.0, rate), rate, juce::dsp::Convolution::Stereo::yes,
                                   juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        conv->prepare ({ rate, static_cast<juce::uint32> (block), 2 });

        juce::AudioBuffer<float> source (2, block), buffer (2, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                source.setSample (ch, i, 0.2f * std::sin (0.07f * static_cast<float> (i)));

        double worst = 0.0, total = 0.0;
        std::vector<double> times;
        times.reserve (1 << 20);
        juce::ScopedNoDenormals noDenormals; // as in processBlock
        for (auto _ : state)
        {
            buffer.makeCopyOf (source, true); // fresh input each block: no feedback through the room
            juce::dsp::AudioBlock<float> b (buffer);
            const auto t0 = std::chrono::steady_clock::now();
            conv->process (juce::dsp::ProcessContextReplacing<float> (b));
            const auto t1 = std::chrono::steady_clock::now();
            const double t = std::chrono::duration<double> (t1 - t0).count();
            total += t;
            if (times.size() < times.capacity())
                times.push_back (t);
            worst = std::max (worst, t);
        }
        reportCore (state, block, total, worst, times);
    }
}

BENCHMARK (BM_Convolution)->ArgNames ({ "block", "head" })
    ->Args ({ 64, 0 })->Args ({ 128, 0 })
    ->Args ({ 64, 512 })->Args ({ 64, 1024 })->Args ({ 64, 2048 })->Args ({ 64, 4096 })
    ->Args ({ 128, 1024 })->Args ({ 128, 2048 });
