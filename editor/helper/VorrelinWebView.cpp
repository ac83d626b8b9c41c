// vorrelin-webview: shows the editor's page in a WebKitGTK view inside a GtkPlug that the editor
// embeds. It talks to the editor over one socket (--fd) in the frames of PageFrames.h: files of the
// "juce" scheme are asked of the editor, the page's posted messages go to it, and it sends scripts
// to run in the page. It quits when the socket closes or the editor's process dies.

#include "PageFrames.h"
#include "RestartLimit.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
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

    plug = gtk_plug_new (0);
    setBackground (plug, argb);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (webView));
    gtk_widget_show_all (plug);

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
