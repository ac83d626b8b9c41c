// Timing of the performer layer, sample by sample: the tongued re-attack, the queue of passing
// pitches of a fingered slur, and a sweep that runs its exact length before the glide takes over.

#include "harness/Analysis.h"
#include "harness/Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace sound;

TEST(Performer, TonguedReattackSoundsTheNewNoteOnTheLastSampleOfTheClosure)
{
    auto eng = makeEngine(48000, 3, { { OcaEngine::pLegato, 0.0 }, { OcaEngine::pTongue, 0.0 } });
    render(*eng, { on(0.0, 76, 0.8) }, 0.3);
    eng->noteOn(81, 0.9);
    const int closure = eng->closure;
    ASSERT_EQ(closure, int(std::floor(48000 * 0.02)));   // tongue 0: 20 ms
    NoDenormals guard;
    float y;
    double gatePrev = eng->gate;
    for (int i = 1; i < closure; ++i)
    {
        eng->process(&y, nullptr, 1);
        ASSERT_EQ(eng->note, 76) << i;
        ASSERT_LT(eng->gate, gatePrev) << i;   // closing whatever the target says
        gatePrev = eng->gate;
    }
    eng->process(&y, nullptr, 1);
    EXPECT_EQ(eng->note, 81);
    EXPECT_EQ(eng->lf, eng->noteLf(81));   // no glide: the jump is already in this sample
    EXPECT_LT(eng->gate, gatePrev);        // the gate still closed once more ...
    EXPECT_EQ(eng->gateT, 1.0);
    const double g = eng->gate;
    eng->process(&y, nullptr, 1);
    EXPECT_GT(eng->gate, g);               // ... and opens from the next sample
}

// Legato off: hold A, press B (a tongue stop), then press C in the stop's last milliseconds, when
// the gate is already under the re-attack threshold. C, the top key, is the note that sounds.
TEST(Performer, KeyPressedLateInATongueStopIsTheNoteThatSounds)
{
    struct Case
    {
        int type;
        double tongue;
    };
    const Case cases[] = { { 0, 0.0 }, { 0, 0.6 }, { 1, 0.3 }, { 2, 0.6 }, { 2, 0.0 }, { 3, 0.45 },
                           { 4, 0.6 }, { 5, 0.2 }, { 6, 0.6 }, { 6, 0.0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << TYPES[c.type].name << ", tongue " << c.tongue);
        const int a = TYPES[c.type].lo + 2, b = TYPES[c.type].lo + 5, top = TYPES[c.type].lo + 9;
        auto eng = makeEngine(48000, c.type, { { OcaEngine::pLegato, 0.0 }, { OcaEngine::pTongue, c.tongue } });
        render(*eng, { on(0.0, a, 0.8) }, 0.3);
        eng->noteOn(b, 0.8);
        ASSERT_GT(eng->closure, 0);
        {
            NoDenormals guard;
            float y;
            while (eng->closure > 1 && eng->gate >= 0.03)
                eng->process(&y, nullptr, 1);
        }
        ASSERT_GT(eng->closure, 1);   // this tongue setting leaves such a moment
        eng->noteOn(top, 0.8);
        const auto tail = render(*eng, {}, 0.5);
        EXPECT_EQ(eng->note, top);
        EXPECT_EQ(eng->closure, 0);
        const double hz = steadyPitch(tail, 9600, 8192, 48000.0);
        EXPECT_NEAR(centsBetween(hz, noteHz(top)), 0.0, 40.0);   // B would read 400 cents low
    }
}

TEST(Performer, PassingPitchesLoadAtTheirHolds)
{
    // Three entries with holds 5 and 7: the target moves on the first sample, 6 samples later and
    // 8 samples after that, then the queue is empty.
    auto eng = makeEngine(48000, 0);
    render(*eng, { on(0.0, 76, 0.8) }, 0.1);
    eng->tq[0] = 10.0;
    eng->tq[1] = 10.1;
    eng->tq[2] = 10.2;
    eng->td[0] = 5;
    eng->td[1] = 7;
    eng->td[2] = 0;
    eng->tn = 3;
    eng->ti = 0;
    eng->tTimer = 0;
    std::vector<int> moves;
    double last = eng->lfT;
    renderProbed(*eng, {}, 30.0 / 48000, [](int) {}, [&](int i) {
        if (eng->lfT != last)
        {
            moves.push_back(i);
            last = eng->lfT;
        }
    });
    EXPECT_EQ(moves, (std::vector<int>{ 0, 6, 14 }));
    EXPECT_EQ(eng->tn, 0);
    EXPECT_EQ(eng->lfT, 10.2);
}

TEST(Performer, SoftSlurSweepsForItsLengthThenGlides)
{
    auto eng = makeEngine(48000, 0, { { OcaEngine::pVib, 0.0 } });
    render(*eng, { on(0.0, 72, 0.8) }, 0.3);
    eng->noteOn(79, 0.2);   // soft: a sweep
    const int length = eng->gT;
    ASSERT_GT(length, 100);
    int ran = 0;
    renderProbed(*eng, {}, (length + 10) / 48000.0, [](int) {}, [&](int) {
        if (eng->gT > 0)
            ++ran;
    });
    EXPECT_EQ(ran, length - 1);   // the last sample of the sweep clears it
    EXPECT_EQ(eng->sweepDip, 0.0);
    // The sweep's path ends on the target and the glide settles the rest.
    render(*eng, {}, 0.2);
    EXPECT_NEAR(1200.0 * (eng->lf - eng->noteLf(79)), 0.0, 0.01);
}
