#include "shell/application.h"

#include "common/names.h"
#include "shell/local_scheme.h"
#include "shell/window.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

namespace velmo::shell {

namespace {

struct ExitRequest {
    std::shared_ptr<ShellHandle> handle;
    int code;
};

} // namespace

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
    : m_config(std::move(config)), m_handler(std::move(handler)), m_setup(std::move(setup)),
      m_handle(std::make_shared<ShellHandle>(this)) {}

ShellApplication::~ShellApplication() {
    m_handle->detach();
    m_windows.clear();
}

void ShellApplication::windowClosed(Window* window) {
    std::erase_if(m_windows, [&](const auto& owned) { return owned.get() == window; });
}

bool ShellApplication::emit(std::string_view event, const std::string& payload) {
    for (auto& window : m_windows) {
        if (window->listensFor(event)) {
            window->sendEvent(event, payload);
        }
    }
    return true;
}

void ShellApplication::quit(int code) {
    m_exitCode = code;
    g_application_quit(G_APPLICATION(m_gtk.get()));
}

void ShellApplication::buildContext() {
    std::string dataDir =
        std::string(g_get_user_data_dir()) + G_DIR_SEPARATOR_S + m_config.identifier;
    std::string cacheDir =
        std::string(g_get_user_cache_dir()) + G_DIR_SEPARATOR_S + m_config.identifier;
    auto manager = adopt(webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr));
    m_context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));

    // Cookies are kept only in memory unless they are given a file of their own.
    std::string cookies = dataDir + G_DIR_SEPARATOR_S + "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(m_context.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    webkit_web_context_set_web_extensions_directory(m_context.get(),
                                                    m_config.webExtensionDir.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        m_context.get(), g_variant_new(names::channel::kExtensionSettingsBuild,
                                       m_config.panelHost.c_str(), m_config.serviceDomain.c_str()));
    registerLocalScheme(m_context.get(), m_config.localAssets);
}

void ShellApplication::activate() {
    // A GtkApplication may be activated again; the setup step runs once.
    if (m_activated) {
        return;
    }
    m_activated = true;
    if (!m_setup) {
        return;
    }
    auto done = m_setup(*this);
    if (!done) {
        std::cerr << done.error() << std::endl;
        quit(1);
    }
}

int ShellApplication::run() {
    // The identifier is the application id, which Wayland shows as the window's app id, and the
    // X11 class of its windows (instead of one made from the program's name), so that the desktop
    // groups the window under the desktop entry of that name. The application is not unique on
    // the session bus: a second instance simply opens its own window.
    m_gtk = adopt(gtk_application_new(m_config.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    gdk_set_program_class(m_config.identifier.c_str());
    buildContext();
    if (m_config.windowIconRgba.size() == 32 * 32 * 4) {
        GBytesPtr bytes(
            g_bytes_new_static(m_config.windowIconRgba.data(), m_config.windowIconRgba.size()));
        auto icon = adopt(
            gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
        gtk_window_set_default_icon(icon.get());
    }
    g_signal_connect(m_gtk.get(), "activate", G_CALLBACK(onActivate), this);
    int status = g_application_run(G_APPLICATION(m_gtk.get()), 0, nullptr);
    return m_exitCode.value_or(status);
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
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return fail(std::string("failed to initialize GTK: cannot open display") +
                    (display && *display ? std::string(" ") + display : std::string()));
    }
    ShellApplication app(std::move(config), std::move(m_handler), std::move(m_setup));
    return app.run();
}

} // namespace velmo::shell
