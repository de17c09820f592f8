#include "shell/desktop_window.h"

#include "shell/core/context_menu.h"
#include "shell/core/new_window.h"
#include "shell/core/notices.h"
#include "shell/core/origin.h"
#include "shell/core/window_keys.h"
#include "shell/language_label.h"
#include "shell/main_loop.h"
#include "shell/settings_store.h"
#include "url/url.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace velmo::shell {

namespace {

using core::WindowCommand;

// The stock entries that would do nothing here: the program opens no second window, refuses
// every download (saving an image or a page is a download too), and has no inspector.
constexpr auto kEntriesThatDoNothing = std::to_array<WebKitContextMenuAction>({
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
});

bool doesNothing(WebKitContextMenuItem* item) {
    const auto action = webkit_context_menu_item_get_stock_action(item);
    return std::find(kEntriesThatDoNothing.begin(), kEntriesThatDoNothing.end(), action) !=
           kEntriesThatDoNothing.end();
}

// The items of a menu as a vector: removing an item changes the menu's own list.
std::vector<WebKitContextMenuItem*> itemsOf(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> items;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        items.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
    }
    return items;
}

// The name of the key that was pressed, with Latin letters and digits where the user types in
// another script: Ctrl+F on a Persian layout gives the keyval of a Persian letter, and the user
// still means find. The Latin key is the one on the same physical key in another layout the
// user has, as GTK's own accelerators do it.
std::string keyName(const GdkEventKey* event) {
    guint keyval = gdk_keyval_to_lower(event->keyval);
    const gunichar character = gdk_keyval_to_unicode(keyval);
    if (character > 0x7f) {
        GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
        GdkKeymapKey* keys = nullptr;
        guint* keyvals = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals,
                                               &count)) {
            for (gint i = 0; i < count; ++i) {
                const gunichar latin = gdk_keyval_to_unicode(keyvals[i]);
                if (keys[i].level == 0 && latin > 0x20 && latin < 0x7f) {
                    keyval = gdk_keyval_to_lower(keyvals[i]);
                    break;
                }
            }
            g_free(keys);
            g_free(keyvals);
        }
    }
    const char* name = gdk_keyval_name(keyval);
    return name ? name : "";
}

} // namespace

bool offerWorkingEntries(WebKitContextMenu* menu) {
    const auto items = itemsOf(menu);
    std::vector<core::MenuEntry> entries;
    entries.reserve(items.size());
    for (WebKitContextMenuItem* item : items) {
        if (webkit_context_menu_item_is_separator(item)) {
            entries.push_back(core::MenuEntry::Separator);
        } else if (doesNothing(item)) {
            entries.push_back(core::MenuEntry::Dead);
        } else if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
            // A submenu left empty is as dead as its entries were.
            entries.push_back(offerWorkingEntries(submenu) ? core::MenuEntry::Working
                                                           : core::MenuEntry::Dead);
        } else {
            entries.push_back(core::MenuEntry::Working);
        }
    }
    const auto kept = core::keptMenuEntries(entries);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!kept[i]) {
            webkit_context_menu_remove(menu, items[i]);
        }
    }
    return webkit_context_menu_get_n_items(menu) > 0;
}

DesktopWindow::DesktopWindow(GtkWindow* window, WebKitWebView* view, Setup setup)
    : m_window(window), m_view(view), m_setup(std::move(setup)),
      m_find(webkit_web_view_get_find_controller(view)),
      m_settingsPath(m_setup.dataFolder + G_DIR_SEPARATOR_S + "window-settings") {
    m_content = GRef<GtkWidget>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_pack_start(GTK_BOX(m_content.get()), GTK_WIDGET(view), TRUE, TRUE, 0);

    // The window's own handling hands a key to the web view, which passes it on to the page;
    // only a key that the page did not take comes back, and reaches the handler connected after
    // that default one.
    g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyBeforePage), this);
    g_signal_connect_after(window, "key-press-event", G_CALLBACK(onKeyAfterPage), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), this);
    // Before WebKit's own handlers, which keep every wheel turn and button for the page.
    g_signal_connect(view, "scroll-event", G_CALLBACK(onScroll), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(m_find.get(), "found-text", G_CALLBACK(onFound), this);
    g_signal_connect(m_find.get(), "failed-to-find-text", G_CALLBACK(onNotFound), this);

    // A missing or damaged settings file means the page as its author made it.
    const auto kept = readSettingsFile(m_settingsPath);
    setZoom(core::parseZoomSettings(kept.value_or("")), false);
}

DesktopWindow::~DesktopWindow() {
    removeSource(m_openSource);
    // The references keep each object alive until here, so this is safe even after GTK has
    // destroyed the widgets.
    g_signal_handlers_disconnect_by_data(m_window.get(), this);
    g_signal_handlers_disconnect_by_data(m_view.get(), this);
    if (m_searchBar) {
        g_signal_handlers_disconnect_by_data(m_searchEntry.get(), this);
        g_signal_handlers_disconnect_by_data(m_searchBar.get(), this);
        g_signal_handlers_disconnect_by_data(m_findClose.get(), this);
    }
    g_signal_handlers_disconnect_by_data(m_find.get(), this);
}

gboolean DesktopWindow::onKeyBeforePage(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* window = static_cast<DesktopWindow*>(self);
    // Every key the user presses is a gesture of its own, whoever takes it.
    window->userPressed();
    return window->keyPressed(event, core::KeyTurn::BeforePage);
}

gboolean DesktopWindow::onKeyAfterPage(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<DesktopWindow*>(self)->keyPressed(event, core::KeyTurn::AfterPage);
}

bool DesktopWindow::keyPressed(const GdkEventKey* event, core::KeyTurn turn) {
    const std::string name = keyName(event);
    const auto command = core::commandForKey({name, (event->state & GDK_CONTROL_MASK) != 0,
                                              (event->state & GDK_SHIFT_MASK) != 0,
                                              (event->state & GDK_MOD1_MASK) != 0},
                                             turn);
    if (!command) {
        return false;
    }
    if (*command == WindowCommand::CloseFind &&
        (!m_searchBar || !gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(m_searchBar.get())))) {
        return false;
    }
    run(*command);
    return true;
}

void DesktopWindow::run(WindowCommand command) {
    WebKitWebView* view = m_view.get();
    switch (command) {
    case WindowCommand::ZoomIn:
        setZoom(core::zoomIn(m_zoom), true);
        break;
    case WindowCommand::ZoomOut:
        setZoom(core::zoomOut(m_zoom), true);
        break;
    case WindowCommand::ZoomReset:
        setZoom(core::kDefaultZoom, true);
        break;
    case WindowCommand::Reload:
    case WindowCommand::ReloadBypassingCache:
        if (m_setup.reloadNotice && m_setup.reloadNotice()) {
            break;
        }
        if (command == WindowCommand::Reload) {
            webkit_web_view_reload(view);
        } else {
            webkit_web_view_reload_bypass_cache(view);
        }
        break;
    case WindowCommand::Back:
        webkit_web_view_go_back(view);
        break;
    case WindowCommand::Forward:
        webkit_web_view_go_forward(view);
        break;
    case WindowCommand::Find:
        openFind();
        break;
    case WindowCommand::FindNext:
    case WindowCommand::FindPrevious:
        if (!m_searchEntry || gtk_entry_get_text_length(GTK_ENTRY(m_searchEntry.get())) == 0) {
            openFind();
        } else {
            findNext(command == WindowCommand::FindNext);
        }
        break;
    case WindowCommand::CloseFind:
        // Reached only while the find bar is open.
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_searchBar.get()), FALSE);
        break;
    case WindowCommand::Print:
        print();
        break;
    case WindowCommand::ToggleFullScreen:
        if (m_fullScreen) {
            gtk_window_unfullscreen(m_window.get());
        } else {
            gtk_window_fullscreen(m_window.get());
        }
        break;
    }
}

gboolean DesktopWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<DesktopWindow*>(self)->m_fullScreen =
        (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

gboolean DesktopWindow::onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    if ((event->state & GDK_CONTROL_MASK) == 0) {
        return FALSE;
    }
    int steps = 0;
    switch (event->direction) {
    case GDK_SCROLL_UP:
        steps = 1;
        break;
    case GDK_SCROLL_DOWN:
        steps = -1;
        break;
    case GDK_SCROLL_SMOOTH:
        steps = self->m_wheel.add(event->delta_y);
        break;
    default:
        // Sideways motion with Ctrl held is not zoom; the page may scroll with it.
        return FALSE;
    }
    int zoom = self->m_zoom;
    for (; steps > 0; --steps) {
        zoom = core::zoomIn(zoom);
    }
    for (; steps < 0; ++steps) {
        zoom = core::zoomOut(zoom);
    }
    if (zoom != self->m_zoom) {
        self->setZoom(zoom, true);
    }
    return TRUE;
}

gboolean DesktopWindow::onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->type != GDK_BUTTON_PRESS) {
        return FALSE;
    }
    auto* window = static_cast<DesktopWindow*>(self);
    window->userPressed();
    const auto command = core::commandForButton(event->button);
    if (!command) {
        return FALSE;
    }
    window->run(*command);
    return TRUE;
}

void DesktopWindow::setZoom(int percent, bool keep) {
    m_zoom = percent;
    webkit_web_view_set_zoom_level(m_view.get(), percent / 100.0);
    if (keep) {
        // A zoom that cannot be kept still applies now; there is nothing else to lose.
        (void)replaceSettingsFile(m_settingsPath, core::formatZoomSettings(percent));
    }
}

void DesktopWindow::buildFindBar() {
    // Built when first asked for: its entry's icons would read the whole icon theme while the
    // window is still on its way to the page.
    m_searchEntry = GRef<GtkWidget>(gtk_search_entry_new());
    // Without a name a screen reader announces the entry only as "text entry". The empty entry
    // shows the name too.
    const std::string findName = core::kFindInPage.joined();
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_searchEntry.get()), findName.c_str());
    atk_object_set_name(gtk_widget_get_accessible(m_searchEntry.get()), findName.c_str());
    // "No match" is shown beside the entry and describes it while the page has no match, so
    // that a reader says it with the entry, and its own accessible tells it as it appears.
    m_noMatch = GRef<GtkWidget>(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6));
    gtk_box_pack_start(GTK_BOX(m_noMatch.get()), newLanguageLabel(core::kFindNoMatch.persian, "fa"),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_noMatch.get()), newLanguageLabel(core::kFindNoMatch.english, "en"),
                       FALSE, FALSE, 0);
    AtkObject* noMatch = gtk_widget_get_accessible(m_noMatch.get());
    atk_object_set_role(noMatch, ATK_ROLE_STATUSBAR);
    atk_object_set_name(noMatch, core::kFindNoMatch.joined().c_str());
    // GTK's own close button of a search bar has an icon and no name; this one has both.
    m_findClose =
        GRef<GtkWidget>(gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU));
    GtkWidget* close = m_findClose.get();
    gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
    const std::string closeName = core::kFindClose.joined();
    gtk_widget_set_tooltip_text(close, closeName.c_str());
    atk_object_set_name(gtk_widget_get_accessible(close), closeName.c_str());
    g_signal_connect(close, "clicked", G_CALLBACK(onCloseFind), this);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(row), m_searchEntry.get(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_noMatch.get(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), close, FALSE, FALSE, 0);
    m_searchBar = GRef<GtkWidget>(gtk_search_bar_new());
    gtk_container_add(GTK_CONTAINER(m_searchBar.get()), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(m_searchBar.get()), GTK_ENTRY(m_searchEntry.get()));
    gtk_box_pack_start(GTK_BOX(m_content.get()), m_searchBar.get(), FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(m_content.get()), m_searchBar.get(), 0);
    gtk_widget_show_all(m_searchBar.get());
    gtk_widget_set_no_show_all(m_noMatch.get(), TRUE);
    gtk_widget_hide(m_noMatch.get());
    g_signal_connect(m_searchEntry.get(), "search-changed", G_CALLBACK(onSearchChanged), this);
    g_signal_connect(m_searchEntry.get(), "activate", G_CALLBACK(onFindNext), this);
    g_signal_connect(m_searchEntry.get(), "next-match", G_CALLBACK(onFindNext), this);
    g_signal_connect(m_searchEntry.get(), "previous-match", G_CALLBACK(onFindPrevious), this);
    g_signal_connect(m_searchEntry.get(), "key-press-event", G_CALLBACK(onEntryKeyPress), this);
    g_signal_connect(m_searchBar.get(), "notify::search-mode-enabled",
                     G_CALLBACK(onSearchModeChanged), this);
}

void DesktopWindow::openFind() {
    if (!m_searchBar) {
        buildFindBar();
    }
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_searchBar.get()), TRUE);
    gtk_widget_grab_focus(m_searchEntry.get());
    gtk_editable_select_region(GTK_EDITABLE(m_searchEntry.get()), 0, -1);
}

void DesktopWindow::onSearchChanged(GtkSearchEntry* entry, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    if (!text || !*text) {
        webkit_find_controller_search_finish(self->m_find.get());
        self->markNotFound(false);
        return;
    }
    webkit_find_controller_search(
        self->m_find.get(), text,
        WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND, G_MAXUINT);
}

void DesktopWindow::onFindNext(GtkWidget*, gpointer self) {
    static_cast<DesktopWindow*>(self)->findNext(true);
}

void DesktopWindow::onFindPrevious(GtkWidget*, gpointer self) {
    static_cast<DesktopWindow*>(self)->findNext(false);
}

gboolean DesktopWindow::onEntryKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    // Shift+Enter goes back through the matches, as in browsers; the entry knows only Enter.
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                       event->keyval == GDK_KEY_ISO_Enter;
    if (enter && (event->state & GDK_SHIFT_MASK)) {
        static_cast<DesktopWindow*>(self)->findNext(false);
        return TRUE;
    }
    return FALSE;
}

void DesktopWindow::findNext(bool forward) {
    // The same text again finds the match after (or before) the one shown.
    if (forward) {
        webkit_find_controller_search_next(m_find.get());
    } else {
        webkit_find_controller_search_previous(m_find.get());
    }
}

void DesktopWindow::onSearchModeChanged(GObject*, GParamSpec*, gpointer self) {
    static_cast<DesktopWindow*>(self)->searchModeChanged();
}

void DesktopWindow::searchModeChanged() {
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(m_searchBar.get()))) {
        return;
    }
    // A closed find bar leaves no highlighted matches, and the keyboard goes back to the page.
    webkit_find_controller_search_finish(m_find.get());
    markNotFound(false);
    if (gtk_widget_get_realized(GTK_WIDGET(m_view.get()))) {
        gtk_widget_grab_focus(GTK_WIDGET(m_view.get()));
    }
}

void DesktopWindow::onFound(WebKitFindController*, guint, gpointer self) {
    static_cast<DesktopWindow*>(self)->markNotFound(false);
}

void DesktopWindow::onNotFound(WebKitFindController*, gpointer self) {
    static_cast<DesktopWindow*>(self)->markNotFound(true);
}

void DesktopWindow::markNotFound(bool notFound) {
    if (!m_searchEntry) {
        return;
    }
    GtkStyleContext* style = gtk_widget_get_style_context(m_searchEntry.get());
    AtkObject* entry = gtk_widget_get_accessible(m_searchEntry.get());
    if (notFound) {
        gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
        atk_object_set_description(entry, core::kFindNoMatch.joined().c_str());
        gtk_widget_show(m_noMatch.get());
    } else {
        gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
        atk_object_set_description(entry, "");
        gtk_widget_hide(m_noMatch.get());
    }
}

void DesktopWindow::onCloseFind(GtkButton*, gpointer self) {
    static_cast<DesktopWindow*>(self)->run(WindowCommand::CloseFind);
}

void DesktopWindow::print() {
    // The operation lives until the next one: printing goes on after the dialog has closed.
    m_print = adopt(webkit_print_operation_new(m_view.get()));
    webkit_print_operation_run_dialog(m_print.get(), m_window.get());
}

GtkWidget* DesktopWindow::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    static_cast<DesktopWindow*>(self)->newWindowRequested(action);
    // Never a second window: the page's window.open() gets null.
    return nullptr;
}

void DesktopWindow::newWindowRequested(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto address = url::parse(uri ? uri : "");
    const std::string href = address ? address->href() : std::string();
    const auto decision = core::decideNewWindow(
        {address ? std::string_view(address->scheme()) : std::string_view(),
         webkit_navigation_action_is_user_gesture(action) != FALSE,
         address && m_setup.isServiceAddress && m_setup.isServiceAddress(href)});
    if (decision == core::NewWindowAction::Ignore) {
        return;
    }
    if (decision == core::NewWindowAction::OpenInBrowser &&
        !m_outsideOpens.mayOpen(m_gesture, core::OutsideOpens::Clock::now())) {
        return;
    }
    // WebKit is waiting for this handler's answer; the address is opened once it has it.
    m_opening = decision == core::NewWindowAction::OpenInBrowser ? Opening::InBrowser
                                                                 : Opening::InMainWindow;
    m_pendingAddress = href;
    if (m_openSource == 0) {
        m_openSource = g_idle_add(onOpenDue, this);
    }
}

void DesktopWindow::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        static_cast<DesktopWindow*>(self)->m_shownAddress = uri ? uri : "";
    }
}

gboolean DesktopWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    return static_cast<DesktopWindow*>(self)->navigationDecided(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

bool DesktopWindow::navigationDecided(WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string target = uri ? uri : "";

    // A link the user middle-clicked or Ctrl+clicked asks for a new window, as in a browser,
    // although the page gave it no target: it goes where such a request goes. One that belongs
    // in this window is left to load here.
    if (webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        (webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE ||
         (webkit_navigation_action_get_modifiers(action) & GDK_CONTROL_MASK) != 0)) {
        auto address = url::parse(target);
        const bool service =
            address && m_setup.isServiceAddress && m_setup.isServiceAddress(address->href());
        if (core::decideNewWindow(
                {address ? std::string_view(address->scheme()) : std::string_view(), true,
                 service}) == core::NewWindowAction::OpenInMainWindow) {
            return false;
        }
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        newWindowRequested(action);
        return true;
    }

    // An outside page may take the window to web addresses only. The window's own loads (the
    // panel, a notice) are not the page's: WebKit shows their address as the view's at once,
    // while a page's navigation leaves the view at the page's address until it commits.
    const bool fromOutside =
        core::isWebAddress(m_shownAddress) &&
        !(m_setup.isServiceAddress && m_setup.isServiceAddress(m_shownAddress));
    const char* viewUri = webkit_web_view_get_uri(m_view.get());
    const bool ownLoad = viewUri && target == viewUri;
    if (!fromOutside || ownLoad) {
        return false;
    }
    auto address = url::parse(target);
    if (address && core::outsidePageMayGoTo(address->scheme())) {
        return false;
    }
    // Refused; and since the page tried to take the window where the voter would have no way
    // back from, the window goes back to the panel, which is always a way back.
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    if (!m_setup.panelAddress.empty()) {
        webkit_web_view_load_uri(m_view.get(), m_setup.panelAddress.c_str());
    }
    return true;
}

gboolean DesktopWindow::onOpenDue(gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    self->m_openSource = 0;
    self->openPending();
    return G_SOURCE_REMOVE;
}

void DesktopWindow::openPending() {
    const std::string address = std::exchange(m_pendingAddress, std::string());
    if (address.empty()) {
        return;
    }
    if (m_opening == Opening::InMainWindow) {
        webkit_web_view_load_uri(m_view.get(), address.c_str());
        return;
    }
    // The desktop's own handler for web addresses, the user's default browser, started the way
    // the desktop starts it; no program of our choosing and no command line. When the desktop
    // has none, the link does nothing, as it would in a browser without a handler.
    GErrorPtr error;
    gtk_show_uri_on_window(m_window.get(), address.c_str(), GDK_CURRENT_TIME, out(error));
}

} // namespace velmo::shell
