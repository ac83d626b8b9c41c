/*
 * Synthesises the room impulse: each channel is lowpassed noise with a falling cutoff and a decay
 * set by the room's decay time, plus twelve signed early reflections, then scaled to unit energy.
 * One fixed-seed generator serves both channels in turn, so the right channel continues the left
 * channel's sequence.
 */
#include "RoomImpulse.h"

#include <cmath>
#include <cstdint>

namespace
{
    // Its own generator, so the impulse never depends on the voice's random state.
    struct Lcg
    {
        std::uint32_t state;
        double next()
        {
            state = state * 1664525u + 1013904223u;
            return static_cast<double> (state) / 4294967296.0;
        }
    };

    constexpr double twoPi = 6.283185307179586476925286766559;
}

namespace roomImpulse
{
    double decaySeconds (double size)
    {
        return 2.6 * size * size + 0.4;
    }

    int lengthFor (double size, double sampleRate)
    {
        // Size 1 at 48 kHz gives (1.2*3.0+0.05)*48000 = 175200 samples; the result is never below
        // one sample.
        const double n = std::floor ((1.2 * decaySeconds (size) + 0.05) * sampleRate);
        return n < 1.0 ? 1 : static_cast<int> (n);
    }

    juce::AudioBuffer<float> make (double size, double sampleRate)
    {
        const double sr = sampleRate;
        const double T = decaySeconds (size);
        const int n = lengthFor (size, sr);

        juce::AudioBuffer<float> ir (2, n);
        Lcg gen { 99u };

        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = ir.getWritePointer (ch);

            double lp = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double t = i / sr;
                const double noise = 2.0 * gen.next() - 1.0;
                const double fc = 9000.0 * std::exp (-2.2 * t / T) + 600.0;
                // A one-pole lowpass whose coefficient follows the cutoff as it falls from 9600 Hz
                // at t=0 toward 600 Hz.
                lp += (1.0 - std::exp (-twoPi * fc / sr)) * (noise - lp);
                // A 12 ms fade-in, then a fall of 6.9 nepers over T, which is about 60 dB.
                x[i] = static_cast<float> ((1.0 - std::exp (-t / 0.012)) * std::exp (-6.9 * t / T) * lp * 0.5);
            }

            const double spread = 0.05 * size;
            for (int r = 0; r < 12; ++r)
            {
                const double u1 = gen.next();
                const double u2 = gen.next();
                const double time = 0.004 + u1 * spread + u2 * 0.01;
                const double kd = std::floor (sr * time);
                const double u3 = gen.next();
                // u3 is drawn even when the reflection lands past the end, but u4 is drawn only
                // when it lands inside, so each reflection's fate shifts every later draw.
                if (kd < n)
                {
                    const double u4 = gen.next();
                    double a = 0.25 + 0.5 * u4;
                    if (u3 < 0.5)
                        a = -a;
                    x[static_cast<int> (kd)] += static_cast<float> (std::exp (-time / 0.04) * a);
                }
            }

            double energy = 0.0;
            for (int i = 0; i < n; ++i)
                energy += static_cast<double> (x[i]) * static_cast<double> (x[i]);

            // A channel with no energy keeps a gain of 1 instead of dividing by zero.
            const double gain = energy > 0.0 ? 1.0 / std::sqrt (energy) : 1.0;
            for (int i = 0; i < n; ++i)
                x[i] = static_cast<float> (x[i] * gain);
        }

        return ir;
    }
}
