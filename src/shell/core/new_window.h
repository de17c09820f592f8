#pragma once

// What becomes of a page's request for a new window: a link with a target of its own, a link the
// user middle-clicked or Ctrl+clicked, or window.open(). The program never opens a second window;
// a link that the user followed goes where a desktop user expects it to, and only once. And where
// an outside page may take the window by itself.

#include <chrono>
#include <cstdint>
#include <optional>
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

// How often the browser may be started for a page: once for each of the user's clicks or key
// presses, and never again within a second. A page's click handler may call window.open() as
// often as it likes under one click, and WebKit calls each of those the user's; a desktop that
// opened a browser for each would be flooded, and so would the service when many desktops are.
class OutsideOpens {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPause{1000};

    // Whether an address may go to the browser now, for the request made under the user's
    // gesture numbered `gesture` (the window counts the user's presses); counts it as opened
    // when it may.
    bool mayOpen(std::uint64_t gesture, Clock::time_point now);

private:
    std::optional<std::uint64_t> m_lastGesture;
    std::optional<Clock::time_point> m_lastOpen;
};

// Whether a page outside the service may navigate, by itself or by a link, to an address of this
// scheme (lower case): web addresses, and the documents a page makes for its own frames (about:,
// data:, blob:), which WebKit keeps out of the top level itself. Not the local origin, whose
// documents may call every command, nor view-source:, file: and the like, which show WebKit's
// bare text or a document the voter has no way back from. WebKit does not tell the window
// whether a navigation is the top level's or a frame's, so the rule holds for both.
bool outsidePageMayGoTo(std::string_view scheme);

} // namespace velmo::shell::core
