// The voice in motion: vibrato at its rate and depth and growing in on long notes, octave slurs
// that jump with no pitch in between and whose upper series already has the upper note's colour,
// releases that die away to silence, and the old note of a crossfading jump that goes on at the
// pitch it sounded.

#include "harness/Analysis.h"
#include "harness/Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

using namespace sound;

namespace
{

constexpr double sr = 48000.0;

// Amplitude of the fundamental in 20 ms frames every 10 ms, as a sequence at 100 Hz.
std::vector<double> fundamentalTrack(const std::vector<float>& x, double f0, double from, double to)
{
    std::vector<double> seq;
    const size_t win = size_t(0.02 * sr), hop = size_t(0.01 * sr);
    for (size_t i = size_t(from * sr); i + win <= size_t(to * sr); i += hop)
        seq.push_back(Spectrum(x, i, win, sr).amplitude(f0));
    return seq;
}

struct VibratoCase
{
    int type;
    int note;
    double depth;
    double rate;
    double touch;
};

const VibratoCase vibratoCases[] = {
    { 0, 76, 0.3, 5.2, 0.0 }, { 1, 66, 0.5, 3.0, 0.0 }, { 2, 79, 0.3, 8.0, 0.0 }, { 3, 81, 0.0, 5.2, 0.4 },
    { 4, 83, 0.6, 4.5, 0.0 }, { 5, 77, 0.3, 6.5, 0.3 }, { 6, 67, 0.9, 5.2, 0.0 }, { 6, 67, 0.3, 5.2, 0.0 },
};

class Vibrato : public ::testing::TestWithParam<VibratoCase>
{
};

} // namespace

// Vibrato pulses the breath: the fundamental's amplitude goes with breath^0.7, so its relative
// swing is 0.7 x 0.09 x the shaped depth.
TEST_P(Vibrato, PulsesAtTheSetRateAndDepth)
{
    const VibratoCase& c = GetParam();
    auto eng = makeEngine(sr, c.type, { { OcaEngine::pVib, c.depth }, { OcaEngine::pVibRate, c.rate },
                                       { OcaEngine::pAutoVib, 0.0 }, { OcaEngine::pNoise, 0.0 } });
    const auto x = render(*eng, { touch(0.0, c.touch), on(0.01, c.note, 0.8) }, 4.6);
    const double f0 = steadyPitch(x, size_t(0.5 * sr), size_t(0.4 * sr), sr);
    const auto track = fundamentalTrack(x, f0, 0.6, 4.6);
    const Modulation m = modulation(track, 100.0, 2.0, 10.0);

    const double d = std::min(1.0, c.depth + c.touch);
    const double shaped = d + (TYPES[c.type].vibK - 1.0) * d * d * d;
    EXPECT_NEAR(m.freq, c.rate, 0.1) << "type " << c.type;
    EXPECT_NEAR(m.depth, 0.063 * shaped, 0.1 * 0.063 * shaped) << "type " << c.type;
}

INSTANTIATE_TEST_SUITE_P(Types, Vibrato, ::testing::ValuesIn(vibratoCases));

TEST(Vibrato, GrowsInOnLongNotesOnly)
{
    for (int type : { 0, 3, 6 })
    {
        const int n = TYPES[type].lo + 7;
        const Params still = { { OcaEngine::pVib, 0.0 }, { OcaEngine::pAutoVib, 0.0 }, { OcaEngine::pNoise, 0.0 } };
        Params growing = still;
        growing[1].second = 1.0;
        auto plain = makeEngine(sr, type, still);
        auto eng = makeEngine(sr, type, growing);
        const auto y = render(*plain, { on(0.01, n, 0.8) }, 4.0);
        const auto x = render(*eng, { on(0.01, n, 0.8) }, 4.0);
        // Not a trace of it for the first 0.3 s of the note.
        const size_t onset = size_t((0.01 + 0.3) * sr);
        EXPECT_TRUE(std::equal(x.begin(), x.begin() + long(onset), y.begin())) << type;
        EXPECT_FALSE(std::equal(x.begin() + long(onset), x.begin() + long(onset + 4800), y.begin() + long(onset))) << type;
        // Then 0.6 x (1 - exp(-(t - 0.3) / 0.7)).
        const double f0 = steadyPitch(x, size_t(0.1 * sr), size_t(0.2 * sr), sr);
        const double mid = modulation(fundamentalTrack(x, f0, 0.8, 1.6), 100.0, 4.0, 6.5).depth;
        const double late = modulation(fundamentalTrack(x, f0, 2.8, 4.0), 100.0, 4.0, 6.5).depth;
        const double vibK = TYPES[type].vibK;
        auto swing = [&](double t) {
            const double d = 0.6 * (1.0 - std::exp(-(t - 0.3) / 0.7));
            return 0.063 * (d + (vibK - 1.0) * d * d * d);
        };
        EXPECT_NEAR(mid, swing(1.2), 0.25 * swing(1.2)) << type;
        EXPECT_NEAR(late, swing(3.4), 0.12 * swing(3.4)) << type;
    }
}

namespace
{

struct SlurCase
{
    int type;
    int low;
    double velocity;
    bool up;
};

const SlurCase slurCases[] = {
    { 2, 74, 0.9, true }, { 2, 74, 0.4, true }, { 3, 76, 0.8, false }, { 5, 75, 1.0, false }, { 6, 62, 0.7, true },
};

class OctaveSlur : public ::testing::TestWithParam<SlurCase>
{
};

} // namespace

// Push plus crossfade: at most 1.3 x (0.008 + 0.045 (1 - v)) + 0.04 s up, and
// 1.3 x (0.012 + 0.08 (1 - v)) + 0.045 s down.
TEST_P(OctaveSlur, JumpsWithinItsTimeAndNeverSoundsAPitchInBetween)
{
    const SlurCase& c = GetParam();
    const int high = c.low + 12;
    auto eng = makeEngine(sr, c.type, { { OcaEngine::pVib, 0.0 }, { OcaEngine::pAutoVib, 0.0 } });
    const double at = 0.6;
    std::vector<Ev> ev;
    if (c.up)
        ev = { on(0.01, c.low, 0.8), on(at, high, c.velocity) };
    else
        ev = { on(0.01, c.low, 0.8), on(0.1, high, 0.8), off(0.12, c.low), on(at, c.low, c.velocity) };
    const auto x = render(*eng, ev, 1.0);

    const double from = noteHz(c.up ? c.low : high), to = noteHz(c.up ? high : c.low);
    const double limit = c.up ? 1.3 * (0.008 + 0.045 * (1 - c.velocity)) + 0.04
                              : 1.3 * (0.012 + 0.08 * (1 - c.velocity)) + 0.045;
    const size_t win = 480, hop = 120;
    double arrived = -1.0;
    for (size_t i = size_t((at - 0.1) * sr); i < size_t((at + 0.25) * sr); i += hop)
    {
        const double f = yinPitch(x, i, win, sr, 150.0, 3000.0, 0.3);
        const double t = double(i + win) / sr;   // the frame's end
        ASSERT_GT(f, 0.0) << "no clear period at " << t;
        const double cFrom = std::abs(centsBetween(f, from)), cTo = std::abs(centsBetween(f, to));
        // The push bends the note by up to 60 cents and returns during the crossfade; nothing
        // else lies between the two notes.
        EXPECT_TRUE(cFrom < 70.0 || cTo < 70.0) << "type " << c.type << " at " << t << " s: " << f << " Hz";
        if (cTo < 70.0 && arrived < 0)
            arrived = t;
        if (arrived >= 0 && t > arrived + 0.03)
            EXPECT_LT(cTo, 20.0) << "type " << c.type << " not settled at " << t;
    }
    ASSERT_GT(arrived, 0.0);
    EXPECT_LE(arrived - at, limit + double(win) / sr) << "type " << c.type;
}

INSTANTIATE_TEST_SUITE_P(Tubes, OctaveSlur, ::testing::ValuesIn(slurCases));

TEST(Release, EveryTypeDiesAwayToSilence)
{
    for (int type = 0; type < numTypes; ++type)
    {
        for (double held : { 0.1, 1.0 })
        {
            const int n = TYPES[type].lo + 5;
            auto eng = makeEngine(sr, type, { { OcaEngine::pRelease, 1.0 } });
            const auto x = render(*eng, { on(0.01, n, 0.8), off(0.01 + held, n) }, held + 3.0);
            const size_t rel = size_t((0.01 + held) * sr);
            const double before = rms(x, rel - 2400, rel);
            ASSERT_GT(before, 1e-3);
            // Short notes stop on the tongue (4 ms), long ones with the breath (0.14 s).
            const double quick = held < 0.18 ? 0.06 : 0.6;
            const size_t q = rel + size_t(quick * sr);
            EXPECT_LT(rms(x, q, q + 2400), before * 1e-3) << "type " << type << " held " << held;
            EXPECT_EQ(peak(x, x.size() - size_t(0.5 * sr), x.size()), 0.0) << "type " << type << " held " << held;
            // It falls all the way, bar the flutter of the breath noise near the end.
            const auto env = envelope(x, rel + 1200, q, 1200);
            for (size_t i = 1; i < env.size(); ++i)
                if (env[i - 1] > before * 1e-2)
                    EXPECT_LE(env[i], env[i - 1] * 1.05) << "type " << type << " frame " << i;
        }
    }
}

TEST(Release, BreathReleaseInTheUpperRegisterFallsAnOctave)
{
    // Tin Whistle in C: the upper register starts at 84; the note an octave down is in range.
    auto eng = makeEngine(sr, 2, { { OcaEngine::pRelease, 1.0 }, { OcaEngine::pVib, 0.0 }, { OcaEngine::pAutoVib, 0.0 } });
    const auto x = render(*eng, { on(0.01, 88, 0.9), off(1.0, 88) }, 1.5);
    EXPECT_NEAR(centsBetween(yinPitch(x, size_t(0.9 * sr), 960, sr, 150, 3000), noteHz(88)), 0.0, 30.0);
    // The gate passes 0.5 about 0.1 s after the release; the tail sounds the lower octave.
    const double tail = yinPitch(x, size_t(1.2 * sr), 960, sr, 150, 3000, 0.3);
    EXPECT_NEAR(centsBetween(tail, noteHz(76)), 0.0, 40.0) << tail;
}

// With a bend held, the old note of a crossfading jump must go on at the frequency it sounded,
// not drop by the bend at the freeze. The old voice is isolated by rendering a copy of the engine
// with the old voice silenced from the freeze on.
TEST(CrossfadingJump, OldNoteKeepsTheBentPitchItSounded)
{
    for (double bendV : { 1.0, -0.5, 0.0 })
    {
        auto eng = makeEngine(sr, 2, { { OcaEngine::pVib, 0.0 }, { OcaEngine::pAutoVib, 0.0 }, { OcaEngine::pBendRange, 2.0 } });
        render(*eng, { bend(0.0, bendV), on(0.01, 74, 0.8) }, 0.8);
        NoDenormals guard;
        eng->noteOn(83, 0.8);   // up nine: a jump with a push and a crossfade
        ASSERT_EQ(eng->rgMode, 1);
        float y;
        while (eng->rgN < eng->rgP)
            eng->process(&y, nullptr, 1);
        const double sounded = eng->f;
        eng->process(&y, nullptr, 1);   // the freeze
        ASSERT_EQ(eng->rgN, eng->rgP + 1);
        EXPECT_DOUBLE_EQ(eng->oF, sounded);

        OcaEngine quiet = *eng;
        quiet.oG = 0.0;
        const int len = eng->rgT - eng->rgN;
        std::vector<float> a(static_cast<size_t>(len)), b(static_cast<size_t>(len));
        eng->process(a.data(), nullptr, len);
        quiet.process(b.data(), nullptr, len);
        std::vector<float> old(static_cast<size_t>(len));
        for (int i = 0; i < len; ++i)
            old[size_t(i)] = a[size_t(i)] - b[size_t(i)];
        const double bent = noteHz(74) * std::pow(2.0, 2.0 * bendV / 12.0);
        const double fOld = Spectrum(old, 0, old.size(), sr).peakFreq(bent * 0.8, bent * 1.25);
        // The push adds up to 9 cents, breath and correction a few more.
        EXPECT_NEAR(centsBetween(fOld, bent), 0.0, 20.0) << "bend " << bendV << ": " << fOld << " Hz";
    }
}

namespace
{

struct RegisterCase
{
    int type;
    int low;
};

const RegisterCase registerCases[] = { { 2, 76 }, { 3, 77 }, { 4, 74 }, { 5, 79 }, { 6, 62 } };

void PrintTo(const RegisterCase& c, std::ostream* os)
{
    *os << TYPES[c.type].name << " from " << c.low;
}

class OctaveColour : public ::testing::TestWithParam<RegisterCase>
{
};

} // namespace

// An upward octave change keeps the oscillator on the low note and builds the upper note from its
// even partials, at the upper note's own table levels and relative level: by the end of the
// crossfade the sound is already the upper note, so harmonic 2j then equals harmonic j just after
// the change has finished. Breath 0.55, where the breath slope adds nothing, and no pitch rise.
TEST_P(OctaveColour, EvenPartialsBecomeTheUpperNote)
{
    const RegisterCase& c = GetParam();
    auto eng = makeEngine(sr, c.type, { { OcaEngine::pBreathSrc, 1.0 }, { OcaEngine::pFloor, 0.0 }, { OcaEngine::pSens, 0.0 },
                                       { OcaEngine::pVib, 0.0 }, { OcaEngine::pAutoVib, 0.0 }, { OcaEngine::pNoise, 0.0 },
                                       { OcaEngine::pChiff, 0.0 }, { OcaEngine::pInc, 0.0 } });
    auto x = render(*eng, { breath(0.0, 0.55), on(0.01, c.low, 0.8) }, 0.5);
    const double fLow = steadyPitch(x, size_t(0.2 * sr), size_t(0.3 * sr), sr);
    eng->noteOn(c.low + 12, 0.8);
    ASSERT_GT(eng->rgT, 0) << "no register change";
    ASSERT_EQ(eng->rgMode, 0);
    const size_t start = x.size(), fade = size_t(eng->rgT - eng->rgP), end = start + size_t(eng->rgT);
    const auto rest = render(*eng, {}, 0.1);
    x.insert(x.end(), rest.begin(), rest.end());

    // The last eighth of the crossfade, where the upper series weighs 0.96 or more, and 10 ms from
    // 1 ms after the change.
    const size_t tail = fade / 8;
    const auto before = harmonicFit(x, end - tail, tail, fLow, 16, sr);
    const auto after = harmonicFit(x, end + 48, 480, 2.0 * fLow, 8, sr);
    const std::string where = std::string(TYPES[c.type].name) + " " + std::to_string(c.low);
    EXPECT_LT(before[0], 0.1 * before[1]) << where;   // the low fundamental has gone
    for (int j = 1; j <= 8 && 2 * j * fLow < 0.45 * sr; ++j)
    {
        if (toDb(after[size_t(j - 1)] / after[0]) < -45.0)
            continue;
        EXPECT_NEAR(toDb(before[size_t(2 * j - 1)] / after[size_t(j - 1)]), 0.0, 1.0) << where << " upper partial " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Tubes, OctaveColour, ::testing::ValuesIn(registerCases));
