#include "shell/window.h"

#include "common/names.h"
#include "shell/application.h"
#include "shell/desktop_identity.h"
#include "shell/gobject_ptr.h"
#include "shell/incoming_call.h"
#include "shell/local_scheme.h"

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

// Sends a call's answer in its turn among the window's answers; straight away once the window
// has gone, since nothing is left to keep in order.
void answerInTurn(const std::weak_ptr<core::AnswerOrder>& order, core::AnswerOrder::Ticket ticket,
                  GRef<WebKitUserMessage> message, Answer answer) {
    auto send = [message = std::move(message), answer = std::move(answer)] {
        sendReply(message.get(), answer);
    };
    if (auto answers = order.lock())
        answers->answer(ticket, std::move(send));
    else
        send();
}

// The reply of a call whose command answers after its handler has returned. The message is kept
// alive until then; the page's promise waits for it. A reply dropped unsent gives up its turn, so
// that the answers after it still go.
class KeptReply final : public LaterReply {
public:
    KeptReply(WebKitUserMessage* message, std::weak_ptr<core::AnswerOrder> order,
              core::AnswerOrder::Ticket ticket)
        : m_message(message), m_order(std::move(order)), m_ticket(ticket) {}
    ~KeptReply() override {
        if (auto answers = m_order.lock(); answers && m_message)
            answers->answer(m_ticket, nullptr);
    }
    void send(Answer answer) override {
        if (m_message)
            answerInTurn(m_order, m_ticket, std::exchange(m_message, {}), std::move(answer));
    }

private:
    GRef<WebKitUserMessage> m_message;
    std::weak_ptr<core::AnswerOrder> m_order;
    core::AnswerOrder::Ticket m_ticket;
};

using UserScript = GUnique<WebKitUserScript, webkit_user_script_unref>;

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Whether a failed load means that the address could not be reached (no network, no name, no
// connection, no secure channel, a connection the network gave up on), rather than a load that
// was stopped or turned down on purpose. WebKit reports a load it stopped itself, for a new one
// or on request, in its own domain; GIO's cancellation is the network's, a connection that a
// server took and never answered.
core::LoadFailure failureOf(const GError* error) {
    if (!error || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR ||
        (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)) {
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

// One question on its way: the window that asked it and its number.
struct Ping {
    Window* window;
    std::uint64_t number;
};

// The input through which a voter uses the window; the pointer's motion counts, so that a voter
// who only reads and moves the mouse is still there.
bool isInput(GdkEventType type) {
    switch (type) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_SCROLL:
    case GDK_MOTION_NOTIFY:
    case GDK_TOUCH_BEGIN:
        return true;
    default:
        return false;
    }
}

} // namespace

Window::Window(ShellApplication& app, WindowSettings settings)
    : m_app(app), m_settings(std::move(settings)), m_recovery(recoveryRules(app, m_settings)),
      m_gate({app.config().mayCall, app.identity(), app.handler(), app.state(), app.handle()},
             m_settings.label) {
    for (std::size_t i = 0; i < m_timers.size(); ++i) {
        m_timers[i].window = this;
        m_timers[i].timer = static_cast<core::Timer>(i);
    }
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
        g_signal_connect(m_view, "event", G_CALLBACK(onInput), this),
        g_signal_connect(m_view, "script-dialog", G_CALLBACK(onScriptDialog), this),
        g_signal_connect(m_view, "print", G_CALLBACK(onPrint), this),
        // WebKit draws a page's script dialog as a child of the view and destroys it when the
        // voter has answered it.
        g_signal_connect(m_view, "remove", G_CALLBACK(onViewChildRemoved), this),
    };
    // The first load begins as soon as the view exists, before the window is built, while the
    // application registers and before it is shown: WebKit starts the web process as the load
    // begins, and it then starts beside all that. The network's state comes from the
    // application once the first page is shown.
    m_pings = adopt(g_cancellable_new());
    perform(m_recovery.start(core::Clock::now()));

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
                             },
                             recoveryRules(app, m_settings).panelAddress});
    // The view and its find bar fill the window; the hang notice lies over them, hidden until it
    // is needed.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), m_desktop->content());
    m_hangNotice = std::make_unique<HangNotice>(
        HangNotice::Callbacks{[this] { hangAnswered(core::HangChoice::Wait); },
                              [this] { hangAnswered(core::HangChoice::Reload); }});
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_hangNotice->widget());
    gtk_container_add(GTK_CONTAINER(m_window), overlay);
    g_signal_connect(m_window, "destroy", G_CALLBACK(onDestroy), this);
    // What the first page need not wait for waits for it, or for a second where that page is
    // slow to come.
    m_afterFirstPage.start(std::chrono::seconds(1), onFirstPageDue, this);
}

void Window::open() {
    if (!m_window || gtk_window_get_application(GTK_WINDOW(m_window))) {
        return;
    }
    // The window joins the application before it is first realized, so that the desktop learns
    // from the window itself which application it belongs to.
    gtk_window_set_application(GTK_WINDOW(m_window), m_app.gtk());
    gtk_widget_show_all(m_window);
    // The keyboard is the page's from the start, so that a keyboard user can type and tab
    // through the page without a click first.
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

Window::~Window() {
    for (auto& slot : m_timers) {
        slot.timeout.stop();
    }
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
    for (auto& slot : m_timers) {
        slot.timeout.stop();
    }
    m_afterFirstPage.stop();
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
    window->m_desktop.reset();
    window->detachView();
    window->m_window = nullptr;
    window->m_hangNotice.reset();
    window->m_app.windowClosed(window);
}

void Window::onTimerDue(gpointer data) {
    auto* slot = static_cast<TimerSlot*>(data);
    Window* window = slot->window;
    window->perform(window->m_recovery.timerDue(slot->timer, core::Clock::now()));
}

void Window::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                    gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->perform(window->m_recovery.webProcessEnded(endOf(reason), core::Clock::now()));
}

void Window::onResponsiveChanged(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->perform(window->m_recovery.webKitResponsive(
        webkit_web_view_get_is_web_process_responsive(window->m_view), core::Clock::now()));
}

gboolean Window::onInput(GtkWidget*, GdkEvent* event, gpointer self) {
    if (isInput(gdk_event_get_event_type(event))) {
        auto* window = static_cast<Window*>(self);
        window->perform(window->m_recovery.activity(core::Clock::now()));
    }
    return FALSE;
}

gboolean Window::onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self) {
    // WebKit shows the dialog itself; the window only knows that the page now waits for it.
    auto* window = static_cast<Window*>(self);
    window->perform(window->m_recovery.dialogOpened(core::Clock::now()));
    return FALSE;
}

gboolean Window::onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer self) {
    // The page waits while the print dialog is open; it has closed when the page answers again.
    auto* window = static_cast<Window*>(self);
    window->perform(window->m_recovery.dialogOpened(core::Clock::now()));
    return FALSE;
}

void Window::onViewChildRemoved(GtkContainer*, GtkWidget*, gpointer self) {
    static_cast<Window*>(self)->dialogClosed();
}

void Window::dialogClosed() {
    if (m_recovery.dialogOpen()) {
        perform(m_recovery.dialogClosed(core::Clock::now()));
    }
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
                           auto& slot = m_timers[static_cast<std::size_t>(start.timer)];
                           slot.timeout.start(start.delay, onTimerDue, &slot);
                       },
                       [&](const core::action::StopTimer& stop) {
                           m_timers[static_cast<std::size_t>(stop.timer)].timeout.stop();
                       },
                       [&](const core::action::ShowHangNotice&) {
                           if (m_hangNotice)
                               m_hangNotice->show();
                       },
                       [&](const core::action::HideHangNotice&) {
                           if (m_hangNotice)
                               m_hangNotice->hide();
                       },
                       [&](const core::action::EndWebProcess&) {
                           if (m_view)
                               webkit_web_view_terminate_web_process(m_view);
                       },
                       [&](const core::action::SendPing& ping) { sendPing(ping.number); },
                       [&](const core::action::StopLoad&) {
                           if (m_view)
                               webkit_web_view_stop_loading(m_view);
                       },
                   },
                   step);
    }
}

void Window::loadChanged(WebKitLoadEvent event) {
    const auto now = core::Clock::now();
    switch (event) {
    case WEBKIT_LOAD_FINISHED:
        firstPageDone();
        return;
    case WEBKIT_LOAD_STARTED: {
        const char* uri = webkit_web_view_get_uri(m_view);
        perform(m_recovery.loadStarted(uri ? uri : "", now));
        return;
    }
    case WEBKIT_LOAD_COMMITTED: {
        const char* uri = webkit_web_view_get_uri(m_view);
        perform(m_recovery.committed(uri ? uri : "", now));
        return;
    }
    case WEBKIT_LOAD_REDIRECTED:
        return;
    }
}

gboolean Window::loadFailed(const char* uri, const GError* error) {
    auto actions = m_recovery.loadFailed(uri ? uri : "", failureOf(error), core::Clock::now());
    if (!actions) {
        return FALSE;
    }
    perform(*actions);
    return TRUE;
}

void Window::firstPageDone() {
    if (m_firstPageDone || !m_window) {
        return;
    }
    m_firstPageDone = true;
    m_afterFirstPage.stop();
    applyWindowIcon(GTK_WINDOW(m_window), m_app.config().identifier, m_app.config().windowIconRgba);
    m_app.followNetwork();
}

void Window::sendPing(std::uint64_t number) {
    if (!m_view) {
        return;
    }
    webkit_web_view_send_message_to_page(m_view, webkit_user_message_new(channel::kPing, nullptr),
                                         m_pings.get(), onPingAnswered, new Ping{this, number});
}

void Window::onPingAnswered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Ping> ping(static_cast<Ping*>(data));
    GErrorPtr error;
    auto reply = adopt(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, out(error)));
    // Cancelled: the window is gone or going, and may not be touched.
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;
    }
    // An answer, or a process that can no longer give one (it ended, or the page moved to
    // another): either way this question no longer waits.
    Window* window = ping->window;
    window->perform(window->m_recovery.pingAnswered(ping->number, core::Clock::now()));
}

void Window::hangAnswered(core::HangChoice choice) {
    perform(m_recovery.hangAnswered(choice, core::Clock::now()));
}

void Window::networkChanged(bool available) {
    perform(m_recovery.networkChanged(available, core::Clock::now()));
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
    if (m_recovery.shown().trusted) {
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
    if (!ReceivedCall::isCall(message)) {
        return FALSE;
    }
    // Numbered on arrival: the page hears the answers in the order it made the calls.
    const auto ticket = m_answers->deliver();
    const ReceivedCall received(message);
    Answer answer = m_gate.answer(received.call(), m_recovery.shown(),
                                  [message, order = std::weak_ptr(m_answers), ticket] {
                                      return std::make_shared<KeptReply>(message, order, ticket);
                                  });
    if (!answer.later) {
        answerInTurn(m_answers, ticket, GRef<WebKitUserMessage>(message), std::move(answer));
    }
    return TRUE;
}

} // namespace velmo::shell
