// A held note sounds where the model puts it: the note at its tuning, moved by the bend and by the
// breath's pitch rise that the player corrects only in part; its partials sit at the table's levels
// plus the breath slope and, above a breath of 0.85 on the ocarinas, the overblow boost; nothing
// above the type's partial count or the top frequency sounds.

#include "harness/Analysis.h"
#include "harness/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using namespace sound;

namespace
{

constexpr double sr = 48000.0;

struct PitchCase
{
    const char* what;
    int type;
    int note;
    double velocity;      // velocity breath; below 0: controller breath `cc` instead
    double cc;
    double tuneA;
    double bendV;
    double bendRange;
    double skill;
    double sensFactor;    // the type's breath-sensitivity factor at the note
    double bRef;
    double obE;
};

double breathOf(const PitchCase& c)
{
    if (c.velocity >= 0)
        return 0.26 + 0.58 * std::pow(c.velocity, 0.8);
    return 0.2 + 0.8 * c.cc;   // default "Wheel at zero" 0.2
}

// Cents above the tuned note once breath and correction have settled, vibrato off.
double predictedCents(const PitchCase& c)
{
    const double b = breathOf(c);
    const double sc = 110.0 * c.sensFactor;
    double cents = sc * (b - c.bRef) * (1.0 - 0.85 * c.skill) + 100.0 * c.bendV * c.bendRange;
    if (b > c.obE)
        cents += 900.0 * (b - c.obE) * (b - c.obE);
    return cents;
}

const PitchCase pitchCases[] = {
    // what                               type note vel   cc   A    bend  range skill sens  bRef  obE
    { "ocarina default breath",              0, 76, 0.8,  0,   440, 0,    2,    0.75, 1.00, 0.55, 0.85 },
    { "ocarina overblown by controller",     0, 69, -1,   0.9, 440, 0,    2,    0.75, 1.00, 0.55, 0.85 },
    { "ocarina no correction",               0, 80, 0.5,  0,   466, 0,    2,    0.0,  1.00, 0.55, 0.85 },
    { "bass ocarina at A 415",               1, 65, 1.0,  0,   415, 0,    2,    0.75, 1.00, 0.55, 0.85 },
    { "bass ocarina bent down",              1, 70, 0.7,  0,   440, -1.0, 3,    1.0,  1.00, 0.55, 0.85 },
    { "whistle C low, A 466, bent up",       2, 72, 1.0,  0,   466, 0.5,  2,    0.75, 0.22, 0.80, 0.97 },
    { "whistle D at its peak sensitivity",   3, 85, 1.0,  0,   440, 0,    2,    0.0,  0.86, 0.80, 0.97 },
    { "conical D high, bent a semitone",     4, 90, 0.8,  0,   440, -0.25, 4,   0.75, 0.36, 0.80, 0.97 },
    { "conic C overblown by controller",     5, 77, -1,   1.0, 440, 0,    2,    0.75, 0.62, 0.80, 0.97 },
    { "recorder soft low note",              6, 60, 0.3,  0,   440, 0,    2,    0.75, 0.22, 0.80, 0.97 },
    { "recorder upper register at A 415",    6, 74, 0.9,  0,   415, 0,    2,    0.5,  0.36, 0.80, 0.97 },
};

class HeldPitch : public ::testing::TestWithParam<PitchCase>
{
};

} // namespace

TEST_P(HeldPitch, SitsWhereBreathBendAndCorrectionPutIt)
{
    const PitchCase& c = GetParam();
    Params params = { { OcaEngine::pVib, 0.0 }, { OcaEngine::pAutoVib, 0.0 }, { OcaEngine::pTuneA, c.tuneA },
                      { OcaEngine::pBendRange, c.bendRange }, { OcaEngine::pSkill, c.skill } };
    if (c.velocity < 0)
        params.push_back({ OcaEngine::pBreathSrc, 1.0 });
    auto eng = makeEngine(sr, c.type, params);
    std::vector<Ev> ev = { bend(0.0, c.bendV), on(0.01, c.note, c.velocity < 0 ? 0.8 : c.velocity) };
    if (c.velocity < 0)
        ev.push_back(breath(0.0, c.cc));
    const auto x = render(*eng, ev, 2.0);

    const double f0 = steadyPitch(x, size_t(1.2 * sr), size_t(0.7 * sr), sr);
    const double cents = centsBetween(f0, noteHz(c.note, c.tuneA));
    EXPECT_NEAR(cents, predictedCents(c), 1.5) << c.what << ": " << f0 << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Types, HeldPitch, ::testing::ValuesIn(pitchCases));

TEST(HeldPitch, PitchFollowsBreathZeroPlaysInTuneAtEveryRate)
{
    for (double rate : { 22050.0, 48000.0, 96000.0, 192000.0 })
    {
        auto eng = makeEngine(rate, 3, { { OcaEngine::pSens, 0.0 }, { OcaEngine::pVib, 0.0 }, { OcaEngine::pAutoVib, 0.0 } });
        const auto x = render(*eng, { on(0.01, 81, 0.9) }, 1.6);
        const double f0 = steadyPitch(x, size_t(1.0 * rate), size_t(0.5 * rate), rate);
        // Only the mid-band turbulence (about a cent) moves it.
        EXPECT_NEAR(centsBetween(f0, 880.0), 0.0, 1.0) << rate;
    }
}

namespace
{

struct ColourCase
{
    int type;
    int note;
    double velocity;
    double cc = -1.0;   // 0 or more: controller breath 0.2 + 0.8 cc instead, which can pass 0.85
};

const ColourCase colourCases[] = {
    { 0, 70, 0.8 }, { 0, 84, 1.0 }, { 1, 60, 0.6 }, { 1, 74, 0.9 },
    { 2, 72, 0.8 }, { 2, 90, 0.5 }, { 3, 76, 0.9 }, { 4, 80, 0.7 },
    { 5, 73, 0.8 }, { 5, 95, 0.9 }, { 6, 62, 0.8 }, { 6, 84, 0.6 },
    // Overblown: breath above 0.85 lifts the ocarinas' partials 2 and up by 120 dB per unit (6 dB
    // at 0.9); the tube types have no such boost. Far above 0.85 the steep pitch rise makes the
    // turbulence wobble the pitch too much for a clean reading, so the breaths stay near it.
    { 0, 76, 0, 0.875 }, { 0, 86, 0, 0.9 }, { 1, 66, 0, 0.875 }, { 1, 70, 0, 0.85 },
    { 3, 80, 0, 0.9375 }, { 6, 65, 0, 0.95 },
};

void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << TYPES[c.type].name << " note " << c.note << (c.cc >= 0 ? " cc " : " velocity ") << (c.cc >= 0 ? c.cc : c.velocity);
}

class Colour : public ::testing::TestWithParam<ColourCase>
{
};

} // namespace

TEST_P(Colour, PartialsFollowTheTablePlusSlope)
{
    const ColourCase& c = GetParam();
    // No breath noise, chiff or clicks, so that only the oscillator sounds.
    auto eng = makeEngine(sr, c.type, { { OcaEngine::pVib, 0.0 }, { OcaEngine::pAutoVib, 0.0 }, { OcaEngine::pNoise, 0.0 },
                                       { OcaEngine::pChiff, 0.0 }, { OcaEngine::pInc, 0.0 },
                                       { OcaEngine::pBreathSrc, c.cc >= 0 ? 1.0 : 0.0 } });
    std::vector<Ev> ev = { on(0.01, c.note, c.cc >= 0 ? 0.8 : c.velocity) };
    if (c.cc >= 0)
        ev.push_back(breath(0.0, c.cc));
    // The boost follows the breath at 120 dB per unit, so its slow turbulence is averaged over longer.
    const bool overblown = c.cc >= 0;
    const double seconds = overblown ? 2.0 : 0.5;
    const auto x = render(*eng, ev, 1.1 + seconds);
    const size_t from = size_t(1.0 * sr), count = size_t(seconds * sr);
    const double f0 = steadyPitch(x, from, count, sr);
    ASSERT_GT(f0, 0.0);
    Spectrum sp(x, from, count, sr);
    // Overblown partials are read with their side bands, in four stretches whose powers are averaged.
    std::vector<Spectrum> quarters;
    if (overblown)
        for (size_t q = 0; q < 4; ++q)
            quarters.emplace_back(x, from + q * count / 4, count / 4, sr);
    auto partial = [&](double fr) {
        if (! overblown)
            return sp.amplitude(fr);
        double power = 0.0;
        for (const Spectrum& s : quarters)
            power += s.bandAmplitude(fr, 20.0) * s.bandAmplitude(fr, 20.0) / 4.0;
        return std::sqrt(power);
    };
    const double a1 = partial(f0);

    // What the control-rate update should have made of the table at this pitch and breath.
    const InstrumentType& t = TYPES[c.type];
    const double m = 69.0 + 12.0 * std::log2(f0 / 440.0);
    double tab[16] = {};
    typeTabAt(t, m, tab);
    const double b = c.cc >= 0 ? 0.2 + 0.8 * c.cc : 0.26 + 0.58 * std::pow(c.velocity, 0.8);
    const double toneDb = 14.0 * std::log10(std::max(b, 0.05) / 0.55);
    const double ob = b > 0.85 && c.type < 2 ? (b - 0.85) * 120.0 : 0.0;
    const double fade = t.slopeFade != 0 ? 1.0 - typeRangePos(t, m) : 1.0;

    for (int k = 2; k <= 20; ++k)
    {
        // The overblown breath moves the pitch steeply, so its turbulence wobbles the upper partials,
        // and the boost, which follows the breath at each refresh, leaves a faint zipper where no
        // partial sounds.
        const double level = toDb((k > t.np ? sp.amplitude(k * f0) : partial(k * f0)) / a1);
        const std::string where = "type " + std::to_string(c.type) + " note " + std::to_string(c.note) + " partial " + std::to_string(k);
        if (k > t.np || k * f0 >= 0.45 * sr)
        {
            EXPECT_LT(level, overblown ? -80.0 : -100.0) << where;
            continue;
        }
        const double want = tab[k - 1] + t.slope[k - 1] * fade * toneDb + ob;
        if (want < -75.0)
            EXPECT_LT(level, -70.0) << where;   // at the window's floor
        else
            EXPECT_NEAR(level, want, want > -55.0 ? 0.5 : 2.0) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, Colour, ::testing::ValuesIn(colourCases));
