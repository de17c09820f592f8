#pragma once

// How a window copes when its page cannot be shown: a service that cannot be reached, a web
// process that ends unasked, a page that stops answering. The window reports what happened; this
// machine answers with what to do. It never leaves the service: every address it loads by itself
// is one the permission rules allow, or the panel's.

#include "shell/core/notices.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo::shell::core {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Why a load failed, as far as recovery cares.
enum class LoadFailure {
    // No network, no name, no connection, no secure channel: the address may answer later.
    Unreachable,
    // Stopped or turned down on purpose: nothing to recover from.
    Other,
};

enum class ProcessEnd { Crashed, ExceededMemory, ByApi };

// The timers a window keeps for its recovery, at most one of each kind.
enum class Timer {
    // The next try to reach the service.
    Retry,
    // A network change settling before the try it triggers.
    NetworkSettle,
    // How long a page may stop answering before the window says so.
    Hang,
};

// What the voter chose on the notice over a page that stopped answering.
enum class HangChoice { Wait, Reload };

namespace action {
struct Load {
    std::string address;
};
struct ShowNotice {
    Notice notice;
    std::string buttonAddress;
};
struct StartTimer {
    Timer timer;
    milliseconds delay;
};
struct StopTimer {
    Timer timer;
};
struct ShowHangNotice {};
struct HideHangNotice {};
// Ends the page's web process on purpose; WebKit then reports it ended by request.
struct EndWebProcess {};
} // namespace action

using Action = std::variant<action::Load, action::ShowNotice, action::StartTimer, action::StopTimer,
                            action::ShowHangNotice, action::HideHangNotice, action::EndWebProcess>;
using Actions = std::vector<Action>;

// A page that stops this many times within kStopWindow is not opened again by itself: a page that
// crashes its web process on every load would otherwise keep the machine busy for nothing.
inline constexpr std::size_t kStopsBeforeNotice = 3;
inline constexpr std::chrono::seconds kStopWindow{60};
// How long a page may stop answering before the window offers to reload it.
inline constexpr milliseconds kHangGrace{5000};
// How long a network change has to settle before the try it triggers: the network monitor often
// reports several changes while an interface comes up.
inline constexpr milliseconds kNetworkSettle{1000};

// The pause before the next try to reach the service, without its random spread: it grows with
// each failed try, from 2 s up to half a minute. A longer pause would save the service little and
// make a voter whose connection was gone for a minute wait up to another minute for the panel.
milliseconds retryDelay(unsigned failedTries);

// `delay` spread at random over ±20 %, so that many desktops that lost the service together do
// not all come back in the same second. `unit` is a number in [0, 1).
milliseconds spread(milliseconds delay, double unit);

struct RecoveryRules {
    // Where the window starts, and where it goes back to from anywhere outside the service.
    std::string panelAddress;
    // Whether the permission rules allow a document at this address: the service's own pages.
    std::function<bool(std::string_view address)> isServiceAddress;
    // A number in [0, 1) for each retry's spread.
    std::function<double()> random;
};

class Recovery {
public:
    explicit Recovery(RecoveryRules rules);

    // The first load.
    Actions start();
    // A load began in the main frame; one the voter started from the stopped notice gives the
    // page its full number of stops anew.
    Actions loadStarted();
    // The main frame committed a document at `address`.
    Actions committed(std::string_view address);
    // A load failed; nullopt when the window should let WebKit handle it as it does.
    std::optional<Actions> loadFailed(std::string_view address, LoadFailure failure,
                                      Clock::time_point now);
    Actions webProcessEnded(ProcessEnd end, Clock::time_point now);
    Actions networkChanged(bool available);
    Actions timerDue(Timer timer, Clock::time_point now);
    Actions responsivenessChanged(bool responsive);
    Actions hangAnswered(HangChoice choice, Clock::time_point now);
    // The voter asked for a reload (F5). Over the hang notice it is the notice's reload; over one
    // of the shell's notices it does at once what the notice's button does, which is what the
    // voter means; nullopt over a page, which WebKit reloads as it is.
    std::optional<Actions> reloadAsked(Clock::time_point now);

    std::optional<Notice> notice() const { return m_notice; }
    bool hangNoticeShown() const { return m_hangShown; }

private:
    // The address to load again: `address` when it is the service's, otherwise the panel.
    std::string serviceAddressOr(std::string_view address) const;
    void show(Actions& out, Notice notice, std::string buttonAddress);
    void load(Actions& out, std::string address);
    // The web process ended unasked or was ended for a hang: load again, or stop trying.
    void recoverFromStop(Actions& out, Clock::time_point now);
    void scheduleRetry(Actions& out, bool advance);
    void stopHangWatch(Actions& out);

    RecoveryRules m_rules;
    // The last document the main frame committed that was not one of the shell's notices.
    std::string m_current;
    // The shell's own notice the window shows instead of a page, if any, and whether it is still
    // on its way into the view (its own commit is not a page's).
    std::optional<Notice> m_notice;
    bool m_noticeLoading = false;
    // Where the notice's button goes.
    std::string m_noticeButton;
    // While the service cannot be reached: the address to try again, how many timed tries have
    // failed so far (which makes the pauses grow), and whether the try under way came from a
    // network change, whose failure does not count.
    std::string m_retryAddress;
    unsigned m_failedTries = 0;
    bool m_networkTry = false;
    // When the page's web process ended unasked, within the last kStopWindow.
    std::deque<Clock::time_point> m_stops;
    // Whether the page answers, and whether the window says that it does not.
    bool m_responsive = true;
    bool m_hangShown = false;
};

} // namespace velmo::shell::core
