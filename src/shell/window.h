#pragma once

// One window of the shell: a GTK window holding a web view with its own user scripts. It
// receives the page's calls, checks them, answers each once, and carries events to the page.

#include "shell/built_ins.h"
#include "shell/notices.h"
#include "shell/shell.h"

#include <chrono>
#include <deque>
#include <gtk/gtk.h>
#include <optional>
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
    bool listensFor(std::string_view event) const { return m_listeners.listensFor(event); }
    void sendEvent(std::string_view event, const std::string& payload);
    // Brings the window to the front, for a second start of the program.
    void present();
    // The network came back or went away; a window that waits for the service tries at once.
    void networkChanged(bool available);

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
                                       gpointer self) {
        static_cast<Window*>(self)->webProcessTerminated(reason);
    }
    static gboolean onRetryDue(gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);

    gboolean handleMessage(WebKitUserMessage* message);
    void loadChanged(WebKitLoadEvent event);
    gboolean permissionRequested(WebKitPermissionRequest* request);
    gboolean loadFailed(const char* uri, const GError* error);
    void webProcessTerminated(WebKitWebProcessTerminationReason reason);
    void showNotice(Notice notice, const std::string& retryAddress);
    void scheduleRetry();
    void cancelRetry();
    void retryNow();
    Answer answer(std::string_view command, std::string_view pageUrl, const CallBody& body);

    ShellApplication& m_app;
    WindowSettings m_settings;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::vector<gulong> m_viewHandlers;
    // The origin of the main frame's last committed load; calls from any other are refused.
    std::string m_committedOrigin;
    // Event listeners of the current document.
    EventListeners m_listeners;

    // The address of the last panel document the window showed; a page that stopped is loaded
    // from here again.
    std::string m_lastAddress;
    // The shell's own notice the window shows instead of a page, if any, and whether it is still
    // on its way into the view.
    std::optional<Notice> m_notice;
    bool m_noticeLoading = false;
    // While the service cannot be reached: the address to try again, the pending try, and how
    // many tries have failed so far, which makes the pauses between them grow.
    std::string m_retryAddress;
    guint m_retrySource = 0;
    unsigned m_failedTries = 0;
    // When the page's web process ended unasked, within the last minute.
    std::deque<std::chrono::steady_clock::time_point> m_stops;
};

} // namespace velmo::shell
