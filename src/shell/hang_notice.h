#pragma once

// The notice the window lays over a page that has stopped answering: a named alert with the
// reason in Persian and English and two buttons, "wait" and "reload". While it shows it keeps the
// keyboard: Tab goes round its two buttons and never to the frozen page, and Enter reloads.

#include "shell/gobject_ptr.h"

#include <functional>
#include <gtk/gtk.h>

namespace velmo::shell {

class HangNotice {
public:
    struct Callbacks {
        std::function<void()> wait;
        std::function<void()> reload;
    };

    explicit HangNotice(Callbacks callbacks);
    ~HangNotice();
    HangNotice(const HangNotice&) = delete;
    HangNotice& operator=(const HangNotice&) = delete;

    // The notice, hidden; the caller lays it over the page.
    GtkWidget* widget() const { return m_box.get(); }
    // Shows the notice with the keyboard on its default button, "reload".
    void show();
    // Hides it and gives the keyboard back to where it was before.
    void hide();

private:
    static void onWait(GtkButton*, gpointer self);
    static void onReload(GtkButton*, gpointer self);
    static gboolean onFocusLeaving(GtkWidget*, GtkDirectionType direction, gpointer self);
    static void onWindowFocus(GtkWindow*, GtkWidget* focus, gpointer self);

    bool shown() const;
    bool holds(GtkWidget* widget) const;

    Callbacks m_callbacks;
    GRef<GtkWidget> m_box;
    GRef<GtkWidget> m_wait;
    GRef<GtkWidget> m_reload;
    // The window while the notice shows, and what had its keyboard before.
    GRef<GtkWidget> m_window;
    GRef<GtkWidget> m_focusBefore;
    gulong m_windowFocusHandler = 0;
};

} // namespace velmo::shell
