// Slurs and register changes: which way each slur goes, how many random draws it takes and in
// which order, and the register-change forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "OcaEngine.h"

namespace
{
// The five ways a slur can go, as wayOf reads them from the engine right after slurTo; the test
// table gives each case the way it expects.
enum class Way
{
    Sweep,
    Fingers,
    Octave,   // register change, one oscillator
    Jump,     // register change, old note crossfading
    WideDrop, // through the target's upper octave
};

// Gives the readable name that failure messages print; "?" is reached only when a value outside
// the five is cast to Way.
const char* wayName(Way w)
{
    switch (w)
    {
    case Way::Sweep: return "sweep";
    case Way::Fingers: return "fingers";
    case Way::Octave: return "octave";
    case Way::Jump: return "jump";
    case Way::WideDrop: return "wide drop";
    }
    return "?";
}

// The order of the checks matters. A wide drop also starts a register change with rgT > 0, so a
// pending rgNext equal to the target is tested first. The rgNext != 0 guard keeps an idle rgNext
// of 0 from matching a target of 0. Next, a running change is split by rgMode, then a glide length
// gT > 0 means a sweep, and anything else is the finger path.
Way wayOf(const OcaEngine& e, int target)
{
    if (e.rgNext == target && e.rgNext != 0)
        return Way::WideDrop;
    if (e.rgT > 0)
        return e.rgMode != 0 ? Way::Jump : Way::Octave;
    if (e.gT > 0)
        return Way::Sweep;
    return Way::Fingers;
}

// Counts the rnd calls that carry state `from` to state `to`, stepping a local copy because rnd
// advances the state it is given. Equal states give 0, one draw apart gives 1, and -1 means `to`
// was not reached within 200 draws.
int drawsBetween(std::uint32_t from, std::uint32_t to)
{
    for (int n = 0; n < 200; ++n)
    {
        if (from == to)
            return n;
        rnd(from);
    }
    return -1;
}

// Runs n samples into a scratch buffer that is thrown away, only to advance the engine's state.
void render(OcaEngine& e, int n)
{
    std::vector<float> out(static_cast<size_t>(n));
    e.process(out.data(), nullptr, n);
}

// An engine of the type resting on a note with a settled pitch.
OcaEngine restingOn(int type, int n, double slop = 0.5)
{
    OcaEngine e;
    e.setParam(OcaEngine::pType, type);
    e.setParam(OcaEngine::pSlop, slop);
    // jumpTo places the note without a slur, so the slur under test starts from a pitch with
    // nothing in motion.
    e.jumpTo(n);
    return e;
}

// Replays the engine's generator from a copied seed. Each call returns the next draw and advances
// s, so once a test has drawn its expected values in order, s must equal e.seed. That checks both
// how many draws were taken and their order.
struct Ref
{
    std::uint32_t s;
    double operator()() { return rnd(s); }
};

// Seconds times rate are floored to whole samples, as the expected lengths assume; for example
// 48000 × 0.03 gives 1440.
int samples(double x)
{
    return static_cast<int>(std::floor(x));
}
} // namespace

TEST(Slurs, EachIntervalDirectionVelocityAndTypeTakesItsWay)
{
    struct Case
    {
        int type, from, to;
        double v;
        Way way;
        int draws; // -1: depends on the drawn shape, checked below
    };
    const Case cases[] = {
        // ocarinas: never a register change
        { 0, 72, 73, 0.8, Way::Fingers, -1 },
        { 0, 80, 79, 0.6, Way::Fingers, -1 },
        { 0, 72, 74, 0.8, Way::Sweep, -1 },
        { 0, 72, 73, 0.3, Way::Sweep, -1 },
        { 0, 72, 84, 0.9, Way::Sweep, -1 },
        { 1, 70, 58, 0.9, Way::Sweep, -1 },
        // whistle in C (slideV 0.3, leapLo 8, hi 96)
        { 2, 74, 86, 0.2, Way::Octave, 3 },
        { 2, 86, 74, 0.9, Way::Octave, 4 },
        { 2, 74, 77, 0.5, Way::Jump, 2 },  // handover
        { 2, 74, 77, 0.2, Way::Sweep, -1 }, // soft: slides
        { 2, 74, 76, 0.8, Way::Sweep, -1 }, // two semitones from a settled pitch
        { 2, 74, 75, 0.8, Way::Fingers, -1 },
        { 2, 80, 72, 0.2, Way::Sweep, -1 },
        { 2, 74, 82, 0.9, Way::Jump, 3 },   // big handover upward
        { 2, 74, 88, 0.9, Way::Jump, 3 },   // wide leap up past the octave
        { 2, 86, 79, 0.9, Way::Jump, 2 },   // handover downward
        { 2, 86, 76, 0.9, Way::WideDrop, 4 },
        { 2, 94, 84, 0.9, Way::WideDrop, 4 },
        { 2, 93, 80, 0.9, Way::WideDrop, 4 },
        { 2, 95, 85, 0.9, Way::Jump, 4 },   // upper octave of the target out of range
        // recorder (hi 86)
        { 6, 60, 72, 0.9, Way::Octave, 3 },
        { 6, 62, 70, 0.9, Way::Jump, 3 },
        { 6, 86, 62, 0.9, Way::WideDrop, 6 }, // passes by an octave change down to 74
        { 6, 86, 61, 0.9, Way::WideDrop, 6 }, // passes by a wide mode-1 change down to 73
        { 6, 72, 60, 0.5, Way::Octave, 4 },
    };
    // Each case starts from a fresh engine resting on `from`, so no state carries over from one
    // case to the next.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << TYPES[c.type].name << " " << c.from << " -> " << c.to << " v " << c.v);
        OcaEngine e = restingOn(c.type, c.from);
        // The seed is taken before slurTo so that the counted draws belong to this slur alone.
        const std::uint32_t seed = e.seed;
        // lf is log-frequency in octaves: 12 times a difference gives semitones, and 1.0 is one
        // octave.
        const double lf0 = e.lf;
        e.slurTo(c.to, c.v);
        const Way way = wayOf(e, c.to);
        EXPECT_EQ(way, c.way) << wayName(way) << " instead of " << wayName(c.way);

        int want = c.draws;
        const bool down = c.to < c.from;
        if (way == Way::Sweep)
        {
            const double semis = 12.0 * std::fabs(e.noteLf(c.to) - lf0);
            // Expected draws for a sweep: one per glide segment, plus two more when the pitch
            // moves more than 3 semitones, plus one more going down. For 72 up to 74 with gSeg 3
            // that is 1 + 3 + 1 + 0 + 1 = 6.
            want = 1 + e.gSeg + 1 + (semis > 3.0 ? 2 : 0) + 1 + (down ? 1 : 0);
        }
        else if (way == Way::Fingers)
        {
            const int k = e.tn - 1;
            // tn counts the finger steps including the target, so k is the number of passing
            // steps. For example, k = 2 going down gives 1 + 1 + 4 + 1 = 7 draws, and k = 0 going
            // up gives 1.
            want = 1 + (k > 0 ? 1 : 0) + 2 * k + (down ? 1 : 0);
        }
        EXPECT_EQ(drawsBetween(seed, e.seed), want);

        // A wide drop first parks on the target's upper octave, while rgNext keeps the final
        // target for the later stage.
        if (way == Way::WideDrop)
        {
            EXPECT_EQ(e.note, c.to + 12);
            EXPECT_EQ(e.lfT, e.noteLf(c.to + 12));
        }
        else
        {
            EXPECT_EQ(e.note, c.to);
        }
        if (way != Way::Fingers)
        {
            EXPECT_EQ(e.lfT, way == Way::WideDrop ? e.noteLf(c.to + 12) : e.noteLf(c.to));
        }
        // Whenever a register change runs, its whole length exceeds its push by at least one
        // sample.
        if (e.rgT > 0)
        {
            EXPECT_GE(e.rgT, e.rgP + 1);
        }
    }
}

TEST(Slurs, OcarinasNeverChangeRegister)
{
    // Both ocarina types, starting on every third note, slurring to every note in range at four
    // velocities. None of these may start a register change or a wide drop.
    for (int type : { 0, 1 })
        for (int from = TYPES[type].lo; from <= TYPES[type].hi; from += 3)
            for (int to = TYPES[type].lo; to <= TYPES[type].hi; ++to)
                for (double v : { 0.0, 0.4, 0.6, 1.0 })
                {
                    OcaEngine e = restingOn(type, from);
                    e.slurTo(to, v);
                    ASSERT_EQ(e.rgT, 0) << from << " -> " << to;
                    ASSERT_EQ(e.rgNext, 0);
                }
}

TEST(Slurs, SweepShape)
{
    struct Case
    {
        int type, from, to;
        double v;
    };
    const Case cases[] = { { 0, 72, 74, 0.8 }, { 0, 72, 84, 0.1 }, { 2, 80, 72, 0.2 }, { 6, 60, 62, 0.0 }, { 0, 84, 72, 1.0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " v " << c.v);
        OcaEngine e = restingOn(c.type, c.from);
        // The sweep must start from the sounding pitch, which is captured here before the slur.
        const double gA = e.lf;
        const double semis = 12.0 * std::fabs(e.noteLf(c.to) - gA);
        // Cleared so that the last check sees only the click this slur sets, which appears exactly
        // when it goes down.
        e.clackEnv = 0.0;
        e.slurTo(c.to, c.v);
        ASSERT_GT(e.gT, 0);
        EXPECT_EQ(e.gA, gA);
        EXPECT_EQ(e.gB, e.noteLf(c.to));
        EXPECT_EQ(e.tn, 0);
        EXPECT_EQ(e.kCur, e.gK);
        EXPECT_GE(e.gSeg, 2);
        EXPECT_LE(e.gSeg, 4);
        double sum = 0;
        for (int i = 0; i < e.gSeg; ++i)
            sum += e.gW[i];
        EXPECT_NEAR(sum, 1.0, 1e-12);
        // The same 3-semitone threshold that adds two draws in the count above.
        if (semis <= 3.0)
        {
            EXPECT_EQ(e.gJq, 0.0);
            EXPECT_EQ(e.gJt, 0.0);
        }
        else
        {
            EXPECT_GT(e.gJq, 0.0);
            EXPECT_LE(e.gJt, 0.35);
        }
        const bool up = c.to > c.from;
        EXPECT_EQ(e.gOver > 0, up);
        // The overshoot's sign follows the direction of the slur, and its size stays between 8 and
        // 25.
        EXPECT_GE(std::fabs(e.gOver), 8.0);
        EXPECT_LE(std::fabs(e.gOver), 25.0);
        EXPECT_GT(e.gDip, 0.0);
        EXPECT_GE(e.puffEnv, 0.3);
        EXPECT_EQ(e.clackEnv > 0, ! up);
    }
    // a quick slur from a sounding pitch right at the target still takes at least one sample
    OcaEngine e = restingOn(0, 72);
    e.setParam(OcaEngine::pTuneA, 440.0);
    // At a rate of 10 samples per second, any glide under 0.1 s floors to zero samples, so gT
    // equal to 1 shows the one-sample minimum.
    e.sr = 10.0;
    e.slurTo(72, 0.1);
    EXPECT_EQ(e.gT, 1);
}

TEST(Slurs, FingerSpreadDecidesThePassingSteps)
{
    struct Case
    {
        double slop, pSteps, pTwoGivenSteps;
    };
    // The rates grow linearly with slop: the chance of passing steps is 0.25 + 0.6 × slop, and the
    // chance of two steps given any is 0.55 × slop. At 0.5 that gives 0.55 and 0.275.
    const Case cases[] = { { 0.0, 0.25, 0.0 }, { 1.0, 0.85, 0.55 }, { 0.5, 0.55, 0.275 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.slop);
        OcaEngine e = restingOn(0, 72, c.slop);
        int withSteps = 0, two = 0;
        // With 4000 runs the standard error of a proportion near 0.55 is about 0.008, so the 0.03
        // tolerance is nearly four of them.
        const int runs = 4000;
        for (int i = 0; i < runs; ++i)
        {
            // Each run starts again from 72 but draws on from the seed the last run left, which is
            // what lets the proportions vary.
            e.jumpTo(72);
            // Cleared so that the minimum-dip check measures this slur's dip, not one left over
            // from the last run.
            e.dip = 0.0;
            e.slurTo(73, 0.8);
            ASSERT_EQ(e.gT, 0);
            const int k = e.tn - 1;
            withSteps += k > 0;
            two += k == 2;
            EXPECT_GE(e.dip, 0.08);
            for (int j = 0; j < k; ++j)
            {
                // Step lengths are stored in samples. They must lie between 2 and 2 + 16 × slop
                // ms, which is 2 to 10 ms at slop 0.5.
                const double ms = 1000.0 * e.td[j] / e.sr;
                EXPECT_GE(ms, 2.0 - 1e-9);
                EXPECT_LE(ms, 2.0 + 16.0 * c.slop + 1e-9);
            }
            EXPECT_EQ(e.tq[k], e.noteLf(73));
        }
        EXPECT_NEAR(withSteps / double(runs), c.pSteps, 0.03);
        if (c.pTwoGivenSteps == 0.0)
        {
            EXPECT_EQ(two, 0);
        }
        else
        {
            EXPECT_NEAR(two / double(withSteps), c.pTwoGivenSteps, 0.04);
        }
    }
}

// The draws of each register-change form, replayed on a reference generator.
TEST(Slurs, RegisterChangeDrawsComeInTheirOrder)
{
    // The expected lengths are built with this rate, so the engines here must run at 48000.
    const double sr = 48000.0;
    {
        // octave up: push, length, push cents
        OcaEngine e = restingOn(2, 74);
        // The replay starts from the seed before the slur, and each r() below stands for one
        // engine draw, in the engine's order.
        Ref r { e.seed };
        e.slurTo(86, 0.6);
        const double c = 0.6;
        // At velocity 0.6 the base push is 48000 × (0.008 + 0.018) = 1248 samples, scaled by a
        // draw between 0.7 and 1.3.
        const int rgP = samples(sr * (0.008 + 0.045 * (1 - c)) * (0.7 + 0.6 * r()));
        const int len = samples(sr * (0.025 + 0.015 * r()));
        EXPECT_EQ(e.rgP, rgP);
        EXPECT_EQ(e.rgT, rgP + len);
        EXPECT_EQ(e.rgPushC, 30 + 30 * r());
        EXPECT_EQ(e.seed, r.s);
        // The oscillator's pitch is set one octave under the target, which is the starting note
        // 74.
        EXPECT_EQ(e.rgB, e.noteLf(86) - 1.0);
        EXPECT_EQ(e.rgR, 0.0);
        EXPECT_EQ(e.rgDir, 1);
    }
    {
        // octave down with sag: push, length, push cents, dip
        OcaEngine e = restingOn(2, 86);
        // A known phase makes the halving visible: an octave down leaves phase 0.3.
        e.phase = 0.6;
        const double lf0 = e.lf;
        Ref r { e.seed };
        e.slurTo(74, 0.5);
        // At velocity 0.5 the base push is 0.012 + 0.04 = 0.052 s, or 2496 samples.
        const int rgP = samples(sr * (0.012 + 0.08 * 0.5) * (0.7 + 0.6 * r()));
        const int len = samples(sr * (0.03 + 0.015 * r()));
        EXPECT_EQ(e.rgP, rgP);
        EXPECT_EQ(e.rgT, rgP + len);
        EXPECT_EQ(e.rgPushC, -(25 + 25 * r()));
        // A drawn 3 to 6 dB dip, stored as the fraction 1 - 10^(-dB/20).
        EXPECT_EQ(e.rgDip, 1 - std::pow(10.0, -(3 + 3 * r()) / 20));
        EXPECT_EQ(e.seed, r.s);
        EXPECT_EQ(e.lf, lf0 - 1.0);
        EXPECT_EQ(e.rgA, lf0 - 1.0);
        EXPECT_EQ(e.phase, 0.3);
        EXPECT_EQ(e.rgR, 1.0);
        // The sag is a fixed 5 dB, which is about 0.438 as a fraction.
        EXPECT_EQ(e.rgSag, 1 - std::pow(10.0, -5.0 / 20));
        EXPECT_TRUE(e.forceUpd);
    }
    {
        // wide drop: hold dip, the stage-1 change (a small handover up: dip, length), hold length
        OcaEngine e = restingOn(2, 86);
        Ref r { e.seed };
        e.slurTo(76, 0.7);
        // The hold dip is a drawn 10 to 14 dB, and rgRise starts at the same value.
        const double holdDip = 1 - std::pow(10.0, -(10 + 4 * r()) / 20);
        const double dip = 1 - std::pow(10.0, -(6 + 4 * r()) / 20);
        const int len = samples(sr * (0.008 + 0.006 * r()));
        // The factor 0.3 is one minus the velocity of 0.7, so the base hold is 0.018 s, or 864
        // samples, times 0.7 to 1.3.
        const int hold = samples(sr * (0.012 + 0.02 * 0.3) * (0.7 + 0.6 * r()));
        EXPECT_EQ(e.rgHoldDip, holdDip);
        EXPECT_EQ(e.rgRise, holdDip);
        EXPECT_EQ(e.rgDip, dip);
        EXPECT_EQ(e.rgP, 0);
        EXPECT_EQ(e.rgT, len);
        EXPECT_EQ(e.rgHoldS, hold);
        EXPECT_EQ(e.rgWait, 0);
        EXPECT_EQ(e.rgNext, 76);
        EXPECT_EQ(e.seed, r.s);
    }
    {
        // closing fall of a wide drop: length, dip, landing
        OcaEngine e = restingOn(2, 88);
        // The state a wide drop leaves before its closing stage is set by hand; mode 2 then takes
        // the hold dip over as the sag.
        e.note = 88;
        e.rgHoldDip = 0.4;
        Ref r { e.seed };
        e.regTo(76, 0.7, 2);
        const int len = samples(sr * (0.03 + 0.015 * r()));
        EXPECT_EQ(e.rgP, 0);
        EXPECT_EQ(e.rgT, len);
        EXPECT_EQ(e.rgPushC, 0.0);
        EXPECT_EQ(e.rgSag, 0.4);
        EXPECT_EQ(e.rgDip, 1 - std::pow(10.0, -(2 + 3 * r()) / 20));
        // The landing is drawn between -30 and -90, and finishing the change later turns it into
        // the overshoot.
        EXPECT_EQ(e.rgLand, -(30 + 60 * r()));
        EXPECT_EQ(e.seed, r.s);
    }
    {
        // falling release: one draw, no push, sag or dip, 0.8 of the length
        OcaEngine e = restingOn(2, 86);
        Ref r { e.seed };
        e.regTo(74, 0.0, 0);
        EXPECT_EQ(e.rgP, 0);
        // 0.8 of 0.03 to 0.045 s gives 1152 to 1728 samples.
        EXPECT_EQ(e.rgT, samples(sr * (0.03 + 0.015 * r()) * 0.8));
        EXPECT_EQ(e.rgPushC, 0.0);
        EXPECT_EQ(e.rgSag, 0.0);
        EXPECT_EQ(e.rgDip, 0.0);
        EXPECT_EQ(e.seed, r.s);
    }
    {
        // wide leap down without the upper octave: push, flat push cents, dip, length, with a sag
        OcaEngine e = restingOn(2, 95);
        // From 95 down to 85, the target's upper octave of 97 lies above the whistle's top of 96.
        // So this becomes a crossfading jump, and at velocity 1 the push base is just 0.012 s.
        Ref r { e.seed };
        e.slurTo(85, 1.0);
        const int rgP = samples(sr * 0.012 * (0.7 + 0.6 * r()));
        EXPECT_EQ(e.rgP, rgP);
        EXPECT_EQ(e.rgPushC, -(25 + 25 * r()));
        EXPECT_EQ(e.rgDip, 1 - std::pow(10.0, -(3 + 3 * r()) / 20));
        EXPECT_EQ(e.rgT, rgP + samples(sr * (0.025 + 0.015 * r())));
        EXPECT_GT(e.rgSag, 0.0);
        EXPECT_EQ(e.rgMode, 1);
        EXPECT_EQ(e.rgW, 0.0);
        EXPECT_EQ(e.seed, r.s);
    }
}

TEST(Slurs, ChangeLengthAlwaysExceedsItsPush)
{
    Ref pick { 99 };
    for (int i = 0; i < 3000; ++i)
    {
        // Tube types 2 to 6, with notes drawn uniformly over each type's range, hi included. The
        // fixed seed makes the 3000 cases the same on every run.
        const int type = 2 + static_cast<int>(pick() * 5);
        const InstrumentType& t = TYPES[type];
        const int from = t.lo + static_cast<int>(pick() * (t.hi - t.lo + 1));
        const int to = t.lo + static_cast<int>(pick() * (t.hi - t.lo + 1));
        const double v = pick();
        OcaEngine e = restingOn(type, from);
        e.slurTo(to, v);
        if (e.rgT > 0)
        {
            ASSERT_GE(e.rgT, e.rgP + 1) << from << " -> " << to;
            ASSERT_GE(e.rgP, 0);
        }
    }
}

TEST(Slurs, FinishingAChange)
{
    {
        // nothing running: nothing changes
        OcaEngine e = restingOn(2, 80);
        // A byte snapshot, so that any field written at all would show up.
        unsigned char before[sizeof(OcaEngine)];
        std::memcpy(before, &e, sizeof(e));
        e.regFinish();
        EXPECT_EQ(std::memcmp(before, &e, sizeof(e)), 0);
    }
    {
        // after an octave up the oscillator is on the target, its phase doubled modulo 1
        OcaEngine e = restingOn(2, 74);
        e.slurTo(86, 0.8);
        // Phase 0.7 doubled is 1.4, and modulo 1 that is 0.4.
        e.phase = 0.7;
        e.regFinish();
        EXPECT_EQ(e.lf, e.noteLf(86));
        EXPECT_NEAR(e.phase, 0.4, 1e-15);
        EXPECT_EQ(e.rgT, 0);
        EXPECT_TRUE(e.forceUpd);
    }
    {
        // the landing of a wide drop becomes the overshoot
        OcaEngine e = restingOn(2, 88);
        e.regTo(76, 0.7, 2);
        const double land = e.rgLand;
        ASSERT_LT(land, 0.0);
        e.regFinish();
        EXPECT_EQ(e.overC, land);
        EXPECT_EQ(e.rgLand, 0.0);
        EXPECT_EQ(e.lf, e.noteLf(76));
    }
}

TEST(Slurs, WideDropPlaysThroughItsStages)
{
    OcaEngine e;
    e.setParam(OcaEngine::pType, 2);
    // 6000 samples, 125 ms at 48 kHz, let the first note settle before the wide drop starts.
    e.noteOn(86, 0.8);
    render(e, 6000);
    e.noteOn(76, 0.8);
    ASSERT_EQ(e.rgNext, 76);
    ASSERT_EQ(e.note, 88);
    const int hold = e.rgHoldS;
    int n = 0;
    // The first stage runs until rgT reaches 0. The cap of one second at 48 kHz turns a change
    // that never ends into a failure rather than a hang.
    while (e.rgT > 0 && n < 48000)
    {
        render(e, 1);
        ++n;
    }
    EXPECT_EQ(e.rgNext, 76); // holding the passing note
    for (int i = 0; i < hold; ++i)
        render(e, 1);
    EXPECT_EQ(e.rgNext, 76);
    EXPECT_EQ(e.sweepDip, e.rgHoldDip);
    // One sample past the hold, the closing fall starts: one oscillator, going down, with a
    // negative landing.
    render(e, 1); // the closing fall starts
    EXPECT_EQ(e.rgNext, 0);
    EXPECT_EQ(e.note, 76);
    EXPECT_EQ(e.rgMode, 0);
    EXPECT_EQ(e.rgDir, -1);
    EXPECT_LT(e.rgLand, 0.0);
    const double land = e.rgLand;
    n = 0;
    while (e.rgT > 0 && n < 48000)
    {
        render(e, 1);
        ++n;
    }
    // By the end the overshoot starts at the landing and has moved back part of the way toward
    // zero.
    EXPECT_LT(e.overC, 0.0);
    EXPECT_GT(e.overC, land);
    EXPECT_NEAR(e.lf, e.noteLf(76), 1e-12);
}

TEST(Slurs, NewSlurDuringTheHoldDropsTheSecondHalf)
{
    OcaEngine e = restingOn(2, 86);
    e.slurTo(76, 0.8);
    // Ends the first stage at once, leaving the engine on the passing note.
    e.regFinish(); // first half done, holding
    ASSERT_EQ(e.rgNext, 76);
    EXPECT_EQ(e.sweepDip, e.rgHoldDip);
    e.slurTo(89, 0.8);
    EXPECT_EQ(e.rgNext, 0);
    EXPECT_EQ(e.note, 89);
}

// A slur that arrives while a register change runs starts from the note the change is heading
// for; the sweep used to start from the oscillator's lower octave and dip by that much.
TEST(Slurs, SlurDuringARegisterChangeStartsFromItsTarget)
{
    struct Case
    {
        int from, via, to;
        double v;
    };
    const Case cases[] = { { 79, 91, 93, 0.2 }, { 79, 91, 89, 0.9 }, { 91, 79, 81, 0.2 }, { 79, 84, 86, 0.2 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.via << " -> " << c.to);
        OcaEngine e;
        e.setParam(OcaEngine::pType, 2);
        e.noteOn(c.from, 0.8);
        render(e, 6000);
        e.noteOn(c.via, 0.9);
        ASSERT_GT(e.rgT, 0);
        // 60 samples into the change, it must still be running when the next note arrives.
        render(e, 60);
        ASSERT_GT(e.rgT, 0);
        e.noteOn(c.to, c.v);
        EXPECT_NEAR(e.lf, e.noteLf(c.via), 1e-12);
        double lowest = 1e9, highest = 0;
        for (int i = 0; i < 24000; ++i)
        {
            render(e, 1);
            // Converts frequency to a note number, where 440 Hz is 69 and 880 Hz is 81.
            const double m = 69 + 12 * std::log2(e.f / 440.0);
            lowest = std::fmin(lowest, m);
            highest = std::fmax(highest, m);
        }
        // Across half a second at 48 kHz, the pitch must stay within a semitone of the span from
        // the change's target to the new note.
        EXPECT_GT(lowest, std::fmin(c.via, c.to) - 1.0);
        EXPECT_LT(highest, std::fmax(c.via, c.to) + 1.0);
    }
}
