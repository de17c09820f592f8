#include "shell/single_instance.h"

#include "shell/main_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <iostream>
#include <sys/socket.h>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace velmo::shell {

namespace {

// How long the running copy waits for a connected start to send its request: the start sends it
// at once, so this only frees the slot of a peer that connects and says nothing.
constexpr guint kRequestLimitMs = 2000;

// The X server time an X11 startup id carries after "_TIME", which the window manager compares
// with the time of the user's last action; GDK_CURRENT_TIME when it carries none.
guint32 startupTime(const std::string& token) {
    const std::size_t at = token.rfind("_TIME");
    if (at == std::string::npos) {
        return GDK_CURRENT_TIME;
    }
    const char* digits = token.c_str() + at + 5;
    char* end = nullptr;
    const unsigned long time = std::strtoul(digits, &end, 10);
    return end != digits && *end == '\0' ? static_cast<guint32>(time) : GDK_CURRENT_TIME;
}

} // namespace

void takeLaunchToken(const std::string& token) {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    if (!token.empty() && display && GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    }
#endif
    g_unsetenv("XDG_ACTIVATION_TOKEN");
}

FolderBases userFolderBases() {
    return FolderBases{g_get_user_data_dir(), g_get_user_cache_dir(), g_get_user_runtime_dir(),
                       temporaryDirectory()};
}

void presentWithToken(GtkWindow* window, const std::string& token) {
    if (token.empty()) {
        gtk_window_present(window);
        return;
    }
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // The focus request that present makes carries the display's token.
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    }
#endif
    // On X11 this sets the window's user time from the token and, the window being mapped, ends
    // the token's startup notification.
    gtk_window_set_startup_id(window, token.c_str());
    gtk_window_present_with_time(window, startupTime(token));
    // Ended again in case the window was not mapped; a second end of one id is harmless.
    gdk_notify_startup_complete_with_id(token.c_str());
}

Result<std::unique_ptr<SingleInstance>>
SingleInstance::claim(AppFolders folders, const std::string& token, PresentRequest present) {
    const InstancePlaces places = instancePlaces(
        folders.data, folders.dataFolder.get(),
        folders.instance.empty() ? std::nullopt : std::optional<std::string>(folders.instance));
    auto copy = becomeTheRunningCopy(places, token);
    if (!copy) {
        return fail(std::move(copy).takeError());
    }
    if (std::holds_alternative<HandedOver>(*copy)) {
        // The running copy ends the token's startup notification when it presents, with a
        // window or without one; this start has not opened the display.
        return std::unique_ptr<SingleInstance>();
    }
    // A read-only data folder (a live system, a locked-down desktop) does not stop the voter: the
    // window runs, and whoever reads its output learns why the panel forgets the session.
    for (const FolderError& folder : folders.readOnly) {
        std::cerr << "warning: " << folder.text() << ": the panel's site data are not kept"
                  << std::endl;
    }
    return std::make_unique<SingleInstance>(
        std::move(folders), std::move(std::get<RunningCopy>(*copy)), std::move(present));
}

SingleInstance::SingleInstance(AppFolders folders, RunningCopy copy, PresentRequest present)
    : m_folders(std::move(folders)), m_copy(std::move(copy)), m_present(std::move(present)) {
    if (m_copy.listener.valid()) {
        m_listenSource = g_unix_fd_add(m_copy.listener.get(), G_IO_IN, onListenerReady, this);
    }
}

SingleInstance::~SingleInstance() {
    while (!m_starts.empty()) {
        drop(m_starts.back().get());
    }
    removeSource(m_listenSource);
    // The socket goes with the copy that made it; a later copy makes its own in any case.
    if (!m_copy.socketPath.empty()) {
        ::unlink(m_copy.socketPath.c_str());
    }
}

gboolean SingleInstance::onListenerReady(gint, GIOCondition, gpointer self) {
    static_cast<SingleInstance*>(self)->acceptStarts();
    return G_SOURCE_CONTINUE;
}

void SingleInstance::acceptStarts() {
    for (;;) {
        FileDescriptor connection(
            ::accept4(m_copy.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection.valid()) {
            return;
        }
        pid_t peer = 0;
        if (!peerIsThisUser(connection.get(), peer)) {
            continue;
        }
        auto start = std::make_unique<Start>();
        start->owner = this;
        start->connection = std::move(connection);
        Start* raw = start.get();
        raw->readSource = g_unix_fd_add(raw->connection.get(),
                                        static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                        onStartReadable, raw);
        raw->timeoutSource = g_timeout_add(kRequestLimitMs, onStartTooSlow, raw);
        m_starts.push_back(std::move(start));
    }
}

gboolean SingleInstance::onStartReadable(gint, GIOCondition condition, gpointer data) {
    auto* start = static_cast<Start*>(data);
    if (start->owner->readFrom(*start, condition)) {
        return G_SOURCE_CONTINUE;
    }
    start->readSource = 0;
    start->owner->drop(start);
    return G_SOURCE_REMOVE;
}

gboolean SingleInstance::onStartTooSlow(gpointer data) {
    auto* start = static_cast<Start*>(data);
    start->timeoutSource = 0;
    start->owner->drop(start);
    return G_SOURCE_REMOVE;
}

bool SingleInstance::readFrom(Start& start, GIOCondition condition) {
    char buffer[512];
    for (;;) {
        const ssize_t got = ::recv(start.connection.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return (condition & (G_IO_HUP | G_IO_ERR)) == 0;
        }
        if (got <= 0) {
            return false;
        }
        const auto state = start.reader.add(std::string_view(buffer, static_cast<size_t>(got)));
        if (state == PresentRequestReader::State::Refused) {
            return false;
        }
        if (state == PresentRequestReader::State::Complete) {
            (void)::send(start.connection.get(), kPresentAnswer.data(), kPresentAnswer.size(),
                         MSG_NOSIGNAL);
            if (m_present) {
                m_present(start.reader.token());
            }
            return false;
        }
    }
}

void SingleInstance::drop(Start* start) {
    removeSource(start->readSource);
    removeSource(start->timeoutSource);
    std::erase_if(m_starts, [&](const auto& owned) { return owned.get() == start; });
}

} // namespace velmo::shell
