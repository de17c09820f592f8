#pragma once

// What a desktop user expects of a browser window, added to one window of the shell: zoom kept
// across starts, reload, back and forward, find in page, print and full screen from the usual
// keys and mouse buttons; a context menu with only the entries that work here; and links that
// ask for a new window opened where they belong, never in a second window of ours.

#include "shell/core/new_window.h"
#include "shell/core/window_keys.h"
#include "shell/core/zoom.h"
#include "shell/gobject_ptr.h"

#include <cstdint>
#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace velmo::shell {

// Takes the entries out of a page's context menu that do nothing in this program: those that
// open a new window, download or save, and the inspector. Separators left at an end or side by
// side go too. Whether anything is left to show.
bool offerWorkingEntries(WebKitContextMenu* menu);

class DesktopWindow {
public:
    struct Setup {
        // The program's data folder, where the window keeps its settings.
        std::string dataFolder;
        // Whether an address is a page of the service, which the permission rules trust in this
        // window.
        std::function<bool(std::string_view address)> isServiceAddress;
        // The window's own reload, over the notices it shows instead of a page; false when a
        // page is shown, which the view reloads itself.
        std::function<bool()> reloadNotice;
        // Where the window goes when an outside page tries to take it where it may not go; the
        // window stays where it is when this is empty.
        std::string panelAddress;
    };

    // Works on `window` showing `view`; the caller puts content() into the window.
    DesktopWindow(GtkWindow* window, WebKitWebView* view, Setup setup);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    // The web view, with the find bar above it once it is asked for.
    GtkWidget* content() const { return m_content.get(); }

private:
    static gboolean onKeyBeforePage(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean onKeyAfterPage(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
    static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
        return !offerWorkingEntries(menu);
    }
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onOpenDue(gpointer self);
    static void onSearchChanged(GtkSearchEntry*, gpointer self);
    static void onFindNext(GtkWidget*, gpointer self);
    static void onFindPrevious(GtkWidget*, gpointer self);
    static gboolean onEntryKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static void onSearchModeChanged(GObject*, GParamSpec*, gpointer self);
    static void onFound(WebKitFindController*, guint, gpointer self);
    static void onNotFound(WebKitFindController*, gpointer self);
    static void onCloseFind(GtkButton*, gpointer self);

    bool keyPressed(const GdkEventKey* event, core::KeyTurn turn);
    void run(core::WindowCommand command);
    void setZoom(int percent, bool keep);
    void buildFindBar();
    void openFind();
    void findNext(bool forward);
    void searchModeChanged();
    void markNotFound(bool notFound);
    void newWindowRequested(WebKitNavigationAction* action);
    bool navigationDecided(WebKitNavigationPolicyDecision* decision);
    void userPressed() { ++m_gesture; }
    void openPending();
    void print();

    GRef<GtkWindow> m_window;
    GRef<WebKitWebView> m_view;
    Setup m_setup;
    GRef<GtkWidget> m_content;
    // The find bar, its entry and its "no match"; none until the user first asks to find.
    GRef<GtkWidget> m_searchBar;
    GRef<GtkWidget> m_searchEntry;
    GRef<GtkWidget> m_noMatch;
    GRef<GtkWidget> m_findClose;
    GRef<WebKitFindController> m_find;
    GRef<WebKitPrintOperation> m_print;
    std::string m_settingsPath;

    int m_zoom = core::kDefaultZoom;
    core::WheelZoom m_wheel;
    bool m_fullScreen = false;

    // A link's address waiting to be opened, once WebKit has had its answer that no new window
    // was made.
    enum class Opening { InMainWindow, InBrowser };
    Opening m_opening = Opening::InMainWindow;
    std::string m_pendingAddress;
    guint m_openSource = 0;
    // The user's presses (keys and mouse buttons) so far: the gesture a request is made under.
    std::uint64_t m_gesture = 0;
    core::OutsideOpens m_outsideOpens;
    // The address of the document the window shows, once it has committed.
    std::string m_shownAddress;
};

} // namespace velmo::shell
