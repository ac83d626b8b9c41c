// Rendering as a whole: the same events after prepare give the same samples however the calls are
// cut, both channels carry the same values, no rate from 22050 to 192000 Hz yields a NaN or an
// infinity, and a panic goes quiet without a click. Denormals are the block's affair: it renders the
// voice with them flushed to zero (the processor tests check that), as the harness does here.

#include "harness/Analysis.h"
#include "harness/Phrases.h"
#include "harness/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace sound;

namespace
{

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The largest difference between neighbouring samples in [from, to).
double largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = from + 1; i < std::min(to, x.size()); ++i)
        m = std::max(m, std::abs(double(x[i]) - double(x[i - 1])));
    return m;
}

} // namespace

TEST(Determinism, SameEventsAfterPrepareGiveTheSameSamples)
{
    for (int type = 0; type < numTypes; ++type)
    {
        const auto ev = coverPhrase(TYPES[type]);
        auto first = makeEngine(48000, type);
        const auto a = render(*first, ev, coverSeconds);
        // The same engine after it has played something else, prepared again.
        render(*first, { on(0.0, TYPES[type].lo + 1, 0.3), param(0.2, OcaEngine::pSlop, 1.0) }, 0.5);
        first->prepare(48000);
        for (int i = 0; i < numParams; ++i)
            first->setParam(i, i == OcaEngine::pType ? type : paramSpecs[i].def);
        const auto b = render(*first, ev, coverSeconds);
        auto fresh = makeEngine(48000, type);
        const auto c = render(*fresh, ev, coverSeconds);
        EXPECT_TRUE(sameBits(a, b)) << "type " << type;
        EXPECT_TRUE(sameBits(a, c)) << "type " << type;
        EXPECT_GT(rms(a, 0, a.size()), 1e-3) << "type " << type;
    }
}

TEST(Determinism, PrepareInTheMiddleOfAnyPassageGivesANewEnginesSamples)
{
    // The first take is cut off wherever a host may stop it, with parameters moved meanwhile; the
    // prepare, the host's values applied again, and the whole passage played again.
    struct Cut
    {
        const char* what;
        double seconds;
        Params moved; // moved at 0.5 s, set back by the re-application after prepare
        double otherRate; // prepared at this rate first, 0 for none
    };
    const Cut cuts[] = {
        { "after the whole passage", coverSeconds, {}, 0.0 },
        { "during a sweep", 0.95, {}, 0.0 },
        { "during a crossfading jump", 1.25, {}, 0.0 },
        { "during a tongue closure", 3.705, {}, 0.0 },
        { "during a panic's fade", 4.601, {}, 0.0 },
        { "parameters moved", coverSeconds,
          { { OcaEngine::pType, 5 }, { OcaEngine::pVib, 0.9 }, { OcaEngine::pVibRate, 7.0 }, { OcaEngine::pSlop, 1.0 },
            { OcaEngine::pTuneA, 452.0 }, { OcaEngine::pVol, 0.3 }, { OcaEngine::pSkill, 0.2 } },
          0.0 },
        { "another rate in between", 2.3, {}, 44100.0 },
    };
    for (int type : { 0, 4 })
        for (const auto& cut : cuts)
        {
            SCOPED_TRACE(std::string(TYPES[type].name) + ", " + cut.what);
            const auto ev = coverPhrase(TYPES[type]);
            auto fresh = makeEngine(48000, type);
            const auto a = render(*fresh, ev, coverSeconds);

            auto used = makeEngine(48000, type);
            auto firstTake = ev;
            for (const auto& [i, v] : cut.moved)
                firstTake.push_back(param(0.5, i, v));
            render(*used, firstTake, cut.seconds);
            if (cut.otherRate > 0.0)
            {
                used->prepare(cut.otherRate);
                render(*used, { on(0.0, TYPES[type].lo + 3, 0.9) }, 0.3);
            }
            used->prepare(48000);
            for (int i = 0; i < numParams; ++i)
                used->setParam(i, i == OcaEngine::pType ? type : paramSpecs[i].def);
            const auto b = render(*used, ev, coverSeconds);
            EXPECT_TRUE(sameBits(a, b));
        }
}

TEST(Determinism, ChunkedCallsEqualOneLongCall)
{
    for (int type = 0; type < numTypes; ++type)
    {
        const auto ev = coverPhrase(TYPES[type]);
        auto whole = makeEngine(48000, type);
        const auto a = render(*whole, ev, coverSeconds);
        for (int chunk : { 1, 7, 13, 100 })
        {
            auto cut = makeEngine(48000, type);
            const auto b = render(*cut, ev, coverSeconds, chunk);
            EXPECT_TRUE(sameBits(a, b)) << "type " << type << " chunk " << chunk;
        }
    }
}

TEST(Output, BothChannelsCarryTheSameValuesAsMono)
{
    for (int type : { 0, 4 })
    {
        const auto ev = coverPhrase(TYPES[type]);
        auto mono = makeEngine(44100, type);
        const auto m = render(*mono, ev, coverSeconds);
        auto stereo = makeEngine(44100, type);
        std::vector<float> right;
        const auto l = render(*stereo, ev, coverSeconds, 0, &right);
        EXPECT_TRUE(sameBits(m, l)) << type;
        EXPECT_TRUE(sameBits(l, right)) << type;
    }
}

TEST(Output, VolumeScalesByPointEightTimesItsSquare)
{
    auto full = makeEngine(48000, 3, { { OcaEngine::pVol, 1.0 } });
    auto half = makeEngine(48000, 3, { { OcaEngine::pVol, 0.5 } });
    auto none = makeEngine(48000, 3, { { OcaEngine::pVol, 0.0 } });
    const std::vector<Ev> ev = { on(0.01, 80, 0.8), off(0.5, 80) };
    const auto a = render(*full, ev, 0.7), b = render(*half, ev, 0.7), c = render(*none, ev, 0.7);
    EXPECT_EQ(peak(c, 0, c.size()), 0.0);
    EXPECT_NEAR(rms(b, 0, b.size()) / rms(a, 0, a.size()), 0.25, 1e-4);
    EXPECT_GT(peak(a, 0, a.size()), 0.05);
    EXPECT_LT(peak(a, 0, a.size()), 0.8);
}

TEST(Output, EmptyCallChangesNothing)
{
    auto eng = makeEngine(48000, 2);
    render(*eng, { on(0.0, 80, 0.8) }, 0.3);
    std::vector<unsigned char> before(sizeof(OcaEngine));
    std::memcpy(before.data(), eng.get(), sizeof(OcaEngine));
    float y = 123.0f;
    eng->process(&y, nullptr, 0);
    eng->process(&y, nullptr, -5);
    EXPECT_EQ(y, 123.0f);
    EXPECT_EQ(std::memcmp(before.data(), eng.get(), sizeof(OcaEngine)), 0);
}

TEST(Output, FiniteAndBoundedAtEveryRate)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        for (int type = 0; type < numTypes; ++type)
        {
            auto eng = makeEngine(rate, type, { { OcaEngine::pNoise, 2.0 }, { OcaEngine::pChiff, 2.0 }, { OcaEngine::pInc, 2.0 },
                                                { OcaEngine::pVol, 1.0 }, { OcaEngine::pSlop, 1.0 } });
            // Tail past the phrase so every envelope and filter runs out.
            const auto x = render(*eng, coverPhrase(TYPES[type]), coverSeconds + 1.0);
            size_t bad = 0;
            for (float v : x)
                if (! std::isfinite(v))
                    ++bad;
            EXPECT_EQ(bad, 0u) << "type " << type << " at " << rate;
            EXPECT_LT(peak(x, 0, x.size()), 2.0) << "type " << type << " at " << rate;
            EXPECT_GT(rms(x, 0, size_t(rate)), 1e-3) << "type " << type << " at " << rate;
            EXPECT_TRUE(std::isfinite(eng->f) && std::isfinite(eng->amp) && std::isfinite(eng->phase));
        }
    }
}

// A panic is silence at once as far as a player can hear, but it must not click: no step between
// samples may be larger than the steady tone's own, low notes and high, and all is quiet by 50 ms.
TEST(Output, PanicGoesQuietWithoutAClick)
{
    struct Case
    {
        int type, note;
        double vel;
    };
    const Case cases[] = { { 0, 69, 0.9 }, { 0, 89, 0.6 }, { 1, 58, 1.0 }, { 1, 72, 0.5 }, { 2, 72, 0.8 },
                           { 2, 94, 0.8 }, { 3, 86, 0.7 }, { 4, 74, 1.0 }, { 5, 90, 0.6 }, { 6, 60, 0.9 },
                           { 6, 84, 0.8 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << TYPES[c.type].name << " note " << c.note);
        auto eng = makeEngine(48000, c.type, { { OcaEngine::pVol, 1.0 } });
        const double when = 0.6;
        const auto x = render(*eng, { on(0.0, c.note, c.vel), panic(when) }, when + 0.1);
        const size_t at = size_t(when * 48000);
        const double steady = largestStep(x, at - 9600, at);
        ASSERT_GT(rms(x, at - 9600, at), 0.01);
        EXPECT_LE(largestStep(x, at - 1, x.size()), steady);
        EXPECT_LT(toDb(peak(x, at + 2400, x.size())), -90.0);
        EXPECT_EQ(eng->heldCount, 0);
        EXPECT_FALSE(eng->sounding);
    }
}

// Host automation reaches the engine once per block. The volume must glide to each new value
// rather than step at the block: a step of a few tenths of a dB every block is a zipper noise.
TEST(Output, VolumeAutomatedInBlocksGlidesWithoutSteps)
{
    const int block = 512;
    const double sr = 48000.0;
    const int k0 = 30, k1 = k0 + 94, blocks = k1 + 30; // 0.5 up to 1.0 over about a second
    auto volAt = [&](int k) { return k < k0 ? 0.5 : (k >= k1 ? 1.0 : 0.5 + 0.5 * (k - k0) / (k1 - k0)); };
    for (int type : { 0, 2, 6 })
    {
        SCOPED_TRACE(TYPES[type].name);
        const std::vector<Ev> note = { on(0.0, TYPES[type].lo + 7, 0.8) };
        std::vector<Ev> ev = note;
        for (int k = k0; k <= k1; ++k)
            ev.push_back(param(k * block / sr, OcaEngine::pVol, volAt(k)));
        auto eng = makeEngine(sr, type, { { OcaEngine::pVol, 0.5 } });
        const auto x = render(*eng, ev, blocks * block / sr, block);
        auto steady = makeEngine(sr, type, { { OcaEngine::pVol, 1.0 } });
        const auto ref = render(*steady, note, blocks * block / sr, block);

        // The voice is the same in both, so the ratio of the samples is the gain itself.
        double largest = 0.0, lag = 0.0;
        double gPrev = -1.0;
        size_t iPrev = 0;
        for (size_t i = size_t(k0) * block; i < size_t(k1 + 2) * block; ++i)
        {
            if (std::abs(ref[i]) < 1e-3)
                continue;
            const double g = double(x[i]) / double(ref[i]);
            if (gPrev >= 0.0)
                largest = std::max(largest, std::abs(g - gPrev) / double(i - iPrev));
            gPrev = g;
            iPrev = i;
            const int k = int(i / block);
            lag = std::max(lag, std::abs(g - volAt(k) * volAt(k)));
        }
        const double perBlock = volAt(k0 + 1) * volAt(k0 + 1) - 0.25; // the smallest change a block brings
        EXPECT_LT(largest, 0.05 * perBlock);
        EXPECT_LT(lag, 4.0 * 0.0107);   // it follows within a couple of blocks' worth of change
        // and lands exactly: once the glide is over, the samples are those of a steady volume
        const size_t settled = size_t(k1) * block + size_t(0.02 * sr) + 1;
        EXPECT_TRUE(std::memcmp(x.data() + settled, ref.data() + settled, (x.size() - settled) * sizeof(float)) == 0);
    }
}
