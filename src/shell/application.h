#pragma once

// The shell's application: the GTK application, the web context every window shares, the
// windows, managed state, and the handle through which commands send events and ask to exit.

#include "shell/gobject_ptr.h"
#include "shell/shell.h"
#include "shell/single_instance.h"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <vector>
#include <webkit2/webkit2.h>

namespace velmo::shell {

class ShellApplication;

// Whether WebKit's web-process sandbox can start here. When it cannot (no user namespaces in a
// container, say), WebKit aborts its UI process with an error about a socket; an empty sandbox
// asked for first lets the program say what is wrong instead, with the sandbox program's own
// message before it on standard error. The check starts when this is made and is waited for by
// result().
class SandboxCheck {
public:
    SandboxCheck();
    ~SandboxCheck();
    SandboxCheck(const SandboxCheck&) = delete;
    SandboxCheck& operator=(const SandboxCheck&) = delete;
    Result<Ok> result();

private:
    Result<pid_t, int> m_probe;
    std::optional<bool> m_answer;
};

// What commands hold of the application. It outlives the application when a command keeps a
// copy, and then does nothing: the application detaches it when it ends.
class ShellHandle final : public AppHandle, public std::enable_shared_from_this<ShellHandle> {
public:
    explicit ShellHandle(ShellApplication* app) : m_app(app) {}
    bool emit(std::string_view event, std::string payloadJson) override;
    void requestExit(int code, std::chrono::milliseconds delay) override;
    void detach() { m_app = nullptr; }

private:
    static gboolean onExitDue(gpointer request);

    ShellApplication* m_app;
};

class ShellApplication final : public Application {
public:
    ShellApplication(ShellConfig config, CommandHandler handler, SetupStep setup);
    ~ShellApplication() override;
    ShellApplication(const ShellApplication&) = delete;
    ShellApplication& operator=(const ShellApplication&) = delete;

    // Runs the event loop until the application ends; its exit code, or why it cannot start.
    // `activationToken` is the one the launcher gave this start, passed on to the running copy
    // when there is one.
    Result<int> run(SandboxCheck& sandbox, const std::string& activationToken);
    // What run() does before the event loop: the private folders, the claim to be the one
    // running copy (unless claim() made it), the GTK application and the web context. False
    // when another copy runs and this one should end. The in-process tests start the
    // application this way and then run the loop themselves.
    Result<bool> start(SandboxCheck& sandbox, const std::string& activationToken);
    // Runs the setup step, once: it makes the windows, whose first loads begin at once. They are
    // shown when the application is activated, which sets up first if nothing has.
    Result<Ok> setUp();
    // The private folders and the claim to be the one running copy, which need no display:
    // false when another copy runs and has taken this start's request.
    Result<bool> claim(const std::string& activationToken);

    ManagedState& state() override { return m_state; }
    std::shared_ptr<AppHandle> handle() override { return m_handle; }
    Result<Window*> createWindow(WindowSettings settings) override;

    const ShellConfig& config() const { return m_config; }
    const core::Identity& identity() const { return m_identity; }
    const CommandHandler& handler() const { return m_handler; }
    WebKitWebContext* context() const { return m_context.get(); }
    GtkApplication* gtk() const { return m_gtk.get(); }
    // The user's data folder of the program, checked private; there from before the first
    // window.
    const std::string& dataFolder() const { return m_single->folders().data; }

    // The open windows, oldest first.
    const std::vector<std::unique_ptr<Window>>& windows() const { return m_windows; }
    void windowClosed(Window* window);
    bool emit(std::string_view event, const std::string& payload);
    // Starts following the network's state, once, and gives it to the windows. GIO's network
    // monitor loads every GIO module when it is first asked for, which takes longer than the
    // rest of the start before the first load: the windows ask for it once their first page
    // is shown.
    void followNetwork();
    // Ends the event loop; the process then exits with `code`.
    void quit(int code);

private:
    static void onActivate(GApplication*, gpointer self) {
        static_cast<ShellApplication*>(self)->activate();
    }
    static void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer self);
    static void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer);
    void activate();
    void buildContext(const AppFolders& folders);
    // A second start asked for the window, with its activation token.
    void presentWindows(const std::string& token);

    ShellConfig m_config;
    core::Identity m_identity;
    CommandHandler m_handler;
    SetupStep m_setup;
    ManagedState m_state;
    std::shared_ptr<ShellHandle> m_handle;
    GRef<GtkApplication> m_gtk;
    GRef<WebKitWebContext> m_context;
    std::vector<std::unique_ptr<Window>> m_windows;
    // This process as the one running copy: its locks, and the socket second starts ask on.
    std::unique_ptr<SingleInstance> m_single;
    gulong m_networkHandler = 0;
    std::optional<int> m_exitCode;
    bool m_setUpDone = false;
    bool m_activated = false;
};

} // namespace velmo::shell
