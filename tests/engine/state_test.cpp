// Engine state: reset, type selection and the engine side of parameter changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "OcaEngine.h"

namespace
{
// Engines built in zeroed storage, so that two of them can be compared byte for byte.
struct Slot
{
    // The storage is zeroed before the engine is built in it, so padding and any byte the
    // constructor does not write start equal in both slots. A byte comparison then sees only what
    // the engine itself wrote.
    alignas(OcaEngine) unsigned char bytes[sizeof(OcaEngine)];
    OcaEngine* e;
    Slot()
    {
        std::memset(bytes, 0, sizeof(bytes));
        // The engine is constructed in place in the zeroed bytes and does not own the storage, so
        // the destructor below has to be called by hand.
        e = new (bytes) OcaEngine();
    }
    // Because of the placement new, only the destructor runs here; the storage goes away with the
    // Slot.
    ~Slot() { e->~OcaEngine(); }
};

// Renders n mono samples in one call, with no second channel. n sizes the vector, so it must not
// be negative.
std::vector<float> render(OcaEngine& e, int n)
{
    std::vector<float> out(static_cast<size_t>(n));
    e.process(out.data(), nullptr, n);
    return out;
}

// Only the four coefficients are copied and the filter's running state is left alone. This lets
// two engines agree on a filter's tuning without hiding a difference in what the filter holds.
void copyFilterTuning(Svf& to, const Svf& from)
{
    to.a1 = from.a1;
    to.a2 = from.a2;
    to.a3 = from.a3;
    to.k = from.k;
}

// Fields that prepare leaves alone because nothing reads them before they are written again.
void takeUnwrittenFields(OcaEngine& to, const OcaEngine& from)
{
    // These fields are copied from the reference engine just before expectSameBytes. That way
    // leftovers from an engine's history cannot make two otherwise equal engines differ.
    std::memcpy(to.held, from.held, sizeof(to.held));
    std::memcpy(to.tq, from.tq, sizeof(to.tq));
    std::memcpy(to.td, from.td, sizeof(to.td));
    std::memcpy(to.tb2, from.tb2, sizeof(to.tb2));
    to.pendingNote = from.pendingNote;
    to.load = from.load;
    for (int i = 0; i < OcaEngine::NC; ++i)
        copyFilterTuning(to.comb[i], from.comb[i]);
    // A pointer-to-member loop takes the tuning of each named filter in turn; the comb array is
    // handled by the loop above.
    for (Svf OcaEngine::*f : { &OcaEngine::res, &OcaEngine::res2, &OcaEngine::chiffF, &OcaEngine::chiffLP,
                               &OcaEngine::chiffT, &OcaEngine::jetA, &OcaEngine::jetB, &OcaEngine::jetC })
        copyFilterTuning(to.*f, from.*f);
}

// Every field of the record up to the last output field; working fields the renderer may keep
// after it are its own business.
void expectSameBytes(const Slot& a, const Slot& b)
{
    // The compared range ends just past field e, which is read as a double, so everything laid out
    // after it is ignored.
    const size_t end = offsetof(OcaEngine, e) + sizeof(double);
    for (size_t i = 0; i < end; ++i)
        if (a.bytes[i] != b.bytes[i])
        {
            // Only the first differing offset is reported, and the helper returns, so one
            // difference does not flood the log.
            ADD_FAILURE() << "engines differ at byte offset " << i;
            return;
        }
}

// Builds a varied history on an engine: a non-default type, tuning and breath source, controller,
// aftertouch, bend and sustain values, and a register change and a sweep between notes. It then
// switches type and leaves a note started. A later prepare therefore has live voice state to
// clear.
void playSomething(OcaEngine& e)
{
    e.setParam(OcaEngine::pType, 2);
    e.setParam(OcaEngine::pTuneA, 452.0);
    e.setParam(OcaEngine::pBreathSrc, 1);
    e.control(0.8);
    e.aftertouch(0.3);
    e.bend(-0.4);
    e.sustain(true);
    e.noteOn(79, 0.8);
    // Each render between events lets the previous event's changes run for a while before the next
    // one arrives.
    render(e, 5000);
    e.noteOn(91, 0.9); // register change
    render(e, 300);
    e.noteOn(83, 0.2); // sweep
    render(e, 3000);
    e.noteOff(83);
    e.noteOff(91);
    render(e, 2000);
    e.noteOff(79);
    render(e, 20000);
    e.setParam(OcaEngine::pType, 0);
    e.noteOn(80, 0.5);
    render(e, 7000);
}
} // namespace

TEST(EngineState, FreshEngineShowsTheRestingDisplayValues)
{
    OcaEngine e;
    // The constructor's resting values: frequency 523.25 Hz with lf and lfT as its base-2
    // logarithm, note 72, and sr 48000.
    EXPECT_EQ(e.f, 523.25);
    EXPECT_EQ(e.lfT, std::log2(523.25));
    EXPECT_EQ(e.lf, std::log2(523.25));
    EXPECT_EQ(e.e, 0.0);
    EXPECT_EQ(e.amp, 0.0);
    EXPECT_EQ(e.breathS, 0.0);
    EXPECT_EQ(e.gate, 0.0);
    EXPECT_EQ(e.note, 72);
    EXPECT_EQ(e.load, 0.0);
    EXPECT_EQ(e.cc, 0.5);
    EXPECT_EQ(e.heldCount, 0);
    EXPECT_EQ(e.bendV, 0.0);
    EXPECT_EQ(e.seed, 7u);
    EXPECT_EQ(e.sr, 48000.0);
    for (int i = 0; i < numParams; ++i)
        EXPECT_EQ(e.p[i], paramSpecs[i].def) << paramSpecs[i].id;
    // The rate-dependent coefficients are computed from coef at 48000, so a fresh engine is
    // already prepared for that rate.
    EXPECT_EQ(e.gateK, coef(0.01, 48000.0));
    EXPECT_EQ(e.kF0, coef(0.0022, 48000.0));
    EXPECT_EQ(e.rgW, 1.0);
    EXPECT_EQ(e.gsS, 1.0);
    EXPECT_EQ(e.rgDir, 1);
    EXPECT_EQ(e.gSeg, 1);
    EXPECT_EQ(e.cnt, 0u);
}

TEST(EngineState, PrepareAfterAnyHistoryEqualsAFreshEngine)
{
    Slot fresh, used;
    playSomething(*used.e);
    // The first prepare is at 44100 and the second at 48000, so the comparison also covers a rate
    // change and back.
    used.e->prepare(44100.0);
    render(*used.e, 500);
    playSomething(*used.e);
    used.e->prepare(48000.0);

    takeUnwrittenFields(*used.e, *fresh.e);
    expectSameBytes(fresh, used);

    // and both play the same samples from here on
    OcaEngine& a = *fresh.e;
    OcaEngine& b = *used.e;
    for (OcaEngine* e : { &a, &b })
    {
        for (int i = 0; i < numParams; ++i)
            e->setParam(i, paramSpecs[i].def);
        e->noteOn(76, 0.7);
    }
    // Both engines get the same parameters and note, so their 4000 samples must match exactly, not
    // just closely.
    EXPECT_EQ(render(a, 4000), render(b, 4000));
}

TEST(EngineState, PrepareReseedsTheGenerator)
{
    OcaEngine a, b;
    playSomething(b);
    b.prepare(48000.0);
    // After prepare, the generator gives the same 50 values as a never-used engine, so it is back
    // at its starting seed.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(a.rnd(), b.rnd());
}

TEST(EngineState, SampleRateChangesOnlyRateDependentValues)
{
    Slot a, b;
    b.e->prepare(44100.0);
    EXPECT_EQ(b.e->sr, 44100.0);
    EXPECT_NE(b.e->gateK, a.e->gateK);
    EXPECT_NE(b.e->kF0, a.e->kF0);
    EXPECT_NE(b.e->clickF.a1, a.e->clickF.a1);
    EXPECT_NE(b.e->clackF.a1, a.e->clackF.a1);
    EXPECT_NE(b.e->bowl[2].a1, a.e->bowl[2].a1);

    // Every value that prepare(44100) was expected to change is copied back from the 48000 engine.
    // Any byte still different is then a rate-dependent value missing from this list, or a value
    // that prepare changed without cause.
    b.e->sr = a.e->sr;
    b.e->gateK = a.e->gateK;
    b.e->kF0 = a.e->kF0;
    b.e->kCur = a.e->kCur;
    for (Svf OcaEngine::*f : { &OcaEngine::hissF, &OcaEngine::clickF, &OcaEngine::clackF })
        copyFilterTuning(b.e->*f, a.e->*f);
    for (int i = 0; i < 3; ++i)
        copyFilterTuning(b.e->bowl[i], a.e->bowl[i]);
    takeUnwrittenFields(*b.e, *a.e);
    expectSameBytes(a, b);
}

TEST(EngineState, FirstBlockRetunesTheRestingNote)
{
    OcaEngine e;
    for (int i = 0; i < numParams; ++i)
        e.setParam(i, paramSpecs[i].def);
    // With A at 440, note 72 is three semitones above A4: 440 * 2^(3/12) ≈ 523.2511 Hz. That is
    // just above the resting 523.25, which is why lf must rise.
    const double want = std::log2(440.0 * std::exp2(3.0 / 12.0));
    EXPECT_EQ(e.lfT, want);
    EXPECT_EQ(e.lf, want);
    EXPECT_GT(e.lf, std::log2(523.25));
}

TEST(EngineState, TypeIndexIsRoundedAndClamped)
{
    struct Case
    {
        double value;
        int type;
    };
    const Case cases[] = {
        { 0.0, 0 }, { 2.5, 3 }, { 2.49, 2 }, { 5.5, 6 }, { -0.4, 0 }, { -3.0, 0 }, { 9.0, 6 },
        { 1e300, 6 }, { -1e300, 0 }, { std::nan(""), 0 }, { INFINITY, 6 }, { -INFINITY, 0 },
    };
    for (const Case& c : cases)
    {
        OcaEngine e;
        // The value is written straight into p, bypassing setParam's clamping, so only setType's
        // own rounding and clamping are tested.
        e.p[OcaEngine::pType] = c.value;
        e.setType();
        EXPECT_EQ(e.T.name, TYPES[c.type].name) << "p[0] = " << c.value;
    }
}

TEST(EngineState, ParameterValuesAreClampedAndNonFiniteOnesTakeTheDefault)
{
    struct Case
    {
        int index;
        double value, expect;
    };
    // Finite values clamp into each parameter's range: for example, TuneA 500 becomes 466, 0
    // becomes 415, and Floor 0.9 becomes 0.6. NaN and infinities give the listed value instead:
    // TuneA NaN gives 440, and BendRange -inf gives 2.0.
    const Case cases[] = {
        { OcaEngine::pTuneA, 500.0, 466.0 },
        { OcaEngine::pTuneA, 0.0, 415.0 },
        { OcaEngine::pTuneA, std::nan(""), 440.0 },
        { OcaEngine::pVibRate, 1.0, 3.0 },
        { OcaEngine::pVibRate, std::nan(""), 5.2 },
        { OcaEngine::pBendRange, -INFINITY, 2.0 },
        { OcaEngine::pFloor, 0.9, 0.6 },
        { OcaEngine::pFloor, 0.3, 0.3 },
        { OcaEngine::pSens, INFINITY, 1.0 },
        { OcaEngine::pType, std::nan(""), 0.0 },
        { OcaEngine::pType, 6.0, 6.0 },
        { OcaEngine::pSize, -1.0, 0.0 },
    };
    for (const Case& c : cases)
    {
        OcaEngine e;
        // TuneA and VibRate start away from their defaults, so a NaN that falls back to 440 or 5.2
        // can be told apart from a value left unchanged.
        e.setParam(OcaEngine::pTuneA, 452.0); // something other than the default
        e.setParam(OcaEngine::pVibRate, 7.0);
        e.setParam(c.index, c.value);
        EXPECT_EQ(e.p[c.index], c.expect) << paramSpecs[c.index].id << " = " << c.value;
        EXPECT_TRUE(std::isfinite(e.lf));
    }
    // a NaN type still selects a record and leaves a sound pitch
    OcaEngine e;
    e.setParam(OcaEngine::pType, std::nan(""));
    EXPECT_EQ(e.T.name, TYPES[0].name);
    // The note stays at 72, and lf is that note's pitch under the current tuning.
    EXPECT_EQ(e.lf, e.noteLf(72));
}

TEST(EngineState, UnknownParameterIndexChangesNothing)
{
    Slot a, b;
    // Indexes below zero and at or beyond numParams must leave every compared byte as it was.
    b.e->setParam(-1, 3.0);
    b.e->setParam(numParams, 3.0);
    b.e->setParam(1000, 3.0);
    expectSameBytes(a, b);
}

TEST(EngineState, TuningChangeRetunesAtOnceAndDropsFingerTransitions)
{
    OcaEngine e;
    e.setParam(OcaEngine::pSlop, 1.0);
    e.noteOn(72, 0.7);
    // With pSlop at 1, a one-semitone slur queues finger transitions, which tn counts.
    e.noteOn(73, 0.8); // narrow quick slur: finger transitions
    ASSERT_GT(e.tn, 0);
    e.setParam(OcaEngine::pTuneA, 415.0);
    // Note 73 is four semitones above A, so at A = 415 the target is 415 * 2^(4/12) ≈ 522.9 Hz.
    // Both the current and the target pitch jump there.
    const double want = std::log2(415.0 * std::exp2(4.0 / 12.0));
    EXPECT_EQ(e.tn, 0);
    EXPECT_EQ(e.lf, want);
    EXPECT_EQ(e.lfT, want);

    // a running sweep goes on toward its own target
    OcaEngine s;
    s.noteOn(72, 0.7);
    // A slur of seven semitones at low velocity starts a sweep (gT > 0). Retuning must leave its
    // base gB and count gT as they were.
    s.noteOn(79, 0.2);
    ASSERT_GT(s.gT, 0);
    const double gB = s.gB;
    const int gT = s.gT;
    s.setParam(OcaEngine::pTuneA, 415.0);
    EXPECT_EQ(s.gT, gT);
    EXPECT_EQ(s.gB, gB);
}

TEST(EngineState, TypeChangeKeepsTheSoundingNoteAndRetunesTheTypeFilters)
{
    OcaEngine e;
    e.setParam(OcaEngine::pType, 6); // recorder
    e.noteOn(62, 0.8);
    render(e, 2000);
    const Svf jetA = e.jetA;
    e.setParam(OcaEngine::pType, 0); // ocarina: 62 is out of its range, but it keeps sounding
    EXPECT_EQ(e.note, 62);
    EXPECT_TRUE(e.sounding);
    EXPECT_EQ(e.lf, e.noteLf(62));
    EXPECT_EQ(e.jetA.a1, jetA.a1); // the jet filters keep their last tuning
    Svf clack;
    // A reference filter tuned with the arguments that type 0 is expected to use for clackF.
    // Matching a1 shows the type change retuned it.
    clack.set(620.0, 7.0, 48000.0);
    EXPECT_EQ(e.clackF.a1, clack.a1);
    e.setParam(OcaEngine::pType, 3);
    Svf jet;
    // Switching to type 3 retunes jetA, checked against a reference filter set the same way.
    jet.set(4500.0, 0.45, 48000.0);
    EXPECT_EQ(e.jetA.a1, jet.a1);
    EXPECT_EQ(e.jetA.k, jet.k);
}

// An upward octave change keeps the oscillator an octave below its target until the change ends;
// a type or tuning change in the push must not move it up there early.
TEST(EngineState, TypeOrTuningChangeDuringAnOctavePushKeepsTheOctave)
{
    struct Case
    {
        int index;
        double value;
    };
    const Case cases[] = { { OcaEngine::pTuneA, 415.0 }, { OcaEngine::pType, 3.0 }, { OcaEngine::pTuneA, 466.0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(paramSpecs[c.index].id);
        OcaEngine e;
        e.setParam(OcaEngine::pType, 2);
        e.noteOn(79, 0.8);
        render(e, 6000);
        // Note 79 to 91 is an octave up. At velocity 0.2 the change runs in mode 0, with a push
        // longer than 200 samples.
        e.noteOn(91, 0.2); // soft: the longest push
        ASSERT_GT(e.rgT, 0);
        ASSERT_EQ(e.rgMode, 0);
        ASSERT_GT(e.rgP, 200);
        // Ten samples are rendered so the parameter change lands while the push is already under
        // way.
        render(e, 10);
        e.setParam(c.index, c.value);
        const double upper = std::exp2(e.noteLf(91));
        double highest = 0.0;
        int samples = 0;
        float x;
        // Steps one sample at a time until the change ends, capped at 48000 samples (one second).
        // f is recorded only while rgN has not passed rgP.
        while (e.rgT > 0 && samples < 48000)
        {
            e.process(&x, nullptr, 1);
            if (e.rgN <= e.rgP && e.rgT > 0)
                highest = std::fmax(highest, e.f);
            ++samples;
        }
        // An octave below the target is 0.5 of its frequency. A bound of 0.6 allows for vibrato
        // and glide but rejects a jump to the upper octave.
        EXPECT_LT(highest, 0.6 * upper);
        // Once the change is over, lf has settled on note 91 under the new setting, and lfT is
        // exactly on it.
        EXPECT_NEAR(e.lf, e.noteLf(91), 1e-9);
        EXPECT_EQ(e.lfT, e.noteLf(91));
    }
}

TEST(EngineState, SwitchingToAnOcarinaDuringARegisterChangeRendersCleanly)
{
    OcaEngine e;
    e.setParam(OcaEngine::pType, 2);
    e.noteOn(79, 0.8);
    render(e, 6000);
    // 79 to 88 at velocity 0.9 starts a mode-1 change. The type switch below then reaches the
    // level look-up on an ocarina, which has no level tables.
    e.noteOn(88, 0.9); // a mode-1 change: the old note is frozen through the level look-up
    ASSERT_EQ(e.rgMode, 1);
    e.setParam(OcaEngine::pType, 0);
    const std::vector<float> out = render(e, 4000);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(e.oG));
    // The gain must stay finite and positive after 4000 samples in that state.
    EXPECT_GT(e.oG, 0.0);
}
