#pragma once

#include "PageHolds.h"
#include "TickHold.h"
#include "WebViewComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class OcaProcessor;

// The plug-in's window in both deliverables: one web view showing the page served from the
// program, and a 33 ms timer that sends the page "state" and "tick" objects once it is ready and
// while it is shown.
class OcaEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int initialWidth = 1280, initialHeight = 690;
    static constexpr int minWidth = 900, minHeight = 640;
    static constexpr int maxWidth = 2800, maxHeight = 1900;
    static constexpr juce::uint32 backgroundArgb = 0xff17120d;

    // A sink, when given, receives what would go to the page (tests); no helper is started then.
    explicit OcaEditor (OcaProcessor& processor, WebViewComponent::EventSink sink = {});
    ~OcaEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Page messages ("toPlugin" events), state and ticks ("fromPlugin" events).
    void handlePageMessage (juce::var message);
    void sendState();
    void sendToPage (juce::DynamicObject::Ptr object);
    void sendTick();
    // The processor's load now, folded into the falling peak the page shows.
    float takeLoad();

    static std::optional<WebViewComponent::Resource> serveResource (const juce::String& path);

    // The page has gone (its helper or web process ended): nothing more goes to it, and what it
    // held on is released.
    void pageLost();

    OcaProcessor& processorRef;
    WebViewComponent webView;
    bool pageReady = false;
    std::int32_t seenStateVersion = 0;

private:
    PageHolds pageHolds;
    std::string tickJson;
    // The samples the page holds from the last tick it was handed, if any.
    std::vector<float> pageWave;
    // The rest of that tick, to tell a repeat of it.
    struct TickValues
    {
        float level = 0.0f;
        double rate = 0.0;
        float viz[12] {};
        double loadPeak = 0.0;
        bool looksLike (const TickValues& other) const;
    };
    TickValues pageValues;
    TickHold tickHold;
    // The highest load figure, falling by a thousandth each tick, for the page's load text.
    double loadPeak = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OcaEditor)
};
