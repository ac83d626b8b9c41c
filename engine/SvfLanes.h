#pragma once

#include "Dsp.h"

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

    // Band-pass of every lane for one input.
    void bpAll(double x, double* out)
    {
        for (int i = 0; i < N; ++i)
        {
            const double u = x - ic2[i];
            const double b = a1[i] * ic1[i] + a2[i] * u;
            const double l = ic2[i] + a2[i] * ic1[i] + a3[i] * u;
            ic1[i] = 2.0 * b - ic1[i];
            ic2[i] = 2.0 * l - ic2[i];
            out[i] = k[i] * b;
        }
    }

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
