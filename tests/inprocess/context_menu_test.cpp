// The context menu a page gets in the window: what WebKit offers at a link around an image, less
// the entries that would do nothing in this program.

#include "shell_test.h"

#include <algorithm>

namespace velmo::inprocess {
namespace {

// A link to an outside page around an image that fills it, so that WebKit's menu at the link
// holds both its link entries and its image entries.
constexpr char kPage[] = R"html(<!doctype html>
<a id="link" href="https://outside.test/page" style="display:inline-block">
<img width="80" height="80" style="display:block" src="data:image/png;base64,
iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAEklEQVR4nGP4z8DwHxkzkC4AADxAH+HggXe0AAAAAElFTkSuQmCC">
</a>)html";

// Each entry of a menu by its stock action, separators as NO_ACTION, the entries of a submenu
// after their parent.
void collect(WebKitContextMenu* menu, std::vector<WebKitContextMenuAction>& into) {
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        into.push_back(webkit_context_menu_item_is_separator(entry)
                           ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                           : webkit_context_menu_item_get_stock_action(entry));
        if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(entry)) {
            collect(submenu, into);
        }
    }
}

class ContextMenu : public ShellTest {
protected:
    // Opens the context menu at the focused link, as the menu key does, and gives its entries as
    // the window leaves them to be shown; the menu itself is never shown.
    std::vector<WebKitContextMenuAction> menuAtLink() {
        std::optional<std::vector<WebKitContextMenuAction>> shown;
        const gulong handler = g_signal_connect_after(
            view(), "context-menu",
            G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                           gpointer data) -> gboolean {
                auto& into =
                    *static_cast<std::optional<std::vector<WebKitContextMenuAction>>*>(data);
                into.emplace();
                collect(menu, *into);
                return TRUE;
            }),
            &shown);
        EXPECT_EQ(eval("document.getElementById('link').focus(); "
                       "return document.activeElement.id;"),
                  R"("link")");
        gboolean handled = FALSE;
        g_signal_emit_by_name(view(), "popup-menu", &handled);
        EXPECT_TRUE(waitFor([&] { return shown.has_value(); })) << "no context menu";
        g_signal_handler_disconnect(view(), handler);
        return shown.value_or(std::vector<WebKitContextMenuAction>{});
    }
};

TEST_F(ContextMenu, AtALinkAndImageOffersWhatWorksAndNothingThatWouldDoNothing) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    ASSERT_NO_FATAL_FAILURE(loadHtml(kPage, "https://panel.velmo.test/menu/"));
    const auto entries = menuAtLink();
    ASSERT_FALSE(entries.empty());
    auto has = [&](WebKitContextMenuAction action) {
        return std::find(entries.begin(), entries.end(), action) != entries.end();
    };
    // The menu is the one for a link around an image: WebKit's own entries for both are there.
    EXPECT_TRUE(has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK));
    EXPECT_TRUE(has(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
    EXPECT_TRUE(has(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD));
    for (const auto dead : {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                            WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                            WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
                            WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
                            WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}) {
        EXPECT_FALSE(has(dead)) << "entry " << dead << " is offered";
    }
    // No separator at either end, nor two side by side.
    EXPECT_NE(entries.front(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
    EXPECT_NE(entries.back(), WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_FALSE(entries[i - 1] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION &&
                     entries[i] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION)
            << "two separators at " << i;
    }
}

} // namespace
} // namespace velmo::inprocess
