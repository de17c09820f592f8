#pragma once

// One window of the shell: a GTK window holding a web view with its own user scripts. It
// receives the page's calls, checks them, answers each once, and carries events to the page.

#include "shell/built_ins.h"
#include "shell/shell.h"

#include <gtk/gtk.h>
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
    static void onDestroy(GtkWidget*, gpointer self);

    gboolean handleMessage(WebKitUserMessage* message);
    void loadChanged(WebKitLoadEvent event);
    gboolean permissionRequested(WebKitPermissionRequest* request);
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
};

} // namespace velmo::shell
