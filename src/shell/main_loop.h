#pragma once

// A timeout on the GTK main loop, owned: it is removed when it is stopped, started again or
// destroyed, so that a callback never reaches an object that is gone. Every timer of the shell's
// windows goes through this one helper.

#include <chrono>
#include <glib.h>

namespace velmo::shell {

class Timeout {
public:
    Timeout() = default;
    Timeout(const Timeout&) = delete;
    Timeout& operator=(const Timeout&) = delete;
    ~Timeout() { stop(); }

    // Calls `due(data)` once after `delay`; a timeout still pending is replaced. `due` returns
    // nothing: the timeout is over when it is called, and may be started again from there.
    void start(std::chrono::milliseconds delay, void (*due)(gpointer), gpointer data) {
        stop();
        m_due = due;
        m_data = data;
        m_id = g_timeout_add_full(G_PRIORITY_DEFAULT,
                                  static_cast<guint>(std::max<std::int64_t>(delay.count(), 0)),
                                  onDue, this, nullptr);
    }
    void stop() { g_clear_handle_id(&m_id, g_source_remove); }
    bool pending() const { return m_id != 0; }

private:
    static gboolean onDue(gpointer self) {
        auto* timeout = static_cast<Timeout*>(self);
        timeout->m_id = 0;
        timeout->m_due(timeout->m_data);
        return G_SOURCE_REMOVE;
    }

    guint m_id = 0;
    void (*m_due)(gpointer) = nullptr;
    gpointer m_data = nullptr;
};

// Removes the main-loop source `id`, if any, and clears it.
inline void removeSource(guint& id) {
    g_clear_handle_id(&id, g_source_remove);
}

} // namespace velmo::shell
