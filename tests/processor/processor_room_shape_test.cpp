#include <gtest/gtest.h>

#include <cmath>

#include "ProcessorTestSupport.h"
#include "engine/harness/Noise.h"
#include "processor/RoomImpulse.h"

// The room impulse's tail against the model: uniform noise through a one-pole low-pass whose corner
// falls from 9600 Hz towards 600 Hz (9000 exp(-2.2 t / T) + 600), faded in with 12 ms and decaying
// by 60 dB over T = 0.4 + 2.6 size². Window energies relative to a reference window, so that the
// channel's normalisation drops out.
namespace
{
    // Expected power of the raw tail at time t: the low-pass turns noise of power 1/3 into
    // (1/3) k / (2 - k) for its coefficient k, and the corner moves slowly against it.
    double tailPower (double t, double T, double sr)
    {
        const double fc = 9000.0 * std::exp (-2.2 * t / T) + 600.0;
        const double k = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * fc / sr);
        const double fade = 1.0 - std::exp (-t / 0.012);
        const double decay = std::exp (-6.9 * t / T);
        return fade * fade * decay * decay * 0.25 * (k / (2.0 - k)) / 3.0;
    }

    double energy (const float* x, int from, int to)
    {
        double s = 0.0;
        for (int i = from; i < to; ++i)
            s += static_cast<double> (x[i]) * x[i];
        return s;
    }
}

TEST (RoomImpulse, TailFadesInDarkensAndDecaysOverItsTime)
{
    const double sr = 48000.0;
    for (double size : { 0.0, 0.4, 1.0 })
    {
        const double T = 0.4 + 2.6 * size * size;
        const auto ir = roomImpulse::make (size, sr);
        // Reference: after the early reflections (at most 64 ms), 40 ms long.
        const int refFrom = static_cast<int> (0.07 * sr), refTo = static_cast<int> (0.11 * sr);
        double refWant = 0.0;
        for (int i = refFrom; i < refTo; ++i)
            refWant += tailPower (i / sr, T, sr);

        struct Window { double from, to; };
        const double w = std::max (0.04, 0.1 * T);
        const Window windows[] = {
            { 0.0005, 0.0038 },                      // the fade-in, before the first reflection
            { 0.2 * T, 0.2 * T + w }, { 0.45 * T, 0.45 * T + w }, { 0.7 * T, 0.7 * T + w }, { 1.0 * T, 1.0 * T + w },
        };
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = ir.getReadPointer (ch);
            EXPECT_EQ (x[0], 0.0f); // the fade-in starts from nothing
            const double ref = energy (x, refFrom, refTo);
            for (const auto& win : windows)
            {
                const int a = static_cast<int> (win.from * sr), b = static_cast<int> (win.to * sr);
                double want = 0.0;
                for (int i = a; i < b; ++i)
                    want += tailPower (i / sr, T, sr);
                const double got = energy (x, a, b);
                // The fade-in window is short, so it reads less steadily.
                EXPECT_NEAR (10.0 * std::log10 ((got / ref) / (want / refWant)), 0.0, win.from < 0.001 ? 2.5 : 1.5)
                    << "size " << size << " channel " << ch << " from " << win.from << " s";
            }
        }
    }
}

TEST (RoomImpulse, TailDarkensAsItsCornerFalls)
{
    // The tail's colour at a time is that of the one-pole low-pass at the corner of that time: the
    // ratio of its density at 8 kHz to that at 300 Hz, early and late in the decay, over both
    // channels (independent noise) for a steadier reading.
    const double sr = 48000.0;
    for (double size : { 0.4, 1.0 })
    {
        const double T = 0.4 + 2.6 * size * size;
        const auto ir = roomImpulse::make (size, sr);
        const std::vector<float> left (ir.getReadPointer (0), ir.getReadPointer (0) + ir.getNumSamples());
        const std::vector<float> right (ir.getReadPointer (1), ir.getReadPointer (1) + ir.getNumSamples());
        for (double at : { 0.25, 0.95 })
        {
            const double t = at * T;
            const size_t from = static_cast<size_t> ((t - 0.15 * T) * sr), to = static_cast<size_t> ((t + 0.15 * T) * sr);
            // The corner moves within the window: sum the shapes it passes, weighted by the decay.
            auto shape = [&] (double fr) {
                double d = 0.0;
                for (size_t i = from; i < to; i += 64)
                {
                    const double ti = static_cast<double> (i) / sr;
                    const double fc = 9000.0 * std::exp (-2.2 * ti / T) + 600.0;
                    const double k = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * fc / sr);
                    d += std::exp (-2.0 * 6.9 * ti / T) * std::norm (sound::onePoleAt (k, fr, sr));
                }
                return d;
            };
            auto measured = [&] (double fr) {
                return sound::density (left, from, to, fr, sr, 1024) + sound::density (right, from, to, fr, sr, 1024);
            };
            const double want = sound::densityPoints (shape, 8000.0, sr, 1024) / sound::densityPoints (shape, 300.0, sr, 1024);
            const double got = measured (8000.0) / measured (300.0);
            EXPECT_NEAR (10.0 * std::log10 (got / want), 0.0, 1.5) << "size " << size << " at " << t << " s";
        }
    }
}
