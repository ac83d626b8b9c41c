/*
 * Shows a web page inside a JUCE component by starting a helper program through WebViewHelperLink
 * and embedding the X window it reports in an XEmbedComponent. Outgoing init, navigate, script,
 * response and shown frames are built with FrameWriter and queued on the link. Incoming frames
 * reach handleFrame, which answers resource requests, routes page messages to listeners, completes
 * pending script callbacks and tracks whether the helper shows the page. When the helper dies,
 * helperGone drops the embed and link, fails every pending script callback, and then either
 * restarts within the RestartLimit or enters the stopped state with its "Start it again" button.
 * The 33 ms timer only flushes what the link could not write at once; with an event sink set, no
 * helper is started and events go to the sink.
 */
#include "WebViewComponent.h"

#include "PageBackendScript.h"
#include "PageFrames.h"
#include "PageMessageGuard.h"
#include "PlugWindowErrors.h"
#include "RetiredEmbeds.h"
#include "WebViewHelperLink.h"

#include <algorithm>

using pageframes::FrameType;
using pageframes::FrameWriter;

namespace
{
// One string for every instance, read by getUserScript only when a helper starts, so a change
// reaches only helpers started after it.
juce::String& extraUserScript()
{
    static juce::String s;
    return s;
}

std::string_view view (const juce::String& s)
{
    // Borrows the string's UTF-8 bytes without copying; the view is valid only while s lives
    // unchanged.
    return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
}

juce::String fromView (std::string_view s)
{
    return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
}

// Whether the component and every one above it are visible, up to one on the desktop. Unlike
// isShowing() it leaves a minimised window out: a window on another desktop or minimised is
// unmapped, which the helper sees itself, and JUCE tells of no return from that state.
bool visibleInItsWindow (const juce::Component& c)
{
    // Any hidden component on the way up makes the answer false; the top one counts only if it is
    // on the desktop.
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (! p->isVisible())
            return false;
        if (p->getParentComponent() == nullptr)
            return p->isOnDesktop();
    }
    return false;
}
} // namespace

//==============================================================================
WebViewComponent::Options WebViewComponent::Options::withResourceProvider (ResourceProvider p) const
{
    // Every builder copies *this and returns the changed copy, so calls chain and the original
    // Options stays as it was.
    auto o = *this;
    o.provider = std::move (p);
    return o;
}

WebViewComponent::Options WebViewComponent::Options::withEventListener (const juce::String& id, EventListener l) const
{
    auto o = *this;
    // Listeners are appended, never replaced: several for one id are all called, in the order they
    // were added.
    o.listeners.emplace_back (id, std::move (l));
    return o;
}

WebViewComponent::Options WebViewComponent::Options::withInitialisationData (const juce::String& name,
                                                                           const juce::var& value) const
{
    auto o = *this;
    // A repeated name adds to that name's array, so two calls with "x" give the page x: [a, b] in
    // getUserScript.
    for (auto& entry : o.initialisationData)
    {
        if (entry.first == name)
        {
            entry.second.add (value);
            return o;
        }
    }
    o.initialisationData.emplace_back (name, juce::Array<juce::var> { value });
    return o;
}

WebViewComponent::Options WebViewComponent::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto o = *this;
    o.nativeIntegration = enabled;
    return o;
}

WebViewComponent::Options WebViewComponent::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto o = *this;
    o.keepPageLoadedWhenHidden = true;
    return o;
}

WebViewComponent::Options WebViewComponent::Options::withUserDataFolder (const juce::File& folder) const
{
    auto o = *this;
    o.userDataFolder = folder;
    return o;
}

WebViewComponent::Options WebViewComponent::Options::withBackgroundColour (juce::Colour colour) const
{
    auto o = *this;
    o.background = colour;
    return o;
}

WebViewComponent::Options WebViewComponent::Options::withKeyboardFocus (bool pageTakesKeys) const
{
    auto o = *this;
    o.keyboardFocus = pageTakesKeys;
    return o;
}

WebViewComponent::Options WebViewComponent::Options::withEventSink (EventSink s) const
{
    auto o = *this;
    o.sink = std::move (s);
    return o;
}

WebViewComponent::Options WebViewComponent::Options::withPageGone (std::function<void()> callback) const
{
    auto o = *this;
    o.pageGone = std::move (callback);
    return o;
}

WebViewComponent::Options WebViewComponent::Options::withPageShown (std::function<void (bool)> callback) const
{
    auto o = *this;
    o.pageShown = std::move (callback);
    return o;
}

//==============================================================================
WebViewComponent::WebViewComponent (const Options& o) : options (o)
{
    setOpaque (true);
    plugWindowErrors::install();

    // The button's colours are mixes of the background with its contrasting text colour, so the
    // stopped screen follows any background the options give.
    const auto text = options.background.contrasting (0.85f);
    startAgain.setColour (juce::TextButton::buttonColourId, options.background.interpolatedWith (text, 0.08f));
    startAgain.setColour (juce::TextButton::buttonOnColourId, options.background.interpolatedWith (text, 0.16f));
    startAgain.setColour (juce::TextButton::textColourOffId, text);
    startAgain.setColour (juce::TextButton::textColourOnId, text);
    startAgain.setColour (juce::ComboBox::outlineColourId, options.background.interpolatedWith (text, 0.25f));
    startAgain.onClick = [this] { startPageAgain(); };
    addChildComponent (startAgain);

    // The timer does nothing but flush the link's queue; see timerCallback.
    startTimer (33);
}

WebViewComponent::~WebViewComponent()
{
    stopTimer();
    // The embed goes first: it gives the plug back to the root window while the helper still
    // owns it. Closing the socket then tells the helper to quit.
    dropEmbed();
    link.reset();
}

juce::File WebViewComponent::getHelperProgram()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("vorrelin-webview");
}

void WebViewComponent::setExtraUserScript (const juce::String& script)
{
    extraUserScript() = script;
}

juce::String WebViewComponent::getUserScript() const
{
    // The var built from this object takes ownership of it through JUCE's reference counting.
    auto* data = new juce::DynamicObject();
    for (auto& entry : options.initialisationData)
        data->setProperty (entry.first, juce::var (entry.second));

    // The init data is passed as the call's argument, so pageBackendScript must be an expression
    // that evaluates to a function.
    auto script = juce::String (pageBackendScript) + "(" + juce::JSON::toString (juce::var (data), true) + ");\n";

    if (extraUserScript().isNotEmpty())
        script << extraUserScript() << "\n";

    return script;
}

void WebViewComponent::goToURL (const juce::String& url)
{
    // With a sink there is never a helper, so navigation is ignored.
    if (options.sink)
        return;

    // Kept so that the init frame of a later or restarted helper loads the same page.
    pageUrl = url;

    // The first call starts the helper, whose init frame carries the URL; later calls only send a
    // navigate frame.
    if (link == nullptr)
    {
        startHelper();
        return;
    }

    std::string frame;
    FrameWriter (frame, FrameType::navigate).text (view (url)).end();
    sendFrame (std::move (frame), false);
}

void WebViewComponent::startHelper()
{
    // With neither native integration nor a provider no helper starts and link stays null, so
    // every later send is dropped.
    if (! options.nativeIntegration && ! options.provider)
        return;

    juce::Component::SafePointer<WebViewComponent> safe (this);

    link = std::make_unique<WebViewHelperLink> (
        [this] (std::string_view payload) { handleFrame (payload); },
        [safe] {
            // Deferred: the link is still inside its own callback here.
            juce::MessageManager::callAsync ([safe] {
                if (safe != nullptr)
                    safe->helperGone();
            });
        });

    // On failure link is reset, so the next goToURL tries to start a helper again.
    if (! link->start (getHelperProgram()))
    {
        link.reset();
        return;
    }

    const auto script = getUserScript();
    const auto folder = options.userDataFolder.getFullPathName();

    std::string frame;
    // The field order here is the init frame's layout: URL, user script, profile folder path,
    // background ARGB.
    FrameWriter (frame, FrameType::init)
        .text (view (pageUrl))
        .text (view (script))
        .text (view (folder))
        .u32 (options.background.getARGB())
        .end();
    sendFrame (std::move (frame), false);

    // Set to true first because a new helper shows its page; sendShown then sends a frame only if
    // the component is in fact hidden.
    shownSent = true;
    sendShown();
}

void WebViewComponent::dropEmbed()
{
    if (embed == nullptr)
        return;

    // The plug may have gone with its helper already; JUCE's XEmbed code touches it all the same,
    // so it stays watched until the embed, which may still have a message queued, is deleted.
    retiredEmbeds::retire (std::move (embed), plugWindow);
    plugWindow = 0;
}

void WebViewComponent::endHelper()
{
    dropEmbed();
    link.reset();
    pageShown = true;

    // Each pending callback gets nullopt, since its result can no longer come; the map is cleared
    // after the loop, not while walking it.
    for (auto& entry : scriptCallbacks)
        if (entry.second)
            entry.second (std::nullopt);
    scriptCallbacks.clear();

    repaint();
}

void WebViewComponent::helperGone()
{
    endHelper();

    if (options.pageGone)
        options.pageGone();

    // A new helper shows the page again; one that keeps dying is stopped.
    if (restarts.allows (juce::Time::getMillisecondCounterHiRes()))
        startHelper();
    else
        stop();
}

void WebViewComponent::stop()
{
    // resized() places the now visible button and repaint() draws the message above it.
    stopped = true;
    startAgain.setVisible (true);
    resized();
    repaint();
}

void WebViewComponent::startPageAgain()
{
    // Ignored unless stopped, so the button cannot start a second helper over a running one.
    if (! stopped)
        return;

    stopped = false;
    startAgain.setVisible (false);
    repaint();
    startHelper();
}

void WebViewComponent::sendFrame (std::string frame, bool droppable)
{
    // Frames sent while there is no link are discarded without notice.
    if (link != nullptr)
        link->send (std::move (frame), droppable);
}

void WebViewComponent::sendShown()
{
    const bool shown = visibleInItsWindow (*this);
    // Only changes are sent; with no link nothing is sent, and startHelper resets shownSent for
    // the next helper.
    if (link == nullptr || shown == shownSent)
        return;

    shownSent = shown;
    std::string frame;
    FrameWriter (frame, FrameType::shown).u32 (shown ? 1 : 0).end();
    sendFrame (std::move (frame), false);
}

void WebViewComponent::emitEventIfBrowserIsVisible (const juce::String& eventId, const juce::var& object)
{
    // Only the component's own visible flag is checked, not its parents' or its window's.
    if (! isVisible())
        return;

    // Written on one line, then handed on as with any ready-made JSON.
    const auto json = juce::JSON::toString (object, true);
    emitJsonEventIfBrowserIsVisible (eventId, view (json));
}

bool WebViewComponent::emitJsonEventIfBrowserIsVisible (const juce::String& eventId, std::string_view json,
                                                        bool mayBeDropped)
{
    if (! isVisible())
        return false;

    // The sink is served before the link check, so tests see events without any helper.
    if (options.sink)
    {
        options.sink (eventId, json);
        return true;
    }

    if (link == nullptr)
        return false;

    // The id travels as a JSON string literal; the object is JSON, which is also a JS expression.
    const auto idLiteral = juce::JSON::toString (juce::var (eventId));

    // scratch keeps its capacity between calls, so building a frequent event's frame rarely
    // allocates here; send still receives its own copy.
    scratch.clear();
    FrameWriter w (scratch, FrameType::script);
    // Script id 0 asks for no result, as in evaluateJavascript; the text becomes
    // window.__JUCE__.backend.emitByBackend("id",{...});
    w.u32 (0)
        .beginText()
        .raw ("window.__JUCE__.backend.emitByBackend(")
        .raw (view (idLiteral))
        .raw (",")
        .raw (json)
        .raw (");")
        .endText();
    w.end();

    // False when the link is gone, or when a droppable event meets a queue that is already over
    // its limit.
    return link->send (scratch, mayBeDropped);
}

void WebViewComponent::evaluateJavascript (const juce::String& script,
                                           std::function<void (std::optional<juce::String>)> callback)
{
    // With no helper or with a sink the callback hears nullopt at once.
    if (link == nullptr || options.sink)
    {
        if (callback)
            callback (std::nullopt);
        return;
    }

    // Id 0 means no result is wanted; the counter skips 0 when it wraps, so 4294967295 is followed
    // by 1.
    std::uint32_t id = 0;
    if (callback)
    {
        id = nextScriptId++;
        if (nextScriptId == 0)
            nextScriptId = 1;
        scriptCallbacks[id] = std::move (callback);
    }

    std::string frame;
    FrameWriter (frame, FrameType::script).u32 (id).text (view (script)).end();
    sendFrame (std::move (frame), false);
}

void WebViewComponent::handlePageMessageText (const juce::String& json)
{
    handlePageMessageBytes (view (json));
}

void WebViewComponent::handlePageMessageBytes (std::string_view json)
{
    // Refused before anything is copied or parsed; the page learns nothing of it.
    if (! pageMessageGuard::accepts (json))
        return;

    // Anything that does not parse to a JSON object is dropped without a reply.
    const auto message = juce::JSON::parse (fromView (json));
    const auto* object = message.getDynamicObject();
    if (object == nullptr)
        return;

    const auto eventId = object->getProperty ("eventId").toString();
    const auto payload = object->getProperty ("payload");

    for (auto& entry : options.listeners)
        if (entry.first == eventId && entry.second)
            entry.second (payload);
}

WebViewComponent::Resource WebViewComponent::answerRequest (const juce::String& uri, int& status) const
{
    const auto root = getResourceProviderRoot();
    // Starts at 404 so every path that finds no resource reports it.
    status = 404;

    if (uri.startsWith (root) && options.provider)
    {
        if (auto r = options.provider ("/" + uri.substring (root.length())))
        {
            status = 200;
            return std::move (*r);
        }
    }

    // The body never repeats the request: nothing the page asked for is echoed into a document.
    return { {}, "text/plain" };
}

void WebViewComponent::handleFrame (std::string_view payload)
{
    // Each case reads all its fields first and checks r.ok before using any of them.
    pageframes::FrameReader r (payload);

    switch (r.type)
    {
        case FrameType::plug:
        {
            const auto windowId = r.u64();
            // A zero window id is refused; a new plug replaces the old embed, which is retired
            // first.
            if (! r.ok || windowId == 0)
                return;

            dropEmbed();
            plugWindow = static_cast<unsigned long> (windowId);
            plugWindowErrors::watch (plugWindow);
            // The client's size is taken at construction: lay it out only after adding it.
            embed = std::make_unique<juce::XEmbedComponent> (plugWindow, options.keyboardFocus, false);
            addAndMakeVisible (*embed);
            embed->setBounds (getLocalBounds());
            break;
        }

        case FrameType::request:
        {
            const auto id = r.u64();
            const auto uri = fromView (r.text());
            if (! r.ok)
                return;

            int status = 404;
            const auto resource = answerRequest (uri, status);

            std::string frame;
            FrameWriter w (frame, FrameType::response);
            // The response echoes the request id, then status, MIME type and the body as bytes,
            // empty for a 404.
            w.u64 (id).u32 (static_cast<std::uint32_t> (status)).text (view (resource.mimeType));
            w.text (std::string_view (reinterpret_cast<const char*> (resource.data.data()), resource.data.size()));
            w.end();
            sendFrame (std::move (frame), false);
            break;
        }

        case FrameType::message:
        {
            const auto text = r.text();
            if (r.ok)
                handlePageMessageBytes (text);
            break;
        }

        case FrameType::result:
        {
            const auto id = r.u32();
            const auto ok = r.u32();
            const auto text = fromView (r.text());
            if (! r.ok)
                return;

            // An id with no entry (no callback wanted, or cleared by endHelper) is ignored.
            const auto it = scriptCallbacks.find (id);
            if (it == scriptCallbacks.end())
                return;

            // Moved out and erased before it runs, so a callback that evaluates more scripts or
            // ends the helper finds the map consistent.
            auto callback = std::move (it->second);
            scriptCallbacks.erase (it);
            if (callback)
                callback (ok != 0 ? std::optional<juce::String> (text) : std::nullopt);
            break;
        }

        case FrameType::pageGone:
            // The helper loads the page again; the new one says ready when it stands.
            if (options.pageGone)
                options.pageGone();
            break;

        case FrameType::pageStopped:
        {
            if (options.pageGone)
                options.pageGone();

            // Its helper goes too (the link is still inside its own callback here); a new one
            // starts when asked.
            juce::Component::SafePointer<WebViewComponent> safe (this);
            // The link's pointer is only compared, never followed: if another helper has started
            // meanwhile, this stale request leaves it alone.
            juce::MessageManager::callAsync ([safe, which = link.get()] {
                if (safe != nullptr && safe->link != nullptr && safe->link.get() == which)
                {
                    safe->endHelper();
                    safe->stop();
                }
            });
            break;
        }

        case FrameType::pageShown:
        {
            const bool shown = r.u32() != 0;
            // Repeats of the current state are ignored, so the callback hears only changes.
            if (! r.ok || shown == pageShown)
                return;

            pageShown = shown;
            if (options.pageShown)
                options.pageShown (shown);
            break;
        }

        // Frame types this side sends, and unknown ones, are ignored.
        case FrameType::init:
        case FrameType::script:
        case FrameType::response:
        case FrameType::navigate:
        case FrameType::shown:
        default:
            break;
    }
}

bool WebViewComponent::isHelperRunning() const
{
    return link != nullptr && link->isRunning();
}

int WebViewComponent::getHelperProcessId() const
{
    // -1 when there is no link.
    return link != nullptr ? link->getProcessId() : -1;
}

size_t WebViewComponent::getQueuedBytes() const
{
    return link != nullptr ? link->getQueuedBytes() : 0;
}

void WebViewComponent::timerCallback()
{
    // Retries what the socket refused earlier; otherwise the link writes only when sending or
    // after reading.
    if (link != nullptr)
        link->flush();
}

void WebViewComponent::paint (juce::Graphics& g)
{
    g.fillAll (options.background);

    if (stopped)
    {
        g.setColour (options.background.contrasting (0.85f));
        g.setFont (juce::Font (17.0f));
        // The text area runs from the top down to 12 px above the button, with the text at its
        // bottom centre.
        g.drawText ("The window's page stopped.", getLocalBounds().withBottom (startAgain.getY() - 12).withTop (0),
                    juce::Justification::centredBottom);
    }
}

void WebViewComponent::resized()
{
    if (embed != nullptr)
        embed->setBounds (getLocalBounds());

    // A 160 by 34 button centred in the component; placed even while hidden.
    startAgain.setBounds (getLocalBounds().withSizeKeepingCentre (160, 34));
}
