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

// e^r for |r| <= 0.35 by its Taylor series to r^13 (Estrin's scheme; the remainder is below
// 1e-17 relative). V is double or Pair.
template <typename V>
inline V expSmall(V r)
{
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V r8 = r4 * r4;
    const V p01 = 0.5 + r * (1.0 / 6.0);
    const V p23 = 1.0 / 24.0 + r * (1.0 / 120.0);
    const V p45 = 1.0 / 720.0 + r * (1.0 / 5040.0);
    const V p67 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
    const V p89 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
    const V pab = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
    const V q = (p01 + r2 * p23) + r4 * (p45 + r2 * p67) + r8 * (p89 + r2 * pab);
    return 1.0 + (r + r2 * q);
}

// Scales p by 2^n, n being held in the low bits of t = y + 1.5 * 2^52 (the rounding trick), by
// adding n to the exponent field; p and the result must be normal.
inline double scaleByLowBits(double p, double t)
{
    std::uint64_t tb, pb;
    std::memcpy(&tb, &t, sizeof tb);
    std::memcpy(&pb, &p, sizeof pb);
    pb += tb << 52;
    double d;
    std::memcpy(&d, &pb, sizeof d);
    return d;
}

typedef std::uint64_t PairBits __attribute__((vector_size(16)));

inline Pair scaleByLowBits(Pair p, Pair t)
{
    PairBits tb, pb;
    std::memcpy(&tb, &t, sizeof tb);
    std::memcpy(&pb, &p, sizeof pb);
    pb += tb << 52;
    Pair d;
    std::memcpy(&d, &pb, sizeof d);
    return d;
}

// e^x for x in [-700, 700] within about one unit in the last place, as plain arithmetic (the same
// on every machine). V is double or Pair.
template <typename V>
inline V expNear(V x)
{
    const V t = x * 1.44269504088896340736 + 6755399441055744.0;
    const V n = t - 6755399441055744.0;
    // ln 2 in two parts; the high part has trailing zeros, so n times it is exact.
    const V r = (x - n * 6.93147180369123816490e-01) - n * 1.90821492927058770002e-10;
    return scaleByLowBits(expSmall(r), t);
}

// e^a and e^b at once, both in [-700, 700].
inline void expTwo(double a, double b, double& ea, double& eb)
{
    const Pair y = expNear(Pair { a, b });
    ea = y[0];
    eb = y[1];
}

// 2^x within about one unit in the last place.
inline double exp2Fast(double x)
{
    if (! (x > -1022.0 && x < 1023.0))
        return std::exp2(x);
    const double t = x + 6755399441055744.0;
    const double n = t - 6755399441055744.0;
    const double r = (x - n) * 0.69314718055994530942;   // x - n is exact
    return scaleByLowBits(expSmall(r), t);
}

// Natural logarithm of a positive normal x within about one unit in the last place:
// x = 2^k m with m in [sqrt(1/2), sqrt(2)), log m = 2 atanh(s), s = (m - 1)/(m + 1).
inline double logFast(double x)
{
    if (! (x >= 2.2250738585072014e-308 && x < 1.0e300))
        return std::log(x);
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::int64_t k = static_cast<std::int64_t>(bits >> 52) - 1023;
    bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double m;
    std::memcpy(&m, &bits, sizeof m);
    if (m > 1.41421356237309504880)
    {
        m *= 0.5;
        k += 1;
    }
    const double f = m - 1.0;   // exact
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double z8 = z4 * z4;
    // 2 atanh(s) = 2s + s z (2/3 + 2/5 z + ... + 2/23 z^10)
    const double q = ((2.0 / 3.0 + z * (2.0 / 5.0)) + z2 * (2.0 / 7.0 + z * (2.0 / 9.0)))
                     + z4 * ((2.0 / 11.0 + z * (2.0 / 13.0)) + z2 * (2.0 / 15.0 + z * (2.0 / 17.0)))
                     + z8 * ((2.0 / 19.0 + z * (2.0 / 21.0)) + z2 * (2.0 / 23.0));
    // 2s = f - f s, which keeps the leading term exact to rounding.
    const double hf = f - f * s;   // 2s
    const double kd = static_cast<double>(k);
    return kd * 6.93147180369123816490e-01 + (hf + (s * z * q + kd * 1.90821492927058770002e-10));
}
