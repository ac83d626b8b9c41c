// Message-thread cost of a page message at its worst: the widest object that still passes the
// 64 KiB cap (every field a new name, the case where the parser is quadratic), and the refusal of
// a 2.5 MB one with 160,000 fields or a 50,000-deep nesting.

#include "editor/WebViewComponent.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
std::string manyFields (size_t maxBytes)
{
    std::string s = R"({"eventId":"toPlugin","payload":{"t":"panic")";
    for (int i = 0;; ++i)
    {
        const auto field = ",\"" + std::to_string (i) + "\":0";
        if (s.size() + field.size() + 2 > maxBytes)
            break;
        s += field;
    }
    return s + "}}";
}

void sendToView (benchmark::State& state, const std::string& json)
{
    juce::ScopedJuceInitialiser_GUI gui;
    int heard = 0;
    WebViewComponent view (WebViewComponent::Options()
                               .withNativeIntegrationEnabled()
                               .withEventSink ([] (const juce::String&, std::string_view) {})
                               .withEventListener ("toPlugin", [&heard] (juce::var) { ++heard; }));
    const auto text = juce::String::fromUTF8 (json.data(), (int) json.size());

    for (auto _ : state)
        view.handlePageMessageText (text);

    state.counters["bytes"] = (double) json.size();
    state.counters["passed"] = heard > 0 ? 1.0 : 0.0;
}
} // namespace

static void BM_PageMessageWidestAccepted (benchmark::State& state)
{
    sendToView (state, manyFields (64 * 1024));
}
BENCHMARK (BM_PageMessageWidestAccepted)->Unit (benchmark::kMillisecond);

static void BM_PageMessageRefused160kFields (benchmark::State& state)
{
    sendToView (state, manyFields (2500 * 1000));
}
BENCHMARK (BM_PageMessageRefused160kFields)->Unit (benchmark::kMillisecond);

static void BM_PageMessageRefused50kDeep (benchmark::State& state)
{
    sendToView (state, R"({"eventId":"toPlugin","payload":)" + std::string (50000, '[') + std::string (50000, ']') + "}");
}
BENCHMARK (BM_PageMessageRefused50kDeep)->Unit (benchmark::kMillisecond);
