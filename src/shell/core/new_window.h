#pragma once

// What becomes of a page's request for a new window: a link with a target of its own, or
// window.open(). The program never opens a second window; a link that the user followed goes
// where a desktop user expects it to.

#include <string_view>

namespace velmo::shell::core {

enum class NewWindowAction {
    // Nothing happens: the page gets no window, and nothing is opened elsewhere.
    Ignore,
    // The address opens in the main window, in place of the current page.
    OpenInMainWindow,
    // The address goes to the user's default web browser.
    OpenInBrowser,
};

struct NewWindowRequest {
    // The address's scheme, in lower case as a parsed URL gives it; empty when it did not parse.
    std::string_view scheme;
    // Whether the user's own click or key press made the request. A page may not open anything
    // by itself: that is how pop-ups and drive-by redirects work.
    bool userGesture = false;
    // Whether the address is one that the permission rules trust in the main window: a page of
    // the service itself.
    bool serviceAddress = false;
};

NewWindowAction decideNewWindow(const NewWindowRequest& request);

} // namespace velmo::shell::core
