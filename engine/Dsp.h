#pragma once

#include <cmath>
#include <cstdint>

// Small numeric pieces shared by every part of the voice. All double precision, no allocation.

inline double clamp(double x, double a, double b)
{
    return x < a ? a : (x > b ? b : x);
}

inline double dbToLin(double d)
{
    return std::pow(10.0, d / 20.0);
}

// One-pole coefficient for a time constant in seconds; 0 or less jumps to the target at once.
inline double coef(double tau, double sr)
{
    if (! (tau > 0.0))
        return 1.0;
    return 1.0 - std::exp(-1.0 / (tau * sr));
}

// 32-bit xorshift (13, 17, 5). A nonzero state never reaches 0, so the result is strictly inside (0, 1).
inline double rnd(std::uint32_t& state)
{
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return static_cast<double>(x) / 4294967296.0;
}

// Trapezoidal state-variable filter. Retuning never touches the integrator states, so a filter can
// be moved between samples without a click.
struct Svf
{
    double ic1 = 0.0;
    double ic2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double k = 1.0;

    void set(double fc, double q, double sr)
    {
        // The 10 Hz floor first, then the ceiling, so that a very low rate still gives tan() < pi/2.
        double fr = fc > 10.0 ? fc : 10.0;
        const double top = 0.45 * sr;
        if (fr > top)
            fr = top;
        const double g = std::tan(3.14159265358979323846 * fr / sr);
        k = 1.0 / q;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    double bp(double x)
    {
        double b, l;
        tick(x, b, l);
        return k * b;
    }

    double lp(double x)
    {
        double b, l;
        tick(x, b, l);
        return l;
    }

    double hp(double x)
    {
        double b, l;
        tick(x, b, l);
        return x - k * b - l;
    }

    void reset()
    {
        ic1 = 0.0;
        ic2 = 0.0;
    }

private:
    void tick(double x, double& b, double& l)
    {
        const double u = x - ic2;
        b = a1 * ic1 + a2 * u;
        l = ic2 + a2 * ic1 + a3 * u;
        ic1 = 2.0 * b - ic1;
        ic2 = 2.0 * l - ic2;
    }
};
