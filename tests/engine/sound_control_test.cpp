// The control-rate refresh: its 16-sample rhythm across calls, forced refreshes that leave the
// rhythm alone, a counter that wraps without harm, and the partials it silences.

#include "harness/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace sound;

namespace
{

// Samples (counted from 0) on which the refresh ran: it rewrites hA[0], so a marker left there
// before each sample is gone after a refresh. Calls are cut into `chunk` samples.
std::vector<int> refreshes(OcaEngine& eng, int samples, int chunk, int forceAt = -1)
{
    NoDenormals guard;
    std::vector<int> at;
    std::vector<float> out(static_cast<size_t>(samples));
    for (int pos = 0; pos < samples;)
    {
        const int n = std::min(chunk, samples - pos);
        for (int i = 0; i < n; ++i)
        {
            eng.hA[0] = -7.0;
            if (pos + i == forceAt)
                eng.forceUpd = true;
            eng.process(out.data() + pos + i, nullptr, 1);
            if (eng.hA[0] != -7.0)
                at.push_back(pos + i);
        }
        pos += n;
    }
    return at;
}

} // namespace

TEST(ControlRate, FirstSampleAfterPrepareThenEverySixteenth)
{
    auto eng = makeEngine(48000, 3);
    eng->noteOn(80, 0.8);
    EXPECT_EQ(refreshes(*eng, 50, 7), (std::vector<int>{ 0, 16, 32, 48 }));
}

TEST(ControlRate, ForcedRefreshKeepsTheRhythm)
{
    auto eng = makeEngine(48000, 3);
    eng->noteOn(80, 0.8);
    EXPECT_EQ(refreshes(*eng, 40, 13, 5), (std::vector<int>{ 0, 5, 16, 32 }));
}

TEST(ControlRate, CounterWrapsWithoutHarm)
{
    // A standalone program left running for a day passes 2^32 samples.
    auto eng = makeEngine(48000, 0);
    eng->noteOn(76, 0.8);
    eng->cnt = 0xFFFFFFFFu - 20u;   // low bits 1011: the refresh is 5 samples away
    EXPECT_EQ(refreshes(*eng, 60, 9), (std::vector<int>{ 5, 21, 37, 53 }));
    EXPECT_EQ(eng->cnt, 39u);
}

TEST(ControlRate, SilencesPartialsAboveTheTypeAndTheTopFrequency)
{
    struct Case
    {
        int type;
        int note;
        double rate;
    };
    for (const Case c : { Case { 0, 70, 48000.0 }, Case { 1, 60, 22050.0 }, Case { 2, 72, 48000.0 }, Case { 3, 86, 48000.0 },
                          Case { 6, 60, 22050.0 }, Case { 5, 98, 192000.0 } })
    {
        auto eng = makeEngine(c.rate, c.type, { { OcaEngine::pVib, 0.0 } });
        render(*eng, { on(0.0, c.note, 0.8) }, 0.3);
        int top = 0;
        for (int i = 0; i < OcaEngine::NH; ++i)
            if (eng->hA[i] != 0.0)
                top = i + 1;
        int want = TYPES[c.type].np;
        while (want * eng->f >= 0.45 * c.rate)
            --want;
        // The refresh saw the frequency of its own sample, a few cents from the last one.
        EXPECT_NEAR(top, want, 0) << "type " << c.type << " note " << c.note << " at " << c.rate;
    }
}

TEST(ControlRate, AttackStartsUpperPartialsLowAndFillsThemIn)
{
    // Tube types: 13 dB times the hardness, held for 20 ms, full at 65 ms; the ocarinas never.
    for (int type : { 2, 0 })
    {
        auto eng = makeEngine(48000, type, { { OcaEngine::pTongue, 1.0 }, { OcaEngine::pVib, 0.0 } });
        eng->noteOn(TYPES[type].lo + 4, 1.0);
        // Partial 5 over the table row the refresh used (its breath slope barely moves here).
        auto lift = [&] { return 20.0 * std::log10(eng->hA[4]) - eng->tb[4]; };
        render(*eng, {}, 0.015);
        const double early = lift();
        render(*eng, {}, 0.070);
        const double late = lift();
        EXPECT_NEAR(late - early, TYPES[type].grow, 1.0) << type;
    }
}
