// Breath noise, chiff and clicks, each taken alone as the part of the output that its parameter
// scales, against the model: the noise's power density through the type's filters at the breath's
// 1.3th power, the tube types' air swell and tongue-release burst, the chiff's level, rise and
// 20 ms decay, and the tongue click's level and 1.8 ms decay.

#include "harness/Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

using namespace sound;

namespace
{

constexpr double sr = 48000.0;
constexpr double out = 0.8 * 0.7 * 0.7;   // output scale at the default volume
constexpr double twoPi = 2.0 * pi;

double coefOf(double tau)
{
    return tau > 0 ? 1.0 - std::exp(-1.0 / (tau * sr)) : 1.0;
}

// Per-note breath-noise factor from the level table in dB: (gain / 1.12)^zp.
double noiseFactor(double db, double zp)
{
    return std::pow(std::pow(10.0, db / 20.0), zp);
}

struct NoiseCase
{
    int type;
    int note;
    double breath;  // controller breath, held
    double nz;      // the note's breath-noise factor
};

void PrintTo(const NoiseCase& c, std::ostream* os)
{
    *os << TYPES[c.type].name << " note " << c.note << " breath " << c.breath;
}

const NoiseCase noiseCases[] = {
    { 0, 79, 0.5, 1.0 },                       // Ocarina: no level table, factor 1
    { 0, 79, 1.0, 1.0 },
    { 1, 70, 0.7, noiseFactor(-4.5, 0.6) },    // Bass Ocarina
    { 2, 80, 0.5, noiseFactor(-9.5, 0.8) },    // Tin Whistle in C
    { 2, 80, 1.0, noiseFactor(-9.5, 0.8) },
    { 4, 84, 0.8, noiseFactor(-4.2, 0.8) },    // Conical Whistle in D
    { 6, 67, 0.7, noiseFactor(-10.0, 0.8) },   // Tenor Recorder
};

struct Family
{
    bool tube;
    double noise, hiss, body, q;   // the type's noise and hiss factors, body resonance and sharpness
};

Family familyOf(int type)
{
    switch (type)
    {
        case 0: return { false, 0.92, 0.92, 620.0, 10.0 };
        case 1: return { false, 2.6 * 0.73, 2.0 * 0.73, 680.0, 11.0 };
        case 4:
        case 5: return { true, 0.03 * 1.9 * 0.55, 0.0, 0.0, 0.0 };
        case 6: return { true, 0.03 * 1.9 * 0.55 * 0.7, 0.0, 0.0, 0.0 };
        default: return { true, 0.03, 0.0, 0.0, 0.0 };
    }
}

// Density of the breath noise at fr for a note sounding at f, from the model's source and filters.
double breathDensity(const NoiseCase& c, double f, double fr)
{
    const Family fam = familyOf(c.type);
    const double e = c.breath;
    const double ne = std::pow(e, 1.3) * fam.noise * c.nz;
    if (fam.tube)
    {
        // Dense noise pulsed by the tone by 0.3, dulled above 12 kHz, through the jet chain, plus
        // eight harmonic resonators at 0.3 each.
        const double source = (1.0 / 3.0) * (1.0 + 0.3 * 0.3 / 2.0);
        const Cx jet = onePoleAt(coefOf(1.0 / (twoPi * 12000.0)), fr, sr) * svfAt(Pass::Band, 4500, 0.45, fr, sr)
                       * svfAt(Pass::High, 20, 0.6, fr, sr) * svfAt(Pass::Low, 7000, 0.8, fr, sr);
        Cx rung = 1.0;
        for (int k = 1; k <= 8 && k * f < 0.45 * sr; ++k)
            rung += 0.3 * svfAt(Pass::Band, k * f, 8.0, fr, sr);
        return source * std::norm(jet * rung * ne) * out * out;
    }
    // Sparse grains of unit power mixed 0.8 : 0.2 with white noise, pulsed by 0.75, dulled above
    // 1500 Hz, rung at the fundamental and its octave and in the three cavity modes, with the
    // edge hiss at 0.003 e².
    const double source = (0.64 + 0.04) / 3.0 * (1.0 + 0.75 * 0.75 / 2.0);
    const Cx rung = ne * (1.3 * svfAt(Pass::Band, f, 1.6 * fam.q, fr, sr) + 0.025 * svfAt(Pass::Band, 2 * f, 0.7 * fam.q, fr, sr)
                          + 0.8 * (0.12 * svfAt(Pass::Band, 3.4 * fam.body, 14.0, fr, sr)
                                   + 0.07 * svfAt(Pass::Band, 5.3 * fam.body, 14.0, fr, sr)
                                   + 0.04 * svfAt(Pass::Band, 7.6 * fam.body, 14.0, fr, sr)))
                    + 0.003 * fam.hiss * e * e * svfAt(Pass::Band, 4500, 0.7, fr, sr);
    return source * std::norm(onePoleAt(coefOf(1.0 / (twoPi * 1500.0)), fr, sr) * rung) * out * out;
}

Params quiet(bool controller)
{
    Params p = { { OcaEngine::pVib, 0.0 }, { OcaEngine::pAutoVib, 0.0 }, { OcaEngine::pChiff, 0.0 }, { OcaEngine::pInc, 0.0 } };
    if (controller)
    {
        p.push_back({ OcaEngine::pBreathSrc, 1.0 });
        p.push_back({ OcaEngine::pFloor, 0.0 });
    }
    return p;
}

class BreathNoise : public ::testing::TestWithParam<NoiseCase>
{
};

} // namespace

TEST_P(BreathNoise, DensityFollowsTheSourceTheFiltersAndTheBreath)
{
    const NoiseCase& c = GetParam();
    const auto r = partOf(c.type, quiet(true), OcaEngine::pNoise, 1.0, { breath(0.0, c.breath), on(0.01, c.note, 0.8) }, 2.5);
    const double f = steadyPitch(r.whole, size_t(0.4 * sr), size_t(0.5 * sr), sr);
    ASSERT_GT(f, 0.0);
    const std::vector<double> at = familyOf(c.type).tube ? std::vector<double> { 2.5 * f, 5.5 * f, 9000.0 }
                                                         : std::vector<double> { 1.5 * f, 2.5 * f, 3000.0, 6000.0 };
    for (double fr : at)
    {
        const double got = density(r.part, size_t(0.4 * sr), r.part.size(), fr, sr);
        const double want = densityPoints([&](double x) { return breathDensity(c, f, x); }, fr, sr);
        EXPECT_NEAR(10.0 * std::log10(got / want), 0.0, 1.0) << "at " << fr << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Types, BreathNoise, ::testing::ValuesIn(noiseCases));

namespace
{

// Tongued notes of velocity 1 (hardness 1 at the default tongue), each a fresh attack on a closed
// gate, `spacing` samples apart; their tongue-stop clicks come 150 ms after each attack.
constexpr int attacks = 48;
constexpr size_t spacing = 14400;   // 0.3 s

std::vector<Ev> tonguedNotes(int note)
{
    std::vector<Ev> ev;
    for (int i = 0; i < attacks; ++i)
    {
        const double t = double(size_t(i) * spacing + 480) / sr;
        ev.push_back(on(t, note, 1.0));
        ev.push_back(off(t + 0.15, note));
    }
    return ev;
}

// Mean power of the part over all attacks, at each of the first `len` samples after them.
std::vector<double> meanPower(const std::vector<float>& part, size_t len)
{
    std::vector<double> p(len, 0.0);
    for (int i = 0; i < attacks; ++i)
        for (size_t n = 0; n < len; ++n)
        {
            const double v = part[size_t(i) * spacing + 480 + n];
            p[n] += v * v / attacks;
        }
    return p;
}

// Power that a filter cascade fed unit white noise from rest reaches by each sample: the running
// sum of its squared impulse response.
template <typename Cascade>
std::vector<double> buildUp(Cascade cascade, size_t len)
{
    std::vector<double> h2(len);
    double acc = 0.0;
    for (size_t n = 0; n < len; ++n)
    {
        const double y = cascade(n == 0 ? 1.0 : 0.0);
        acc += y * y;
        h2[n] = acc;
    }
    return h2;
}

double windowSum(const std::vector<double>& p, double fromMs, double toMs)
{
    double s = 0.0;
    for (size_t n = size_t(fromMs * sr / 1000); n < size_t(toMs * sr / 1000) && n < p.size(); ++n)
        s += p[n];
    return s;
}

// The level as the energy over all windows, which has the most samples behind it, and the envelope
// as the energy of each window.
void expectShape(const std::vector<double>& got, const std::vector<double>& want, const std::vector<double>& edgesMs)
{
    const double total = windowSum(got, edgesMs.front(), edgesMs.back()) / windowSum(want, edgesMs.front(), edgesMs.back());
    EXPECT_NEAR(10.0 * std::log10(total), 0.0, 0.6) << "energy";
    for (size_t i = 0; i + 1 < edgesMs.size(); ++i)
        EXPECT_NEAR(10.0 * std::log10(windowSum(got, edgesMs[i], edgesMs[i + 1]) / windowSum(want, edgesMs[i], edgesMs[i + 1])),
                    0.0, 1.5)
            << "from " << edgesMs[i] << " to " << edgesMs[i + 1] << " ms";
}

struct BurstCase
{
    int type;
    int note;
};

void PrintTo(const BurstCase& c, std::ostream* os)
{
    *os << TYPES[c.type].name << " note " << c.note;
}

const BurstCase burstCases[] = { { 0, 76 }, { 1, 66 }, { 2, 79 }, { 6, 67 } };

class Incidentals : public ::testing::TestWithParam<BurstCase>
{
};

} // namespace

// The chiff: white noise through a low-pass near `chFc` and a band-pass near `chTf` (each spread at
// random per attack), at chB x chK x (0.25 + 0.75 h), fading with 20 ms, swelling in over `chAtk` on
// the tube types, and held back by min(1, 2e) while the gate opens.
TEST_P(Incidentals, ChiffLevelAndEnvelope)
{
    const BurstCase& c = GetParam();
    const bool tube = c.type >= 2;
    Params params = quiet(false);
    params.push_back({ OcaEngine::pNoise, 0.0 });   // the tongue's air burst rides on the breath noise
    const auto r = partOf(c.type, params, OcaEngine::pChiff, 1.0, tonguedNotes(c.note), attacks * spacing / sr);
    const size_t len = size_t(0.12 * sr);
    const auto got = meanPower(r.part, len);

    const double chFc = tube ? 7000 : 800, chTf = tube ? 2800 : 350, chQ = tube ? 0.8 : 1.5;
    const double level = (tube ? 0.025 : 0.9) * (tube ? 0.25 : 1.0);
    // The random tunings are uniform: average the build-up over a grid of them.
    std::vector<double> h2(len, 0.0);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
        {
            ::Svf lp, bp;
            lp.set(chFc * (0.85 + 0.3 * (i + 0.5) / 5), 0.7, sr);
            bp.set(chTf * (0.8 + 0.4 * (j + 0.5) / 5), chQ, sr);
            const auto one = buildUp([&](double x) { return bp.bp(lp.lp(x)); }, len);
            for (size_t n = 0; n < len; ++n)
                h2[n] += one[n] / 25.0;
        }
    // Gate opening with hardness 1 (3 ms), breath 0.84, chiff rise over 6 ms on the tube types.
    const double gateK = coefOf(0.003 / 2.2), kChR = tube ? coefOf(0.006 / 2.2) : 1.0, dChiff = std::exp(-1.0 / (0.02 * sr));
    std::vector<double> want(len);
    double env = level, chR = tube ? 0.0 : 1.0, gate = 0.0;
    for (size_t n = 0; n < len; ++n)
    {
        gate += (1.0 - gate) * gateK;
        const double a = env * chR * std::min(1.0, 2.0 * 0.84 * gate) * out;
        want[n] = a * a * h2[n] / 3.0;
        env *= dChiff;
        chR += (1.0 - chR) * kChR;
    }
    expectShape(got, want, { 0.0, 3.0, 10.0, 30.0, 60.0, 100.0 });
}

// The tongue click: white noise through the 1800 Hz band-pass (Q 0.9) at 0.05 x inc x h² x incG,
// fading with 1.8 ms.
TEST_P(Incidentals, ClickLevelAndEnvelope)
{
    const BurstCase& c = GetParam();
    const auto r = partOf(c.type, quiet(false), OcaEngine::pInc, 1.0, tonguedNotes(c.note), attacks * spacing / sr);
    const size_t len = size_t(0.012 * sr);
    const auto got = meanPower(r.part, len);
    ::Svf bp;
    bp.set(1800.0, 0.9, sr);
    const auto h2 = buildUp([&](double x) { return bp.bp(x); }, len);
    const double incG = c.type >= 2 ? 0.32 : 1.0, dClick = std::exp(-1.0 / (0.0018 * sr));
    std::vector<double> want(len);
    double env = 1.0;
    for (size_t n = 0; n < len; ++n)
    {
        const double a = 0.05 * env * incG * out;
        want[n] = a * a * h2[n] / 3.0;
        env *= dClick;
    }
    expectShape(got, want, { 0.0, 1.0, 2.5, 5.0, 9.0 });
}

INSTANTIATE_TEST_SUITE_P(Types, Incidentals, ::testing::ValuesIn(burstCases));

namespace
{

struct SwellCase
{
    int type;
    int note;
    double nzDb;   // the note's level-table entry, for its noise factor (0 without a table)
};

void PrintTo(const SwellCase& c, std::ostream* os)
{
    *os << TYPES[c.type].name << " note " << c.note;
}

const SwellCase swellCases[] = { { 0, 76, 0.0 }, { 2, 79, -11.0 }, { 4, 80, -11.0 }, { 6, 67, -10.0 } };

class NoiseEnvelope : public ::testing::TestWithParam<SwellCase>
{
};

} // namespace

// After a fresh tongued attack the tube types' breath noise swells in through two one-pole stages
// whose 10-90 % rise takes 40 ms, while the tongue's air burst (16 x chiff x chK x 1.5 h² x the
// root of the breath, fading with 40 ms) rides on the same noise; the ocarinas' noise follows the
// breath at once and has no burst. Both are read against the noise once it has settled.
TEST_P(NoiseEnvelope, AirSwellsInAndTheTongueBurstFades)
{
    const SwellCase& c = GetParam();
    const bool tube = c.type >= 2;
    const double seconds = attacks * spacing / sr;
    const auto ev = tonguedNotes(c.note);
    Params p = quiet(false);
    const auto swell = partOf(c.type, p, OcaEngine::pNoise, 1.0, ev, seconds).part;
    p.push_back({ OcaEngine::pNoise, 1.0 });
    const auto chiffAndBurst = partOf(c.type, p, OcaEngine::pChiff, 1.0, ev, seconds).part;
    p.back().second = 0.0;
    const auto chiffAlone = partOf(c.type, p, OcaEngine::pChiff, 1.0, ev, seconds).part;
    std::vector<float> burst(swell.size());
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = chiffAndBurst[i] - chiffAlone[i];

    const size_t len = size_t(0.14 * sr);
    const auto swellPower = meanPower(swell, len), burstPower = meanPower(burst, len);
    // The ocarinas' noise rings narrowly at the fundamental, so it reads less steadily.
    const double settled = windowSum(swellPower, 100.0, 140.0) / (0.04 * sr);

    // The noise level relative to its settled value, sample by sample, from the model.
    const double b = 0.84, gateK = coefOf(0.003 / 2.2);
    const double kAirA = tube ? coefOf(0.04 / 3.36) : 1.0, kAirR = tube ? coefOf(0.003) : 1.0;
    const double dTg = std::exp(-1.0 / (0.04 * sr + 1.0)), kTg = coefOf(0.0015 / 2.2);
    std::vector<double> swellWant(len), burstWant(len);
    double gate = 0.0, neA = 0.0, neB = 0.0, tg = 0.375, tgR = 0.0;
    for (size_t n = 0; n < len; ++n)
    {
        gate += (1.0 - gate) * gateK;
        const double ne = std::pow(b * gate, 1.3) / std::pow(b, 1.3);
        neA += (ne - neA) * (ne > neA ? kAirA : kAirR);
        neB += (neA - neB) * (neA > neB ? kAirA : kAirR);
        swellWant[n] = neB * neB;
        const double extra = tube ? 16.0 * std::sqrt(b * gate) * tg * tgR / std::pow(b, 1.3) : 0.0;
        burstWant[n] = extra * extra;
        tg *= dTg;
        tgR += (1.0 - tgR) * kTg;
    }
    const std::vector<double> edges = { 0.0, 5.0, 10.0, 20.0, 40.0, 80.0 };
    for (size_t i = 0; i + 1 < edges.size(); ++i)
    {
        const double a = edges[i], e = edges[i + 1];
        EXPECT_NEAR(10.0 * std::log10(windowSum(swellPower, a, e) / (settled * windowSum(swellWant, a, e))), 0.0, tube ? 1.0 : 1.5)
            << "swell from " << a << " to " << e << " ms";
        if (tube)
            EXPECT_NEAR(10.0 * std::log10(windowSum(burstPower, a, e) / (settled * windowSum(burstWant, a, e))), 0.0, 1.0)
                << "burst from " << a << " to " << e << " ms";
    }
    if (! tube)
        EXPECT_LT(windowSum(burstPower, 0.0, 140.0), 1e-9 * windowSum(swellPower, 0.0, 140.0));
}

INSTANTIATE_TEST_SUITE_P(Types, NoiseEnvelope, ::testing::ValuesIn(swellCases));
