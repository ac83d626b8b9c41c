// The web-view layer without a helper: frames, requests, page messages, the tick's number form,
// and an editor whose helper program is missing.

#include "editor/OcaEditor.h"
#include "editor/PageFrames.h"
#include "editor/RestartLimit.h"
#include "editor/TickWriter.h"
#include "editor/WebViewHelperLink.h"
#include "PageFiles.h"
#include "processor/OcaProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <random>
#include <utility>

using namespace pageframes;

// Three frames are written back to back, one of them carrying a 100,004-byte text. They are then
// fed to the decoder in pieces of 1, 3 and 4096 bytes and all at once. Every split must give the
// same three payloads with intact fields, so a piece may end anywhere inside a header or a field.
TEST (PageFrames, FieldsReadBackAcrossAnyDeliverySplit)
{
    std::string bytes;
    // The empty second text checks that a zero-length text reads back as empty and leaves ok true.
    FrameWriter (bytes, FrameType::response).u64 (0x0102030405060708ull).u32 (404).text ("text/plain").text ("").end();
    FrameWriter w (bytes, FrameType::script);
    // beginText, raw and endText build one text from several pieces: 2 + 100000 + 2 = 100004
    // bytes, the size checked below.
    w.u32 (7).beginText().raw ("a(").raw (std::string (100000, 'x')).raw (");").endText();
    w.end();
    // An all-ones u64 checks that the full 64-bit width, top bit included, survives the round
    // trip.
    FrameWriter (bytes, FrameType::plug).u64 (0xffffffffffffffffull).end();

    for (size_t chunk : { size_t (1), size_t (3), size_t (4096), bytes.size() })
    {
        FrameDecoder d;
        std::vector<std::string> payloads;
        std::string_view p;
        for (size_t at = 0; at < bytes.size(); at += chunk)
        {
            // The min keeps the last piece inside the buffer when the chunk size does not divide
            // the total length.
            d.append (bytes.data() + at, std::min (chunk, bytes.size() - at));
            // next is drained after every append because one append may complete several frames or
            // none.
            while (d.next (p))
                payloads.emplace_back (p);
        }
        ASSERT_FALSE (d.failed());
        ASSERT_EQ (payloads.size(), 3u) << chunk;

        // Each payload is what next yields past the header; FrameReader takes the frame type from
        // it and the fields must be read in the order they were written.
        FrameReader a (payloads[0]);
        EXPECT_EQ (a.type, FrameType::response);
        EXPECT_EQ (a.u64(), 0x0102030405060708ull);
        EXPECT_EQ (a.u32(), 404u);
        EXPECT_EQ (a.text(), "text/plain");
        EXPECT_EQ (a.text(), "");
        EXPECT_TRUE (a.ok);

        FrameReader b (payloads[1]);
        EXPECT_EQ (b.type, FrameType::script);
        EXPECT_EQ (b.u32(), 7u);
        const auto s = b.text();
        EXPECT_EQ (s.size(), 100004u);
        EXPECT_EQ (s.substr (0, 3), "a(x");
        EXPECT_EQ (s.substr (s.size() - 3), "x);");

        FrameReader c (payloads[2]);
        EXPECT_EQ (c.type, FrameType::plug);
        EXPECT_EQ (c.u64(), 0xffffffffffffffffull);
    }
}

TEST (PageFrames, ShortOrCorruptInputIsRefused)
{
    // Reading past a payload's end yields nothing and clears ok.
    std::string bytes;
    FrameWriter (bytes, FrameType::request).u64 (1).end();
    // Skipping headerSize bytes gives the reader the same view next would give; the frame holds
    // only one u64, so the text read after it runs past the end.
    FrameReader r (std::string_view (bytes).substr (headerSize));
    r.u64();
    EXPECT_EQ (r.text(), "");
    EXPECT_FALSE (r.ok);

    // A text whose length runs past the payload.
    std::string lying;
    // The text declares 1000 bytes but only three follow, so reading it must fail rather than run
    // past the payload.
    FrameWriter (lying, FrameType::message).u32 (1000).raw ("abc").end();
    FrameReader l (std::string_view (lying).substr (headerSize));
    EXPECT_EQ (l.text(), "");
    EXPECT_FALSE (l.ok);

    // Each of these four-byte headers is refused as soon as it arrives: next returns false and
    // failed is set.
    for (std::string header : { std::string ("\0\0\0\0", 4), std::string ("\xff\xff\xff\x7f", 4) })
    {
        FrameDecoder d;
        d.append (header.data(), header.size());
        std::string_view p;
        EXPECT_FALSE (d.next (p));
        EXPECT_TRUE (d.failed());
    }
}

// Random samples are spread over many decades, with NaN, infinity, -0, the smallest denormal and
// the largest float placed at indices 5 to 9. The base64 "wave" field must decode to 2048
// little-endian floats with the same bits.
TEST (TickWriter, NumbersReadBackAsTheSameFloats)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> wave (2048);
    for (auto& s : wave)
        s = u (rng) * std::pow (10.0f, (float) (rng() % 12) - 10.0f);
    wave[5] = std::numeric_limits<float>::quiet_NaN();
    wave[6] = std::numeric_limits<float>::infinity();
    wave[7] = -0.0f;
    wave[8] = std::numeric_limits<float>::denorm_min();
    wave[9] = std::numeric_limits<float>::max();
    const float viz[12] = { 440.0f, 8.78f, 0.5f, 0.25f, 0.1f, 1.0f, 69.0f, 0.01f, 0.0f, 1.0f, 440.0f, -0.5f };

    std::string json;
    tickWriter::write (json, 0.125f, 44100.0, viz, 12, wave.data(), 2048);

    const auto parsed = juce::JSON::parse (juce::String (json));
    juce::MemoryOutputStream bytes;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, parsed["wave"].toString()));
    ASSERT_EQ (bytes.getDataSize(), 2048 * sizeof (float));
    const auto* raw = static_cast<const unsigned char*> (bytes.getData());
    for (int i = 0; i < 2048; ++i)
    {
        // Non-finite samples are expected back as 0; every other value must match bit for bit.
        const float expected = std::isfinite (wave[(size_t) i]) ? wave[(size_t) i] : 0.0f;
        const auto bits = juce::ByteOrder::littleEndianInt (raw + 4 * i);
        float got;
        std::memcpy (&got, &bits, sizeof (got));
        ASSERT_EQ (std::memcmp (&got, &expected, sizeof (got)), 0) << i; // -0 stays -0
    }
    EXPECT_EQ ((double) parsed["rate"], 44100.0);
    // rfind at position 0 checks the prefix: key order, level 0.125, rate 44100 printed without a
    // fraction, and viz values in their shortest form.
    EXPECT_EQ (json.rfind ("{\"t\":\"tick\",\"level\":0.125,\"rate\":44100,\"viz\":[440,8.78,", 0), 0u);

    // Samples the page already holds are not written again.
    tickWriter::write (json, 0.0f, 48000.0, viz, 12, wave.data(), 2048, true);
    EXPECT_EQ (juce::JSON::parse (juce::String (json))["wave"].toString(), "");
}

namespace
{
// The GUI initialiser lets a web view be built in a test; received collects every payload a
// listener is handed.
struct WebViewFixture : public ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    std::vector<juce::var> received;

    // Files are served through OcaEditor::serveResource and events are discarded, so the view runs
    // with no helper process.
    WebViewComponent::Options options() const
    {
        return WebViewComponent::Options()
            .withNativeIntegrationEnabled()
            .withResourceProvider ([] (const juce::String& path) { return OcaEditor::serveResource (path); })
            .withEventSink ([] (const juce::String&, std::string_view) {});
    }
};
} // namespace

TEST_F (WebViewFixture, RequestsOutsideTheRootOrForUnknownFilesGet404)
{
    WebViewComponent view (options());

    struct Case
    {
        const char* uri;
        int status;
        const char* mime;
    };
    for (auto c : { Case { "juce://juce.backend/", 200, "text/html" }, Case { "juce://juce.backend/index.html?v=2", 200, "text/html" },
                    Case { "juce://juce.backend/js/core.js", 200, "text/javascript" },
                    Case { "juce://juce.backend/style.css", 200, "text/css" },
                    Case { "juce://juce.backend/favicon.ico", 404, "text/plain" },
                    Case { "juce://juce.backend/<img src=x onerror=alert(1)>", 404, "text/plain" },
                    Case { "juce://elsewhere/index.html", 404, "text/plain" },
                    Case { "https://example.invalid/index.html", 404, "text/plain" } })
    {
        int status = 0;
        const auto r = view.answerRequest (c.uri, status);
        EXPECT_EQ (status, c.status) << c.uri;
        EXPECT_EQ (r.mimeType, c.mime) << c.uri;
        if (c.status == 404)
        {
            EXPECT_TRUE (r.data.empty()) << c.uri; // nothing of the request is echoed
        }
    }

    int status = 0;
    const auto index = view.answerRequest ("juce://juce.backend/", status);
    // The root path answers with the first entry of pageFiles, byte for byte in size.
    EXPECT_EQ ((int) index.data.size(), vorrelin::pageFiles[0].size);
}

TEST_F (WebViewFixture, PageMessagesReachOnlyTheListenerOfTheirEvent)
{
    WebViewComponent view (options()
                               .withEventListener ("toPlugin", [this] (juce::var v) { received.push_back (v); })
                               .withEventListener ("other", [] (juce::var) { FAIL(); }));

    // Only the listener named by eventId is called. The unknown event, text that is not JSON and a
    // top-level array are all dropped, and the "other" listener fails the test if reached.
    view.handlePageMessageText (R"({"eventId":"toPlugin","payload":{"t":"on","n":60}})");
    view.handlePageMessageText (R"({"eventId":"toPlugin","payload":null})");
    view.handlePageMessageText (R"({"eventId":"unknown","payload":{}})");
    view.handlePageMessageText ("not json at all {");
    view.handlePageMessageText ("[1,2]");

    ASSERT_EQ (received.size(), 2u);
    EXPECT_EQ ((int) received[0]["n"], 60);
    // A null payload reaches the listener as a void var.
    EXPECT_TRUE (received[1].isVoid());
}

TEST_F (WebViewFixture, HostileMessagesAreIgnoredUnparsedAndRealOnesStillPass)
{
    WebViewComponent view (options().withEventListener ("toPlugin", [this] (juce::var v) { received.push_back (v); }));

    // wrap puts a payload inside the message object, which is itself one level of nesting.
    const auto wrap = [] (const std::string& payload) { return R"({"eventId":"toPlugin","payload":)" + payload + "}"; };
    // nested(n) gives n opening brackets followed by n closing ones, that is n levels of arrays.
    const auto nested = [] (int levels) { return std::string ((size_t) levels, '[') + std::string ((size_t) levels, ']'); };
    const auto manyFields = [] (int n) {
        std::string s = R"({"t":"panic")";
        for (int i = 0; i < n; ++i)
            s += ",\"f" + std::to_string (i) + "\":0";
        return s + "}";
    };
    const std::string settings (60000, 'x'); // a copy text near the cap

    struct Case
    {
        const char* name;
        std::string json;
        bool passes;
    };
    // Counting the outer message object, the payload object and nested(7) gives nine levels, which
    // is dropped; nested(6) gives eight, which passes. A message of about 60 KB passes while the
    // 8,000-field one, over 64 KiB, is dropped. Brackets inside a string and an escaped quote do
    // not count toward the depth.
    const Case cases[] = {
        { "50,000 deep", wrap (nested (50000)), false },
        { "160,000 fields, 2.5 MB", wrap (manyFields (160000)), false },
        { "just over 64 KiB", wrap (manyFields (8000)), false },
        { "nine levels", wrap (R"({"t":"on","v":)" + nested (7) + "}"), false },
        { "eight levels", wrap (R"({"t":"on","v":)" + nested (6) + "}"), true },
        { "a long copy", wrap (R"({"t":"copy","text":")" + settings + "\"}"), true },
        { "brackets and an escaped quote in a text", wrap (R"({"t":"copy","text":"\"[[[[[[[[[[{{{{{{{{{{"})"), true },
    };

    for (const auto& c : cases)
    {
        received.clear();
        // An explicit byte length lets the multi-megabyte cases convert whole.
        view.handlePageMessageText (juce::String::fromUTF8 (c.json.data(), (int) c.json.size()));
        EXPECT_EQ (received.size(), c.passes ? 1u : 0u) << c.name;
    }

    // What passes arrives whole.
    received.clear();
    view.handlePageMessageText (wrap (R"({"t":"copy","text":")" + settings + "\"}"));
    ASSERT_EQ (received.size(), 1u);
    // The 60,000-character text arrives untruncated.
    EXPECT_EQ (received[0]["text"].toString().length(), 60000);
}

TEST (EditorWithoutHelper, OpensPaintsItsBackgroundAndClosesCleanly)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // The test only means something when the helper program is absent.
    ASSERT_FALSE (WebViewComponent::getHelperProgram().existsAsFile())
        << "this test needs a test program with no helper beside it";

    OcaProcessor processor;
    {
        OcaEditor editor (processor);
        EXPECT_FALSE (editor.webView.isHelperRunning());

        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), false);
        // Points near three corners and near the middle must all show the background colour, since
        // no page is drawn without a helper.
        for (auto [x, y] : { std::pair { 0, 0 }, std::pair { 640, 345 }, std::pair { 1270, 5 }, std::pair { 5, 685 } })
            EXPECT_EQ (image.getPixelAt (x, y).getARGB(), OcaEditor::backgroundArgb);

        // A ready message and a timer tick must do nothing harmful when no helper is running.
        editor.handlePageMessage (juce::JSON::parse (R"({"t":"ready"})"));
        editor.timerCallback(); // sends into nothing
    }
    // Once the editor is gone, helperReaper has no helper left waiting.
    EXPECT_EQ (helperReaper::numWaiting(), 0);
}

// Three restarts in any minute: the fourth death within a minute of the first is refused, and
// only the restarts of the last minute count, so one that dies later is restarted again.
TEST (RestartLimit, ThreeInAnyMinute)
{
    RestartLimit limit;
    // Trace: restarts at 0, 1000 and 2000 fill the minute. At 60000 the one at 0 is exactly a
    // minute old and no longer counts. 60500 is refused because 1000, 2000 and 60000 are still
    // inside. At 61000 and 62000 the restarts at 1000 and 2000 drop out in turn.
    const std::pair<double, bool> deaths[] = {
        { 0.0, true }, { 1000.0, true }, { 2000.0, true },
        { 3000.0, false }, { 59999.0, false }, // refused deaths do not count
        { 60000.0, true },                     // the first restart has left the minute
        { 60500.0, false },
        { 61000.0, true }, { 62000.0, true },
        { 62500.0, false },
        { 200000.0, true }, { 200001.0, true }, { 200002.0, true }, { 200003.0, false },
    };
    for (auto [at, allowed] : deaths)
        EXPECT_EQ (limit.allows (at), allowed) << at;
}
