// vorrelin-webview: shows the editor's page in a WebKitGTK view inside a GtkPlug that the editor
// embeds. It talks to the editor over one socket (--fd) in the frames of PageFrames.h: files of the
// "juce" scheme are asked of the editor, the page's posted messages go to it, and it sends scripts
// to run in the page. It quits when the socket closes or the editor's process dies.

#include "PageFrames.h"
#include "RestartLimit.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>
#include <EGL/egl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

using pageframes::FrameReader;
using pageframes::FrameType;
using pageframes::FrameWriter;

namespace
{
constexpr const char* root = "juce://juce.backend/";
constexpr int maxScriptsInFlight = 4;

int fd = -1;
guint readWatch = 0;
guint writeWatch = 0;
std::string outQueue;
pageframes::FrameDecoder decoder;
bool initialised = false;
bool quitting = false;

WebKitWebView* webView = nullptr;
GtkWidget* plug = nullptr;
std::map<std::uint64_t, WebKitURISchemeRequest*> pendingRequests;
std::uint64_t nextRequestId = 1;
int scriptsInFlight = 0;

void quit()
{
    if (! quitting)
    {
        quitting = true;
        gtk_main_quit();
    }
}

gboolean onWritable (gint, GIOCondition, gpointer);

void flushOut()
{
    while (! outQueue.empty())
    {
        const auto n = ::send (fd, outQueue.data(), outQueue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            quit();
            return;
        }
        outQueue.erase (0, static_cast<size_t> (n));
    }

    if (! outQueue.empty() && writeWatch == 0)
        writeWatch = g_unix_fd_add (fd, G_IO_OUT, onWritable, nullptr);
}

gboolean onWritable (gint, GIOCondition, gpointer)
{
    writeWatch = 0;
    flushOut();
    return G_SOURCE_REMOVE;
}

void sendFrame (const std::string& frame)
{
    outQueue += frame;
    flushOut();
}

bool startsWithRoot (const char* uri)
{
    return uri != nullptr && std::strncmp (uri, root, std::strlen (root)) == 0;
}

//==============================================================================
void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    // Every request is answered, by the editor or here: an unanswered one would hang the page.
    const auto* uri = webkit_uri_scheme_request_get_uri (request);
    const auto id = nextRequestId++;
    pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));

    std::string frame;
    FrameWriter (frame, FrameType::request).u64 (id).text (uri != nullptr ? uri : "").end();
    sendFrame (frame);
}

void answerRequest (std::uint64_t id, std::uint32_t status, const std::string& mime, std::string_view body)
{
    const auto it = pendingRequests.find (id);
    if (it == pendingRequests.end())
        return;

    auto* request = it->second;
    pendingRequests.erase (it);

    auto* bytes = g_bytes_new (body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    auto* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (body.size()));
    webkit_uri_scheme_response_set_status (response, status, status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type (response, mime.empty() ? "application/octet-stream" : mime.c_str());
    webkit_uri_scheme_request_finish_with_response (request, response);

    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (bytes);
    g_object_unref (request);
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value (result);
    if (value == nullptr || ! jsc_value_is_string (value))
        return;

    auto* text = jsc_value_to_string (value);
    std::string frame;
    FrameWriter (frame, FrameType::message).text (text != nullptr ? text : "").end();
    g_free (text);
    sendFrame (frame);
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        auto* request = webkit_navigation_action_get_request (action);

        if (! startsWithRoot (webkit_uri_request_get_uri (request)))
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }
    }

    return FALSE;
}

GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr; // no new windows
}

// The web view's own menu never opens: its Reload would throw the page away, and while it is up
// it takes the release of the button that opened it, which would leave a note sounding.
gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;
}

// A web process that died leaves a frozen page: load it afresh, at most three times a minute so
// that a page that kills its process at once is not reloaded in a loop. Past that the editor is
// told, and it offers to start the page again.
std::string pageUrl;
RestartLimit reloads;

void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || ! startsWithRoot (pageUrl.c_str()))
        return;

    std::string frame;
    if (! reloads.allows (static_cast<double> (g_get_monotonic_time()) / 1000.0))
    {
        FrameWriter (frame, FrameType::pageStopped).end();
        sendFrame (frame);
        return;
    }

    FrameWriter (frame, FrameType::pageGone).end();
    sendFrame (frame);
    webkit_web_view_load_uri (view, pageUrl.c_str());
}

//==============================================================================
// A page that cannot be seen is hidden, so that WebKit tells it so (its "visibilitychange"), and a
// press on it ends as its own release would: the release of a button pressed on a window that
// stops being viewable goes to some other window. It cannot be seen while the editor
// hides it, or while a window it sits in is unmapped behind the editor's back (a host that hides
// its plug-in window rather than closing it): the plug's ancestors are watched for that, with
// their map state asked for only when one of them is mapped, unmapped or moved.
bool editorShows = true;
bool ancestorsMapped = true;
bool pageShown = true;
// While the editor builds its embed (and before it shows it) the plug's windows are not all mapped
// yet: only a page that was viewable is hidden.
bool wasViewable = false;
std::vector<Window> ancestors; // the plug's parent first, the root not included

Window plugWindow()
{
    return static_cast<Window> (gtk_plug_get_id (GTK_PLUG (plug)));
}

// Presses WebKit saw without their release, by button or key. WebKit keeps such a press and
// would take the next one for part of it (a button's drag, a key's auto-repeat): a page that is
// hidden or loses the keys first gets the releases, as if they had gone up there and then.
class HeldPresses
{
public:
    void pressed (guint what, const GdkEvent* e)
    {
        auto& held = presses[what];
        if (held != nullptr)
            gdk_event_free (held);
        held = gdk_event_copy (e);
    }

    void released (guint what)
    {
        const auto it = presses.find (what);
        if (it != presses.end())
        {
            gdk_event_free (it->second);
            presses.erase (it);
        }
    }

    // Each held press made into its release by asRelease, then given to the web view.
    template <typename AsRelease>
    void releaseAll (AsRelease asRelease)
    {
        auto held = std::move (presses);
        presses.clear();
        for (auto& entry : held)
        {
            asRelease (entry.first, *entry.second);
            gtk_widget_event (GTK_WIDGET (webView), entry.second);
            gdk_event_free (entry.second);
        }
    }

    template <typename Visit>
    void forEach (Visit visit)
    {
        for (auto& entry : presses)
            visit (*entry.second);
    }

private:
    std::map<guint, GdkEvent*> presses;
};

HeldPresses heldButtons, heldKeys; // the buttons, with the pointer's last place; the keys

gboolean onButtonPress (GtkWidget*, GdkEventButton* e, gpointer)
{
    heldButtons.pressed (e->button, reinterpret_cast<GdkEvent*> (e));
    return FALSE;
}

gboolean onButtonRelease (GtkWidget*, GdkEventButton* e, gpointer)
{
    heldButtons.released (e->button);
    return FALSE;
}

gboolean onMotion (GtkWidget*, GdkEventMotion* e, gpointer)
{
    heldButtons.forEach ([e] (GdkEvent& held) {
        auto& b = held.button;
        if (b.window != e->window)
            return;
        b.x = e->x;
        b.y = e->y;
        b.x_root = e->x_root;
        b.y_root = e->y_root;
        b.time = e->time;
        b.state = e->state;
    });
    return FALSE;
}

void releaseHeldButtons()
{
    heldButtons.releaseAll ([] (guint button, GdkEvent& e) {
        e.type = GDK_BUTTON_RELEASE;
        e.button.state |= GDK_BUTTON1_MASK << (button - 1);
    });
}

gboolean onKeyPress (GtkWidget*, GdkEventKey* e, gpointer)
{
    heldKeys.pressed (e->hardware_keycode, reinterpret_cast<GdkEvent*> (e));
    return FALSE;
}

gboolean onKeyRelease (GtkWidget*, GdkEventKey* e, gpointer)
{
    heldKeys.released (e->hardware_keycode);
    return FALSE;
}

void releaseHeldKeys()
{
    heldKeys.releaseAll ([] (guint, GdkEvent& e) { e.type = GDK_KEY_RELEASE; });
}

// Before WebKit's own handler: the page still has the keys and takes the releases as its own.
gboolean onFocusOut (GtkWidget*, GdkEventFocus*, gpointer)
{
    releaseHeldKeys();
    return FALSE;
}

// Hiding the web view takes it out of the plug's focus, and the keys would then go to nothing until
// the page is clicked. The page is the plug's only widget: whenever it shows while the editor gives
// the plug the keys, it has them. Only then, for a plug that takes a focus it has not been given
// asks the editor for it, which would take the keys from whatever window has them.
void focusPage()
{
    if (pageShown && gtk_window_has_toplevel_focus (GTK_WINDOW (plug)) && gtk_window_get_focus (GTK_WINDOW (plug)) == nullptr)
        gtk_widget_grab_focus (GTK_WIDGET (webView));
}

void onPlugFocus (GObject*, GParamSpec*, gpointer)
{
    focusPage();
}

void showPage()
{
    const bool shown = editorShows && ancestorsMapped;
    if (shown == pageShown || ! wasViewable)
        return;

    pageShown = shown;
    // Only the web view goes: the plug stays mapped inside the editor's embed, as it has it.
    if (shown)
    {
        gtk_widget_show (GTK_WIDGET (webView));
        focusPage();
    }
    else
    {
        releaseHeldButtons();
        releaseHeldKeys();
        gtk_widget_hide (GTK_WIDGET (webView));
    }

    // Only this process sees every way the page is hidden: the editor stops sending it ticks.
    std::string frame;
    FrameWriter (frame, FrameType::pageShown).u32 (shown ? 1 : 0).end();
    sendFrame (frame);
}

// Windows of other processes may go at any moment: their errors are ignored.
void watchAncestors()
{
    auto* display = gtk_widget_get_display (plug);
    auto* dpy = GDK_DISPLAY_XDISPLAY (display);
    gdk_x11_display_error_trap_push (display);

    std::vector<Window> chain;
    for (Window w = plugWindow();;)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (! XQueryTree (dpy, w, &root, &parent, &children, &count))
            break;
        if (children != nullptr)
            XFree (children);
        if (parent == 0 || parent == root)
            break;
        chain.push_back (parent);
        w = parent;
    }

    // Added to what this process selects already (GTK knows the plug's parent as its socket).
    for (auto w : chain)
    {
        XWindowAttributes a;
        if (std::find (ancestors.begin(), ancestors.end(), w) == ancestors.end() && XGetWindowAttributes (dpy, w, &a))
            XSelectInput (dpy, w, a.your_event_mask | StructureNotifyMask);
    }
    ancestors = std::move (chain);

    gdk_x11_display_error_trap_pop_ignored (display);
}

void checkAncestors()
{
    // The parent is viewable only while it and every window above it are mapped.
    bool mapped = true;
    if (! ancestors.empty())
    {
        auto* display = gtk_widget_get_display (plug);
        gdk_x11_display_error_trap_push (display);
        XWindowAttributes a;
        if (XGetWindowAttributes (GDK_DISPLAY_XDISPLAY (display), ancestors.front(), &a))
            mapped = a.map_state == IsViewable;
        gdk_x11_display_error_trap_pop_ignored (display);
    }

    wasViewable = wasViewable || mapped;
    ancestorsMapped = mapped;
    showPage();
}

bool isAncestor (Window w)
{
    return std::find (ancestors.begin(), ancestors.end(), w) != ancestors.end();
}

GdkFilterReturn onXEvent (GdkXEvent* xevent, GdkEvent*, gpointer)
{
    if (plug == nullptr)
        return GDK_FILTER_CONTINUE;

    const auto& e = *static_cast<XEvent*> (xevent);
    switch (e.type)
    {
        case ReparentNotify:
            if (e.xreparent.window == plugWindow() || isAncestor (e.xreparent.window))
            {
                watchAncestors();
                checkAncestors();
            }
            break;
        case DestroyNotify:
            if (isAncestor (e.xdestroywindow.window))
                watchAncestors();
            break;
        case MapNotify:
            if (isAncestor (e.xmap.window))
                checkAncestors();
            break;
        case UnmapNotify:
            if (isAncestor (e.xunmap.window))
                checkAncestors();
            break;
        default:
            break;
    }
    return GDK_FILTER_CONTINUE;
}

void tryReading();

void onScriptDone (GObject* source, GAsyncResult* res, gpointer data)
{
    const auto id = static_cast<std::uint32_t> (GPOINTER_TO_UINT (data));
    GError* error = nullptr;
    auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), res, &error);

    if (id != 0)
    {
        std::string json;
        bool ok = false;
        if (value != nullptr)
        {
            auto* text = jsc_value_to_json (value, 0);
            json = text != nullptr ? text : "null";
            g_free (text);
            ok = true;
        }
        std::string frame;
        FrameWriter (frame, FrameType::result).u32 (id).u32 (ok ? 1 : 0).text (json).end();
        sendFrame (frame);
    }

    if (value != nullptr)
        g_object_unref (value);
    if (error != nullptr)
        g_error_free (error);

    --scriptsInFlight;
    tryReading();
}

//==============================================================================
void setBackground (GtkWidget* widget, std::uint32_t argb)
{
    char css[128];
    std::snprintf (css, sizeof (css), "* { background-color: #%06x; }", argb & 0xffffffu);
    auto* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data (provider, css, -1, nullptr);
    gtk_style_context_add_provider (gtk_widget_get_style_context (widget), GTK_STYLE_PROVIDER (provider),
                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref (provider);
}

void initialise (const std::string& startUrl, const std::string& userScript, const std::string& dataFolder,
                 std::uint32_t argb)
{
    initialised = true;

    auto* manager = dataFolder.empty()
        ? webkit_website_data_manager_new_ephemeral()
        : webkit_website_data_manager_new ("base-data-directory", dataFolder.c_str(),
                                           "base-cache-directory", (dataFolder + "/cache").c_str(), nullptr);
    auto* context = webkit_web_context_new_with_website_data_manager (manager);
    g_object_unref (manager);
    // One local page and nothing to go back to: keep no page or resource caches for browsing.
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme (context, "juce", onSchemeRequest, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, "juce");

    auto* content = webkit_user_content_manager_new();
    g_signal_connect (content, "script-message-received::__JUCE__", G_CALLBACK (onScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, "__JUCE__");

    auto* script = webkit_user_script_new (userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (content, script);
    webkit_user_script_unref (script);

    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    // The page draws on 2-D canvases only: no GL, sound or media in the web process.
    webkit_settings_set_enable_webgl (settings, FALSE);
    webkit_settings_set_enable_webaudio (settings, FALSE);
    webkit_settings_set_enable_media (settings, FALSE);
    webkit_settings_set_enable_page_cache (settings, FALSE);

    webView = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref (settings);
    g_object_unref (content);
    g_object_unref (context);

    GdkRGBA colour { ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0, 1.0 };
    webkit_web_view_set_background_color (webView, &colour);

    g_signal_connect (webView, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (webView, "create", G_CALLBACK (onCreate), nullptr);
    g_signal_connect (webView, "context-menu", G_CALLBACK (onContextMenu), nullptr);
    g_signal_connect (webView, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);
    g_signal_connect (webView, "button-press-event", G_CALLBACK (onButtonPress), nullptr);
    g_signal_connect (webView, "button-release-event", G_CALLBACK (onButtonRelease), nullptr);
    g_signal_connect (webView, "motion-notify-event", G_CALLBACK (onMotion), nullptr);
    g_signal_connect (webView, "key-press-event", G_CALLBACK (onKeyPress), nullptr);
    g_signal_connect (webView, "key-release-event", G_CALLBACK (onKeyRelease), nullptr);
    g_signal_connect (webView, "focus-out-event", G_CALLBACK (onFocusOut), nullptr);

    plug = gtk_plug_new (0);
    setBackground (plug, argb);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (webView));
    gtk_widget_show_all (plug);
    g_signal_connect (plug, "notify::has-toplevel-focus", G_CALLBACK (onPlugFocus), nullptr);

    gdk_window_add_filter (nullptr, onXEvent, nullptr);

    std::string frame;
    FrameWriter (frame, FrameType::plug).u64 (static_cast<std::uint64_t> (gtk_plug_get_id (GTK_PLUG (plug)))).end();
    sendFrame (frame);

    if (startsWithRoot (startUrl.c_str()))
    {
        pageUrl = startUrl;
        webkit_web_view_load_uri (webView, startUrl.c_str());
    }
}

void handleFrame (std::string_view payload)
{
    FrameReader r (payload);

    switch (r.type)
    {
        case FrameType::init:
        {
            const std::string url (r.text());
            const std::string script (r.text());
            const std::string folder (r.text());
            const auto argb = r.u32();
            if (r.ok && ! initialised)
                initialise (url, script, folder, argb);
            break;
        }

        case FrameType::navigate:
        {
            const std::string url (r.text());
            if (r.ok && webView != nullptr && startsWithRoot (url.c_str()))
            {
                pageUrl = url;
                webkit_web_view_load_uri (webView, url.c_str());
            }
            break;
        }

        case FrameType::script:
        {
            const auto id = r.u32();
            const auto script = r.text();
            if (! r.ok || webView == nullptr)
                break;
            ++scriptsInFlight;
            webkit_web_view_evaluate_javascript (webView, script.data(), static_cast<gssize> (script.size()),
                                                 nullptr, nullptr, nullptr, onScriptDone, GUINT_TO_POINTER (id));
            break;
        }

        case FrameType::shown:
        {
            const auto shown = r.u32();
            if (r.ok && plug != nullptr)
            {
                editorShows = shown != 0;
                showPage();
            }
            break;
        }

        case FrameType::response:
        {
            const auto id = r.u64();
            const auto status = r.u32();
            const std::string mime (r.text());
            const auto body = r.text();
            if (r.ok)
                answerRequest (id, status, mime, body);
            break;
        }

        default:
            break;
    }
}

gboolean onReadable (gint, GIOCondition condition, gpointer);

// While the page is behind with scripts, stop reading: the editor's queue then fills and drops
// ticks, instead of this process piling them up.
void tryReading()
{
    if (quitting)
        return;

    std::string_view payload;
    while (scriptsInFlight < maxScriptsInFlight && decoder.next (payload))
        handleFrame (payload);

    if (decoder.failed())
    {
        quit();
        return;
    }

    if (scriptsInFlight < maxScriptsInFlight && readWatch == 0)
        readWatch = g_unix_fd_add (fd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, nullptr);
}

gboolean onReadable (gint, GIOCondition, gpointer)
{
    char buffer[65536];

    for (;;)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (n > 0)
        {
            decoder.append (buffer, static_cast<size_t> (n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;

        readWatch = 0;
        quit(); // EOF or error: the editor has gone
        return G_SOURCE_REMOVE;
    }

    readWatch = 0;
    tryReading();
    return G_SOURCE_REMOVE;
}

gboolean onSignal (gpointer)
{
    quit();
    return G_SOURCE_REMOVE;
}

// The web and network processes do not end with the view; end and reap them before leaving.
void endChildren()
{
    std::vector<int> pids;

    if (auto* dir = ::opendir ("/proc/self/task"))
    {
        while (auto* e = ::readdir (dir))
        {
            if (e->d_name[0] == '.')
                continue;
            const auto path = std::string ("/proc/self/task/") + e->d_name + "/children";
            if (auto* f = std::fopen (path.c_str(), "r"))
            {
                int p = 0;
                while (std::fscanf (f, "%d", &p) == 1)
                    pids.push_back (p);
                std::fclose (f);
            }
        }
        ::closedir (dir);
    }

    for (int p : pids)
        ::kill (p, SIGKILL);

    for (int p : pids)
    {
        int status = 0;
        while (::waitpid (p, &status, 0) < 0 && errno == EINTR) {}
    }
}
// With hardware acceleration off this process draws nothing with GL, yet GTK probes GLX for its
// visuals and WebKit opens an EGL display to look for a render device: each loads Mesa's driver
// and LLVM, some 50 MB. GTK is told not to use GL, and libglvnd, which lists its EGL vendors once
// at the first EGL call, is given none. Both are put back at once, so the WebKit processes
// started later see the caller's own environment (the web process needs EGL: WebKit opens a
// display there in any case).
class NoGlHere
{
public:
    NoGlHere()
    {
        set ("GDK_GL", "disable", savedGdkGl);
        set ("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", savedEglVendors);
        eglQueryString (EGL_NO_DISPLAY, EGL_EXTENSIONS);
    }

    ~NoGlHere()
    {
        restore ("GDK_GL", savedGdkGl);
        restore ("__EGL_VENDOR_LIBRARY_FILENAMES", savedEglVendors);
    }

private:
    static void set (const char* name, const char* value, std::optional<std::string>& saved)
    {
        if (const auto* old = std::getenv (name))
            saved = old;
        ::setenv (name, value, 1);
    }

    static void restore (const char* name, const std::optional<std::string>& saved)
    {
        if (saved)
            ::setenv (name, saved->c_str(), 1);
        else
            ::unsetenv (name);
    }

    std::optional<std::string> savedGdkGl, savedEglVendors;
};
} // namespace

int main (int argc, char** argv)
{
    int parent = -1;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], "--fd=", 5) == 0)
            fd = std::atoi (argv[i] + 5);
        else if (std::strncmp (argv[i], "--parent=", 9) == 0)
            parent = std::atoi (argv[i] + 9);
    }

    if (fd < 3)
        return 2;

    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (parent > 0 && ::getppid() != parent)
        return 0; // the editor's process died before the line above

    // The socket must not leak into the web processes, and a dead peer must not kill us.
    ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
    ::signal (SIGPIPE, SIG_IGN);

    gdk_set_allowed_backends ("x11");
    {
        NoGlHere noGl;
        if (! gtk_init_check (&argc, &argv))
            return 1;
    }

    g_unix_signal_add (SIGTERM, onSignal, nullptr);
    g_unix_signal_add (SIGINT, onSignal, nullptr);
    g_unix_signal_add (SIGHUP, onSignal, nullptr);

    readWatch = g_unix_fd_add (fd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, nullptr);

    gtk_main();

    endChildren();
    ::_exit (0);
}
