#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RestartLimit.h"

class WebViewHelperLink;

// A web view for Linux: the page is shown by a small GTK/WebKit helper program that this component
// starts and embeds (XEmbed). Files come from a resource provider under getResourceProviderRoot(),
// and named events pass both ways through the page-side object window.__JUCE__.backend.
// Everything runs on the message thread; nothing here ever waits for the helper.
class WebViewComponent : public juce::Component, private juce::Timer
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using EventListener = std::function<void (juce::var)>;

    // Receives every event the component would hand to the page, as JSON; set by tests in place
    // of a helper program (none is started then).
    using EventSink = std::function<void (const juce::String& eventId, std::string_view json)>;

    class Options
    {
    public:
        Options withResourceProvider (ResourceProvider provider) const;
        Options withEventListener (const juce::String& eventId, EventListener listener) const;
        Options withInitialisationData (const juce::String& name, const juce::var& value) const;
        Options withNativeIntegrationEnabled (bool enabled = true) const;
        Options withKeepPageLoadedWhenBrowserIsHidden() const;
        Options withUserDataFolder (const juce::File& folder) const;
        Options withBackgroundColour (juce::Colour colour) const;
        Options withKeyboardFocus (bool pageTakesKeys) const;
        Options withEventSink (EventSink sink) const;
        // Called when the page has gone with its helper or web process; a new page is loaded
        // (at most three new helpers, and three new web processes, a minute), and it starts
        // afresh as at the first load. Past that limit the window says that the page stopped and
        // offers to start it again.
        Options withPageGone (std::function<void()> callback) const;
        // Called when the helper hides the page (the component hidden, or a window above it
        // unmapped behind its back) and when it shows it again.
        Options withPageShown (std::function<void (bool shown)> callback) const;

    private:
        friend class WebViewComponent;
        ResourceProvider provider;
        std::vector<std::pair<juce::String, EventListener>> listeners;
        std::vector<std::pair<juce::String, juce::Array<juce::var>>> initialisationData;
        bool nativeIntegration = false;
        bool keepPageLoadedWhenHidden = false;
        juce::File userDataFolder;
        juce::Colour background { juce::Colours::white };
        bool keyboardFocus = true;
        EventSink sink;
        std::function<void()> pageGone;
        std::function<void (bool)> pageShown;
    };

    explicit WebViewComponent (const Options& options);
    ~WebViewComponent() override;

    static juce::String getResourceProviderRoot() { return "juce://juce.backend/"; }

    // The helper program, expected beside the running module (the plug-in's shared library or
    // the program itself).
    static juce::File getHelperProgram();

    void goToURL (const juce::String& url);

    // Drops the object while the component's own visible flag is off.
    void emitEventIfBrowserIsVisible (const juce::String& eventId, const juce::var& object);
    // The same with the object already written as JSON. An event that may be dropped (one that the
    // next one replaces, such as a tick) is refused while the helper is not keeping up.
    // Returns false when the event was not handed on.
    bool emitJsonEventIfBrowserIsVisible (const juce::String& eventId, std::string_view json,
                                          bool mayBeDropped = false);

    // Runs a script in the page; the callback (optional) gets the result as JSON, or nothing when
    // the script failed or no page is there.
    void evaluateJavascript (const juce::String& script,
                             std::function<void (std::optional<juce::String>)> resultCallback = {});

    // The full user script the page receives at document start.
    juce::String getUserScript() const;

    // Hands a message the page posted ({eventId, payload} as JSON) to its listener. One larger
    // than 64 KiB or nested deeper than a few levels is ignored unparsed.
    void handlePageMessageText (const juce::String& json);

    // Answers a request of the web view for a URI; non-root or unknown URIs give 404.
    Resource answerRequest (const juce::String& uri, int& status) const;

    bool isHelperRunning() const;
    // The page stopped: it kept dying, and waits for its "Start it again" button.
    bool isPageStopped() const { return stopped; }
    const juce::Component& getStartAgainButton() const { return startAgain; }
    void startPageAgain();
    int getHelperProcessId() const;
    size_t getQueuedBytes() const;
    // False while the helper keeps the page hidden; nothing sent then is seen.
    bool isPageShown() const { return pageShown; }

    // Test hosts: a script injected at document start, after the backend object, into every view
    // created from then on.
    static void setExtraUserScript (const juce::String& script);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void startHelper();
    void helperGone();
    void endHelper();
    void dropEmbed();
    void stop();
    void handleFrame (std::string_view payload);
    void handlePageMessageBytes (std::string_view json);
    void sendFrame (std::string frame, bool droppable);
    void sendShown();

    Options options;
    std::unique_ptr<WebViewHelperLink> link;
    std::unique_ptr<juce::XEmbedComponent> embed;
    unsigned long plugWindow = 0;
    juce::String pageUrl;
    RestartLimit restarts;
    bool stopped = false;
    juce::TextButton startAgain { "Start it again" };
    std::uint32_t nextScriptId = 1;
    std::map<std::uint32_t, std::function<void (std::optional<juce::String>)>> scriptCallbacks;
    std::string scratch;
    bool pageShown = true; // as the helper last said; a new helper shows its page

    // A hidden component leaves its embed's X windows mapped: the helper is told to hide the page
    // (it sees to the windows above the editor itself).
    class ShowingWatcher : public juce::ComponentMovementWatcher
    {
    public:
        explicit ShowingWatcher (WebViewComponent& c) : juce::ComponentMovementWatcher (&c), owner (c) {}
        using juce::ComponentMovementWatcher::componentMovedOrResized;
        using juce::ComponentMovementWatcher::componentVisibilityChanged;
        void componentMovedOrResized (bool, bool) override {}
        void componentPeerChanged() override { owner.sendShown(); }
        void componentVisibilityChanged() override { owner.sendShown(); }

    private:
        WebViewComponent& owner;
    };
    ShowingWatcher showingWatcher { *this };
    bool shownSent = true; // a new helper shows its page

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewComponent)
};
