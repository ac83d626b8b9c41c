// A small host for checks under Xvfb: it runs the processor, pulls audio blocks itself on its own
// thread (48 kHz, 480 samples every 10 ms), and shows the editor in a window. A test drives it
// with one command per line on stdin and reads one answer per line on stdout:
//
//   open | close                  create / delete the editor (answers "opened" / "closed")
//   status                        one line "status {json}": open, ready, readyCount, helperPid,
//                                 helperRunning, width, height, webView bounds, screen x/y of the
//                                 editor, queued bytes, peak (largest block RMS since the last
//                                 status), note and frequency from the display values, the
//                                 processor's state version and plain parameter values by id,
//                                 whether the page stopped and the screen centre of its button
//   eval <id> <script>            runs the script in the page: "result <id> <json>" (null on failure)
//   size <w> <h>                  asks for that editor size as a host would: "size <w> <h>" as given
//   param <index> <normalised>    changes a parameter as host automation would: "param"
//   hide | show                   clears / sets the editor component's visible flag, as a host that
//                                 hides its editor without deleting it does ("hidden" / "shown")
//   unmap | map                   unmaps / maps the host's top-level X window with the editor left
//                                 as it is, as Ardour's close button and Alt+F4 do ("unmapped" /
//                                 "mapped", once the server has done it)
//   quit                          closes everything and exits 0
//
// Unprompted lines: "ready <n>" each time an editor's page says ready (n counts them).
// Options: --standalone (the page gets inDaw false), --probe (a script in every page records the
// "fromPlugin" events it receives, the keys it sees, and its pointer, visibility and focus events
// with the page's visibility state, in window.__vorrelinProbe). X errors end
// the host, as Xlib's own handler (and GTK's) does in a real host.

#include "editor/OcaEditor.h"
#include "editor/WebViewHelperLink.h"
#include "processor/OcaProcessor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

void makeWindowManagerAtoms();
void useFatalXErrorHandler();
void mapWindow (void* nativeHandle, bool mapped);

namespace
{
const char* probeScript = R"js((function () {
  const probe = window.__vorrelinProbe = { counts: {}, first: null, stateKeys: [], lastState: null, lastTick: null, keys: [], events: [] };
  window.addEventListener("keydown", (e) => probe.keys.push(e.key), true);
  for (const t of ["pointerdown", "pointerup", "pointercancel", "lostpointercapture", "mouseup", "visibilitychange", "blur", "focus", "pagehide"])
    window.addEventListener(t, () => probe.events.push(t + " " + document.visibilityState), true);
  window.__JUCE__.backend.addEventListener("fromPlugin", (o) => {
    if (probe.first === null) probe.first = o.t;
    probe.counts[o.t] = (probe.counts[o.t] || 0) + 1;
    if (o.t === "state") { probe.stateKeys = Object.keys(o.p); probe.lastState = o.p; }
    if (o.t === "tick") probe.lastTick = { level: o.level, rate: o.rate, viz: o.viz, waveLength: typeof o.wave !== "string" ? o.wave.length : o.wave ? atob(o.wave).length / 4 : probe.lastTick ? probe.lastTick.waveLength : 0 };
  });
})();)js";

void say (const juce::String& line)
{
    std::fputs ((line + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

class HostWindow : public juce::DocumentWindow
{
public:
    HostWindow() : juce::DocumentWindow ("Vorrelin test host", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setResizable (false, false);
    }
    void closeButtonPressed() override {}
};

class TestHost : private juce::Timer
{
public:
    explicit TestHost (bool standalone)
    {
        if (standalone)
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
        processor = std::make_unique<OcaProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        processor->setPlayConfigDetails (0, 2, 48000.0, 480);
        processor->prepareToPlay (48000.0, 480);
        audio = std::thread ([this] { runAudio(); });
        startTimer (10);
    }

    ~TestHost() override
    {
        stopTimer();
        closeEditor();
        running = false;
        audio.join();
        processor.reset();
    }

    void command (const juce::String& line)
    {
        const auto word = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false);

        if (word == "open")
        {
            openEditor();
            say ("opened");
        }
        else if (word == "close")
        {
            closeEditor();
            say ("closed");
        }
        else if (word == "status")
            say ("status " + status());
        else if (word == "eval")
        {
            const auto id = rest.upToFirstOccurrenceOf (" ", false, false);
            const auto script = rest.fromFirstOccurrenceOf (" ", false, false);
            if (editor == nullptr)
                say ("result " + id + " null");
            else
                editor->webView.evaluateJavascript (script, [id] (std::optional<juce::String> r) {
                    say ("result " + id + " " + (r ? r->replace ("\n", " ") : juce::String ("null")));
                });
        }
        else if (word == "size")
        {
            const auto w = rest.upToFirstOccurrenceOf (" ", false, false).getIntValue();
            const auto h = rest.fromFirstOccurrenceOf (" ", false, false).getIntValue();
            if (editor != nullptr)
                editor->setBoundsConstrained ({ 0, 0, w, h });
            say ("size " + juce::String (w) + " " + juce::String (h));
        }
        else if (word == "param")
        {
            const auto index = rest.upToFirstOccurrenceOf (" ", false, false).getIntValue();
            const auto value = rest.fromFirstOccurrenceOf (" ", false, false).getFloatValue();
            if (index >= 0 && index < numParams)
                processor->params[index]->setValueNotifyingHost (value);
            say ("param");
        }
        else if (word == "hide" || word == "show")
        {
            if (editor != nullptr)
                editor->setVisible (word == "show");
            say (word == "show" ? "shown" : "hidden");
        }
        else if (word == "unmap" || word == "map")
        {
            mapTopLevel (word == "map");
            say (word + "ped");
        }
        else if (word == "quit")
        {
            juce::JUCEApplicationBase::quit();
        }
        else
            say ("unknown " + word);
    }

private:
    void openEditor()
    {
        if (editor != nullptr)
            return;
        window = std::make_unique<HostWindow>();
        editor = dynamic_cast<OcaEditor*> (processor->createEditorIfNeeded());
        if (editor == nullptr)
        {
            say ("error the processor gave no OcaEditor");
            return;
        }
        window->setContentNonOwned (editor, true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
        lastReady = false;
    }

    // Straight on the X window, behind JUCE's back, as a host's own toolkit does.
    void mapTopLevel (bool mapped)
    {
        if (auto* peer = window != nullptr ? window->getPeer() : nullptr)
            mapWindow (peer->getNativeHandle(), mapped);
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;
        window->clearContentComponent();
        processor->editorBeingDeleted (editor);
        delete editor;
        editor = nullptr;
        window.reset();
    }

    juce::String status()
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("open", editor != nullptr);
        o->setProperty ("ready", editor != nullptr && editor->pageReady);
        o->setProperty ("readyCount", readyCount);
        o->setProperty ("helperPid", editor != nullptr ? editor->webView.getHelperProcessId() : -1);
        o->setProperty ("helperRunning", editor != nullptr && editor->webView.isHelperRunning());
        o->setProperty ("width", editor != nullptr ? editor->getWidth() : 0);
        o->setProperty ("height", editor != nullptr ? editor->getHeight() : 0);
        o->setProperty ("webViewWidth", editor != nullptr ? editor->webView.getWidth() : 0);
        o->setProperty ("webViewHeight", editor != nullptr ? editor->webView.getHeight() : 0);
        const auto pos = editor != nullptr ? editor->getScreenPosition() : juce::Point<int>();
        o->setProperty ("x", pos.x);
        o->setProperty ("y", pos.y);
        o->setProperty ("queued", editor != nullptr ? (int) editor->webView.getQueuedBytes() : 0);
        o->setProperty ("peak", (double) peakRms.exchange (0.0f));
        o->setProperty ("note", (double) processor->vizValues[6].load());
        o->setProperty ("frequency", (double) processor->vizValues[0].load());
        o->setProperty ("helpersWaiting", helperReaper::numWaiting());
        o->setProperty ("stopped", editor != nullptr && editor->webView.isPageStopped());
        const auto button = editor != nullptr ? editor->webView.getStartAgainButton().getScreenBounds().getCentre() : juce::Point<int>();
        o->setProperty ("startAgainX", button.x);
        o->setProperty ("startAgainY", button.y);
        o->setProperty ("stateVersion", (int) processor->stateVersion.load());
        auto* values = new juce::DynamicObject();
        for (int i = 0; i < numParams; ++i)
            values->setProperty (paramSpecs[i].id, (double) processor->rawParams[i]->load());
        o->setProperty ("params", juce::var (values));
        return juce::JSON::toString (juce::var (o), true);
    }

    void timerCallback() override
    {
        const bool ready = editor != nullptr && editor->pageReady;
        if (ready && ! lastReady)
            say ("ready " + juce::String (++readyCount));
        lastReady = ready;
    }

    void runAudio()
    {
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();

        while (running)
        {
            buffer.clear();
            midi.clear();
            processor->processBlock (buffer, midi);

            const float rms = buffer.getRMSLevel (0, 0, buffer.getNumSamples());
            float seen = peakRms.load();
            while (rms > seen && ! peakRms.compare_exchange_weak (seen, rms)) {}

            next += std::chrono::milliseconds (10);
            std::this_thread::sleep_until (next);
        }
    }

    std::unique_ptr<OcaProcessor> processor;
    std::unique_ptr<HostWindow> window;
    OcaEditor* editor = nullptr;
    std::thread audio;
    std::atomic<bool> running { true };
    std::atomic<float> peakRms { 0.0f };
    bool lastReady = false;
    int readyCount = 0;
};
TestHost*& current()
{
    static TestHost* host = nullptr;
    return host;
}
} // namespace

// A JUCE application, so that the window system is set up as for a program (thread support for X);
// its harmless X error handler is then replaced by Xlib's own.
class TestHostApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "vorrelin_testhost"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const auto args = juce::StringArray::fromTokens (commandLine, true);
        useFatalXErrorHandler();
        if (args.contains ("--probe"))
            WebViewComponent::setExtraUserScript (probeScript);

        host = std::make_unique<TestHost> (args.contains ("--standalone"));
        current() = host.get();

        // Commands come from stdin on their own thread and run on the message thread.
        input = std::thread ([] {
            std::string line;
            while (std::getline (std::cin, line))
            {
                juce::MessageManager::callAsync ([l = juce::String (line).trim()] {
                    if (auto* h = current())
                        h->command (l);
                });
            }
            juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
        });
        input.detach();
    }

    void shutdown() override
    {
        current() = nullptr;
        host.reset();
        helperReaper::drainNow();
        say ("bye");
    }

    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    std::unique_ptr<TestHost> host;
    std::thread input;
};

juce::JUCEApplicationBase* createTestHostApp()
{
    return new TestHostApp();
}

int main (int argc, char* argv[])
{
    makeWindowManagerAtoms();
    juce::JUCEApplicationBase::createInstance = &createTestHostApp;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
