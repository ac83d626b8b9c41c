#pragma once

// Measurements on rendered samples: pitch, the level of single frequencies, envelopes.

#include <algorithm>
#include <cmath>
#include <vector>

namespace sound
{

constexpr double pi = 3.14159265358979323846;

inline double centsBetween(double f, double ref) { return 1200.0 * std::log2(f / ref); }
inline double noteHz(double note, double tuneA = 440.0) { return tuneA * std::pow(2.0, (note - 69.0) / 12.0); }
inline double toDb(double a) { return 20.0 * std::log10(std::max(a, 1e-300)); }

inline double rms(const std::vector<float>& x, size_t from, size_t to)
{
    to = std::min(to, x.size());
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += double(x[i]) * x[i];
    return to > from ? std::sqrt(s / double(to - from)) : 0.0;
}

inline double peak(const std::vector<float>& x, size_t from, size_t to)
{
    to = std::min(to, x.size());
    double m = 0.0;
    for (size_t i = from; i < to; ++i)
        m = std::max(m, double(std::abs(x[i])));
    return m;
}

// A stretch of samples under a 4-term Blackman-Harris window (side lobes below -92 dB), with the
// amplitude of a single frequency read off as a windowed DTFT: a sine of amplitude A reads A.
class Spectrum
{
public:
    Spectrum(const std::vector<float>& x, size_t from, size_t count, double sampleRate)
        : sr(sampleRate), seg(count)
    {
        double wsum = 0.0, w2sum = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            const double t = 2.0 * pi * double(i) / double(count - 1);
            const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
            seg[i] = w * x[from + i];
            wsum += w;
            w2sum += w * w;
        }
        norm = 2.0 / wsum;
        // Sum of a unit sine's squared readings at every bin spacing across its lobe (Parseval).
        lobePower = double(count) * w2sum / (wsum * wsum);
    }

    double amplitude(double freq) const
    {
        // Rotating phasor; renormalised now and then so long stretches stay exact.
        const double step = 2.0 * pi * freq / sr;
        const double cr = std::cos(step), ci = -std::sin(step);
        double pr = 1.0, pim = 0.0, re = 0.0, im = 0.0;
        for (size_t i = 0; i < seg.size(); ++i)
        {
            re += seg[i] * pr;
            im += seg[i] * pim;
            const double nr = pr * cr - pim * ci;
            pim = pr * ci + pim * cr;
            pr = nr;
            if ((i & 1023) == 1023)
            {
                const double m = std::sqrt(pr * pr + pim * pim);
                pr /= m;
                pim /= m;
            }
        }
        return std::sqrt(re * re + im * im) * norm;
    }

    // Amplitude of everything within `halfWidth` Hz of freq, read as one sine: a component whose
    // pitch wobbles spreads into side bands that a single-frequency reading misses, while the power
    // across them stays that of the component.
    double bandAmplitude(double freq, double halfWidth) const
    {
        const double bin = sr / double(seg.size());
        double power = 0.0;
        for (double fr = freq - halfWidth; fr <= freq + halfWidth + 1e-9; fr += bin)
            power += amplitude(fr) * amplitude(fr);
        return std::sqrt(power / lobePower);
    }

    // Frequency of the strongest component between lo and hi: a scan, then a golden-section refine.
    double peakFreq(double lo, double hi) const
    {
        const double bin = sr / double(seg.size());
        double best = lo, bestA = -1.0;
        for (double fr = lo; fr <= hi; fr += bin / 4)
        {
            const double a = amplitude(fr);
            if (a > bestA)
            {
                bestA = a;
                best = fr;
            }
        }
        double a = best - bin / 4, b = best + bin / 4;
        const double g = 0.6180339887498949;
        double c = b - g * (b - a), d = a + g * (b - a);
        double fc = amplitude(c), fd = amplitude(d);
        for (int it = 0; it < 40; ++it)
        {
            if (fc > fd) { b = d; d = c; fd = fc; c = b - g * (b - a); fc = amplitude(c); }
            else { a = c; c = d; fc = fd; d = a + g * (b - a); fd = amplitude(d); }
        }
        return 0.5 * (a + b);
    }

    double sampleRate() const { return sr; }
    size_t size() const { return seg.size(); }

private:
    double sr;
    std::vector<double> seg;
    double norm = 1.0;
    double lobePower = 1.0;
};

// Period by the cumulative mean normalised difference (YIN): the first dip under `threshold`,
// refined by a parabola. Picks the shortest period that fits, so an octave jump reads as such.
// Returns 0 for a stretch without a clear period.
inline double yinPitch(const std::vector<float>& x, size_t from, size_t win, double sr, double fMin,
                       double fMax, double threshold = 0.15)
{
    const int tauMin = std::max(2, int(sr / fMax));
    const int tauMax = int(sr / fMin) + 2;
    if (from + win + tauMax + 1 > x.size())
        return 0.0;
    std::vector<double> d(size_t(tauMax) + 2, 0.0);
    for (int tau = 1; tau <= tauMax + 1; ++tau)
    {
        double s = 0.0;
        for (size_t j = 0; j < win; ++j)
        {
            const double df = double(x[from + j]) - x[from + j + tau];
            s += df * df;
        }
        d[tau] = s;
    }
    std::vector<double> cm(d.size(), 1.0);
    double run = 0.0;
    for (int tau = 1; tau <= tauMax + 1; ++tau)
    {
        run += d[tau];
        cm[tau] = run > 0 ? d[tau] * tau / run : 1.0;
    }
    for (int tau = tauMin; tau <= tauMax; ++tau)
    {
        if (cm[tau] < threshold)
        {
            while (tau + 1 <= tauMax && cm[tau + 1] < cm[tau])
                ++tau;
            const double a = cm[tau - 1], b = cm[tau], c = cm[tau + 1];
            const double den = a - 2 * b + c;
            const double shift = den != 0 ? 0.5 * (a - c) / den : 0.0;
            return sr / (tau + shift);
        }
    }
    return 0.0;
}

// Pitch of a steady stretch to a fraction of a cent: YIN for the period, then the spectral peak
// of the fundamental within a semitone of it.
inline double steadyPitch(const std::vector<float>& x, size_t from, size_t count, double sr,
                          double fMin = 80.0, double fMax = 4000.0)
{
    const double coarse = yinPitch(x, from, 2048, sr, fMin, fMax);
    if (coarse <= 0)
        return 0.0;
    Spectrum sp(x, from, count, sr);
    return sp.peakFreq(coarse * 0.94, coarse * 1.06);
}

// Amplitudes of harmonics 1..K of f in a short stretch, by a least-squares fit of their sines and
// cosines: a few periods suffice where a window would smear neighbours. Element 0 is harmonic 1.
inline std::vector<double> harmonicFit(const std::vector<float>& x, size_t from, size_t count, double f, int K,
                                       double sr)
{
    const int m = 2 * K;
    std::vector<double> a(static_cast<size_t>(m * m), 0.0), b(static_cast<size_t>(m), 0.0), row(static_cast<size_t>(m), 0.0);
    for (size_t i = 0; i < count; ++i)
    {
        const double t = 2.0 * pi * f * double(i) / sr;
        for (int k = 0; k < K; ++k)
        {
            row[size_t(2 * k)] = std::sin((k + 1) * t);
            row[size_t(2 * k + 1)] = std::cos((k + 1) * t);
        }
        for (int r = 0; r < m; ++r)
        {
            b[size_t(r)] += row[size_t(r)] * x[from + i];
            for (int c = 0; c < m; ++c)
                a[size_t(r * m + c)] += row[size_t(r)] * row[size_t(c)];
        }
    }
    // Gaussian elimination with partial pivoting.
    for (int c = 0; c < m; ++c)
    {
        int best = c;
        for (int r = c + 1; r < m; ++r)
            if (std::abs(a[size_t(r * m + c)]) > std::abs(a[size_t(best * m + c)]))
                best = r;
        for (int k = 0; k < m; ++k)
            std::swap(a[size_t(c * m + k)], a[size_t(best * m + k)]);
        std::swap(b[size_t(c)], b[size_t(best)]);
        for (int r = c + 1; r < m; ++r)
        {
            const double q = a[size_t(r * m + c)] / a[size_t(c * m + c)];
            for (int k = c; k < m; ++k)
                a[size_t(r * m + k)] -= q * a[size_t(c * m + k)];
            b[size_t(r)] -= q * b[size_t(c)];
        }
    }
    std::vector<double> s(size_t(m), 0.0);
    for (int r = m - 1; r >= 0; --r)
    {
        double v = b[size_t(r)];
        for (int k = r + 1; k < m; ++k)
            v -= a[size_t(r * m + k)] * s[size_t(k)];
        s[size_t(r)] = v / a[size_t(r * m + r)];
    }
    std::vector<double> amp(static_cast<size_t>(K), 0.0);
    for (int k = 0; k < K; ++k)
        amp[size_t(k)] = std::hypot(s[size_t(2 * k)], s[size_t(2 * k + 1)]);
    return amp;
}

// RMS envelope in frames of `hop` samples.
inline std::vector<double> envelope(const std::vector<float>& x, size_t from, size_t to, size_t hop)
{
    std::vector<double> env;
    for (size_t i = from; i + hop <= to; i += hop)
        env.push_back(rms(x, i, i + hop));
    return env;
}

// The strongest modulation frequency of a sequence sampled at `rate`, between lo and hi, and its
// relative depth (peak amplitude of the modulation over the mean).
struct Modulation
{
    double freq;
    double depth;
};

inline Modulation modulation(const std::vector<double>& seq, double rate, double lo, double hi)
{
    double mean = 0.0;
    for (double v : seq)
        mean += v;
    mean /= double(seq.size());
    std::vector<float> centred(seq.size());
    for (size_t i = 0; i < seq.size(); ++i)
        centred[i] = float(seq[i] - mean);
    Spectrum sp(centred, 0, centred.size(), rate);
    const double fr = sp.peakFreq(lo, hi);
    return { fr, sp.amplitude(fr) / mean };
}

} // namespace sound
