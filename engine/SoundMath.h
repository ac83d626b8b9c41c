#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Two doubles operated on side by side (the compiler's generic vectors: one SSE2 register, or two
// plain doubles where there is no such unit); every lane does exactly the scalar arithmetic.
typedef double Pair __attribute__((vector_size(16)));

inline Pair loadPair(const double* p)
{
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Sine and cosine of 2 pi x for x in [0, 1], for the per-sample oscillator and vibrato. The
// quadrant reduction is exact (4x and 4x - q need no rounding; the default round-to-nearest mode
// is assumed, as everywhere in the engine), and the Taylor polynomials on
// |a| <= pi/4 are accurate to about one unit in the last place; being plain arithmetic, the
// result is the same on every machine, unlike the library's CPU-dependent variants.
inline void sinCos2Pi(double x, double& s, double& c)
{
    // Nearest quadrant by the 1.5 x 2^52 rounding trick: stays in the floating-point unit,
    // and the quadrant's integer is left in the low bits of t.
    const double t = 4.0 * x + 6755399441055744.0;
    const double q = t - 6755399441055744.0;
    const double a = (4.0 * x - q) * 1.57079632679489661923;
    const double y = a * a;
    const double y2 = y * y;
    const double y4 = y2 * y2;
    // Estrin's scheme: the same Taylor terms with a short dependency chain.
    const double ps = (-1.0 / 6.0 + y * (1.0 / 120.0)) + y2 * (-1.0 / 5040.0 + y * (1.0 / 362880.0))
                      + y4 * ((-1.0 / 39916800.0 + y * (1.0 / 6227020800.0)) + y2 * (-1.0 / 1307674368000.0));
    const double pc = (-0.5 + y * (1.0 / 24.0)) + y2 * (-1.0 / 720.0 + y * (1.0 / 40320.0))
                      + y4 * ((-1.0 / 3628800.0 + y * (1.0 / 479001600.0))
                              + y2 * (-1.0 / 87178291200.0 + y * (1.0 / 20922789888000.0)));
    const double sp = a + a * y * ps;
    const double cp = 1.0 + y * pc;
    std::uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    const int qi = static_cast<int>(bits & 3u);
    const double sv = (qi & 1) != 0 ? cp : sp;
    const double cv = (qi & 1) != 0 ? sp : cp;
    s = (qi & 2) != 0 ? -sv : sv;
    c = ((qi + 1) & 2) != 0 ? -cv : cv;
}
