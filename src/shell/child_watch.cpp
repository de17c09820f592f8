#include "shell/child_watch.h"

#include <algorithm>
#include <cstdint>
#include <glib.h>

namespace velmo::shell {

void MainLoopReaper::adopt(pid_t pid) {
    // The watch reaps the child itself; the callback only releases the handle.
    g_child_watch_add(
        pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

void MainLoopThread::post(std::function<void()> task) {
    // An idle source of default priority: the work runs in turn with the page calls around it,
    // never inside one.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void MainLoopThread::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace velmo::shell
