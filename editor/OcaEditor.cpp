#include "OcaEditor.h"

#include "PageFiles.h"
#include "TickWriter.h"
#include "WebViewDataFolder.h"
#include "processor/OcaProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
WebViewComponent::Options makeOptions (OcaProcessor& processor, OcaEditor& editor, WebViewComponent::EventSink sink)
{
    const bool inDaw = processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone;

    return WebViewComponent::Options()
        // The user's own folder, not one under the shared temporary directory.
        .withUserDataFolder (webViewDataFolder::prepare (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)))
        .withBackgroundColour (juce::Colour (OcaEditor::backgroundArgb))
        .withNativeIntegrationEnabled()
        .withInitialisationData ("inDaw", inDaw)
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider ([] (const juce::String& path) { return OcaEditor::serveResource (path); })
        .withEventListener ("toPlugin", [&editor] (juce::var message) { editor.handlePageMessage (std::move (message)); })
        // Inside a host the page needs no keys: keep them for the host's shortcuts.
        .withKeyboardFocus (! inDaw)
        .withEventSink (std::move (sink))
        // Nothing goes to a page that has gone; its successor's "ready" brings the full state.
        .withPageGone ([&editor] { editor.pageLost(); })
        // A hidden page is sent nothing; shown again it is brought up to date at once.
        .withPageShown ([&editor] (bool shown) {
            if (shown)
                editor.timerCallback();
        });
}

// The integer a page field names, or nothing when it is no integer at all (not finite, or beyond
// the range of a 32-bit int): such a note is ignored, never wrapped into another one.
std::optional<int> readInteger (const juce::var& v)
{
    if (v.isVoid() || v.isUndefined())
        return 0;

    const double d = v.isString() ? v.toString().getDoubleValue() : static_cast<double> (v);
    if (! std::isfinite (d))
        return std::nullopt;

    const double t = std::trunc (d);
    if (t < static_cast<double> (std::numeric_limits<int>::min()) || t > static_cast<double> (std::numeric_limits<int>::max()))
        return std::nullopt;

    return static_cast<int> (t);
}

// A whole, non-negative number, clamped far beyond any count of ticks; anything else is nothing.
std::optional<std::int64_t> readCount (const juce::var& v)
{
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return std::nullopt;

    const double d = v;
    if (! std::isfinite (d) || d < 0.0 || d != std::trunc (d))
        return std::nullopt;

    return static_cast<std::int64_t> (std::min (d, 1.0e15));
}

float readFloat (const juce::var& v)
{
    return static_cast<float> (static_cast<double> (v));
}
} // namespace

OcaEditor::OcaEditor (OcaProcessor& p, WebViewComponent::EventSink sink)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      webView (makeOptions (p, *this, std::move (sink)))
{
    addAndMakeVisible (webView);
    webView.goToURL (WebViewComponent::getResourceProviderRoot());

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (initialWidth, initialHeight);
    startTimer (33);
}

OcaEditor::~OcaEditor()
{
    stopTimer();
    pageHolds.release (processorRef);
}

void OcaEditor::pageLost()
{
    pageReady = false;
    pageHolds.release (processorRef);
}

void OcaEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundArgb));
}

void OcaEditor::resized()
{
    webView.setBounds (0, 0, getWidth(), getHeight());
}

std::optional<WebViewComponent::Resource> OcaEditor::serveResource (const juce::String& path)
{
    auto r = vorrelin::serveResource (path.toStdString());
    if (! r)
        return std::nullopt;

    return WebViewComponent::Resource { std::move (r->data), juce::String (r->mimeType) };
}

void OcaEditor::handlePageMessage (juce::var message)
{
    const auto t = message["t"].toString();
    auto& p = processorRef;

    if (t == "ready")
    {
        // A page that says ready again was loaded afresh: the one before it is gone.
        pageHolds.release (p);
        pageReady = true;
        pageWave.clear(); // a new page holds no samples yet
        tickHold.reset();
        loadPeak = 0.0;
        sendState();
    }
    else if (t == "hold")
    {
        // How many repeats of tick "seq" the page takes without any change; checked against the
        // last tick sent, so only whole numbers count.
        const auto seq = readCount (message["seq"]);
        const auto count = readCount (message["n"]);
        if (pageReady && seq && count)
            tickHold.allow (*seq, *count);
    }
    else if (t == "set")
    {
        float v = readFloat (message["v"]);
        if (std::isnan (v))
            v = 0.0f; // not a number counts as 0, like a missing value
        const auto k = message["k"].toString();

        for (int i = 0; i < numParams; ++i)
        {
            if (k == paramSpecs[i].id)
            {
                auto* param = p.params[i];
                if (param != nullptr)
                    param->setValueNotifyingHost (param->convertTo0to1 (v));
                break;
            }
        }

        seenStateVersion = p.stateVersion.load();
    }
    else if (t == "on")
    {
        if (const auto n = readInteger (message["n"]))
        {
            float v = readFloat (message["v"]);
            v = std::isnan (v) ? 0.0f : std::clamp (v, 0.0f, 1.0f);
            p.pushPageEvent (PageEventKind::noteOn, *n, v);
            pageHolds.noteOn (*n);
        }
    }
    else if (t == "off")
    {
        if (const auto n = readInteger (message["n"]))
        {
            p.pushPageEvent (PageEventKind::noteOff, *n, 0.0f);
            pageHolds.noteOff (*n);
        }
    }
    else if (t == "cc")
    {
        p.pushPageEvent (PageEventKind::control, 0, readFloat (message["v"]));
    }
    else if (t == "at")
    {
        p.pushPageEvent (PageEventKind::aftertouch, 0, readFloat (message["v"]));
    }
    else if (t == "bend")
    {
        const auto v = readFloat (message["v"]);
        p.pushPageEvent (PageEventKind::bend, 0, v);
        pageHolds.bend (v);
    }
    else if (t == "sus")
    {
        const bool down = static_cast<bool> (message["v"]);
        p.pushPageEvent (PageEventKind::sustain, 0, down ? 1.0f : 0.0f);
        pageHolds.sustain (down);
    }
    else if (t == "panic")
    {
        p.pushPageEvent (PageEventKind::panic, 0, 0.0f);
        pageHolds.clearNotes();
    }
    else if (t == "copy")
    {
        // Plain text to the clipboard; nothing of it is ever shown as mark-up.
        juce::SystemClipboard::copyTextToClipboard (message["text"].toString());
    }
}

void OcaEditor::sendState()
{
    seenStateVersion = processorRef.stateVersion.load();

    auto* values = new juce::DynamicObject();
    for (int i = 0; i < numParams; ++i)
    {
        const auto* raw = processorRef.rawParams[i];
        values->setProperty (paramSpecs[i].id, raw != nullptr ? static_cast<double> (raw->load()) : paramSpecs[i].def);
    }

    juce::DynamicObject::Ptr state (new juce::DynamicObject());
    state->setProperty ("t", "state");
    state->setProperty ("p", juce::var (values));
    sendToPage (state);
}

void OcaEditor::sendToPage (juce::DynamicObject::Ptr object)
{
    webView.emitEventIfBrowserIsVisible ("fromPlugin", juce::var (object.get()));
}

void OcaEditor::sendTick()
{
    auto& p = processorRef;
    constexpr int n = OcaProcessor::scopeSize;

    float viz[OcaProcessor::VIZ_SIZE];
    float wave[n];

    const float level = p.peakLevel.exchange (0.0f);
    const double reported = p.getSampleRate();
    const double rate = reported > 0.0 ? reported : 48000.0;

    for (int i = 0; i < OcaProcessor::VIZ_SIZE; ++i)
        viz[i] = p.vizValues[i].load (std::memory_order_relaxed);
    viz[7] = takeLoad();

    const int w = p.scopeWritePos.load();
    for (int j = 0; j < n; ++j)
        wave[j] = p.scopeRing[((w + j) % n + n) % n].load (std::memory_order_relaxed);

    // A silent or stopped signal repeats its samples: the page is then told to keep the ones it has.
    const bool asBefore = pageWave.size() == static_cast<size_t> (n) && std::memcmp (pageWave.data(), wave, sizeof (wave)) == 0;

    static_assert (sizeof (TickValues::viz) / sizeof (float) == OcaProcessor::VIZ_SIZE);
    TickValues values { level, rate, {}, loadPeak };
    std::copy (viz, viz + OcaProcessor::VIZ_SIZE, values.viz);
    // A sleeping processor repeats every field but the load: the page said how many such ticks
    // change nothing it shows.
    if (tickHold.holds (asBefore && values.looksLike (pageValues)))
        return;

    tickWriter::write (tickJson, level, rate, viz, OcaProcessor::VIZ_SIZE, wave, n, asBefore, loadPeak,
                       tickHold.nextSeq(), tickHold.getHeld());
    const bool handedOn = webView.emitJsonEventIfBrowserIsVisible ("fromPlugin", tickJson, true);
    tickHold.sent (handedOn);
    if (! handedOn)
        pageWave.clear();
    else
    {
        if (! asBefore)
            pageWave.assign (wave, wave + n);
        pageValues = values;
    }
}

float OcaEditor::takeLoad()
{
    // Kept here rather than in the page, so that it also falls over the ticks held back, or not
    // sent to a hidden page.
    const float load = processorRef.audioLoad.load();
    loadPeak = std::max (0.999 * loadPeak, static_cast<double> (load));
    return load;
}

// Every field bit for bit (a NaN repeats too, and -0 differs from 0 as the page's texts may), but
// the load and its peak only as far as the page shows them: the whole percent, rounded as the
// page's Math.round does (halves up).
bool OcaEditor::TickValues::looksLike (const TickValues& other) const
{
    const auto percent = [] (double v) {
        const double x = v * 100.0;
        const double r = std::floor (x);
        return x - r >= 0.5 ? r + 1.0 : r;
    };
    constexpr int load = 7;

    return std::memcmp (&level, &other.level, sizeof (level)) == 0 && std::memcmp (&rate, &other.rate, sizeof (rate)) == 0
        && std::memcmp (viz, other.viz, load * sizeof (float)) == 0
        && std::memcmp (viz + load + 1, other.viz + load + 1, sizeof (viz) - (load + 1) * sizeof (float)) == 0
        && percent (viz[load]) == percent (other.viz[load]) && percent (loadPeak) == percent (other.loadPeak);
}

void OcaEditor::timerCallback()
{
    if (! pageReady)
        return;

    if (! webView.isPageShown())
    {
        // What the next tick reports is kept as if the ticks had gone: the level since the last
        // tick, and the load's peak over the hidden time.
        processorRef.peakLevel.exchange (0.0f);
        takeLoad();
        return;
    }

    if (processorRef.stateVersion.load() != seenStateVersion)
        sendState();

    sendTick();
}
