#include "shell/window.h"

#include "common/names.h"
#include "shell/application.h"
#include "shell/desktop_identity.h"
#include "shell/gobject_ptr.h"
#include "shell/local_scheme.h"
#include "update/sealed_piece.h"

#include <gio/gunixfdlist.h>
#include <glib.h>
#include <memory>

namespace velmo::shell {

namespace {

namespace channel = names::channel;

void sendReply(WebKitUserMessage* message, const Answer& answer) {
    auto* reply = webkit_user_message_new(
        channel::kReply, g_variant_new(channel::kReplyBuild, answer.resolved, answer.json.c_str()));
    webkit_user_message_send_reply(message, reply);
}

// The reply of a call whose command answers after its handler has returned. The message is kept
// alive until then; the page's promise waits for it.
class KeptReply final : public LaterReply {
public:
    explicit KeptReply(WebKitUserMessage* message) : m_message(message) {}
    void send(Answer answer) override {
        if (m_message) {
            sendReply(m_message.get(), answer);
            m_message.reset();
        }
    }

private:
    GRef<WebKitUserMessage> m_message;
};

using UserScript = GUnique<WebKitUserScript, webkit_user_script_unref>;

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Whether a failed load means that the address could not be reached (no network, no name, no
// connection, no secure channel), rather than a load that was stopped or turned down on purpose.
core::LoadFailure failureOf(const GError* error) {
    if (!error || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR ||
        (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return core::LoadFailure::Other;
    }
    return core::LoadFailure::Unreachable;
}

core::ProcessEnd endOf(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return core::ProcessEnd::ByApi;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return core::ProcessEnd::ExceededMemory;
    case WEBKIT_WEB_PROCESS_CRASHED:
        break;
    }
    return core::ProcessEnd::Crashed;
}

core::RecoveryRules recoveryRules(const ShellApplication& app, const WindowSettings& settings) {
    const std::string panel = settings.address.kind == WindowAddress::Kind::AppRelative
                                  ? localAddress(settings.address.value)
                                  : settings.address.value;
    const auto& trusted = app.config().trustedPage;
    std::string label = settings.label;
    return {
        panel,
        [&trusted, label](std::string_view address) { return trusted && trusted(label, address); },
        [] { return g_random_double(); }};
}

// The piece that came in the message's one file, mapped; nothing when the message holds another
// number of files or the file fails the checks, and the call is then malformed.
std::optional<update::MappedPiece> sealedPieceOf(WebKitUserMessage* message,
                                                 std::span<const unsigned char> body) {
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    const auto stated = update::readStatedLength(body);
    if (!files || g_unix_fd_list_get_length(files) != 1 || !stated) {
        return std::nullopt;
    }
    const FileDescriptor file(g_unix_fd_list_get(files, 0, nullptr));
    auto piece = update::mapSealedPiece(file, *stated);
    if (!piece) {
        return std::nullopt;
    }
    return std::move(piece).value();
}

} // namespace

template <core::Timer kTimer> gboolean Window::onTimerDue(gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->m_timers[static_cast<std::size_t>(kTimer)] = 0;
    window->perform(window->m_recovery.timerDue(kTimer, core::Clock::now()));
    return G_SOURCE_REMOVE;
}

Window::Window(ShellApplication& app, WindowSettings settings)
    : m_app(app), m_settings(std::move(settings)), m_recovery(recoveryRules(app, m_settings)) {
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
        g_signal_connect(m_view, "notify::is-web-process-responsive",
                         G_CALLBACK(onResponsiveChanged), this),
    };

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The program's first window is made before the application registers, so that its page
    // loads sooner; the application takes it when it starts up.
    if (g_application_get_is_registered(G_APPLICATION(app.gtk()))) {
        gtk_window_set_application(GTK_WINDOW(m_window), app.gtk());
    }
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
    m_desktop = std::make_unique<DesktopWindow>(
        GTK_WINDOW(m_window), m_view,
        DesktopWindow::Setup{app.dataFolder(),
                             [this](std::string_view address) {
                                 const auto& trusted = m_app.config().trustedPage;
                                 return trusted && trusted(m_settings.label, address);
                             },
                             [this] {
                                 auto actions = m_recovery.reloadAsked(core::Clock::now());
                                 if (actions) {
                                     perform(*actions);
                                 }
                                 return actions.has_value();
                             }});
    // The view and its find bar fill the window; the hang notice lies over them, hidden until it
    // is needed.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), m_desktop->content());
    m_hangNotice = buildHangNotice();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_hangNotice);
    gtk_container_add(GTK_CONTAINER(m_window), overlay);
    g_signal_connect(m_window, "destroy", G_CALLBACK(onDestroy), this);

    m_pings = adopt(g_cancellable_new());
    m_heartbeatSource =
        g_timeout_add(static_cast<guint>(core::Heartbeat::kInterval.count()), onHeartbeat, this);
    // The first load begins before the window is first shown: WebKit starts the web process
    // as the load begins, and it then starts while GTK lays out and maps the window.
    perform(m_recovery.start());
    gtk_widget_show_all(m_window);
    // The keyboard is the page's from the start, so that a keyboard user can type and tab
    // through the page without a click first.
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

Window::~Window() {
    stopAllTimers();
    m_desktop.reset();
    if (m_window) {
        detachView();
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

void Window::detachView() {
    if (!m_view) {
        return;
    }
    for (gulong id : m_viewHandlers) {
        g_signal_handler_disconnect(m_view, id);
    }
    m_viewHandlers.clear();
    for (guint* source : {&m_heartbeatSource, &m_silenceSource}) {
        if (*source != 0) {
            g_source_remove(*source);
            *source = 0;
        }
    }
    // An open question's answer would otherwise come back to a window that is gone.
    g_cancellable_cancel(m_pings.get());
    // A page that spins would otherwise keep its process busy after the window is gone, until
    // WebKit notices that nobody holds it.
    webkit_web_view_terminate_web_process(m_view);
    m_view = nullptr;
}

void Window::onDestroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    // GTK is destroying the widgets; forget them before the window object goes.
    window->stopAllTimers();
    window->m_desktop.reset();
    window->detachView();
    window->m_window = nullptr;
    window->m_hangNotice = nullptr;
    window->m_hangReload = nullptr;
    window->m_app.windowClosed(window);
}

GtkWidget* Window::buildHangNotice() {
    // Persian first, then English, as on the shell's other notices; "reload" is the default and
    // has the focus, so that Enter reloads.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "osd");
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    for (const auto& texts : {core::kHangPersian, core::kHangEnglish}) {
        GCharPtr markup(g_markup_printf_escaped(
            "<big><b>%.*s</b></big>\n%.*s", static_cast<int>(texts.title.size()),
            texts.title.data(), static_cast<int>(texts.body.size()), texts.body.data()));
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_markup(GTK_LABEL(label), markup.get());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
        gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    }
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_CENTER);
    gtk_box_set_spacing(GTK_BOX(buttons), 12);
    const std::string wait(core::kHangWait);
    const std::string reload(core::kHangReload);
    GtkWidget* waitButton = gtk_button_new_with_label(wait.c_str());
    m_hangReload = gtk_button_new_with_label(reload.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(m_hangReload),
                                GTK_STYLE_CLASS_SUGGESTED_ACTION);
    gtk_widget_set_can_default(m_hangReload, TRUE);
    g_signal_connect(waitButton, "clicked", G_CALLBACK(onHangWait), this);
    g_signal_connect(m_hangReload, "clicked", G_CALLBACK(onHangReload), this);
    gtk_container_add(GTK_CONTAINER(buttons), waitButton);
    gtk_container_add(GTK_CONTAINER(buttons), m_hangReload);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
    // Hidden until needed, and left out when the window is shown: laying out its texts at the
    // window's first show would look up fonts for them on the way to the page.
    gtk_widget_show_all(box);
    gtk_widget_hide(box);
    gtk_widget_set_no_show_all(box, TRUE);
    return box;
}

void Window::perform(const core::Actions& actions) {
    for (const auto& step : actions) {
        std::visit(Overloaded{
                       [&](const core::action::Load& load) {
                           if (m_view)
                               webkit_web_view_load_uri(m_view, load.address.c_str());
                       },
                       [&](const core::action::ShowNotice& show) {
                           // Without a base address the notice is a document of no origin: it can
                           // call nothing.
                           if (m_view)
                               webkit_web_view_load_html(
                                   m_view,
                                   core::noticePage(show.notice, show.buttonAddress).c_str(),
                                   nullptr);
                       },
                       [&](const core::action::StartTimer& start) {
                           startTimer(start.timer, start.delay);
                       },
                       [&](const core::action::StopTimer& stop) { stopTimer(stop.timer); },
                       [&](const core::action::ShowHangNotice&) {
                           if (!m_hangNotice)
                               return;
                           gtk_widget_show(m_hangNotice);
                           gtk_widget_grab_default(m_hangReload);
                           gtk_widget_grab_focus(m_hangReload);
                       },
                       [&](const core::action::HideHangNotice&) {
                           if (m_hangNotice)
                               gtk_widget_hide(m_hangNotice);
                       },
                       [&](const core::action::EndWebProcess&) {
                           if (m_view)
                               webkit_web_view_terminate_web_process(m_view);
                       },
                   },
                   step);
    }
}

void Window::startTimer(core::Timer timer, core::milliseconds delay) {
    stopTimer(timer);
    GSourceFunc due = nullptr;
    switch (timer) {
    case core::Timer::Retry:
        due = onTimerDue<core::Timer::Retry>;
        break;
    case core::Timer::NetworkSettle:
        due = onTimerDue<core::Timer::NetworkSettle>;
        break;
    case core::Timer::Hang:
        due = onTimerDue<core::Timer::Hang>;
        break;
    }
    m_timers[static_cast<std::size_t>(timer)] =
        g_timeout_add(static_cast<guint>(delay.count()), due, this);
}

void Window::stopTimer(core::Timer timer) {
    guint& source = m_timers[static_cast<std::size_t>(timer)];
    if (source != 0) {
        g_source_remove(source);
        source = 0;
    }
}

void Window::stopAllTimers() {
    for (auto timer : {core::Timer::Retry, core::Timer::NetworkSettle, core::Timer::Hang}) {
        stopTimer(timer);
    }
}

void Window::loadChanged(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_FINISHED) {
        showIcon();
        return;
    }
    if (event == WEBKIT_LOAD_STARTED) {
        m_heartbeat.documentGone();
        responsivenessChanged();
        perform(m_recovery.loadStarted());
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    const char* uri = webkit_web_view_get_uri(m_view);
    const std::string address = uri ? uri : "";
    m_heartbeat.documentShown();
    responsivenessChanged();
    perform(m_recovery.committed(address));
    // A new document has none of the old one's listeners, and its own standing.
    const auto& trusted = m_app.config().trustedPage;
    m_shown.origin = core::originKey(address);
    m_shown.trusted = !m_shown.origin.empty() && trusted && trusted(m_settings.label, address);
    m_shown.listeners.clear();
}

gboolean Window::loadFailed(const char* uri, const GError* error) {
    auto actions = m_recovery.loadFailed(uri ? uri : "", failureOf(error), core::Clock::now());
    if (!actions) {
        return FALSE;
    }
    perform(*actions);
    return TRUE;
}

void Window::webProcessTerminated(WebKitWebProcessTerminationReason reason) {
    perform(m_recovery.webProcessEnded(endOf(reason), core::Clock::now()));
    m_heartbeat.documentGone();
    responsivenessChanged();
}

void Window::responsivenessChanged() {
    if (!m_view) {
        return;
    }
    // The recovery rules keep whether the page answered, and act only when that changes.
    const bool answering = webkit_web_view_get_is_web_process_responsive(m_view) &&
                           m_heartbeat.answering(core::Clock::now());
    perform(m_recovery.responsivenessChanged(answering));
}

namespace {
// One question on its way: the window that asked it and its number.
struct Ping {
    Window* window;
    std::uint64_t number;
};
} // namespace

void Window::showIcon() {
    if (m_iconShown || !m_window) {
        return;
    }
    m_iconShown = true;
    applyWindowIcon(GTK_WINDOW(m_window), m_app.config().identifier, m_app.config().windowIconRgba);
}

void Window::heartbeat() {
    // The icon waits for the first page, or for the first tick where that page is slow to come.
    showIcon();
    if (!m_view) {
        return;
    }
    if (auto number = m_heartbeat.tick(core::Clock::now())) {
        webkit_web_view_send_message_to_page(
            m_view, webkit_user_message_new(channel::kPing, nullptr), m_pings.get(), onPingAnswered,
            new Ping{this, *number});
        if (m_silenceSource != 0) {
            g_source_remove(m_silenceSource);
        }
        m_silenceSource = g_timeout_add(static_cast<guint>(core::Heartbeat::kSilence.count()) + 1,
                                        onSilenceDue, this);
    }
    responsivenessChanged();
}

void Window::onPingAnswered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Ping> ping(static_cast<Ping*>(data));
    GErrorPtr error;
    auto reply = adopt(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    // Cancelled: the window is gone or going, and may not be touched.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;
    }
    // An answer, or a process that can no longer give one (it ended, or the page moved to
    // another): either way this question no longer waits.
    ping->window->m_heartbeat.answered(ping->number);
    ping->window->responsivenessChanged();
}

void Window::hangAnswered(core::HangChoice choice) {
    perform(m_recovery.hangAnswered(choice, core::Clock::now()));
}

void Window::networkChanged(bool available) {
    perform(m_recovery.networkChanged(available));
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
    if (m_shown.trusted) {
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
        const char* pageOrigin = nullptr;
        guchar kind = 0;
        GVariantPtr body;
        g_variant_get(params, channel::kInvokeRead, name.out(), &pageUrl, &pageOrigin, &kind,
                      body.out());
        gsize nameSize = 0;
        const auto* nameData =
            static_cast<const char*>(g_variant_get_fixed_array(name.get(), &nameSize, 1));
        gsize size = 0;
        const auto* data =
            static_cast<const unsigned char*>(g_variant_get_fixed_array(body.get(), &size, 1));
        std::optional<update::MappedPiece> piece;
        // A piece in a file the checks refuse keeps its kind, which the gate answers as malformed.
        if (kind == channel::kBodySealedPiece && (piece = sealedPieceOf(message, {data, size}))) {
            kind = channel::kBodyPiece;
            data = piece->bytes().data();
            size = piece->bytes().size();
        }
        const core::GateServices services{
            m_app.config().mayCall, m_app.identity(),
            m_app.handler(),        m_app.state(),
            m_app.handle(),         [message] { return std::make_shared<KeptReply>(message); }};
        result = core::answerCall({nameData, nameSize}, kind, {data, size}, {pageUrl, pageOrigin},
                                  m_settings.label, m_shown, services);
    }
    if (!result.later) {
        sendReply(message, result);
    }
    return TRUE;
}

} // namespace velmo::shell
