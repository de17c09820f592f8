#include "shell/application.h"

#include "common/names.h"
#include "common/os_error.h"
#include "common/process.h"
#include "shell/core/memory.h"
#include "shell/desktop_identity.h"
#include "shell/local_scheme.h"
#include "shell/window.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace velmo::shell {

namespace {

// The sandbox program that Debian's WebKitGTK starts each web process in.
constexpr char kSandboxProgram[] = "/usr/bin/bwrap";

struct ExitRequest {
    std::shared_ptr<ShellHandle> handle;
    int code;
};

// WebKit's variable that turns its web-process sandbox off; any value but "0" does.
constexpr char kSandboxOffVariable[] = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// The parts of /sys that WebKit binds into every web process's sandbox and that bubblewrap
// refuses to start without; a root without them (a container that hides /sys) passes an empty
// sandbox but not WebKit's.
constexpr auto kSandboxSysFolders = std::to_array<const char*>(
    {"/sys/block", "/sys/bus", "/sys/class", "/sys/dev", "/sys/devices"});

// The probe's arguments: an empty sandbox with what WebKit's own needs of the machine, so that a
// machine where WebKit's would fail fails here first, where the program can still say so.
std::vector<std::string> sandboxProbeArguments() {
    std::vector<std::string> arguments{
        "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--proc", "/proc", "--dev",
        "/dev"};
    for (const char* folder : kSandboxSysFolders) {
        arguments.insert(arguments.end(), {"--ro-bind", folder, folder});
    }
    arguments.emplace_back("/bin/true");
    return arguments;
}

} // namespace

SandboxCheck::SandboxCheck()
    : m_probe(
          process::start({kSandboxProgram, sandboxProbeArguments(), process::Streams::Inherit})) {
    // WebKit says nothing when the variable is set: the voter's pages would run with the
    // program's own rights, and whoever reads the program's output should know it.
    if (const char* off = g_getenv(kSandboxOffVariable); off && std::string_view(off) != "0") {
        std::cerr << "warning: " << kSandboxOffVariable
                  << " is set: web pages run without WebKit's sandbox" << std::endl;
    }
}

SandboxCheck::~SandboxCheck() {
    (void)result();
}

Result<Ok> SandboxCheck::result() {
    if (!m_probe) {
        return fail("the web content sandbox cannot start: " + std::string(kSandboxProgram) + ": " +
                    osErrorText(m_probe.error()));
    }
    if (!m_answer) {
        m_answer = process::waitForSuccess(*m_probe);
    }
    if (!*m_answer) {
        return fail("the web content sandbox (" + std::string(kSandboxProgram) +
                    ") cannot start on this machine");
    }
    return Ok{};
}

bool ShellHandle::emit(std::string_view event, std::string payloadJson) {
    return m_app && m_app->emit(event, payloadJson);
}

void ShellHandle::requestExit(int code, std::chrono::milliseconds delay) {
    // The wait is a timeout on the main loop, not a thread: a window closed meanwhile ends the
    // loop first, and the request then finds the application gone and does nothing.
    auto request = std::make_unique<ExitRequest>(ExitRequest{shared_from_this(), code});
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)), onExitDue,
        request.release(), [](gpointer data) { delete static_cast<ExitRequest*>(data); });
}

gboolean ShellHandle::onExitDue(gpointer data) {
    const auto* request = static_cast<ExitRequest*>(data);
    if (ShellApplication* app = request->handle->m_app) {
        app->quit(request->code);
    }
    return G_SOURCE_REMOVE;
}

ShellApplication::ShellApplication(ShellConfig config, CommandHandler handler, SetupStep setup)
    : m_config(std::move(config)), m_identity{m_config.identifier, m_config.productName,
                                              m_config.version},
      m_handler(std::move(handler)), m_setup(std::move(setup)),
      m_handle(std::make_shared<ShellHandle>(this)) {}

ShellApplication::~ShellApplication() {
    m_handle->detach();
    if (m_networkHandler != 0) {
        g_signal_handler_disconnect(g_network_monitor_get_default(), m_networkHandler);
    }
    m_windows.clear();
    m_single.reset();
}

void ShellApplication::windowClosed(Window* window) {
    std::erase_if(m_windows, [&](const auto& owned) { return owned.get() == window; });
}

bool ShellApplication::emit(std::string_view event, const std::string& payload) {
    for (auto& window : m_windows) {
        if (window->deliversTo(event)) {
            window->sendEvent(event, payload);
        }
    }
    return true;
}

void ShellApplication::quit(int code) {
    m_exitCode = code;
    g_application_quit(G_APPLICATION(m_gtk.get()));
}

void ShellApplication::buildContext(const AppFolders& folders) {
    const std::string& dataDir = folders.data;
    const std::string& cacheDir = folders.cache;
    auto manager = adopt(webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr));
    // A page that allocates without end is ended by the extension's memory guard in its web
    // process (or, failing that, by WebKit at its own slow look), and the window then loads the
    // panel again as after any crash, long before the kernel would pick among the voter's
    // programs. The limit also tells WebKit when to ask the page to free what it can.
    using MemorySettings =
        GUnique<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;
    MemorySettings memory(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(
        memory.get(), static_cast<guint>(core::webProcessMemoryLimitBytes() / (1024 * 1024)));
    webkit_memory_pressure_settings_set_kill_threshold(memory.get(), core::kWebProcessKillFraction);
    m_context = adopt(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                     "memory-pressure-settings", memory.get(), nullptr)));

    // Cookies are kept only in memory unless they are given a file of their own.
    std::string cookies = dataDir + G_DIR_SEPARATOR_S + "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(m_context.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // Pages run in WebKit's sandbox, which must see the extension's folder to load it; both
    // have to be set before the first web process starts.
    webkit_web_context_set_sandbox_enabled(m_context.get(), TRUE);
    webkit_web_context_add_path_to_sandbox(m_context.get(), m_config.webExtensionDir.c_str(), TRUE);
    webkit_web_context_set_web_extensions_directory(m_context.get(),
                                                    m_config.webExtensionDir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        m_context.get(), g_variant_new(names::channel::kExtensionSettingsBuild,
                                       m_config.panelHost.c_str(), m_config.serviceDomain.c_str()));
    registerLocalScheme(m_context.get(), m_config.localAssets);
    // The panel host's address is looked up while the window is made, not when its first page
    // is asked for.
    if (!m_config.panelHost.empty()) {
        webkit_web_context_prefetch_dns(m_context.get(), m_config.panelHost.c_str());
    }
    g_signal_connect(m_context.get(), "download-started", G_CALLBACK(onDownloadStarted), nullptr);
}

void ShellApplication::onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Every download is refused, whichever page or frame starts it: WebKit's own handling would
    // write any attachment into the user's folders without asking, deleting a file of the same
    // name. The update commands are the one way an installer reaches the disk. A destination
    // asked for in spite of the cancel is refused as well.
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* refused, gchar*, gpointer) -> gboolean {
                         webkit_download_cancel(refused);
                         return TRUE;
                     }),
                     nullptr);
    webkit_download_cancel(download);
}

void ShellApplication::presentWindows(const std::string& token) {
    // A start that comes before the window exists still has its notification ended.
    if (m_windows.empty() && !token.empty()) {
        gdk_notify_startup_complete_with_id(token.c_str());
    }
    for (auto& window : m_windows) {
        if (GtkWindow* gtkWindow = window->gtkWindow()) {
            presentWithToken(gtkWindow, token);
        }
    }
}

void ShellApplication::onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer self) {
    for (auto& window : static_cast<ShellApplication*>(self)->m_windows) {
        window->networkChanged(available);
    }
}

Result<Ok> ShellApplication::setUp() {
    if (m_setUpDone) {
        return Ok{};
    }
    m_setUpDone = true;
    return m_setup ? m_setup(*this) : Result<Ok>(Ok{});
}

void ShellApplication::activate() {
    // A GtkApplication may be activated again; its windows are shown once.
    if (m_activated) {
        return;
    }
    m_activated = true;
    if (auto done = setUp(); !done) {
        std::cerr << done.error() << std::endl;
        quit(1);
        return;
    }
    for (auto& window : m_windows) {
        window->open();
    }
}

void ShellApplication::followNetwork() {
    if (m_networkHandler != 0) {
        return;
    }
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    m_networkHandler =
        g_signal_connect(monitor, "network-changed", G_CALLBACK(onNetworkChanged), this);
    const bool available = g_network_monitor_get_network_available(monitor);
    for (auto& window : m_windows) {
        window->networkChanged(available);
    }
}

Result<int> ShellApplication::run(SandboxCheck& sandbox, const std::string& activationToken) {
    auto started = start(sandbox, activationToken);
    if (!started) {
        return fail(std::move(started).takeError());
    }
    if (!*started) {
        return 0;
    }
    // The setup step makes the windows, whose first loads then begin while the application
    // registers and GTK starts it up; the windows are shown when it is activated.
    if (auto done = setUp(); !done) {
        std::cerr << done.error() << std::endl;
        return 1;
    }
    const int status = g_application_run(G_APPLICATION(m_gtk.get()), 0, nullptr);
    return m_exitCode.value_or(status);
}

Result<bool> ShellApplication::claim(const std::string& activationToken) {
    // The site data hold the voter's session cookie: everything this process and WebKit's
    // processes write from here on is the user's alone, and what an earlier run left readable
    // to others is narrowed when the folders are checked.
    keepNewFilesPrivate();
    // Every folder WebKit's sandbox binds is checked before WebKit starts, which would otherwise
    // abort without a word of ours when one is a file.
    auto folders = prepareAppFolders(userFolderBases(), m_config.identifier);
    if (!folders) {
        return fail(folders.error().text());
    }
    // A second start brings the running window to the front and ends; two copies on one data
    // folder would lose the panel's local storage.
    auto single =
        SingleInstance::claim(std::move(folders).value(), activationToken,
                              [this](const std::string& token) { presentWindows(token); });
    if (!single) {
        return fail(std::move(single).takeError());
    }
    if (!*single) {
        return false;
    }
    m_single = std::move(single).value();
    return true;
}

Result<bool> ShellApplication::start(SandboxCheck& sandbox, const std::string& activationToken) {
    if (!m_single) {
        auto claimed = claim(activationToken);
        if (!claimed || !*claimed) {
            return claimed;
        }
    }
    // The identifier is the application's id and the windows' class, which the desktop entry
    // names. Uniqueness is the lock's business, so GTK makes no attempt of its own: that needs a
    // session bus, and without one two starts would both run.
    m_gtk = adopt(gtk_application_new(m_config.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    applyDesktopIdentity(m_config.identifier);
    buildContext(m_single->folders());
    g_signal_connect(m_gtk.get(), "activate", G_CALLBACK(onActivate), this);
    // The sandbox's check has run while the display was opened and the context was made; only
    // a web process needs it, and none starts before the first window's load, which comes next.
    if (auto ready = sandbox.result(); !ready) {
        return fail(std::move(ready).takeError());
    }
    return true;
}

Result<Window*> ShellApplication::createWindow(WindowSettings settings) {
    if (settings.label.empty()) {
        return fail(std::string("a window needs a label"));
    }
    for (const auto& window : m_windows) {
        if (window->label() == settings.label) {
            return fail("a window labelled " + settings.label + " already exists");
        }
    }
    auto window = std::make_unique<Window>(*this, std::move(settings));
    Window* created = window.get();
    m_windows.push_back(std::move(window));
    if (m_networkHandler != 0) {
        created->networkChanged(
            g_network_monitor_get_network_available(g_network_monitor_get_default()));
    }
    // A window made before the application is activated is shown then.
    if (m_activated) {
        created->open();
    }
    return created;
}

Builder& Builder::commandHandler(CommandHandler handler) {
    m_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    m_setup = std::move(step);
    return *this;
}

Result<int> Builder::run(ShellConfig config) {
    // GTK takes DESKTOP_STARTUP_ID out of the environment when it opens the display.
    const std::string activationToken = launchActivationToken();
    // The claim comes first: a start that hands over to the running copy needs neither the
    // display nor the sandbox.
    ShellApplication app(std::move(config), std::move(m_handler), std::move(m_setup));
    auto claimed = app.claim(activationToken);
    if (!claimed) {
        return fail(std::move(claimed).takeError());
    }
    if (!*claimed) {
        return 0;
    }
    // The sandbox's check runs while the display is opened; it is needed only before the web
    // context is made.
    SandboxCheck sandbox;
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return fail(std::string("failed to initialize GTK: cannot open display") +
                    (display && *display ? std::string(" ") + display : std::string()));
    }
    takeLaunchToken(activationToken);
    return app.run(sandbox, activationToken);
}

} // namespace velmo::shell
