#include <gtest/gtest.h>

#include <cmath>

#include "ProcessorTestSupport.h"

namespace
{
    int waiting (OcaProcessor& p) { return p.pageFifo.getNumReady(); }
}

TEST (PageEventQueue, Keeps511AndDropsThe512th)
{
    TestHost h;
    h.render (16);
    // Bends carry their order in their values: the last one applied is the one that stays.
    for (int i = 0; i < 511; ++i)
        h.proc->pushPageEvent (PageEventKind::bend, 0, static_cast<float> (i) / 1000.0f);
    EXPECT_EQ (waiting (*h.proc), 511);
    h.proc->pushPageEvent (PageEventKind::bend, 0, -0.9f); // dropped
    EXPECT_EQ (waiting (*h.proc), 511);

    h.render (16);
    EXPECT_EQ (waiting (*h.proc), 0);
    EXPECT_EQ (h.proc->engine.bendV, static_cast<double> (510.0f / 1000.0f));

    h.proc->pushPageEvent (PageEventKind::bend, 0, -0.5f);
    h.render (16);
    EXPECT_EQ (h.proc->engine.bendV, -0.5);
}

TEST (PageEventQueue, RecordsAcrossTheRingEndKeepPushOrder)
{
    TestHost h;
    for (int i = 0; i < 500; ++i)
        h.proc->pushPageEvent (PageEventKind::bend, 0, 0.0f);
    h.render (16);

    // The read position is now 500: these wrap past slot 511.
    h.proc->pushPageEvent (PageEventKind::noteOn, 72, 0.8f);
    for (int i = 0; i < 20; ++i)
        h.proc->pushPageEvent (PageEventKind::bend, 0, static_cast<float> (i) / 100.0f);
    h.proc->pushPageEvent (PageEventKind::noteOn, 74, 0.8f);
    h.render (16);
    EXPECT_EQ (h.proc->engine.bendV, static_cast<double> (19.0f / 100.0f));
    ASSERT_EQ (h.proc->engine.heldCount, 2);
    EXPECT_EQ (h.proc->engine.held[0], 72);
    EXPECT_EQ (h.proc->engine.held[1], 74);
}

TEST (PageEventQueue, EventsActAtTheFirstSampleInOrder)
{
    // A note-on and its note-off in one block: both act, the note-on first.
    TestHost h;
    h.proc->pushPageEvent (PageEventKind::noteOn, 72, 0.8f);
    h.proc->pushPageEvent (PageEventKind::noteOff, 72, 0.0f);
    h.render (512);
    EXPECT_EQ (h.proc->engine.heldCount, 0);
    EXPECT_EQ (h.proc->engine.vel, static_cast<double> (0.8f));
    float dry = 0.0f;
    for (const auto& s : h.proc->scopeRing)
        dry = std::max (dry, std::abs (s.load()));
    EXPECT_GT (dry, 0.0f); // the note was played, then released

    // A panic behind note-ons silences them before any sample is rendered.
    TestHost p;
    p.setParam (18, 0.0f);
    p.proc->pushPageEvent (PageEventKind::noteOn, 72, 0.8f);
    p.proc->pushPageEvent (PageEventKind::noteOn, 76, 0.8f);
    p.proc->pushPageEvent (PageEventKind::panic, 0, 0.0f);
    auto out = p.render (512);
    EXPECT_EQ (p.proc->engine.heldCount, 0);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
}

TEST (PageEventQueue, ValuesAreClampedAndUnknownKindsIgnored)
{
    TestHost h;
    h.render (16);
    auto& e = h.proc->engine;

    struct Case { int kind; float value; double OcaEngine::*field; double expect; };
    const Case cases[] = {
        { PageEventKind::control, 1.7f, &OcaEngine::cc, 1.0 },
        { PageEventKind::control, -0.2f, &OcaEngine::cc, 0.0 },
        { PageEventKind::aftertouch, 3.0f, &OcaEngine::at, 1.0 },
        { PageEventKind::bend, -4.0f, &OcaEngine::bendV, -1.0 },
        { PageEventKind::bend, std::numeric_limits<float>::quiet_NaN(), &OcaEngine::bendV, 0.0 },
    };
    for (const auto& c : cases)
    {
        h.proc->pushPageEvent (c.kind, 0, c.value);
        h.render (16);
        EXPECT_EQ (e.*(c.field), c.expect) << c.kind << " " << c.value;
    }

    h.proc->pushPageEvent (PageEventKind::sustain, 0, 1.0f);
    h.render (16);
    EXPECT_TRUE (e.pedal);
    h.proc->pushPageEvent (PageEventKind::sustain, 0, 0.5f);
    h.render (16);
    EXPECT_FALSE (e.pedal);

    const OcaEngine before = e;
    for (int kind : { 7, -1, 1000 })
        h.proc->pushPageEvent (kind, 72, 1.0f);
    h.render (0);
    EXPECT_EQ (e.heldCount, before.heldCount);
    EXPECT_EQ (e.cc, before.cc);
    EXPECT_EQ (e.pedal, before.pedal);
    EXPECT_EQ (e.gate, before.gate);
}

namespace
{
    // Fills the ring to its last free slot with bends behind the given page events.
    void fillRing (OcaProcessor& p, std::initializer_list<PageEvent> first)
    {
        for (const auto& e : first)
            p.pushPageEvent (e.kind, e.note, e.value);
        while (waiting (p) < OcaProcessor::pageQueueSize - 1)
            p.pushPageEvent (PageEventKind::bend, 0, 0.0f);
    }

    float dryPeak (OcaProcessor& p)
    {
        float peak = 0.0f;
        for (const auto& s : p.scopeRing)
            peak = std::max (peak, std::abs (s.load()));
        return peak;
    }
}

TEST (PageEventQueue, ReleasesThatFindTheRingFullStillEndTheirNotes)
{
    struct Case { const char* name; std::vector<PageEvent> releases; bool pedalUp; };
    const Case cases[] = {
        { "note-offs, a second source of 76 too, and the pedal",
          { { PageEventKind::noteOff, 72, 0.0f }, { PageEventKind::noteOff, 76, 0.0f }, { PageEventKind::noteOff, 74, 0.0f },
            { PageEventKind::noteOff, 76, 0.0f }, { PageEventKind::sustain, 0, 0.0f } }, true },
        { "panic (which leaves the pedal as it is)", { { PageEventKind::panic, 0, 0.0f } }, false },
    };

    for (const auto& c : cases)
    {
        TestHost h;
        h.setParam (18, 0.0f); // dry only: the notes' end is the end of the sound
        h.render (512);
        fillRing (*h.proc, { { PageEventKind::sustain, 0, 1.0f }, { PageEventKind::noteOn, 72, 0.8f },
                             { PageEventKind::noteOn, 74, 0.8f }, { PageEventKind::noteOn, 76, 0.8f },
                             { PageEventKind::noteOn, 76, 0.8f } });

        for (const auto& e : c.releases)
            h.proc->pushPageEvent (e.kind, e.note, e.value);
        h.proc->pushPageEvent (PageEventKind::noteOn, 79, 0.8f); // may be dropped, never sounds late
        EXPECT_EQ (waiting (*h.proc), OcaProcessor::pageQueueSize - 1) << c.name;

        h.render (512);
        EXPECT_EQ (h.proc->engine.heldCount, 0) << c.name;
        EXPECT_EQ (h.proc->engine.pedal, ! c.pedalUp) << c.name;
        EXPECT_EQ (waiting (*h.proc), 0) << c.name;

        for (int i = 0; i < 100; ++i) // a second, for the release to fade
            h.render (480);
        EXPECT_LT (dryPeak (*h.proc), 1.0e-4f) << c.name;

        // The queue takes new notes again, and they stay.
        h.proc->pushPageEvent (PageEventKind::noteOn, 74, 0.8f);
        h.render (4096);
        EXPECT_EQ (h.proc->engine.heldCount, 1) << c.name;
        EXPECT_GT (dryPeak (*h.proc), 0.01f) << c.name;
    }
}

TEST (PageEventQueue, TheWheelsReturnToCentreIsHeldBackLikeARelease)
{
    TestHost h;
    h.render (16);
    // A stall: the wheel's moves fill the ring, then it springs back.
    for (int i = 0; i < 532; ++i)
        h.proc->pushPageEvent (PageEventKind::bend, 0, 0.8f);
    h.proc->pushPageEvent (PageEventKind::bend, 0, 0.0f);
    h.proc->pushPageEvent (PageEventKind::bend, 0, 0.4f); // a move behind it is dropped
    h.render (16);
    EXPECT_EQ (h.proc->engine.bendV, 0.0);

    // The ring is open again: the next move is the wheel's.
    h.proc->pushPageEvent (PageEventKind::bend, 0, -0.3f);
    h.render (16);
    EXPECT_EQ (h.proc->engine.bendV, static_cast<double> (-0.3f));
}

TEST (PageEventQueue, ReleasesHeldBackBesideASleepingInstanceWakeIt)
{
    TestHost h (48000.0, 512);
    h.setParam (19, 0.0f); // a short room: sleep comes within a second
    h.proc->prepareToPlay (48000.0, 512);
    h.proc->pushPageEvent (PageEventKind::noteOn, 72, 0.8f);
    h.render (512);
    h.proc->pushPageEvent (PageEventKind::noteOff, 72, 0.0f);
    for (int i = 0; i < 400 && ! h.proc->asleep; ++i)
        h.render (512);
    ASSERT_TRUE (h.proc->asleep);

    // What a release pushed into a full ring during the last block's drain leaves behind: held
    // back, after that drain had looked for it. Until it is taken the ring stays closed.
    h.proc->heldBackReleases[72].fetch_add (1);
    h.proc->heldBackSequence.fetch_add (1);

    h.render (512);
    EXPECT_EQ (h.proc->heldBackSequence.load(), 0u);
    h.proc->pushPageEvent (PageEventKind::noteOn, 74, 0.8f);
    h.render (512);
    EXPECT_EQ (h.proc->engine.heldCount, 1);
    EXPECT_FALSE (h.proc->asleep);
}
