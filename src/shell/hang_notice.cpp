#include "shell/hang_notice.h"

#include "shell/core/notices.h"
#include "shell/language_label.h"

#include <string>

namespace velmo::shell {

namespace {

// Room around the texts, and a visible focus ring on the notice's buttons, whichever theme the
// desktop has.
constexpr char kStyle[] = ".velmo-hang-notice { padding: 20px 28px; border-radius: 8px; }"
                          " .velmo-hang-notice button:focus { outline: 3px solid #3584e4;"
                          " outline-offset: 2px; }";

std::string both(std::string_view persian, std::string_view english) {
    return core::Bilingual{persian, english}.joined();
}

void relate(GtkWidget* from, AtkRelationType type, GtkWidget* to) {
    atk_relation_set_add_relation_by_type(
        adopt(atk_object_ref_relation_set(gtk_widget_get_accessible(from))).get(), type,
        gtk_widget_get_accessible(to));
}

// A button whose two lines are the action in Persian and in English, each read in its own
// language, and whose accessible name is both without a separator.
GtkWidget* newButton(std::string_view persian, std::string_view english) {
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(lines), newLanguageLabel(persian, core::kHangPersian.lang), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), newLanguageLabel(english, core::kHangEnglish.lang), FALSE,
                       FALSE, 0);
    GtkWidget* button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(button), lines);
    atk_object_set_name(gtk_widget_get_accessible(button), both(persian, english).c_str());
    return button;
}

} // namespace

HangNotice::HangNotice(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {
    const auto& fa = core::kHangPersian;
    const auto& en = core::kHangEnglish;
    m_box = GRef<GtkWidget>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 12));
    GtkWidget* box = m_box.get();
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkStyleContext* style = gtk_widget_get_style_context(box);
    gtk_style_context_add_class(style, "osd");
    gtk_style_context_add_class(style, "velmo-hang-notice");

    // Persian first, then English, as on the shell's other notices.
    std::vector<GtkWidget*> titles;
    std::vector<GtkWidget*> bodies;
    for (const auto* part : {&fa, &en}) {
        GtkWidget* title = newLanguageLabel(part->title, part->lang, {true, PANGO_SCALE_LARGE});
        GtkWidget* body = newLanguageLabel(part->body, part->lang);
        for (GtkWidget* label : {title, body}) {
            gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
            gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
            gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
            gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
        }
        titles.push_back(title);
        bodies.push_back(body);
    }

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_CENTER);
    gtk_box_set_spacing(GTK_BOX(buttons), 12);
    m_wait = GRef<GtkWidget>(newButton(fa.wait, en.wait));
    m_reload = GRef<GtkWidget>(newButton(fa.reload, en.reload));
    gtk_style_context_add_class(gtk_widget_get_style_context(m_reload.get()),
                                GTK_STYLE_CLASS_SUGGESTED_ACTION);
    gtk_widget_set_can_default(m_reload.get(), TRUE);
    g_signal_connect(m_wait.get(), "clicked", G_CALLBACK(onWait), this);
    g_signal_connect(m_reload.get(), "clicked", G_CALLBACK(onReload), this);
    gtk_container_add(GTK_CONTAINER(buttons), m_wait.get());
    gtk_container_add(GTK_CONTAINER(buttons), m_reload.get());
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);

    // A reader sees a dialog named by its title; the reason describes the default button, so
    // that the reader says it with the button that takes the focus. (As an alert, Orca would
    // read it twice: once as it shows, once as the focus enters it.)
    AtkObject* alert = gtk_widget_get_accessible(box);
    atk_object_set_role(alert, ATK_ROLE_DIALOG);
    atk_object_set_name(alert, both(fa.title, en.title).c_str());
    const std::string reason = both(fa.body, en.body);
    atk_object_set_description(alert, reason.c_str());
    atk_object_set_description(gtk_widget_get_accessible(m_reload.get()), reason.c_str());
    for (GtkWidget* title : titles) {
        relate(title, ATK_RELATION_LABEL_FOR, box);
        relate(box, ATK_RELATION_LABELLED_BY, title);
    }
    for (GtkWidget* body : bodies) {
        relate(body, ATK_RELATION_DESCRIPTION_FOR, m_reload.get());
        relate(m_reload.get(), ATK_RELATION_DESCRIBED_BY, body);
    }

    auto css = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), kStyle, -1, nullptr);
    for (GtkWidget* button : {box, m_wait.get(), m_reload.get()}) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(button),
                                       GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_widget_set_margin_start(box, 24);
    gtk_widget_set_margin_end(box, 24);
    // Connected after the box's own handler, so it runs only when Tab would leave the box.
    g_signal_connect_after(box, "focus", G_CALLBACK(onFocusLeaving), this);

    // Hidden until needed, and left out when the window is shown: laying out its texts at the
    // window's first show would look up fonts for them on the way to the page.
    gtk_widget_show_all(box);
    gtk_widget_hide(box);
    gtk_widget_set_no_show_all(box, TRUE);
}

HangNotice::~HangNotice() {
    if (m_window && m_windowFocusHandler != 0) {
        g_signal_handler_disconnect(m_window.get(), m_windowFocusHandler);
    }
    g_signal_handlers_disconnect_by_data(m_box.get(), this);
    g_signal_handlers_disconnect_by_data(m_wait.get(), this);
    g_signal_handlers_disconnect_by_data(m_reload.get(), this);
}

bool HangNotice::shown() const {
    return gtk_widget_get_visible(m_box.get());
}

bool HangNotice::holds(GtkWidget* widget) const {
    return widget && (widget == m_box.get() || gtk_widget_is_ancestor(widget, m_box.get()));
}

void HangNotice::show() {
    GtkWidget* box = m_box.get();
    GtkWidget* toplevel = gtk_widget_get_toplevel(box);
    if (!shown() && GTK_IS_WINDOW(toplevel)) {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(toplevel));
        m_focusBefore = holds(focus) ? GRef<GtkWidget>() : GRef<GtkWidget>(focus);
        if (!m_window) {
            m_window = GRef<GtkWidget>(toplevel);
            m_windowFocusHandler =
                g_signal_connect_after(toplevel, "set-focus", G_CALLBACK(onWindowFocus), this);
        }
    }
    gtk_widget_show(box);
    gtk_widget_grab_default(m_reload.get());
    gtk_widget_grab_focus(m_reload.get());
    // The focus ring shows from the first moment, not only after the user's first key.
    if (m_window) {
        gtk_window_set_focus_visible(GTK_WINDOW(m_window.get()), TRUE);
    }
}

void HangNotice::hide() {
    if (!shown()) {
        return;
    }
    const bool hadFocus = m_window && holds(gtk_window_get_focus(GTK_WINDOW(m_window.get())));
    gtk_widget_hide(m_box.get());
    GRef<GtkWidget> before = std::move(m_focusBefore);
    if (hadFocus && before && gtk_widget_get_toplevel(before.get()) == m_window.get() &&
        gtk_widget_get_realized(before.get())) {
        gtk_widget_grab_focus(before.get());
    }
}

void HangNotice::onWait(GtkButton*, gpointer self) {
    auto* notice = static_cast<HangNotice*>(self);
    if (notice->m_callbacks.wait) {
        notice->m_callbacks.wait();
    }
}

void HangNotice::onReload(GtkButton*, gpointer self) {
    auto* notice = static_cast<HangNotice*>(self);
    if (notice->m_callbacks.reload) {
        notice->m_callbacks.reload();
    }
}

gboolean HangNotice::onFocusLeaving(GtkWidget*, GtkDirectionType direction, gpointer self) {
    auto* notice = static_cast<HangNotice*>(self);
    if (!notice->shown()) {
        return FALSE;
    }
    // Forward from the last button comes round to the first, backward from the first to the
    // last.
    const bool forward =
        direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_RIGHT || direction == GTK_DIR_DOWN;
    gtk_widget_grab_focus(forward ? notice->m_wait.get() : notice->m_reload.get());
    return TRUE;
}

void HangNotice::onWindowFocus(GtkWindow*, GtkWidget* focus, gpointer self) {
    auto* notice = static_cast<HangNotice*>(self);
    // A click on the frozen page would give it the keyboard, where no key does anything.
    if (notice->shown() && focus && !notice->holds(focus)) {
        gtk_widget_grab_focus(notice->m_reload.get());
    }
}

} // namespace velmo::shell
