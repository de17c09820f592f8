#pragma once

// One window of the shell: a GTK window holding a web view with its own user scripts. It turns
// the view's signals into the shell core's questions and carries out the answers: it answers the
// page's calls once each, carries events to the page, and loads, notices and timers as the
// recovery rules say.

#include "shell/core/answer_order.h"
#include "shell/core/call_gate.h"
#include "shell/core/recovery.h"
#include "shell/desktop_window.h"
#include "shell/gobject_ptr.h"
#include "shell/hang_notice.h"
#include "shell/main_loop.h"
#include "shell/shell.h"

#include <array>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace velmo::shell {

class ShellApplication;

class Window {
public:
    Window(ShellApplication& app, WindowSettings settings);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_settings.label; }
    bool deliversTo(std::string_view event) const {
        return core::deliversTo(m_recovery.shown(), event);
    }
    void sendEvent(std::string_view event, const std::string& payload);
    // Shows the window, made with its first load under way, as one of the application's, once;
    // the application must have started up.
    void open();
    // Brings the window to the front, for a second start of the program.
    void present();
    // The network came back or went away; a window that waits for the service tries soon.
    void networkChanged(bool available);

    WebKitWebView* view() const { return m_view; }
    // The notice laid over a page that stopped answering, as the window shows it or not.
    GtkWidget* hangNoticeWidget() const { return m_hangNotice ? m_hangNotice->widget() : nullptr; }
    GtkWindow* gtkWindow() const { return m_window ? GTK_WINDOW(m_window) : nullptr; }

private:
    static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
        return static_cast<Window*>(self)->handleMessage(message);
    }
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        static_cast<Window*>(self)->loadChanged(event);
    }
    static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self) {
        return static_cast<Window*>(self)->permissionRequested(request);
    }
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) {
        return static_cast<Window*>(self)->loadFailed(uri, error);
    }
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer self);
    static void onResponsiveChanged(GObject*, GParamSpec*, gpointer self);
    static gboolean onInput(GtkWidget*, GdkEvent* event, gpointer self);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
    static gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer self);
    static void onViewChildRemoved(GtkContainer*, GtkWidget*, gpointer self);
    void dialogClosed();
    static void onPingAnswered(GObject* view, GAsyncResult* result, gpointer ping);
    static void onDestroy(GtkWidget*, gpointer self);
    static void onTimerDue(gpointer slot);
    static void onFirstPageDue(gpointer self) { static_cast<Window*>(self)->firstPageDone(); }

    gboolean handleMessage(WebKitUserMessage* message);
    void loadChanged(WebKitLoadEvent event);
    gboolean permissionRequested(WebKitPermissionRequest* request);
    gboolean loadFailed(const char* uri, const GError* error);
    // What waits until the first page is shown, off the way to it, once: the window's icon, and
    // the application's following of the network.
    void firstPageDone();
    void hangAnswered(core::HangChoice choice);
    void sendPing(std::uint64_t number);

    // Carries out what the recovery rules answered.
    void perform(const core::Actions& actions);
    // Lets go of the view's signals and ends its web process, when the window goes.
    void detachView();

    ShellApplication& m_app;
    WindowSettings m_settings;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    // The notice laid over a page that stopped answering, hidden until then.
    std::unique_ptr<HangNotice> m_hangNotice;
    std::vector<gulong> m_viewHandlers;
    // Everything the window decides about its page: recovery, whether the page answers, and
    // which document calls and events belong to.
    core::Recovery m_recovery;
    core::CallGate m_gate;
    // Shared with the replies that commands keep, which may outlive the window.
    std::shared_ptr<core::AnswerOrder> m_answers = std::make_shared<core::AnswerOrder>();
    // The recovery rules' timers, one of each kind, by core::Timer.
    struct TimerSlot {
        Window* window = nullptr;
        core::Timer timer{};
        Timeout timeout;
    };
    std::array<TimerSlot, core::kTimerCount> m_timers;
    Timeout m_afterFirstPage;
    // Cancels the open question when the window goes, so that its answer finds nothing.
    GRef<GCancellable> m_pings;
    // The keys, menu and links a desktop user expects.
    std::unique_ptr<DesktopWindow> m_desktop;
    bool m_firstPageDone = false;
};

} // namespace velmo::shell
