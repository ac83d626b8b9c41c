// Note and controller events: the held-note list, tonguing, releases, controllers and panic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "OcaEngine.h"

namespace
{
struct Bytes
{
    unsigned char b[sizeof(OcaEngine)];
    explicit Bytes(const OcaEngine& e) { std::memcpy(b, &e, sizeof(b)); }
    bool operator==(const Bytes& o) const { return std::memcmp(b, o.b, sizeof(b)) == 0; }
};

void render(OcaEngine& e, int n)
{
    std::vector<float> out(static_cast<size_t>(n));
    e.process(out.data(), nullptr, n);
}

OcaEngine engine(int type, double legato = 1.0)
{
    OcaEngine e;
    for (int i = 0; i < numParams; ++i)
        e.setParam(i, paramSpecs[i].def);
    e.setParam(OcaEngine::pType, type);
    e.setParam(OcaEngine::pLegato, legato);
    return e;
}

// How many draws took the generator from one state to another.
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

int closureFor(double tongue, double sr = 48000.0)
{
    return static_cast<int>(std::floor(sr * (0.01 + 0.01 * (1.0 - tongue))));
}
} // namespace

TEST(EngineEvents, NoteOutsideTheRangeChangesNothing)
{
    struct Case
    {
        int type, note;
    };
    const Case cases[] = { { 0, 68 }, { 0, 90 }, { 1, 57 }, { 1, 78 }, { 2, 71 }, { 3, 99 }, { 6, 59 }, { 6, 87 } };
    for (const Case& c : cases)
    {
        OcaEngine e = engine(c.type);
        e.noteOn(TYPES[c.type].lo + 2, 0.6);
        render(e, 1000);
        const Bytes before(e);
        e.noteOn(c.note, 0.95);
        EXPECT_TRUE(Bytes(e) == before) << TYPES[c.type].name << " note " << c.note;
    }
}

TEST(EngineEvents, NoteOffOfANoteNotDownChangesNothing)
{
    OcaEngine e = engine(0);
    e.noteOn(72, 0.7);
    render(e, 500);
    const Bytes before(e);
    e.noteOff(74);
    e.noteOff(-3);
    EXPECT_TRUE(Bytes(e) == before);
}

TEST(EngineEvents, ThirtyTwoNotesAreHeldAndTheNextOneSoundsUnrecorded)
{
    for (double legato : { 1.0, 0.0 })
    {
        SCOPED_TRACE(legato);
        OcaEngine e = engine(6, legato); // recorder, 60..86
        for (int i = 0; i < 32; ++i)
        {
            e.noteOn(60 + i % 26, 0.7); // 60..85, some twice
            render(e, 1500);
        }
        ASSERT_EQ(e.heldCount, 32);
        e.noteOn(86, 0.7);
        EXPECT_EQ(e.heldCount, 32);
        if (legato >= 0.5)
        {
            EXPECT_EQ(e.note, 86); // slurred at once
        }
        else
        {
            EXPECT_EQ(e.pendingNote, 86); // tongued again
            EXPECT_GT(e.closure, 0);
        }
        render(e, 2000);
        EXPECT_EQ(e.note, 86);
        const Bytes before(e);
        e.noteOff(86);
        EXPECT_TRUE(Bytes(e) == before);
        // releasing a recorded note below the top changes nothing audible
        e.noteOff(60);
        EXPECT_EQ(e.heldCount, 31);
        EXPECT_EQ(e.note, 86);
    }
}

TEST(EngineEvents, SameNoteTwiceThenOneReleaseSlursToItself)
{
    OcaEngine e = engine(0);
    e.noteOn(76, 0.7);
    render(e, 2000);
    e.noteOn(76, 0.7);
    render(e, 2000);
    e.puffEnv = 0.0;
    e.noteOff(76);
    EXPECT_EQ(e.heldCount, 1);
    EXPECT_EQ(e.note, 76);
    EXPECT_EQ(e.lfT, e.noteLf(76));
    EXPECT_GE(e.puffEnv, 0.3);     // the slur's air puff
    EXPECT_EQ(e.gateT, 1.0);       // still sounding
}

TEST(EngineEvents, TonguedReAttackFiresAfterExactlyTheClosure)
{
    for (double tongue : { 0.0, 0.6, 1.0 })
    {
        SCOPED_TRACE(tongue);
        OcaEngine e = engine(0, 0.0);
        e.setParam(OcaEngine::pTongue, tongue);
        e.noteOn(72, 0.7);
        render(e, 3000);
        e.noteOn(79, 0.9);
        const int closure = closureFor(tongue);
        EXPECT_EQ(e.closure, closure);
        EXPECT_EQ(e.gateT, 0.0);
        EXPECT_EQ(e.gateK, coef(0.003, 48000.0));
        EXPECT_GE(e.clickEnv, 0.4);
        EXPECT_EQ(e.note, 72);
        render(e, closure - 1);
        EXPECT_EQ(e.note, 72);
        EXPECT_EQ(e.closure, 1);
        render(e, 1);
        EXPECT_EQ(e.closure, 0);
        EXPECT_EQ(e.note, 79);
        EXPECT_EQ(e.lfT, e.noteLf(79));
        EXPECT_EQ(e.gateT, 1.0);
        EXPECT_EQ(e.vel, 0.9);
    }
}

TEST(EngineEvents, PedalMakesOverlappingNotesSlurWithLegatoOff)
{
    OcaEngine e = engine(0, 0.0);
    e.noteOn(72, 0.7);
    render(e, 3000);
    e.sustain(true);
    e.noteOn(74, 0.7);
    EXPECT_EQ(e.closure, 0);
    EXPECT_EQ(e.note, 74);
    // the pedal holds nothing after the release
    e.noteOff(74);
    e.noteOff(72);
    EXPECT_EQ(e.heldCount, 0);
    EXPECT_EQ(e.gateT, 0.0);
}

TEST(EngineEvents, ReleasingTheTopNoteSlursBackWithTheLastVelocity)
{
    OcaEngine e = engine(0, 0.0);
    e.noteOn(72, 0.3);
    render(e, 3000);
    e.noteOn(79, 0.9);
    render(e, 3000); // the tongued note has started
    ASSERT_EQ(e.note, 79);
    e.noteOff(79);
    EXPECT_EQ(e.note, 72);
    EXPECT_EQ(e.vel, 0.9);
    EXPECT_EQ(e.gateT, 1.0);
    // releasing a note below the top changes nothing but the list
    e.noteOn(76, 0.5);
    render(e, 3000);
    Bytes before(e);
    e.noteOff(72);
    EXPECT_EQ(e.heldCount, 1);
    EXPECT_EQ(e.held[0], 76);
    e.heldCount = 2;
    e.held[0] = 72;
    e.held[1] = 76;
    EXPECT_TRUE(Bytes(e) == before);
}

TEST(EngineEvents, ReleaseChoosesTongueStopBreathReleaseOrFall)
{
    struct Case
    {
        int type, note;
        double seconds, release;
        double tau;
        bool click, fall;
    };
    const Case cases[] = {
        { 0, 80, 0.10, 0.5, 0.004, true, false },                          // short note: tongue stop
        { 0, 80, 1.00, 0.02, 0.004, true, false },                         // release below 0.05
        { 0, 80, 0.60, 1.0, 0.14, false, false },                          // long note, full release
        { 0, 80, 0.30, 0.5, 0.01 + 0.13 * 0.5 * 0.5, false, false },
        { 1, 76, 2.00, 1.0, 0.14, false, false },                          // ocarinas never fall
        { 2, 86, 1.00, 0.5, 0.01 + 0.13 * 0.5, false, true },              // whistle upper register
        { 2, 84, 1.00, 0.5, 0.01 + 0.13 * 0.5, false, true },              // at the register note
        { 2, 83, 1.00, 0.5, 0.01 + 0.13 * 0.5, false, false },             // below it
        { 2, 86, 0.10, 0.5, 0.004, true, false },                          // tongue stop never falls
        { 3, 86, 1.00, 0.5, 0.01 + 0.13 * 0.5, false, true },              // 74 is still in range
        { 6, 74, 1.00, 0.5, 0.01 + 0.13 * 0.5, false, true },
        { 6, 73, 1.00, 0.5, 0.01 + 0.13 * 0.5, false, false },
        { 2, 90, 0.19, 0.04, 0.004, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << TYPES[c.type].name << " " << c.note << " after " << c.seconds);
        OcaEngine e = engine(c.type);
        e.setParam(OcaEngine::pRelease, c.release);
        e.noteOn(c.note, 0.8);
        e.age = c.seconds * e.sr;
        e.clickEnv = 0.0;
        e.noteOff(c.note);
        EXPECT_EQ(e.gateT, 0.0);
        EXPECT_NEAR(e.gateK, 1.0 - std::exp(-1.0 / (e.sr * c.tau)), 1e-15);
        EXPECT_EQ(e.clickEnv, c.click ? 0.5 * e.p[OcaEngine::pInc] : 0.0);
        EXPECT_EQ(e.rgFall, c.fall);
    }
    // no fall when the note an octave lower is out of range
    OcaEngine e = engine(2);
    e.noteOn(86, 0.8);
    e.T.lo = 75;
    e.age = e.sr;
    e.noteOff(86);
    EXPECT_FALSE(e.rgFall);
}

TEST(EngineEvents, AttackHardnessShapesGateChiffAndClick)
{
    struct Case
    {
        int type;
        double v, tongue;
    };
    const Case cases[] = { { 0, 0.0, 0.6 }, { 0, 1.0, 1.0 }, { 2, 0.0, 0.6 }, { 2, 1.0, 1.0 }, { 6, 0.5, 0.3 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << TYPES[c.type].name << " v " << c.v);
        OcaEngine e = engine(c.type);
        e.setParam(OcaEngine::pTongue, c.tongue);
        e.setParam(OcaEngine::pChiff, 1.5);
        e.jumpTo(TYPES[c.type].lo + 5);
        e.chR = 0.5;
        e.tgEnv = 0.0;
        e.comp = 4.0;
        const std::uint32_t seed = e.seed;
        e.attack(c.v);

        const double h = clamp(c.v * (0.35 + 1.1 * c.tongue), 0.0, 1.0);
        const double ta = 0.032 * (1 - h) + 0.003 * h;
        const InstrumentType& t = TYPES[c.type];
        EXPECT_EQ(e.gateT, 1.0);
        EXPECT_EQ(e.gateK, coef(ta / 2.2, e.sr));
        EXPECT_DOUBLE_EQ(e.chiffEnv, 1.5 * t.chK * (0.25 + 0.75 * h));
        EXPECT_EQ(e.chR, t.chAtk > 0 ? 0.0 : 0.5);
        EXPECT_DOUBLE_EQ(e.tgEnv, t.airAtk > 0 ? 1.5 * t.chK * 1.5 * h * h : 0.0);
        EXPECT_DOUBLE_EQ(e.clickEnv, h * h);
        EXPECT_DOUBLE_EQ(e.growA, t.grow * h);
        EXPECT_EQ(e.age, 0.0);
        EXPECT_EQ(e.comp, 2.0);
        EXPECT_TRUE(e.sounding);
        EXPECT_EQ(drawsBetween(seed, e.seed), 3);

        // the second and third draws tune the chiff's low-pass and band-pass
        std::uint32_t s = seed;
        rnd(s);
        Svf lp, bp;
        lp.set(t.chFc * (0.85 + 0.3 * rnd(s)), 0.7, e.sr);
        bp.set(t.chTf * (0.8 + 0.4 * rnd(s)), t.chQ, e.sr);
        EXPECT_EQ(e.chiffLP.a1, lp.a1);
        EXPECT_EQ(e.chiffT.a1, bp.a1);
        EXPECT_EQ(e.chiffT.k, bp.k);
    }
    // velocity 0: a 32 ms opening; full hardness: 3 ms
    OcaEngine e = engine(0);
    e.attack(0.0);
    EXPECT_EQ(e.gateK, coef(0.032 / 2.2, e.sr));
    EXPECT_EQ(e.clickEnv, 0.0);
}

TEST(EngineEvents, FreshAttackStartsTheBreathAtItsSource)
{
    OcaEngine v = engine(0);
    v.noteOn(72, 0.64);
    EXPECT_EQ(v.breathS, v.velBreath(0.64));
    EXPECT_DOUBLE_EQ(v.breathS, 0.26 + 0.58 * std::pow(0.64, 0.8));

    OcaEngine c = engine(0);
    c.setParam(OcaEngine::pBreathSrc, 1.0);
    c.control(0.3);
    c.noteOn(72, 0.64);
    EXPECT_DOUBLE_EQ(c.breathS, 0.2 + 0.8 * 0.3);
}

TEST(EngineEvents, VelocityIsClampedWhereItEnters)
{
    // A page may send any number; a negative velocity used to stretch a sweep past an int.
    struct Case
    {
        double given, used;
    };
    const Case cases[] = { { -5.0, 0.0 }, { -1e300, 0.0 }, { std::nan(""), 0.0 }, { INFINITY, 0.0 },
                           { -INFINITY, 0.0 }, { 7.0, 1.0 }, { 0.4, 0.4 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.given);
        OcaEngine e = engine(2);
        e.noteOn(74, 0.7);
        render(e, 2000);
        e.noteOn(81, c.given); // a slur: a sweep when soft
        EXPECT_EQ(e.vel, c.used);
        EXPECT_EQ(e.breathT, e.velBreath(c.used));
        EXPECT_GE(e.gT, 0);
        EXPECT_LE(e.gT, static_cast<int>(e.sr)); // well under a second
        EXPECT_LE(e.rgT, static_cast<int>(e.sr));
        render(e, 200);
        EXPECT_TRUE(std::isfinite(e.lf));
    }
}

TEST(EngineEvents, ControllersAreClamped)
{
    struct Case
    {
        double given, unit, bend;
    };
    const Case cases[] = { { 0.3, 0.3, 0.3 }, { 1.5, 1.0, 1.0 }, { -0.5, 0.0, -0.5 }, { -3.0, 0.0, -1.0 },
                           { std::nan(""), 0.0, 0.0 }, { INFINITY, 0.0, 0.0 } };
    for (const Case& c : cases)
    {
        OcaEngine e;
        e.control(c.given);
        e.aftertouch(c.given);
        e.bend(c.given);
        EXPECT_EQ(e.cc, c.unit) << c.given;
        EXPECT_EQ(e.at, c.unit) << c.given;
        EXPECT_EQ(e.bendV, c.bend) << c.given;
    }
    OcaEngine e;
    e.sustain(true);
    EXPECT_TRUE(e.pedal);
    e.sustain(false);
    EXPECT_FALSE(e.pedal);
}

// While a tongue stop is closing, the note it re-attacks must be one that is still down.
TEST(EngineEvents, PendingReAttackGoesToTheNewestHeldNote)
{
    {
        // legato off: hold A, tap B for less than the closure
        OcaEngine e = engine(0, 0.0);
        e.noteOn(72, 0.7);
        render(e, 3000);
        e.noteOn(77, 0.7);
        ASSERT_GT(e.closure, 100);
        render(e, 100);
        e.noteOff(77);
        EXPECT_EQ(e.pendingNote, 72);
        render(e, 2000);
        EXPECT_EQ(e.note, 72);
        EXPECT_EQ(e.lfT, e.noteLf(72));
        EXPECT_EQ(e.heldCount, 1);
    }
    {
        // a slurred note-on during the closure: the re-attack plays the newest key
        OcaEngine e = engine(0, 1.0);
        e.noteOn(72, 0.7);
        render(e, 3000);
        e.noteOff(72);
        render(e, 100); // the gate is still open: the next note is tongued
        e.noteOn(76, 0.7);
        ASSERT_GT(e.closure, 0);
        e.noteOn(81, 0.7);
        EXPECT_EQ(e.pendingNote, 81);
        render(e, 2000);
        EXPECT_EQ(e.note, 81);
        EXPECT_EQ(e.lfT, e.noteLf(81));
        EXPECT_EQ(e.gateT, 1.0);
    }
    {
        // releasing the pending note when it is the only one cancels the re-attack
        OcaEngine e = engine(0, 0.0);
        e.noteOn(72, 0.7);
        render(e, 3000);
        e.noteOff(72);
        render(e, 50);
        e.noteOn(77, 0.7);
        ASSERT_GT(e.closure, 0);
        e.noteOff(77);
        EXPECT_EQ(e.closure, 0);
        EXPECT_EQ(e.pendingAttack, 0.0);
        render(e, 20000);
        EXPECT_EQ(e.gateT, 0.0);
        EXPECT_FALSE(e.sounding);
    }
    {
        // a pending key that is also held lower down keeps its re-attack
        OcaEngine e = engine(0, 0.0);
        e.noteOn(77, 0.7);
        render(e, 3000);
        e.noteOn(72, 0.7);
        render(e, 3000);
        e.noteOn(77, 0.7); // tongued: 77 twice in the list
        ASSERT_GT(e.closure, 0);
        e.noteOff(77);
        EXPECT_EQ(e.pendingNote, 77);
    }
}

// Panic drops the keys at once, lets a voice that is heard fade for a few milliseconds, then resets
// it in one step. It runs on an ocarina, whose resonators, cavity modes and hiss play, and on a
// whistle, whose jet chain and combs play, so that every filter it clears has state to lose.
TEST(EngineEvents, PanicSilencesButKeepsControllersAndPitch)
{
    struct Case
    {
        int type, first, leap, last;
        std::vector<const char*> playing;   // filters of the type that carry state before the panic
    };
    const Case cases[] = {
        { 0, 72, 84, 76, { "res", "res2", "bowl0", "bowl1", "bowl2", "hissF", "chiffLP", "chiffT", "clickF" } },
        { 2, 79, 91, 80, { "comb0", "comb7", "jetA", "jetB", "jetC", "chiffLP", "chiffT", "clickF" } },
    };
    auto filter = [](OcaEngine& x, const std::string& name) -> const Svf& {
        if (name.rfind("comb", 0) == 0)
            return x.comb[name[4] - '0'];
        if (name.rfind("bowl", 0) == 0)
            return x.bowl[name[4] - '0'];
        const std::pair<const char*, const Svf*> named[] = {
            { "res", &x.res }, { "res2", &x.res2 }, { "jetA", &x.jetA }, { "jetB", &x.jetB }, { "jetC", &x.jetC },
            { "hissF", &x.hissF }, { "chiffF", &x.chiffF }, { "chiffLP", &x.chiffLP }, { "chiffT", &x.chiffT },
            { "clickF", &x.clickF }, { "clackF", &x.clackF } };
        for (const auto& [n, f] : named)
            if (name == n)
                return *f;
        return x.res;
    };
    const char* all[] = { "res", "res2", "bowl0", "bowl1", "bowl2", "comb0", "comb3", "comb7", "jetA", "jetB", "jetC",
                          "hissF", "chiffF", "chiffLP", "chiffT", "clickF", "clackF" };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(TYPES[c.type].name);
        OcaEngine e = engine(c.type);
        e.setParam(OcaEngine::pTuneA, 450.0);
        e.sustain(true);
        e.control(0.8);
        e.aftertouch(0.4);
        e.bend(-0.3);
        e.noteOn(c.first, 0.8);
        render(e, 4000);
        e.noteOn(c.leap, 0.9);
        render(e, 50);
        e.noteOn(c.last, 0.6);
        if (c.type == 2)
            ASSERT_NE(e.rgNext, 0); // wide drop: first half running, second half pending
        e.dip = 0.2;
        e.pendingAttack = 0.33;
        e.pendingNote = 84;
        render(e, 1);
        for (const char* name : c.playing)
        {
            const Svf& f = filter(e, name);
            ASSERT_TRUE(f.ic1 != 0.0 || f.ic2 != 0.0) << name;
        }
        const OcaEngine before = e;

        // The reset by itself: one step, keys, controllers, pitch, breath and age kept.
        OcaEngine direct = before;
        direct.resetVoice();
        EXPECT_EQ(direct.heldCount, before.heldCount);
        EXPECT_EQ(direct.note, before.note);
        EXPECT_EQ(direct.lfT, before.lfT);
        EXPECT_EQ(direct.lf, before.lf);
        EXPECT_EQ(direct.breathS, before.breathS);
        EXPECT_EQ(direct.rgMode, before.rgMode);
        EXPECT_EQ(direct.rgW, before.rgW);
        EXPECT_EQ(direct.rgLand, before.rgLand);
        EXPECT_EQ(direct.age, before.age);
        EXPECT_EQ(direct.dip, before.dip);
        EXPECT_EQ(direct.comb[3].a1, before.comb[3].a1);   // the tunings stay
        EXPECT_EQ(direct.jetA.a1, before.jetA.a1);
        EXPECT_EQ(direct.res.a1, before.res.a1);

        // Panic: the keys go now, the sound fades and is then reset.
        e.panic();
        EXPECT_EQ(e.heldCount, 0);
        EXPECT_EQ(e.closure, 0);
        EXPECT_EQ(e.gate, before.gate);
        EXPECT_EQ(e.amp, before.amp);
        int faded = 0;
        while (e.fadeLeft > 0 && faded < 48000)
        {
            render(e, 1);
            ++faded;
        }
        EXPECT_GE(faded, 48);    // at least a millisecond ...
        EXPECT_LE(faded, 480);   // ... and at most ten

        for (const OcaEngine* x : { &e, &direct })
        {
            EXPECT_EQ(x->gate, 0.0);
            EXPECT_EQ(x->gateT, 0.0);
            EXPECT_EQ(x->amp, 0.0);
            EXPECT_EQ(x->closure, 0);
            EXPECT_EQ(x->tn, 0);
            EXPECT_EQ(x->chiffEnv + x->puffEnv + x->clickEnv + x->clackEnv + x->neA + x->neB + x->tgEnv, 0.0);
            EXPECT_EQ(x->chR, 1.0);
            EXPECT_EQ(x->tgR, 1.0);
            EXPECT_FALSE(x->sounding);
            EXPECT_EQ(x->gT, 0);
            EXPECT_EQ(x->sweepDip, 0.0);
            EXPECT_EQ(x->overC, 0.0);
            EXPECT_EQ(x->rgN + x->rgT, 0);
            EXPECT_EQ(x->rgR, 0.0);
            EXPECT_EQ(x->rgC, 0.0);
            EXPECT_FALSE(x->rgFall);
            EXPECT_EQ(x->rgNext, 0);
            for (const char* name : all)
            {
                const Svf& f = filter(*const_cast<OcaEngine*>(x), name);
                EXPECT_EQ(f.ic1, 0.0) << name;
                EXPECT_EQ(f.ic2, 0.0) << name;
            }
            EXPECT_EQ(x->pedal, before.pedal);
            EXPECT_EQ(x->cc, before.cc);
            EXPECT_EQ(x->at, before.at);
            EXPECT_EQ(x->bendV, before.bendV);
            EXPECT_EQ(x->vel, before.vel);
            EXPECT_EQ(x->breathT, before.breathT);
            EXPECT_EQ(x->pendingAttack, before.pendingAttack);
            EXPECT_EQ(x->pendingNote, before.pendingNote);
            for (int i = 0; i < numParams; ++i)
                EXPECT_EQ(x->p[i], before.p[i]);
        }

        // and the next note starts cleanly
        e.sustain(false);
        e.noteOn(c.first, 0.7);
        EXPECT_EQ(e.rgMode, 0);
        EXPECT_EQ(e.gateT, 1.0);
        EXPECT_EQ(e.heldCount, 1);
    }
}

TEST(EngineEvents, PanicOfAVoiceNotHeardResetsAtOnce)
{
    // A note-on and a panic before any sample: nothing was heard, so nothing fades.
    OcaEngine e = engine(0);
    e.noteOn(72, 0.8);
    e.panic();
    EXPECT_EQ(e.fadeLeft, 0);
    EXPECT_EQ(e.gateT, 0.0);
    EXPECT_EQ(e.clickEnv, 0.0);
    EXPECT_FALSE(e.sounding);
}

TEST(EngineEvents, KeysPressedDuringThePanicFadeStartWhenItEnds)
{
    OcaEngine e = engine(0, 0.0);
    e.noteOn(72, 0.7);
    render(e, 3000);
    e.panic();
    const int fade = e.fadeLeft;
    ASSERT_GT(fade, 2);
    render(e, 1);
    e.panic(); // a second panic does not start the fade again
    EXPECT_EQ(e.fadeLeft, fade - 1);
    e.noteOn(76, 0.5);
    e.noteOn(81, 0.9);
    e.noteOn(79, 0.4);
    e.noteOff(79);
    EXPECT_EQ(e.note, 72);
    EXPECT_EQ(e.gateT, 1.0);   // the fading voice is neither re-attacked nor released
    EXPECT_EQ(e.closure, 0);
    render(e, fade - 2);
    EXPECT_EQ(e.note, 72);
    render(e, 1);
    EXPECT_EQ(e.fadeLeft, 0);
    EXPECT_EQ(e.note, 81);                   // the newest key still down ...
    EXPECT_EQ(e.lfT, e.noteLf(81));
    EXPECT_EQ(e.gateT, 1.0);
    EXPECT_EQ(e.vel, 0.4);                   // ... with the velocity of the last note-on
    EXPECT_EQ(e.breathS, e.velBreath(0.4));  // a fresh attack
    EXPECT_EQ(e.heldCount, 2);

    // a key pressed and let go within the fade starts nothing
    render(e, 2000);
    e.panic();
    render(e, 1);
    ASSERT_GT(e.fadeLeft, 0);
    e.noteOn(74, 0.8);
    e.noteOff(74);
    render(e, 480);
    EXPECT_EQ(e.heldCount, 0);
    EXPECT_EQ(e.gateT, 0.0);
    EXPECT_FALSE(e.sounding);
}

TEST(EngineEvents, BreathReleaseInTheUpperRegisterFallsAnOctave)
{
    OcaEngine e = engine(2);
    e.noteOn(86, 0.8);
    render(e, 48000);
    e.noteOff(86);
    ASSERT_TRUE(e.rgFall);
    int n = 0;
    while (e.rgFall && n < 48000)
    {
        render(e, 1);
        ++n;
    }
    EXPECT_FALSE(e.rgFall);
    EXPECT_LT(e.gate, 0.5);
    EXPECT_EQ(e.note, 74);
    EXPECT_EQ(e.lfT, e.noteLf(74));
    EXPECT_GT(e.rgT, 0);
    EXPECT_EQ(e.rgP, 0);       // no push
    EXPECT_EQ(e.rgSag, 0.0);   // no sag
    EXPECT_EQ(e.rgDip, 0.0);   // no dip
    EXPECT_EQ(e.rgDir, -1);
}
