#pragma once

#include "Dsp.h"
#include "SoundMath.h"

#include <cstring>

// Up to eight state-variable filters fed the same input, held structure-of-arrays for the length of
// one render call so that the compiler runs them two (or more) at a time. Each lane does exactly
// the arithmetic of Svf::bp, so the results are the same to the bit. Unused lanes hold zero
// coefficients and zero state, which a tick leaves at zero.
struct SvfLanes
{
    static constexpr int N = 8;
    alignas(16) double ic1[N] = {};
    alignas(16) double ic2[N] = {};
    alignas(16) double a1[N] = {};
    alignas(16) double a2[N] = {};
    alignas(16) double a3[N] = {};
    alignas(16) double k[N] = {};
    const Svf* src[N] = {};
    int count = 0;

    void add(const Svf& f)
    {
        src[count] = &f;
        ic1[count] = f.ic1;
        ic2[count] = f.ic2;
        ++count;
        loadTuning();
    }

    // After the filters were retuned (the control-rate update).
    void loadTuning()
    {
        for (int i = 0; i < count; ++i)
        {
            a1[i] = src[i]->a1;
            a2[i] = src[i]->a2;
            a3[i] = src[i]->a3;
            k[i] = src[i]->k;
        }
    }

    // Hands the states back to the filters at the end of the call.
    void store() const
    {
        for (int i = 0; i < count; ++i)
        {
            Svf& f = *const_cast<Svf*>(src[i]);
            f.ic1 = ic1[i];
            f.ic2 = ic2[i];
        }
    }

    // Band-pass of the first 2 * pairs lanes for one input, two lanes at a time.
    void bpPairs(double x, int pairs, double* out)
    {
        for (int j = 0; j < 2 * pairs; j += 2)
        {
            const Pair s1 = loadPair(ic1 + j);
            const Pair s2 = loadPair(ic2 + j);
            const Pair c1 = loadPair(a1 + j);
            const Pair c2 = loadPair(a2 + j);
            const Pair c3 = loadPair(a3 + j);
            const Pair u = x - s2;
            const Pair b = c1 * s1 + c2 * u;
            const Pair l = s2 + c2 * s1 + c3 * u;
            const Pair n1 = 2.0 * b - s1;
            const Pair n2 = 2.0 * l - s2;
            const Pair o = loadPair(k + j) * b;
            std::memcpy(ic1 + j, &n1, sizeof n1);
            std::memcpy(ic2 + j, &n2, sizeof n2);
            std::memcpy(out + j, &o, sizeof o);
        }
    }

    // Band-pass of every lane for one input.
    void bpAll(double x, double* out) { bpPairs(x, N / 2, out); }

    // Band-pass of the lanes in use (rounded up to a pair) for one input.
    void bpUsed(double x, double* out) { bpPairs(x, (count + 1) / 2, out); }

    // Band-pass of lane i alone.
    double bp(int i, double x)
    {
        const double u = x - ic2[i];
        const double b = a1[i] * ic1[i] + a2[i] * u;
        const double l = ic2[i] + a2[i] * ic1[i] + a3[i] * u;
        ic1[i] = 2.0 * b - ic1[i];
        ic2[i] = 2.0 * l - ic2[i];
        return k[i] * b;
    }
};
