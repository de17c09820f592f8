#include "shell/window.h"

#include "common/names.h"
#include "shell/application.h"
#include "shell/gobject_ptr.h"
#include "shell/local_scheme.h"
#include "url/url.h"

#include <algorithm>

namespace velmo::shell {

namespace {

namespace channel = names::channel;

using UserScript = GUnique<WebKitUserScript, webkit_user_script_unref>;

// A page that stops this many times within kStopWindow is not opened again by itself: a page
// that crashes its web process on every load would otherwise keep the machine busy for nothing.
constexpr std::size_t kStopsBeforeNotice = 3;
constexpr std::chrono::seconds kStopWindow{60};

// The pause before the next try to reach the service grows with each failed try, up to a minute.
guint retryDelaySeconds(unsigned failedTries) {
    return std::min<guint>(60, 2u << std::min(failedTries, 5u));
}

bool isWebAddress(std::string_view address) {
    return address.starts_with("https://") || address.starts_with("http://");
}

// Whether a failed load means that the service could not be reached (no network, no name, no
// connection, no secure channel), rather than a load that was stopped or turned down on purpose.
bool isUnreachable(const GError* error) {
    if (!error) {
        return false;
    }
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR) {
        return false;
    }
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
        return false;
    }
    return !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The origin a page call must come from: scheme, host and port of a web page, or the local
// asset origin. Opaque origins (about:blank, data:) have no key and can never call.
std::string originKey(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed) {
        return {};
    }
    if (parsed->scheme() == names::kLocalScheme) {
        return std::string(names::kLocalScheme) + "://" + parsed->hostname();
    }
    std::string origin = parsed->origin();
    return origin == "null" ? std::string() : origin;
}

Answer notPermitted(std::string_view command) {
    return rejectWith(notPermittedText(command));
}

// The body as the message carries it. An already decoded piece belongs to one command only; any
// other use of it is a message no page API of ours sends.
std::optional<CallBody> bodyOf(std::string_view command, unsigned char kind,
                               std::span<const unsigned char> bytes) {
    switch (kind) {
    case channel::kBodyJson:
        return CallBody(JsonBody{{reinterpret_cast<const char*>(bytes.data()), bytes.size()}});
    case channel::kBodyBytes:
        return CallBody(BytesBody{bytes});
    case channel::kBodyPiece:
        if (command == names::kUpdateChunk)
            return CallBody(PieceBody{bytes});
        break;
    }
    return std::nullopt;
}

} // namespace

Window::Window(ShellApplication& app, WindowSettings settings)
    : m_app(app), m_settings(std::move(settings)) {
    auto content = adopt(webkit_user_content_manager_new());
    for (const auto& script : m_settings.initScripts) {
        UserScript user(
            webkit_user_script_new(script.source.c_str(),
                                   script.topFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                       : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(content.get(), user.get());
    }
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context(),
                                          "user-content-manager", content.get(), nullptr));

    m_viewHandlers = {
        g_signal_connect(m_view, "user-message-received", G_CALLBACK(onUserMessage), this),
        g_signal_connect(m_view, "load-changed", G_CALLBACK(onLoadChanged), this),
        g_signal_connect(m_view, "load-failed", G_CALLBACK(onLoadFailed), this),
        g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated),
                         this),
        g_signal_connect(m_view, "permission-request", G_CALLBACK(onPermissionRequest), this),
    };

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_application(GTK_WINDOW(m_window), app.gtk());
    gtk_window_set_title(GTK_WINDOW(m_window), m_settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), m_settings.width, m_settings.height);
    if (m_settings.minWidth > 0 || m_settings.minHeight > 0) {
        GdkGeometry geometry{};
        geometry.min_width = m_settings.minWidth;
        geometry.min_height = m_settings.minHeight;
        gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (m_settings.maximized) {
        gtk_window_maximize(GTK_WINDOW(m_window));
    }
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(onDestroy), this);

    m_lastAddress = m_settings.address.kind == WindowAddress::Kind::AppRelative
                        ? localAddress(m_settings.address.value)
                        : m_settings.address.value;
    webkit_web_view_load_uri(m_view, m_lastAddress.c_str());
    gtk_widget_show_all(m_window);
}

Window::~Window() {
    cancelRetry();
    if (m_view) {
        for (gulong id : m_viewHandlers) {
            g_signal_handler_disconnect(m_view, id);
        }
    }
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

void Window::onDestroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    // GTK has destroyed the widgets; forget them before the window object goes.
    for (gulong id : window->m_viewHandlers) {
        g_signal_handler_disconnect(window->m_view, id);
    }
    window->m_viewHandlers.clear();
    window->cancelRetry();
    window->m_view = nullptr;
    window->m_window = nullptr;
    window->m_app.windowClosed(window);
}

void Window::loadChanged(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED && m_notice == Notice::Stopped && !m_noticeLoading) {
        // The user asked for the page again: it gets its full number of stops anew.
        m_stops.clear();
    }
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    const char* uri = webkit_web_view_get_uri(m_view);
    const std::string address = uri ? uri : "";
    if (m_noticeLoading) {
        m_noticeLoading = false;
    } else {
        // A document of the panel or of any page it went to: the service answers again.
        m_notice.reset();
        cancelRetry();
        m_failedTries = 0;
        if (isWebAddress(address) || address.starts_with(names::kLocalScheme)) {
            m_lastAddress = address;
        }
    }
    m_committedOrigin = originKey(address);
    // A new document has none of the old one's listeners.
    m_listeners.clear();
}

gboolean Window::loadFailed(const char* uri, const GError* error) {
    const std::string address = uri ? uri : "";
    if (!isUnreachable(error) || !isWebAddress(address)) {
        return FALSE;
    }
    // WebKit's own error page would be technical, in English, and final; the window shows its
    // own and keeps trying. A certificate error is such a failure too and is never bypassed.
    m_retryAddress = address;
    if (m_notice != Notice::Unreachable) {
        showNotice(Notice::Unreachable, address);
    }
    scheduleRetry();
    return TRUE;
}

void Window::webProcessTerminated(WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    // Without a new load the window would keep showing the dead page's last frame. A page that
    // keeps stopping gets the shell's notice instead of one more try.
    const auto now = std::chrono::steady_clock::now();
    while (!m_stops.empty() && now - m_stops.front() > kStopWindow) {
        m_stops.pop_front();
    }
    m_stops.push_back(now);
    cancelRetry();
    if (m_stops.size() >= kStopsBeforeNotice) {
        showNotice(Notice::Stopped, m_lastAddress);
        return;
    }
    webkit_web_view_load_uri(m_view, m_lastAddress.c_str());
}

void Window::showNotice(Notice notice, const std::string& retryAddress) {
    m_notice = notice;
    m_noticeLoading = true;
    // Without a base address the notice is a document of no origin: it can call nothing.
    webkit_web_view_load_html(m_view, noticePage(notice, retryAddress).c_str(), nullptr);
}

void Window::scheduleRetry() {
    cancelRetry();
    m_retrySource = g_timeout_add_seconds(retryDelaySeconds(m_failedTries), onRetryDue, this);
    ++m_failedTries;
}

void Window::cancelRetry() {
    if (m_retrySource != 0) {
        g_source_remove(m_retrySource);
        m_retrySource = 0;
    }
}

gboolean Window::onRetryDue(gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->m_retrySource = 0;
    window->retryNow();
    return G_SOURCE_REMOVE;
}

void Window::retryNow() {
    if (m_view && m_notice == Notice::Unreachable) {
        webkit_web_view_load_uri(m_view, m_retryAddress.c_str());
    }
}

void Window::networkChanged(bool available) {
    if (available && m_notice == Notice::Unreachable) {
        cancelRetry();
        retryNow();
    }
}

void Window::present() {
    if (m_window) {
        gtk_window_present(GTK_WINDOW(m_window));
    }
}

gboolean Window::permissionRequested(WebKitPermissionRequest* request) {
    if (!WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        return FALSE;
    }
    const char* uri = webkit_web_view_get_uri(m_view);
    const auto& trusted = m_app.config().trustedPage;
    if (trusted && trusted(m_settings.label, uri ? uri : "")) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

void Window::sendEvent(std::string_view event, const std::string& payload) {
    if (!m_view) {
        return;
    }
    std::string name(event);
    auto* message = webkit_user_message_new(
        channel::kEvent, g_variant_new(channel::kEventBuild, name.c_str(), payload.c_str()));
    webkit_web_view_send_message_to_page(m_view, message, nullptr, nullptr, nullptr);
}

gboolean Window::handleMessage(WebKitUserMessage* message) {
    if (g_strcmp0(webkit_user_message_get_name(message), channel::kInvoke) != 0) {
        return FALSE;
    }
    GVariant* params = webkit_user_message_get_parameters(message);
    Answer result = rejectWith("malformed call");
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kInvokeType))) {
        GVariantPtr name;
        const char* pageUrl = nullptr;
        guchar kind = 0;
        GVariantPtr body;
        g_variant_get(params, channel::kInvokeRead, name.out(), &pageUrl, &kind, body.out());
        gsize nameSize = 0;
        const auto* nameData =
            static_cast<const char*>(g_variant_get_fixed_array(name.get(), &nameSize, 1));
        gsize size = 0;
        const auto* data =
            static_cast<const unsigned char*>(g_variant_get_fixed_array(body.get(), &size, 1));
        const std::string_view command(nameData, nameSize);
        if (auto callBody = bodyOf(command, kind, {data, size})) {
            result = answer(command, pageUrl, *callBody);
        }
    }
    auto* reply = webkit_user_message_new(
        channel::kReply, g_variant_new(channel::kReplyBuild, result.resolved, result.json.c_str()));
    webkit_user_message_send_reply(message, reply);
    return TRUE;
}

Answer Window::answer(std::string_view command, std::string_view pageUrl, const CallBody& body) {
    // The captured address must belong to the document the main frame shows now: a call still
    // in flight from a replaced document is dropped.
    std::string origin = originKey(pageUrl);
    const auto& mayCall = m_app.config().mayCall;
    if (origin.empty() || origin != m_committedOrigin || !mayCall ||
        !mayCall(command, m_settings.label, pageUrl)) {
        return notPermitted(command);
    }
    if (auto answered = runBuiltIn(command, body, {m_app.config(), m_listeners})) {
        return *std::move(answered);
    }
    if (const auto& handler = m_app.handler()) {
        PageCall call{command, body, m_app.handle(), m_app.state()};
        if (auto answered = handler(call)) {
            return *std::move(answered);
        }
    }
    return rejectWith("command " + quotedCommand(command) + " not found");
}

} // namespace velmo::shell
