// Filters, one-pole coefficients, decibels and the generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "Dsp.h"

namespace
{
// pi is spelled out as a literal rather than taken from a library constant.
constexpr double pi = 3.14159265358979323846;

// Steady-state gain of one filter output for a sine at frequency hz.
template <typename Tick>
double sineGain(Svf s, double hz, double sr, Tick tick)
{
    // Two seconds let the start-up transient die away; with a unit-amplitude input, the peak over
    // the next second is the gain. s is a copy, so the caller's filter is left unchanged.
    const int settle = static_cast<int>(sr * 2);
    const int measure = static_cast<int>(sr);
    double peak = 0.0;
    for (int i = 0; i < settle + measure; ++i)
    {
        const double y = tick(s, std::sin(2 * pi * hz * i / sr));
        if (i >= settle)
            peak = std::fmax(peak, std::fabs(y));
    }
    return peak;
}

// Only the coefficients are compared, not the integrator state ic1 and ic2.
bool sameTuning(const Svf& a, const Svf& b)
{
    return a.a1 == b.a1 && a.a2 == b.a2 && a.a3 == b.a3 && a.k == b.k;
}
} // namespace

// coef gives 1 for a zero or negative time; for 10 ms at 48 kHz the time is 480 samples, so the
// result is 1 - exp(-1/480). dbToLin(-90) stays above zero.
TEST(Dsp, ClampDecibelsAndCoefficients)
{
    EXPECT_EQ(clamp(-1.0, 0.0, 1.0), 0.0);
    EXPECT_EQ(clamp(1.5, 0.0, 1.0), 1.0);
    EXPECT_EQ(clamp(0.25, 0.0, 1.0), 0.25);
    EXPECT_EQ(dbToLin(0.0), 1.0);
    EXPECT_NEAR(dbToLin(-90.0), 3.1623e-5, 1e-9);
    EXPECT_GT(dbToLin(-90.0), 0.0);
    EXPECT_NEAR(dbToLin(6.0), 1.9953, 1e-4);
    EXPECT_EQ(coef(0.0, 48000.0), 1.0);
    EXPECT_EQ(coef(-1.0, 48000.0), 1.0);
    EXPECT_DOUBLE_EQ(coef(0.01, 48000.0), 1.0 - std::exp(-1.0 / 480.0));
}

TEST(Dsp, GeneratorIsXorshiftFromItsSeed)
{
    // the first states of the 13/17/5 xorshift sequence from 7
    const std::uint32_t states[] = { 1892583u, 470389255u, 3882205507u, 3069989445u };
    // rnd advances s in place and returns the new state divided by 2^32.
    std::uint32_t s = 7;
    for (std::uint32_t want : states)
    {
        const double r = rnd(s);
        EXPECT_EQ(s, want);
        EXPECT_EQ(r, want / 4294967296.0);
    }
    // strictly inside (0, 1) and repeatable from the same seed
    std::uint32_t a = 7, b = 7;
    for (int i = 0; i < 100000; ++i)
    {
        const double x = rnd(a);
        ASSERT_GT(x, 0.0);
        ASSERT_LT(x, 1.0);
        ASSERT_EQ(x, rnd(b));
    }
}

TEST(Dsp, NewFilterIsSilentUntilTuned)
{
    Svf s;
    EXPECT_EQ(s.k, 1.0);
    for (double x : { 1.0, -0.5, 0.25 })
    {
        // Each output gets its own copy, so every call starts from the untouched default; with
        // zero coefficients the band-pass and low-pass give 0 and the high-pass passes its input.
        Svf b = s, l = s, h = s;
        EXPECT_EQ(b.bp(x), 0.0);
        EXPECT_EQ(l.lp(x), 0.0);
        EXPECT_EQ(h.hp(x), x);
    }
}

TEST(Dsp, TuningIsLimitedToTheAudibleBand)
{
    struct Case
    {
        double fc, sr, expect;
    };
    // The floor is 10 Hz and the ceiling 0.45 of the rate: 21600 at 48 kHz, 19845 at 44.1 kHz, 7.2
    // at 16 Hz. At 16 Hz the ceiling lies below the floor and wins.
    const Case cases[] = {
        { 5.0, 48000.0, 10.0 },
        { -100.0, 48000.0, 10.0 },
        { 30000.0, 48000.0, 21600.0 },
        { 1000.0, 48000.0, 1000.0 },
        { 20000.0, 44100.0, 19845.0 },
        // at a very low rate the ceiling wins over the floor, and tan() stays finite
        { 1000.0, 16.0, 7.2 },
        { 5.0, 16.0, 7.2 },
    };
    for (const Case& c : cases)
    {
        Svf got, ref;
        got.set(c.fc, 0.7, c.sr);
        // The reference is tuned straight to the expected frequency, so an equal tuning shows
        // where the limit put the centre.
        ref.set(c.expect, 0.7, c.sr);
        EXPECT_TRUE(sameTuning(got, ref)) << c.fc << " Hz at " << c.sr;
        EXPECT_TRUE(std::isfinite(got.a1) && got.a1 > 0.0 && got.a3 > 0.0);
    }
    // NaN centre takes the floor instead of poisoning the coefficients
    Svf n;
    n.set(std::nan(""), 0.7, 48000.0);
    EXPECT_TRUE(std::isfinite(n.a1));
}

TEST(Dsp, LowRateFilterStaysStable)
{
    Svf s;
    // At a 16 Hz rate the centre is limited to 7.2 Hz. After an impulse, 1000 samples must bring
    // the integrators below 1e-6.
    s.set(1000.0, 2.0, 16.0);
    double peak = 0.0;
    for (int i = 0; i < 1000; ++i)
        peak = std::fmax(peak, std::fabs(s.bp(i == 0 ? 1.0 : 0.0)));
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_LT(std::fabs(s.ic1) + std::fabs(s.ic2), 1e-6);
}

TEST(Dsp, BandPassHasUnityGainAtItsCentre)
{
    const double sr = 48000.0;
    for (double q : { 0.45, 0.7, 2.0, 8.0, 14.0 })
        for (double fc : { 200.0, 1000.0, 6000.0 })
        {
            Svf s;
            s.set(fc, q, sr);
            // The tolerance of 2e-3 holds for Q from 0.45 to 14 at every centre tested.
            EXPECT_NEAR(sineGain(s, fc, sr, [](Svf& f, double x) { return f.bp(x); }), 1.0, 2e-3)
                << fc << " Hz Q " << q;
        }
    // an octave away a sharp band-pass is far down, a wide one barely
    Svf sharp, wide;
    sharp.set(1000.0, 14.0, sr);
    wide.set(1000.0, 0.5, sr);
    EXPECT_LT(sineGain(sharp, 2000.0, sr, [](Svf& f, double x) { return f.bp(x); }), 0.1);
    EXPECT_GT(sineGain(wide, 2000.0, sr, [](Svf& f, double x) { return f.bp(x); }), 0.5);
}

TEST(Dsp, LowPassAndHighPassSplitTheBand)
{
    const double sr = 48000.0;
    Svf s;
    // A Q of 0.7071 gives a Butterworth response, so the corner sits 3 dB down.
    s.set(1000.0, 0.7071, sr);
    EXPECT_NEAR(sineGain(s, 50.0, sr, [](Svf& f, double x) { return f.lp(x); }), 1.0, 0.01);
    EXPECT_LT(sineGain(s, 10000.0, sr, [](Svf& f, double x) { return f.lp(x); }), 0.02);
    EXPECT_NEAR(sineGain(s, 10000.0, sr, [](Svf& f, double x) { return f.hp(x); }), 1.0, 0.01);
    EXPECT_LT(sineGain(s, 50.0, sr, [](Svf& f, double x) { return f.hp(x); }), 0.01);
    // at the corner a Butterworth-tuned low-pass is 3 dB down
    EXPECT_NEAR(sineGain(s, 1000.0, sr, [](Svf& f, double x) { return f.lp(x); }), std::sqrt(0.5), 0.01);
}

TEST(Dsp, ResetKeepsTheTuningAndRetuningKeepsTheState)
{
    Svf s;
    s.set(2000.0, 5.0, 48000.0);
    double first[64], again[64];
    for (int i = 0; i < 64; ++i)
        first[i] = s.bp(i == 0 ? 1.0 : 0.0);
    // reset clears only the integrators, so the impulse response afterwards repeats the first one
    // exactly.
    s.reset();
    EXPECT_EQ(s.ic1, 0.0);
    EXPECT_EQ(s.ic2, 0.0);
    for (int i = 0; i < 64; ++i)
        again[i] = s.bp(i == 0 ? 1.0 : 0.0);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(first[i], again[i]);
    const double ic1 = s.ic1, ic2 = s.ic2;
    // set changes only the coefficients; the integrator state carries over the retune.
    s.set(300.0, 1.0, 48000.0);
    EXPECT_EQ(s.ic1, ic1);
    EXPECT_EQ(s.ic2, ic2);
}
