#pragma once

// One running copy per user, on the main loop: the running copy answers second starts on its
// socket and brings its window to the front with the activation token each start passes on; a
// second start hands over and ends its launcher's startup notification. The locks, the socket's
// protocol and the folders are in common/ (running_copy.h, instance_lock.h, private_folder.h);
// this is the part that needs GLib and GTK.

#include "common/private_folder.h"
#include "common/result.h"
#include "common/running_copy.h"

#include <functional>
#include <glib.h>
#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <vector>

namespace velmo::shell {

// After GTK has opened the display: on Wayland the display keeps `token` for the first window's
// activation request, and the token leaves the environment, so that no program started later
// presents itself with it.
void takeLaunchToken(const std::string& token);

// The user's folders as GLib reads them (the same rules WebKit follows), and the temporary
// directory as the update commands read it.
FolderBases userFolderBases();

// Brings `window` to the front for a start that passed `token` on (empty: none). On X11 the
// token's time stamp becomes the window's user time, which lets the window manager give it the
// focus, and the token's startup notification ends; on Wayland the token goes with the
// activation request (xdg-activation), which the compositor may grant.
void presentWithToken(GtkWindow* window, const std::string& token);

class SingleInstance {
public:
    // A start's request to bring the window to the front, with its token.
    using PresentRequest = std::function<void(const std::string& token)>;

    // Makes this process the running copy for `folders`' data folder, or hands over to the
    // running one: nullptr then, and the running copy ends this start's startup notification.
    // Needs no display: a start that hands over never opens one. Fails when
    // this start cannot tell whether another copy runs, or the running copy does not answer.
    static Result<std::unique_ptr<SingleInstance>>
    claim(AppFolders folders, const std::string& token, PresentRequest present);

    SingleInstance(AppFolders folders, RunningCopy copy, PresentRequest present);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    const AppFolders& folders() const { return m_folders; }

private:
    // A start connected to the socket, until its request is read or it is given up.
    struct Start {
        SingleInstance* owner;
        FileDescriptor connection;
        PresentRequestReader reader;
        guint readSource = 0;
        guint timeoutSource = 0;
    };

    static gboolean onListenerReady(gint fd, GIOCondition, gpointer self);
    static gboolean onStartReadable(gint fd, GIOCondition condition, gpointer start);
    static gboolean onStartTooSlow(gpointer start);
    void acceptStarts();
    // Reads what the start sent; false when it is done with, answered or not.
    bool readFrom(Start& start, GIOCondition condition);
    void drop(Start* start);

    AppFolders m_folders;
    RunningCopy m_copy;
    PresentRequest m_present;
    guint m_listenSource = 0;
    std::vector<std::unique_ptr<Start>> m_starts;
};

} // namespace velmo::shell
