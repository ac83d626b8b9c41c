// How loud a held note sounds: silent up to the type's tone threshold and speaking just above it,
// and a settled fundamental of breath^0.7 times the note's gain times the output scale 0.8 vol².

#include "harness/Analysis.h"
#include "harness/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

using namespace sound;

namespace
{

constexpr double sr = 48000.0;

struct LevelCase
{
    int type;
    int note;
    double gain;   // the note's tone gain from the type's level table (or its range position)
    double thr;    // breath at which the tone starts to speak
    double thrW;   // breath span of the onset
};

double tableGain(double db)
{
    return 1.12 * std::pow(10.0, db / 20.0);
}

const LevelCase levelCases[] = {
    { 0, 79, 0.72 + 0.4 * 0.5, 0.07, 0.22 },  // Ocarina: middle of its range
    { 1, 76, tableGain(0.0), 0.07, 0.22 },    // Bass Ocarina
    { 2, 80, tableGain(-9.5), 0.17, 0.02 },   // Tin Whistle in C
    { 3, 81, tableGain(-6.9), 0.17, 0.02 },   // Tin Whistle in D
    { 4, 84, tableGain(-4.2), 0.17, 0.02 },   // Conical Whistle in D
    { 5, 83, tableGain(1.2), 0.17, 0.02 },    // Conic Tin Whistle in C
    { 6, 67, tableGain(-10.0), 0.17, 0.02 },  // Tenor Recorder
};

// Controller breath held at `b` from the start (floor 0), one note, nothing but the tone.
std::vector<float> heldTone(const LevelCase& c, double b, double vol = 0.7)
{
    auto eng = makeEngine(sr, c.type, { { OcaEngine::pBreathSrc, 1.0 }, { OcaEngine::pFloor, 0.0 }, { OcaEngine::pVib, 0.0 },
                                       { OcaEngine::pAutoVib, 0.0 }, { OcaEngine::pNoise, 0.0 }, { OcaEngine::pChiff, 0.0 },
                                       { OcaEngine::pInc, 0.0 }, { OcaEngine::pVol, vol } });
    return render(*eng, { breath(0.0, b), on(0.01, c.note, 0.8) }, 0.8);
}

// Settled amplitude of the fundamental.
double fundamental(const std::vector<float>& x)
{
    const size_t from = size_t(0.3 * sr), count = size_t(0.5 * sr);
    const double f0 = steadyPitch(x, from, count, sr);
    if (f0 <= 0.0)
        return 0.0;
    return Spectrum(x, from, count, sr).amplitude(f0);
}

double onset(double b, const LevelCase& c)
{
    const double x = (b - c.thr) / c.thrW;
    return x <= 0 ? 0.0 : (x >= 1 ? 1.0 : x * x * (3 - 2 * x));
}

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << TYPES[c.type].name << " note " << c.note;
}

class NoteLevel : public ::testing::TestWithParam<LevelCase>
{
};

} // namespace

TEST_P(NoteLevel, SilentBelowTheThresholdAndSpeakingJustAboveIt)
{
    const LevelCase& c = GetParam();
    // Turbulence moves the breath by well under 0.01, so neither side crosses.
    const auto below = heldTone(c, c.thr - 0.01);
    EXPECT_EQ(peak(below, 0, below.size()), 0.0) << TYPES[c.type].name;

    const double b = c.thr + (c.thrW < 0.05 ? 0.01 : 0.02);
    const double want = onset(b, c) * std::pow(b, 0.7) * c.gain * 0.8 * 0.49;
    const double got = fundamental(heldTone(c, b));
    ASSERT_GT(got, 0.0) << TYPES[c.type].name;
    EXPECT_NEAR(toDb(got / want), 0.0, 1.5) << TYPES[c.type].name << " at breath " << b;
}

TEST_P(NoteLevel, FundamentalIsBreathPowerTimesNoteGainTimesOutputScale)
{
    const LevelCase& c = GetParam();
    for (double vol : { 0.7, 1.0 })
    {
        const double b = 0.8;
        const double want = std::pow(b, 0.7) * c.gain * 0.8 * vol * vol;
        EXPECT_NEAR(toDb(fundamental(heldTone(c, b, vol)) / want), 0.0, 0.1) << TYPES[c.type].name << " vol " << vol;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, NoteLevel, ::testing::ValuesIn(levelCases));
