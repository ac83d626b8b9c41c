// Message-thread cost of one tick: reading the processor's meters, display values and 2048
// scope samples, writing the JSON, framing it as the web view does and sending it over a
// non-blocking socket that another thread drains.

#include "editor/OcaEditor.h"
#include "editor/PageFrames.h"
#include "processor/OcaProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// Sends go into fds[0] of a connected Unix stream pair while the reader thread empties fds[1] and
// throws the bytes away, so the socket's buffer does not fill up during a long run.
struct DrainedSocket
{
    int fds[2] {};
    std::atomic<bool> running { true };
    std::thread reader;

    DrainedSocket()
    {
        ::socketpair (AF_UNIX, SOCK_STREAM, 0, fds);
        reader = std::thread ([this] {
            char buffer[65536];
            // The loop ends when recv returns 0 or an error, or when running is false after a
            // read.
            while (running && ::recv (fds[1], buffer, sizeof (buffer), 0) > 0) {}
        });
    }

    ~DrainedSocket()
    {
        // shutdown must come before join: it makes a recv blocked on fds[1] return 0, so the
        // reader can leave its loop. Both descriptors are closed only once the reader has stopped
        // using them.
        running = false;
        ::shutdown (fds[0], SHUT_RDWR);
        reader.join();
        ::close (fds[0]);
        ::close (fds[1]);
    }
};

// Gives the scope a varying wave and each viz slot a distinct non-zero value. A write position of
// 777 makes readers start in the middle of the ring and wrap around its end.
void fillProcessor (OcaProcessor& p)
{
    for (int i = 0; i < OcaProcessor::scopeSize; ++i)
        p.scopeRing[i].store (0.8f * std::sin ((float) i * 0.0917f) + 1e-3f * std::sin ((float) i * 1.3f));
    for (int i = 0; i < OcaProcessor::VIZ_SIZE; ++i)
        p.vizValues[i].store (0.1234567f * (float) (i + 1));
    p.scopeWritePos.store (777);
}
} // namespace

static void BM_BuildAndSendTick (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    OcaProcessor processor;
    fillProcessor (processor);
    DrainedSocket socket;
    std::string frame;
    size_t bytes = 0;

    // The web view's own framing of an event, then one send of the frame.
    OcaEditor editor (processor, [&] (const juce::String&, std::string_view json) {
        frame.clear();
        pageframes::FrameWriter w (frame, pageframes::FrameType::script);
        w.u32 (0).beginText().raw ("window.__JUCE__.backend.emitByBackend(\"fromPlugin\",").raw (json).raw (");").endText();
        w.end();
        // Partial sends are resumed from the offset already sent. A send that returns 0 or fails
        // ends the loop, yet bytes still records the whole frame's length.
        for (size_t sent = 0; sent < frame.size();)
        {
            const auto n = ::send (socket.fds[0], frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += (size_t) n;
        }
        bytes = frame.size();
    });
    // Set as if the page had said ready and received the state, so a timer tick would send only
    // the tick and not the state as well.
    editor.pageReady = true;
    editor.seenStateVersion = processor.stateVersion.load();

    for (auto _ : state)
        editor.sendTick();

    state.counters["frameBytes"] = (double) bytes;
}
BENCHMARK (BM_BuildAndSendTick)->Unit (benchmark::kMicrosecond);

// For comparison: the same tick as a dynamic object written by the framework's JSON writer.
static void BM_TickThroughDynamicObject (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    OcaProcessor processor;
    fillProcessor (processor);
    size_t bytes = 0;

    for (auto _ : state)
    {
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        o->setProperty ("t", "tick");
        // exchange clears the peak, as sendTick does, so each iteration reads and resets it.
        o->setProperty ("level", (double) processor.peakLevel.exchange (0.0f));
        o->setProperty ("rate", 48000.0);
        juce::Array<juce::var> viz, wave;
        for (int i = 0; i < OcaProcessor::VIZ_SIZE; ++i)
            viz.add ((double) processor.vizValues[i].load());
        wave.ensureStorageAllocated (OcaProcessor::scopeSize);
        const int w = processor.scopeWritePos.load();
        // Reads the ring oldest first, starting at the write position: with w = 777, j = 0 reads
        // slot 777.
        for (int j = 0; j < OcaProcessor::scopeSize; ++j)
            wave.add ((double) processor.scopeRing[(w + j) % OcaProcessor::scopeSize].load());
        o->setProperty ("viz", viz);
        o->setProperty ("wave", wave);
        // true writes the JSON on one line. DoNotOptimize keeps the string from being discarded.
        const auto json = juce::JSON::toString (juce::var (o.get()), true);
        bytes = (size_t) json.getNumBytesAsUTF8();
        benchmark::DoNotOptimize (json);
    }

    state.counters["jsonBytes"] = (double) bytes;
}
BENCHMARK (BM_TickThroughDynamicObject)->Unit (benchmark::kMicrosecond);
