// The editor's web view, run as a process of its own: a GtkPlug holding a WebKitGTK view,
// driven by the plug-in over a socket (fd given as --socket-fd=N). It exits when the
// socket closes. No framework here: the plug-in's copy of it must not meet GTK.

#include "GlRenderer.h"
#include "editor/webview/CompositingPolicy.h"
#include "editor/webview/HelperFrame.h"
#include "editor/webview/HelperFrameDecoder.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace
{
using namespace velto::helper;

constexpr const char* messageHandlerName = "__velto__";
constexpr const char* resourceScheme = "juce";
// Delivers an event to the page's bridge with its JSON as an argument: the same delivery as an
// emitByBackend script, without quoting the JSON into script text and parsing that again.
constexpr const char* deliveryFunctionBody =
    "window.__JUCE__ && window.__JUCE__.backend && window.__JUCE__.backend.emitByBackend(eventId, json);";

struct Helper
{
    int fd = -1;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkCssProvider* background = nullptr;
    FrameDecoder decoder;
    std::uint64_t nextRequestId = 1;
    std::map<std::uint64_t, WebKitPolicyDecision*> decisions;
    std::map<std::uint64_t, WebKitURISchemeRequest*> requests;
    bool stopping = false;
    int exitCode = 0;
};

Helper helper;

// Ends the main loop; the exit code and the note on stderr say why, for whoever reaps us.
void stop (int exitCode = 0, const char* reason = nullptr)
{
    if (std::exchange (helper.stopping, true))
        return;

    helper.exitCode = exitCode;

    if (reason != nullptr)
        std::fprintf (stderr, "velto-webview-helper: %s\n", reason);

    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void send (MessageType type, const PayloadWriter& payload)
{
    if (helper.stopping || payload.get().size() > maxPayloadSize)
        return;

    const auto bytes = encodeFrame (type, payload.get());
    std::size_t written = 0;

    while (written < bytes.size())
    {
        const auto n = ::send (helper.fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            stop (0, errno == EPIPE ? nullptr : "writing to the plug-in failed");
            return;
        }

        written += static_cast<std::size_t> (n);
    }
}

void finishResource (WebKitURISchemeRequest* request, std::uint32_t status, const std::string& mimeType,
                     std::vector<std::uint8_t>&& data)
{
    const auto size = static_cast<gint64> (data.size());
    // Owned by the GBytes from here on, freed by its callback.
    auto* owned = std::make_unique<std::vector<std::uint8_t>> (std::move (data)).release();
    auto* bytes = g_bytes_new_with_free_func (
        owned->data(), owned->size(), [] (gpointer p) { delete static_cast<std::vector<std::uint8_t>*> (p); },
        owned);
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    g_bytes_unref (bytes);

    auto* response = webkit_uri_scheme_response_new (stream, size);
    g_object_unref (stream);

    const bool found = status >= 200 && status < 300;
    webkit_uri_scheme_response_set_status (response, found ? status : 404, found ? "OK" : "Not Found");

    if (found && !mimeType.empty())
        webkit_uri_scheme_response_set_content_type (response, mimeType.c_str());

    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
}

void setBackground (std::uint32_t argb)
{
    const GdkRGBA colour{((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0,
                         1.0};
    webkit_web_view_set_background_color (helper.view, &colour);

    char css[64];
    std::snprintf (css, sizeof (css), "window { background-color: #%06x; }", argb & 0xffffffu);
    gtk_css_provider_load_from_data (helper.background, css, -1, nullptr);
}

void handleFrame (Frame&& frame)
{
    PayloadReader reader{frame.payload};

    switch (static_cast<MessageType> (frame.type))
    {
    case MessageType::setUserScript:
    {
        const auto script = reader.text();

        if (!reader.isComplete())
            return;

        webkit_user_content_manager_remove_all_scripts (helper.content);

        if (!script.empty())
        {
            auto* userScript =
                webkit_user_script_new (script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script (helper.content, userScript);
            webkit_user_script_unref (userScript);
        }

        return;
    }

    case MessageType::loadUrl:
    {
        const auto url = reader.text();

        if (reader.isComplete())
            webkit_web_view_load_uri (helper.view, url.c_str());

        return;
    }

    case MessageType::evaluateScript:
    {
        const auto script = reader.text();

        if (reader.isComplete())
            webkit_web_view_evaluate_javascript (helper.view, script.data(),
                                                 static_cast<gssize> (script.size()), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);

        return;
    }

    case MessageType::emitEvent:
    {
        const auto eventId = reader.text();
        const auto json = reader.text();

        // The engine's string values must be UTF-8 without zero bytes.
        if (!reader.isComplete() ||
            !g_utf8_validate (eventId.data(), static_cast<gssize> (eventId.size()), nullptr) ||
            !g_utf8_validate (json.data(), static_cast<gssize> (json.size()), nullptr))
            return;

        GVariantDict arguments;
        g_variant_dict_init (&arguments, nullptr);
        g_variant_dict_insert_value (&arguments, "eventId", g_variant_new_string (eventId.c_str()));
        g_variant_dict_insert_value (&arguments, "json", g_variant_new_string (json.c_str()));
        webkit_web_view_call_async_javascript_function (helper.view, deliveryFunctionBody, -1,
                                                        g_variant_dict_end (&arguments), nullptr, nullptr,
                                                        nullptr, nullptr, nullptr);
        return;
    }

    case MessageType::navigationDecision:
    {
        const auto id = reader.u64();
        const auto allow = reader.u8();

        if (!reader.isComplete())
            return;

        if (const auto found = helper.decisions.find (id); found != helper.decisions.end())
        {
            if (allow != 0)
                webkit_policy_decision_use (found->second);
            else
                webkit_policy_decision_ignore (found->second);

            g_object_unref (found->second);
            helper.decisions.erase (found);
        }

        return;
    }

    case MessageType::resourceResponse:
    {
        const auto id = reader.u64();
        const auto status = reader.u32();
        const auto mimeType = reader.text();
        auto data = reader.bytes();

        if (!reader.isComplete())
            return;

        if (const auto found = helper.requests.find (id); found != helper.requests.end())
        {
            finishResource (found->second, status, mimeType, std::move (data));
            g_object_unref (found->second);
            helper.requests.erase (found);
        }

        return;
    }

    case MessageType::setBackground:
    {
        const auto argb = reader.u32();

        if (reader.isComplete())
            setBackground (argb);

        return;
    }

    case MessageType::ready:
    case MessageType::navigationRequest:
    case MessageType::resourceRequest:
    case MessageType::scriptMessage:
    case MessageType::newWindowRequest:
    default:
        return; // not ours to receive: dropped
    }
}

gboolean onSocketReadable (gint fd, GIOCondition, gpointer)
{
    std::uint8_t buffer[65536];

    // A bounded number of reads per call keeps the page responsive under a flood; the
    // watch fires again while bytes are left.
    for (int i = 0; i < 64 && !helper.stopping; ++i)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (n > 0)
        {
            // A stream that lost its framing can no longer be trusted.
            if (!helper.decoder.feed (buffer, static_cast<std::size_t> (n), handleFrame))
                break;

            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return G_SOURCE_CONTINUE;

        stop (0, n < 0 ? "reading from the plug-in failed" : nullptr); // closed or failed
        return G_SOURCE_REMOVE;
    }

    if (helper.stopping || helper.decoder.isBroken())
    {
        stop (5, "the plug-in's stream lost its framing");
        return G_SOURCE_REMOVE;
    }

    return G_SOURCE_CONTINUE; // the read budget ran out with bytes left
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action (
            WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const auto* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
        const auto id = helper.nextRequestId++;
        helper.decisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
        send (MessageType::navigationRequest, PayloadWriter().u64 (id).text (uri != nullptr ? uri : ""));
        return TRUE;
    }

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action (
            WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const auto* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
        send (MessageType::newWindowRequest, PayloadWriter().text (uri != nullptr ? uri : ""));
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    return FALSE;
}

// The browser's own menu (reload, back, inspect) has no place in an editor; text fields keep
// theirs for copy and paste.
gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer)
{
    return webkit_hit_test_result_context_is_editable (hit) ? FALSE : TRUE;
}

GtkWidget* onCreateWindow (WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

void onResourceRequest (WebKitURISchemeRequest* request, gpointer)
{
    const auto id = helper.nextRequestId++;
    helper.requests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    const auto* uri = webkit_uri_scheme_request_get_uri (request);
    send (MessageType::resourceRequest, PayloadWriter().u64 (id).text (uri != nullptr ? uri : ""));
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value (result);

    if (!jsc_value_is_string (value))
        return;

    auto* text = jsc_value_to_string (value);
    send (MessageType::scriptMessage, PayloadWriter().text (text));
    g_free (text);
}

void showPlug()
{
    if (!gtk_widget_get_visible (helper.plug))
        gtk_widget_show (helper.plug);
}

void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED)
        showPlug();
}

gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer)
{
    showPlug();
    return FALSE;
}

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    // The page is gone for good: the plug-in shows its message when this process ends.
    stop (4, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the page's process ran out of memory"
                                                                : "the page's process ended");
}

// Compositing through a renderer on the processor costs cores while the page animates and buys
// nothing; through a GPU it is the cheaper way to draw.
bool chooseCompositing()
{
    const auto* forced = g_getenv (CompositingPolicy::overrideVariable);
    const auto compositing =
        CompositingPolicy::useCompositing (forced != nullptr ? forced : "", GlRenderer::query);

    // Without compositing the engine has no use for the buffers it would share with the GPU;
    // setting them up loads and starts OpenGL in this process, a good part of the time to open.
    if (!compositing)
        g_setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

    return compositing;
}

bool parseSocketFd (int argc, char** argv, int& fd)
{
    constexpr std::string_view prefix = "--socket-fd=";

    for (int i = 1; i < argc; ++i)
    {
        const std::string_view argument{argv[i]};

        if (argument.substr (0, prefix.size()) != prefix)
            continue;

        char* end = nullptr;
        errno = 0;
        const auto value = std::strtol (argv[i] + prefix.size(), &end, 10);

        if (errno != 0 || end == argv[i] + prefix.size() || *end != '\0' || value < 0 || value > 1 << 20)
            return false;

        fd = static_cast<int> (value);
        return fcntl (fd, F_GETFD) != -1;
    }

    return false;
}

} // namespace

int main (int argc, char** argv)
{
    if (!parseSocketFd (argc, argv, helper.fd))
        return 2;

    // A write to a closed pipe is an error to handle, never the end of the process.
    std::signal (SIGPIPE, SIG_IGN);

    // The web engine's own processes must not hold our end of the socket.
    fcntl (helper.fd, F_SETFD, FD_CLOEXEC);
    g_setenv ("NO_AT_BRIDGE", "1", FALSE);
    // A plug exists only on X11; GTK would pick Wayland first on a Wayland desktop.
    g_setenv ("GDK_BACKEND", "x11", TRUE);

    if (!gtk_init_check (&argc, &argv))
        return 3;

    // Chosen before the engine starts: its processes read the environment once.
    const auto compositing = chooseCompositing();

    // Nothing kept on disk: the pages store nothing in the engine, and the helpers of several
    // open editors must not share one cache and one set of databases.
    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme (context, resourceScheme, onResourceRequest, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, resourceScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, resourceScheme);

    helper.content = webkit_user_content_manager_new();
    g_signal_connect (helper.content, "script-message-received::__velto__", G_CALLBACK (onScriptMessage),
                      nullptr);
    webkit_user_content_manager_register_script_message_handler (helper.content, messageHandlerName);

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", helper.content, nullptr));
    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (helper.view, "create", G_CALLBACK (onCreateWindow), nullptr);
    g_signal_connect (helper.view, "context-menu", G_CALLBACK (onContextMenu), nullptr);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);

    auto* settings = webkit_web_view_get_settings (helper.view);
    webkit_settings_set_hardware_acceleration_policy (
        settings,
        compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);

    helper.plug = gtk_plug_new (0);
    helper.background = gtk_css_provider_new();
    gtk_style_context_add_provider (gtk_widget_get_style_context (helper.plug),
                                    GTK_STYLE_PROVIDER (helper.background),
                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    setBackground (0xfff5f6f8);

    gtk_container_add (GTK_CONTAINER (helper.plug), GTK_WIDGET (helper.view));
    g_signal_connect (helper.plug, "destroy",
                      G_CALLBACK (+[] (GtkWidget*, gpointer) { stop (6, "the window was destroyed"); }),
                      nullptr);
    // An editor closing hands the window back first, which GTK takes as a request to close it;
    // the socket closes right after, and that is when the helper leaves.
    g_signal_connect (helper.plug, "delete-event",
                      G_CALLBACK (+[] (GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                      nullptr);
    // Realised but not shown: the plug-in maps it once the page has loaded, so the window
    // never flashes an empty frame of another colour.
    gtk_widget_show (GTK_WIDGET (helper.view));
    gtk_widget_realize (helper.plug);
    g_signal_connect (helper.view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
    g_signal_connect (helper.view, "load-failed", G_CALLBACK (onLoadFailed), nullptr);
    g_timeout_add (
        3000,
        [] (gpointer) -> gboolean
        {
            showPlug();
            return G_SOURCE_REMOVE;
        },
        nullptr);

    send (MessageType::ready,
          PayloadWriter().u64 (static_cast<std::uint64_t> (gtk_plug_get_id (GTK_PLUG (helper.plug)))));

    g_unix_fd_add (helper.fd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), onSocketReadable,
                   nullptr);

    if (!helper.stopping)
        gtk_main();

    // Leave at once: the engine's processes end when their connection to us closes.
    ::close (helper.fd);
    _exit (helper.exitCode);
}
