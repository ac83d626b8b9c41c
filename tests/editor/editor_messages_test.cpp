// The editor's page messages, with a capture sink in place of the web view.

#include "editor/OcaEditor.h"
#include "processor/OcaProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Tests the editor's handling of the page's JSON messages and what it sends back, with a sink that
// parses each outgoing JSON text into a Sent record in place of a web view. Each test gets a fresh
// processor and an editor wired to that sink, drives it by calling handlePageMessage (through
// page) and timerCallback directly, then checks the captured messages, the processor's raw
// parameter values and the processor's page-event queue. The messages that come back are "state"
// (every parameter) and "tick" (level, rate, viz values, wave, peak, seq and held count). The
// page's "hold" answers let repeated ticks be held back, and losing the page must release what it
// held.
struct Sent
{
    juce::String eventId;
    juce::var object;
    juce::String type() const { return object["t"].toString(); }
};

struct EditorFixture : public ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<OcaProcessor> processor = std::make_unique<OcaProcessor>();
    std::vector<Sent> sent;
    std::unique_ptr<OcaEditor> editor;

    void SetUp() override { editor = makeEditor(); }

    // The editor is reset before the processor because it is built on a reference to it.
    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    std::unique_ptr<OcaEditor> makeEditor()
    {
        // The sink parses the JSON text with its explicit length, since a string_view need not end
        // in a null.
        return std::make_unique<OcaEditor> (*processor, [this] (const juce::String& id, std::string_view json) {
            sent.push_back ({ id, juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size())) });
        });
    }

    void page (const char* json) { editor->handlePageMessage (juce::JSON::parse (json)); }

    // Takes every event ready in the processor's queue, in order, and consumes them, so a later
    // call sees only newer events; the tests also call it just to empty the queue.
    std::vector<PageEvent> drainQueue()
    {
        std::vector<PageEvent> out;
        const auto scope = processor->pageFifo.read (processor->pageFifo.getNumReady());
        scope.forEach ([&] (int i) { out.push_back (processor->pageEvents[i]); });
        return out;
    }

    // Looks the parameter up by id in paramSpecs and returns its raw value; a wrong id gives NaN,
    // which fails any EXPECT_NEAR instead of matching 0.
    double plain (const char* id) const
    {
        for (int i = 0; i < numParams; ++i)
            if (juce::String (paramSpecs[i].id) == id)
                return processor->rawParams[i]->load();
        return std::nan ("");
    }

    std::vector<juce::String> types() const
    {
        std::vector<juce::String> t;
        for (auto& s : sent)
            t.push_back (s.type());
        return t;
    }
};

using Types = std::vector<juce::String>;
} // namespace

TEST_F (EditorFixture, NothingBeforeReadyThenOneFullStateThenTicks)
{
    // Ticks and a "set" before "ready" send nothing, but the set still takes effect, as the state
    // checks below show.
    for (int i = 0; i < 3; ++i)
        editor->timerCallback();
    page (R"({"t":"set","k":"vol","v":0.5})");
    EXPECT_TRUE (sent.empty());

    page (R"({"t":"ready"})");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].eventId, "fromPlugin");
    EXPECT_EQ (sent[0].type(), "state");

    auto* p = sent[0].object["p"].getDynamicObject();
    ASSERT_NE (p, nullptr);
    const auto& props = p->getProperties();
    // The state lists every parameter once, in paramSpecs order.
    ASSERT_EQ (props.size(), numParams);
    for (int i = 0; i < numParams; ++i)
        EXPECT_EQ (props.getName (i).toString(), paramSpecs[i].id) << i;
    EXPECT_DOUBLE_EQ ((double) props["tuneA"], 440.0);
    EXPECT_DOUBLE_EQ ((double) props["vol"], 0.5); // the page's own change before ready
    EXPECT_DOUBLE_EQ ((double) props["legato"], 1.0);
    EXPECT_DOUBLE_EQ ((double) props["type"], 0.0);

    // Once ready, each timer callback sends one tick and no further state while nothing changes.
    editor->timerCallback();
    editor->timerCallback();
    EXPECT_EQ (types(), (Types { "state", "tick", "tick" }));

    // A reloaded page says "ready" again and gets the whole state again.
    page (R"({"t":"ready"})");
    EXPECT_EQ (sent.back().type(), "state");
}

TEST_F (EditorFixture, SetBringsEveryValueToTheNearestLegalOne)
{
    struct Case
    {
        const char* message;
        const char* id;
        double expected;
    };
    // The cases show each rule: type rounds to the nearest step (2.4 to 2, 2.6 to 3) and clamps to
    // 0..6; legato turns on at 0.5; true counts as 1; a missing, non-numeric or array value counts
    // as 0, so tuneA clamps up to 415; text such as "442.5" gives its number; floor clamps down to
    // 0.6 and vibRate up to 3.
    const Case cases[] = {
        { R"({"t":"set","k":"vol","v":0.5})", "vol", 0.5 },
        { R"({"t":"set","k":"type","v":2.4})", "type", 2 },
        { R"({"t":"set","k":"type","v":2.6})", "type", 3 },
        { R"({"t":"set","k":"type","v":9})", "type", 6 },
        { R"({"t":"set","k":"type","v":-1})", "type", 0 },
        { R"({"t":"set","k":"legato","v":0.4})", "legato", 0 },
        { R"({"t":"set","k":"legato","v":0.5})", "legato", 1 },
        { R"({"t":"set","k":"breathSrc","v":true})", "breathSrc", 1 },
        { R"({"t":"set","k":"tuneA"})", "tuneA", 415 },            // missing value counts as 0
        { R"({"t":"set","k":"tuneA","v":"442.5"})", "tuneA", 442.5 }, // text gives its number
        { R"({"t":"set","k":"tuneA","v":"abc"})", "tuneA", 415 },
        { R"({"t":"set","k":"tuneA","v":[1,2]})", "tuneA", 415 },
        { R"({"t":"set","k":"bendRange","v":2.5})", "bendRange", 2.5 },
        { R"({"t":"set","k":"floor","v":5})", "floor", 0.6 },
        { R"({"t":"set","k":"vibRate","v":-100})", "vibRate", 3 },
    };

    for (const auto& c : cases)
    {
        page (c.message);
        EXPECT_NEAR (plain (c.id), c.expected, 1e-6) << c.message;
    }
}

TEST_F (EditorFixture, SetIsNotEchoedAndUnknownKeysChangeNothing)
{
    page (R"({"t":"ready"})");
    sent.clear();

    page (R"({"t":"set","k":"vol","v":0.25})");
    EXPECT_NEAR (plain ("vol"), 0.25, 1e-7);

    const auto before = processor->stateVersion.load();
    // Keys match case-sensitively, and a set naming no known key leaves stateVersion as it was, so
    // no state follows either.
    page (R"({"t":"set","k":"Vol","v":0.9})");
    page (R"({"t":"set","k":"nope","v":1})");
    page (R"({"t":"set","v":1})");
    EXPECT_EQ (processor->stateVersion.load(), before);
    EXPECT_NEAR (plain ("vol"), 0.25, 1e-7);

    // A value that is not a number (only possible from native code) is 0, never NaN.
    editor->handlePageMessage ([] {
        auto* o = new juce::DynamicObject();
        o->setProperty ("t", "set");
        o->setProperty ("k", "tuneA");
        o->setProperty ("v", std::numeric_limits<double>::quiet_NaN());
        return juce::var (o);
    }());
    EXPECT_DOUBLE_EQ (plain ("tuneA"), 415.0);

    editor->timerCallback();
    // Only the tick goes: the page's own set is not echoed back as a state.
    EXPECT_EQ (types(), (Types { "tick" }));
}

TEST_F (EditorFixture, EveryEventMessageReachesTheQueue)
{
    struct Case
    {
        const char* message;
        int kind, note;
        float value;
    };
    // Velocity clamps to 0..1, a fractional note is cut to its integer (64.9 to 64), a note given
    // as text is parsed, a missing note is 0, and an "off" carries 0 whatever its "v"; "cc" is
    // passed unclamped.
    const Case cases[] = {
        { R"({"t":"on","n":60,"v":0.8})", PageEventKind::noteOn, 60, 0.8f },
        { R"({"t":"on","n":61})", PageEventKind::noteOn, 61, 0.0f }, // a note-on with velocity 0, not a note-off
        { R"({"t":"on","n":62,"v":1.7})", PageEventKind::noteOn, 62, 1.0f },
        { R"({"t":"on","n":63,"v":-0.3})", PageEventKind::noteOn, 63, 0.0f },
        { R"({"t":"on","n":64.9,"v":0.5})", PageEventKind::noteOn, 64, 0.5f },
        { R"({"t":"on","n":"65","v":0.5})", PageEventKind::noteOn, 65, 0.5f },
        { R"({"t":"on","v":0.5})", PageEventKind::noteOn, 0, 0.5f },
        { R"({"t":"off","n":60,"v":0.9})", PageEventKind::noteOff, 60, 0.0f },
        { R"({"t":"cc","v":0.5})", PageEventKind::control, 0, 0.5f },
        { R"({"t":"cc","v":3})", PageEventKind::control, 0, 3.0f }, // clamped on the audio side
        { R"({"t":"at","v":0.25})", PageEventKind::aftertouch, 0, 0.25f },
        { R"({"t":"bend","v":-2})", PageEventKind::bend, 0, -2.0f },
        { R"({"t":"sus","v":true})", PageEventKind::sustain, 0, 1.0f },
        { R"({"t":"sus","v":false})", PageEventKind::sustain, 0, 0.0f },
        { R"({"t":"sus"})", PageEventKind::sustain, 0, 0.0f },
        { R"({"t":"panic"})", PageEventKind::panic, 0, 0.0f },
    };

    for (const auto& c : cases)
    {
        page (c.message);
        // Draining after each message keeps each case down to the one event it made.
        const auto q = drainQueue();
        ASSERT_EQ (q.size(), 1u) << c.message;
        EXPECT_EQ (q[0].kind, c.kind) << c.message;
        EXPECT_EQ (q[0].note, c.note) << c.message;
        EXPECT_FLOAT_EQ (q[0].value, c.value) << c.message;
    }
}

TEST_F (EditorFixture, NotesThatAreNoIntegerAndOtherTypesAreIgnored)
{
    // Notes beyond the integer range, type names in another case or spelling, a missing "t" and
    // messages that are not objects are all dropped; the bare string "ready" does not make the
    // page ready.
    const char* ignored[] = {
        R"({"t":"on","n":1e12,"v":1})",
        R"({"t":"on","n":-3e9,"v":1})",
        R"({"t":"off","n":4294967356})",
        R"({"t":"on","n":"1e40","v":1})",
        R"({"t":"On","n":60,"v":1})",
        R"({"t":"noteOn","n":60,"v":1})",
        R"({"n":60,"v":1})",
        R"([1,2,3])",
        R"("ready")",
        R"(42)",
    };

    for (auto* m : ignored)
        page (m);

    EXPECT_TRUE (drainQueue().empty());
    EXPECT_FALSE (editor->pageReady);
    EXPECT_TRUE (sent.empty());
}

namespace
{
// The samples of a tick's "wave" text (base64 of little-endian floats).
std::vector<float> waveOf (const juce::var& tick)
{
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, tick["wave"].toString()))
        return {};
    std::vector<float> out (bytes.getDataSize() / 4);
    const auto* raw = static_cast<const unsigned char*> (bytes.getData());
    for (size_t i = 0; i < out.size(); ++i)
    {
        const auto bits = juce::ByteOrder::littleEndianInt (raw + 4 * i);
        std::memcpy (&out[i], &bits, sizeof (float));
    }
    return out;
}
} // namespace

TEST_F (EditorFixture, TickCarriesLevelRateDisplayValuesAndTheWaveOldestFirst)
{
    page (R"({"t":"ready"})");
    sent.clear();

    for (int i = 0; i < OcaProcessor::scopeSize; ++i)
        processor->scopeRing[i].store (std::sin ((float) i * 0.37f) * 0.9f + (float) i * 1e-4f);
    // With the write position at 100, ring slot 100 is the oldest: wave[0] is ring[100] and the
    // last sample is ring[99].
    processor->scopeWritePos.store (100);
    for (int i = 0; i < OcaProcessor::VIZ_SIZE; ++i)
        processor->vizValues[i].store ((float) i + 0.1f);
    processor->audioLoad.store (0.3f);
    processor->peakLevel.store (0.7f);

    editor->timerCallback();
    editor->timerCallback();
    ASSERT_EQ (types(), (Types { "tick", "tick" }));

    const auto& tick = sent[0].object;
    // The test expects "level" to be the tick's second property.
    EXPECT_EQ (tick.getDynamicObject()->getProperties().getName (1).toString(), "level");
    EXPECT_FLOAT_EQ ((float) (double) tick["level"], 0.7f);
    EXPECT_DOUBLE_EQ ((double) tick["rate"], 48000.0); // no rate announced yet
    // The first tick takes the stored peak, so the second, with no new audio, reports 0.
    EXPECT_FLOAT_EQ ((float) (double) sent[1].object["level"], 0.0f);

    const auto* viz = tick["viz"].getArray();
    ASSERT_NE (viz, nullptr);
    ASSERT_EQ (viz->size(), OcaProcessor::VIZ_SIZE);
    for (int i = 0; i < OcaProcessor::VIZ_SIZE; ++i)
        EXPECT_EQ ((float) (double) (*viz)[i], i == 7 ? 0.3f : (float) i + 0.1f) << i;

    // Every sample reads back as exactly the stored float.
    const auto wave = waveOf (tick);
    ASSERT_EQ (wave.size(), (size_t) OcaProcessor::scopeSize);
    for (int j = 0; j < OcaProcessor::scopeSize; ++j)
        ASSERT_EQ (wave[(size_t) j], processor->scopeRing[(100 + j) % OcaProcessor::scopeSize].load()) << j;

    processor->setRateAndBufferSizeDetails (44100.0, 256);
    editor->timerCallback();
    EXPECT_DOUBLE_EQ ((double) sent.back().object["rate"], 44100.0);
}

TEST_F (EditorFixture, RepeatedSamplesAreSentOnceAndAgainToEachNewPage)
{
    page (R"({"t":"ready"})");
    sent.clear();

    for (int i = 0; i < OcaProcessor::scopeSize; ++i)
        processor->scopeRing[i].store (0.0f);
    processor->scopeWritePos.store (0);
    // The second of these ticks, with an unchanged ring, carries an empty wave; the change at slot
    // 5 brings the samples back.
    editor->timerCallback();
    editor->timerCallback();
    processor->scopeRing[5].store (0.25f);
    editor->timerCallback();
    editor->timerCallback();
    page (R"({"t":"ready"})"); // a reloaded page holds nothing
    editor->timerCallback();

    ASSERT_EQ (types(), (Types { "tick", "tick", "tick", "tick", "state", "tick" }));
    EXPECT_EQ (waveOf (sent[0].object).size(), (size_t) OcaProcessor::scopeSize);
    EXPECT_EQ (sent[1].object["wave"].toString(), "");
    EXPECT_EQ (waveOf (sent[2].object)[5], 0.25f);
    EXPECT_EQ (sent[3].object["wave"].toString(), "");
    EXPECT_EQ (waveOf (sent[5].object).size(), (size_t) OcaProcessor::scopeSize);

    // A tick the page never got is not taken as held: the next one carries the samples again.
    editor->webView.setVisible (false);
    editor->timerCallback();
    editor->webView.setVisible (true);
    editor->timerCallback();
    EXPECT_EQ (waveOf (sent.back().object).size(), (size_t) OcaProcessor::scopeSize);
}

TEST_F (EditorFixture, RepeatsThePageCanTakeAreHeldBackAndCountedInTheNextTick)
{
    page (R"({"t":"ready"})");
    sent.clear();
    const auto hold = [this] (int n) {
        page (("{\"t\":\"hold\",\"seq\":" + juce::String ((int) sent.back().object["seq"]) + ",\"n\":" + juce::String (n) + "}").toRawUTF8());
    };
    const auto timer = [this] (int times) {
        for (int i = 0; i < times; ++i)
            editor->timerCallback();
    };

    // Trace: the first tick has held 0; a second goes since nothing was answered; hold(3) on it
    // lets the next three identical ticks stay back, and the fourth goes with the next seq (held
    // ticks use none) and held 3.
    timer (1);
    ASSERT_EQ (sent.size(), 1u);
    const int first = sent[0].object["seq"];
    EXPECT_EQ ((int) sent[0].object["held"], 0);

    // Without an answer every repeat goes on; with one, that many repeats are held back.
    timer (1);
    hold (3);
    timer (3);
    ASSERT_EQ (sent.size(), 2u);
    timer (1);
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_EQ ((int) sent[1].object["seq"], first + 1);
    EXPECT_EQ ((int) sent[2].object["seq"], first + 2);
    EXPECT_EQ ((int) sent[2].object["held"], 3);

    // A tick that differs in any field goes at once, carrying the repeats held before it.
    hold (100);
    timer (2);
    processor->vizValues[3].store (0.5f);
    timer (1);
    ASSERT_EQ (sent.size(), 4u);
    EXPECT_EQ ((int) sent[3].object["held"], 2);
    EXPECT_FLOAT_EQ ((float) (double) (*sent[3].object["viz"].getArray())[3], 0.5f);
    hold (100);
    processor->peakLevel.store (0.25f);
    timer (1);
    hold (100);
    processor->scopeRing[7].store (0.1f);
    timer (1);
    EXPECT_EQ (sent.size(), 6u);

    // An answer to an earlier tick, a refused count and a tick the page never got allow nothing.
    timer (1);
    // An answer naming an earlier seq is ignored, as are counts of -1, 2.5, text and null; so the
    // next tick goes.
    page (("{\"t\":\"hold\",\"seq\":" + juce::String (first) + ",\"n\":5}").toRawUTF8());
    for (const char* n : { "-1", "2.5", "\"5\"", "null" })
        page (("{\"t\":\"hold\",\"seq\":" + juce::String ((int) sent.back().object["seq"]) + ",\"n\":" + n + "}").toRawUTF8());
    timer (1);
    EXPECT_EQ (sent.size(), 8u);
    hold (5);
    timer (1);
    editor->webView.setVisible (false);
    processor->vizValues[3].store (0.75f);
    // The tick dropped while hidden is not counted as held, so the next delivered one says held 1
    // and carries the full wave.
    timer (1); // a tick the page never gets...
    editor->webView.setVisible (true);
    timer (1);
    ASSERT_EQ (sent.size(), 9u);
    EXPECT_EQ ((int) sent.back().object["held"], 1); // ...leaves the one held back before it owed
    EXPECT_EQ (waveOf (sent.back().object).size(), (size_t) OcaProcessor::scopeSize);

    // A new page starts with nothing held and nothing allowed.
    timer (1);
    hold (5);
    timer (2);
    // A new "ready" clears both the allowance and the held count, so both following ticks go with
    // held 0.
    page (R"({"t":"ready"})");
    sent.clear();
    timer (2);
    ASSERT_EQ (types(), (Types { "tick", "tick" }));
    EXPECT_EQ ((int) sent[0].object["held"], 0);
    EXPECT_EQ ((int) sent[1].object["held"], 0);
}

TEST_F (EditorFixture, LoadThatMovesWithinTheShownPercentIsHeldBackAndThePeakFallsOverIt)
{
    page (R"({"t":"ready"})");
    sent.clear();
    double peak = 0.0;
    // Mirrors the peak the test expects the editor to keep: it falls by a thousandth each tick and
    // rises at once to a higher load.
    const auto tickWithLoad = [&] (float load) {
        processor->audioLoad.store (load);
        peak = std::max (0.999 * peak, (double) load);
        editor->timerCallback();
    };

    // Peak becomes 0.6, then 0.5994 after the second tick, still shown as 60 %.
    tickWithLoad (0.6f);
    tickWithLoad (0.02f);
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ ((double) sent[1].object["peak"], peak);
    page (("{\"t\":\"hold\",\"seq\":" + juce::String ((int) sent.back().object["seq"]) + ",\"n\":100000}").toRawUTF8());

    // The load wanders within 2 %; the peak, shown as 60 %, falls a thousandth each tick. The tick
    // that shows 59 % goes, with the exact peak and the count of those held back.
    int heldBack = 0;
    // Loads 0.0201 and 0.0199 both show 2 %; peak 0.5994 times 0.999 to the 7th is about 0.5952
    // (60 %), to the 8th about 0.5946 (59 %), so about seven ticks are held before the eighth
    // goes.
    while (sent.size() == 2u && heldBack < 100)
    {
        tickWithLoad (heldBack % 2 == 0 ? 0.0201f : 0.0199f);
        if (sent.size() == 2u)
            ++heldBack;
    }
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_GT (heldBack, 5);
    EXPECT_EQ ((int) sent[2].object["held"], heldBack);
    EXPECT_EQ ((double) sent[2].object["peak"], peak);
    EXPECT_EQ (std::round (peak * 100.0), 59.0);
    // One more fall from the last sent peak still shows 60 %, so holding that tick back showed
    // nothing new.
    EXPECT_EQ (std::round (0.999 * (double) sent[1].object["peak"] * 100.0), 60.0);

    // A load shown as another percent goes at once.
    page (("{\"t\":\"hold\",\"seq\":" + juce::String ((int) sent.back().object["seq"]) + ",\"n\":100000}").toRawUTF8());
    // 0.0251 shows 3 % instead of 2 %, so it goes despite the large allowance.
    tickWithLoad (0.0251f);
    EXPECT_EQ (sent.size(), 4u);
}

TEST_F (EditorFixture, AHostChangeGivesExactlyOneNewState)
{
    page (R"({"t":"ready"})");
    editor->timerCallback();
    sent.clear();

    // The test expects params[17] to be vol and params[16] at normalised 1.0 to read as tuneA 466,
    // the top of its range; two changes before a tick give a single state.
    processor->params[17]->setValueNotifyingHost (0.1f);
    processor->params[16]->setValueNotifyingHost (1.0f);
    editor->timerCallback();
    editor->timerCallback();
    EXPECT_EQ (types(), (Types { "state", "tick", "tick" }));
    EXPECT_NEAR ((double) sent[0].object["p"]["vol"], 0.1, 1e-6);
    EXPECT_NEAR ((double) sent[0].object["p"]["tuneA"], 466.0, 1e-4);

    // A restored state, even a rejected one, is followed by a state.
    sent.clear();
    const char junk[] = "not a state";
    // Even data that the processor rejects leads to a state on the next tick.
    processor->setStateInformation (junk, (int) sizeof (junk));
    editor->timerCallback();
    EXPECT_EQ (types(), (Types { "state", "tick" }));
}

TEST_F (EditorFixture, NothingIsSentWhileTheViewIsHidden)
{
    editor->webView.setVisible (false);
    // While hidden, neither the state that "ready" brings nor ticks are sent.
    page (R"({"t":"ready"})");
    editor->timerCallback();
    EXPECT_TRUE (sent.empty());

    // The state dropped while hidden is not sent again until something changes.
    editor->webView.setVisible (true);
    editor->timerCallback();
    EXPECT_EQ (types(), (Types { "tick" }));
}

TEST_F (EditorFixture, CloseAndReopenStartsAgainWithAFullState)
{
    page (R"({"t":"ready"})");
    editor->timerCallback();
    editor.reset();
    sent.clear();

    editor = makeEditor();
    // A new editor waits for its page's "ready" again before sending anything.
    editor->timerCallback();
    EXPECT_TRUE (sent.empty());
    page (R"({"t":"ready"})");
    ASSERT_EQ (types(), (Types { "state" }));
    EXPECT_EQ (sent[0].object["p"].getDynamicObject()->getProperties().size(), numParams);
}

TEST_F (EditorFixture, WindowSizeAndLimits)
{
    EXPECT_EQ (editor->getWidth(), 1280);
    EXPECT_EQ (editor->getHeight(), 690);
    EXPECT_EQ (editor->webView.getBounds(), editor->getLocalBounds());

    struct Case
    {
        int w, h, ew, eh;
    };
    // Each dimension clamps on its own within 900x640 to 2800x1900: 1500x300 becomes 1500x640, and
    // 1000x1000 is kept.
    for (auto c : { Case { 100, 100, 900, 640 }, Case { 5000, 5000, 2800, 1900 }, Case { 1500, 300, 1500, 640 },
                    Case { 1000, 1000, 1000, 1000 } })
    {
        editor->setBoundsConstrained ({ 0, 0, c.w, c.h });
        EXPECT_EQ (editor->getWidth(), c.ew);
        EXPECT_EQ (editor->getHeight(), c.eh);
        EXPECT_EQ (editor->webView.getBounds(), editor->getLocalBounds());
    }
}

TEST_F (EditorFixture, InitialisationDataSaysWhetherThePageIsInAHost)
{
    EXPECT_TRUE (editor->webView.getUserScript().contains ("({\"inDaw\": [true]});"));

    editor.reset();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    processor = std::make_unique<OcaProcessor>();
    // The wrapper type is set back so processors made later in this run are not standalone.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    editor = makeEditor();
    EXPECT_TRUE (editor->webView.getUserScript().contains ("({\"inDaw\": [false]});"));
}

namespace
{
// The page events as "kind note value" texts, in queue order.
std::vector<std::string> described (const std::vector<PageEvent>& events)
{
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back (std::to_string (e.kind) + " " + std::to_string (e.note) + " " + juce::String (e.value).toStdString());
    return out;
}
} // namespace

// However the page is lost, what it held on is released as its own release would: one "off" for
// each "on" still standing, the bend back to none, the pedal up. Nothing it had let go is sent
// again, and losing it once more sends nothing.
TEST_F (EditorFixture, ALostPageLeavesNothingHeld)
{
    using K = PageEventKind;
    // Expected release events, in the format of described: note-off with value 0, bend 0, sustain
    // 0.
    const auto off = [] (int n) { return std::to_string (K::noteOff) + " " + std::to_string (n) + " 0"; };
    const auto bendNone = std::to_string (K::bend) + " 0 0";
    const auto pedalUp = std::to_string (K::sustain) + " 0 0";

    struct Way
    {
        const char* name;
        std::function<void (EditorFixture&)> lose;
    };
    const Way ways[] = {
        { "helper or web process ends", [] (EditorFixture& f) { f.editor->pageLost(); } },
        { "page reloads", [] (EditorFixture& f) { f.page (R"({"t":"ready"})"); } },
        { "editor closes", [] (EditorFixture& f) { f.editor.reset(); } },
    };

    for (const auto& way : ways)
    {
        // Making a new editor destroys the previous one; the drain below empties anything that
        // left in the queue.
        editor = makeEditor();
        page (R"({"t":"ready"})");
        page (R"({"t":"on","n":72,"v":0.8})");
        // Trace: 72 is on again after its off, 74 stays on, 76 is let go, 79 was never on, 200 is
        // out of range and "cc" is not restored, so the loss releases only 72, 74, the bend and
        // the pedal.
        page (R"({"t":"off","n":72})"); // re-attacked by the page: off, then on again
        page (R"({"t":"on","n":72,"v":0.8})");
        page (R"({"t":"on","n":74,"v":0.8})");
        page (R"({"t":"on","n":76,"v":0.8})");
        page (R"({"t":"off","n":76})");
        page (R"({"t":"off","n":79})"); // never on: nothing to release
        page (R"({"t":"on","n":200,"v":0.8})"); // sounds nowhere
        page (R"({"t":"bend","v":0.5})");
        page (R"({"t":"sus","v":true})");
        page (R"({"t":"cc","v":0.7})");
        drainQueue();

        way.lose (*this);
        EXPECT_EQ (described (drainQueue()), (std::vector<std::string> { off (72), off (74), bendNone, pedalUp })) << way.name;

        // Closing leaves no editor to lose again; the other two ways must send nothing a second
        // time.
        if (editor != nullptr)
        {
            way.lose (*this);
            EXPECT_TRUE (drainQueue().empty()) << way.name;
        }
    }

    // A page whose notes ended by panic, whose wheel sprang back and whose pedal came up holds
    // nothing; a note held twice (the page sent no "off" in between) is released twice.
    editor = makeEditor();
    // Panic ends every note, bend 0 and pedal up leave nothing, and two "on"s for 62 count twice.
    page (R"({"t":"on","n":60,"v":0.8})");
    page (R"({"t":"panic"})");
    page (R"({"t":"bend","v":-1})");
    page (R"({"t":"bend","v":0})");
    page (R"({"t":"sus","v":true})");
    page (R"({"t":"sus","v":false})");
    page (R"({"t":"on","n":62,"v":0.8})");
    page (R"({"t":"on","n":62,"v":0.8})");
    drainQueue();
    editor->pageLost();
    EXPECT_EQ (described (drainQueue()), (std::vector<std::string> { off (62), off (62) }));
}

// The sound: a note the page held, and a bent pitch, end when the page is lost.
TEST_F (EditorFixture, TheNoteOfALostPageStopsSounding)
{
    // At 48 kHz a 480-sample block is 10 ms, so 50 blocks are half a second and 300 are three;
    // rmsOver averages the per-block RMS of channel 0.
    processor->setPlayConfigDetails (0, 2, 48000.0, 480);
    processor->prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    const auto rmsOver = [&] (int blocks) {
        double sum = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
            sum += buffer.getRMSLevel (0, 0, buffer.getNumSamples());
        }
        return sum / blocks;
    };

    page (R"({"t":"ready"})");
    page (R"({"t":"on","n":74,"v":1})");
    page (R"({"t":"bend","v":1})");
    EXPECT_GT (rmsOver (50), 0.01);
    // viz entry 0 is read while bent, so the replayed note can be checked as no longer bent.
    const float bentHz = processor->vizValues[0].load();

    editor->pageLost();
    rmsOver (300); // three seconds for the release and the room's tail
    EXPECT_LT (rmsOver (20), 1.0e-4);

    // Played again, the note sounds unbent and ends with its own "off".
    page (R"({"t":"on","n":74,"v":1})");
    EXPECT_GT (rmsOver (50), 0.01);
    // Below 95 % of the bent reading, so the loss put the bend back to none.
    EXPECT_LT (processor->vizValues[0].load(), bentHz * 0.95f);
    page (R"({"t":"off","n":74})");
    rmsOver (300);
    EXPECT_LT (rmsOver (20), 1.0e-4);
    processor->releaseResources();
}
