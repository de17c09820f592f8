#include "shell/child_watch.h"

#include <glib.h>

namespace velmo::shell {

void MainLoopReaper::adopt(pid_t pid) {
    // The watch reaps the child itself; the callback only releases the handle.
    g_child_watch_add(
        pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

} // namespace velmo::shell
