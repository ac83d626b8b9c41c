#pragma once

// Noise measurements: the part of the output that one parameter scales (two renders with the same
// draws, one with the parameter at 0), its power density, and the responses of the model's filters
// to compare it with.

#include "Analysis.h"
#include "Render.h"

#include <complex>
#include <vector>

namespace sound
{

using Cx = std::complex<double>;

// The output that parameter `index` adds (`part`): the same events rendered with it at `value`
// (`whole`) and at 0. Breath noise, chiff and clicks draw nothing of their own, so both renders
// share every draw.
struct Part
{
    std::vector<float> part, whole;
};

inline Part partOf(int type, Params params, int index, double value, const std::vector<Ev>& events, double seconds,
                   double sr = 48000.0)
{
    params.push_back({ index, value });
    auto with = makeEngine(sr, type, params);
    Part r;
    r.whole = render(*with, events, seconds);
    params.back().second = 0.0;
    auto without = makeEngine(sr, type, params);
    const auto b = render(*without, events, seconds);
    r.part.resize(b.size());
    for (size_t i = 0; i < b.size(); ++i)
        r.part[i] = r.whole[i] - b[i];
    return r;
}

// Responses at frequency fr of the trapezoidal state-variable filter tuned to fc with quality q:
// the bilinear image of 1, ks and s² over s² + ks + 1 (k = 1/q), prewarped at its centre.
enum class Pass { Low, Band, High };

inline Cx svfAt(Pass kind, double fc, double q, double fr, double sr)
{
    fc = std::min(std::max(fc, 10.0), 0.45 * sr);
    const double g = std::tan(pi * fc / sr);
    const Cx s(0.0, std::tan(pi * fr / sr) / g);
    const double k = 1.0 / q;
    const Cx den = s * s + k * s + 1.0;
    switch (kind)
    {
        case Pass::Low: return 1.0 / den;
        case Pass::Band: return k * s / den;
        case Pass::High: return s * s / den;
    }
    return 0.0;
}

// y += (x - y) k
inline Cx onePoleAt(double k, double fr, double sr)
{
    return k / (1.0 - (1.0 - k) * std::exp(Cx(0.0, -2.0 * pi * fr / sr)));
}

// Power of white noise of unit variance after a response, as a share of its input power.
template <typename Response>
double noiseGain(Response h, double sr, int steps = 4000)
{
    double s = 0.0;
    for (int i = 0; i < steps; ++i)
    {
        const double fr = (i + 0.5) * 0.5 * sr / steps;
        s += std::norm(h(fr));
    }
    return s / steps;
}

// Power density per sample (a white noise of variance v reads v everywhere) at fr, averaged over
// Blackman-Harris windowed stretches of `len` samples that overlap by half and over seven
// frequencies four bins apart around fr (densityPoints gives them, for the prediction).
inline double density(const std::vector<float>& x, size_t from, size_t to, double fr, double sr, size_t len = 4096)
{
    std::vector<double> w(len);
    double w2 = 0.0;
    for (size_t i = 0; i < len; ++i)
    {
        const double t = 2.0 * pi * double(i) / double(len - 1);
        w[i] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        w2 += w[i] * w[i];
    }
    double sum = 0.0;
    int n = 0;
    for (size_t start = from; start + len <= to; start += len / 2)
        for (int b = -3; b <= 3; ++b)
        {
            const double f = fr + 4 * b * sr / double(len);
            const Cx rot = std::exp(Cx(0.0, -2.0 * pi * f / sr));
            Cx ph = 1.0, acc = 0.0;
            for (size_t i = 0; i < len; ++i)
            {
                acc += w[i] * double(x[start + i]) * ph;
                ph *= rot;
            }
            const double re = acc.real(), im = acc.imag();
            sum += (re * re + im * im) / w2;
            ++n;
        }
    return n > 0 ? sum / n : 0.0;
}

// The mean of a predicted density over the frequencies that `density` reads.
template <typename Density>
double densityPoints(Density d, double fr, double sr, size_t len = 4096)
{
    double s = 0.0;
    for (int b = -3; b <= 3; ++b)
        s += d(fr + 4 * b * sr / double(len));
    return s / 7.0;
}

} // namespace sound
