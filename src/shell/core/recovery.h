#pragma once

// How a window copes when its page cannot be shown: a service that cannot be reached, a web
// process that ends unasked, a page that stops answering. The window reports what happened; this
// machine answers with what to do. It never leaves the service: every address it loads by itself
// is one the permission rules allow, or the panel's.

#include "shell/core/call_gate.h"
#include "shell/core/heartbeat.h"
#include "shell/core/notices.h"

#include <array>
#include <chrono>
#include <cstdint>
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
    // No network, no name, no connection, no secure channel, or a connection that the network
    // gave up on: the address may answer later.
    Unreachable,
    // Stopped or turned down on purpose: nothing to recover from.
    Other,
};

enum class ProcessEnd { Crashed, ExceededMemory, ByApi };

// The timers a window keeps for its recovery, at most one of each kind. The window keeps them in
// one table indexed by this enum and hands each back through timerDue() when it is due.
enum class Timer : std::uint8_t {
    // The next try to reach the service.
    Retry,
    // A network change settling before the try it triggers.
    NetworkSettle,
    // How long a page may stop answering before the window says so.
    Hang,
    // The next question to the page, while the voter is there to see an answer.
    Ping,
    // The question just sent has waited as long as it may.
    Silence,
    // How long a page load may go without its first answer.
    LoadDeadline,
};
inline constexpr std::size_t kTimerCount = 6;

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
// Asks the page question `number`; its answer comes back through pingAnswered().
struct SendPing {
    std::uint64_t number;
};
// Stops the load under way, leaving the document the view shows.
struct StopLoad {};
} // namespace action

using Action = std::variant<action::Load, action::ShowNotice, action::StartTimer, action::StopTimer,
                            action::ShowHangNotice, action::HideHangNotice, action::EndWebProcess,
                            action::SendPing, action::StopLoad>;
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
// A try that a network change brings never comes closer to the try before it than half the
// pause the backoff has reached, nor closer than this: a link that comes and goes every second
// would otherwise bring a try every second, from every desktop on it.
inline constexpr milliseconds kNetworkTryFloor{2000};
// How long a page load may go without its first answer (the document's commit) before it is
// stopped and handled as a service that cannot be reached. A server that accepts connections and
// never answers, as an overloaded one does, would otherwise leave the window blank for good.
// Long enough for a slow answer on election day.
inline constexpr milliseconds kLoadDeadline{25000};
// The deadline of a try made while the window says that the service cannot be reached: the pause
// the backoff has reached, within these bounds; such a try that waits out its deadline is
// followed by the next one after kNetworkTryFloor, so that a service that comes back is found
// soon even when the try under way went to a connection that will never answer.
inline constexpr milliseconds kTryDeadlineFloor{5000};
// While nobody uses the window, nobody sees whether its page answers, and asking costs the page's
// process a wake-up every second. The questions stop this long after the last input, and start
// again at the next one; a new document is asked for a few seconds by itself, so that a page
// that freezes as it starts is found even before the voter touches anything.
inline constexpr milliseconds kAskWhileActive{30000};
inline constexpr milliseconds kAskAfterLoad{5000};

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
    Actions start(Clock::time_point now);
    // A load of `address` began in the main frame; one the voter started from the stopped notice
    // gives the page its full number of stops anew.
    Actions loadStarted(std::string_view address, Clock::time_point now);
    // The main frame committed a document at `address`.
    Actions committed(std::string_view address, Clock::time_point now);
    // A load failed; nullopt when the window should let WebKit handle it as it does.
    std::optional<Actions> loadFailed(std::string_view address, LoadFailure failure,
                                      Clock::time_point now);
    Actions webProcessEnded(ProcessEnd end, Clock::time_point now);
    // What the network monitor says: whether a network is there.
    Actions networkChanged(bool available, Clock::time_point now);
    Actions timerDue(Timer timer, Clock::time_point now);

    // Whether the page answers has two sources: WebKit's own flag, which turns false when input
    // or a navigation goes unanswered, and the window's questions, asked every second while the
    // voter uses the window. Either one silent makes the page one that does not answer.
    Actions webKitResponsive(bool responsive, Clock::time_point now);
    Actions pingAnswered(std::uint64_t number, Clock::time_point now);
    // The voter used the window (a key, a click, the wheel, the pointer). The window's focus is
    // none: it comes by itself when the window is first shown.
    Actions activity(Clock::time_point now);
    // A dialog of the page (alert, confirm, prompt, leaving the page, printing) opened. Its
    // process waits for the voter meanwhile and answers nothing, which is no hang. It has closed
    // when the window sees it go, when the page answers again, or when it shows another
    // document; from then on the page is asked anew.
    Actions dialogOpened(Clock::time_point now);
    Actions dialogClosed(Clock::time_point now);

    Actions hangAnswered(HangChoice choice, Clock::time_point now);
    // The voter asked for a reload (F5). Over the hang notice it is the notice's reload; over one
    // of the shell's notices it does at once what the notice's button does, which is what the
    // voter means; nullopt over a page, which WebKit reloads as it is.
    std::optional<Actions> reloadAsked(Clock::time_point now);

    // The document the window shows now, for calls and events: set at each commit, the shell's
    // notices included (which have no origin, so they can call nothing).
    const ShownDocument& shown() const { return m_shown; }
    ShownDocument& shown() { return m_shown; }

    std::optional<Notice> notice() const { return m_notice; }
    bool hangNoticeShown() const { return m_hangShown; }
    bool dialogOpen() const { return m_dialogOpen; }

private:
    // The address to load again: `address` when it is the service's, otherwise the panel.
    std::string serviceAddressOr(std::string_view address) const;
    void show(Actions& out, Notice notice, std::string buttonAddress);
    void load(Actions& out, std::string address);
    // The web process ended unasked or was ended for a hang: load again, or stop trying.
    void recoverFromStop(Actions& out, Clock::time_point now);
    void scheduleRetry(Actions& out, bool advance);
    // A try to reach the service again: a load of the address that failed.
    void tryAgain(Actions& out, Clock::time_point now);
    void stopHangWatch(Actions& out);
    void hideHangNotice(Actions& out);
    // The voter is there: the questions go on for kAskWhileActive, and start now if they had
    // stopped.
    void voterIsThere(Actions& out, Clock::time_point now);
    // The page's document went (a load started, the process ended): no questions until the next.
    void documentGone(Actions& out, Clock::time_point now);
    // Asks the page now, if nothing is open, and keeps asking while the voter is there.
    void ask(Actions& out, Clock::time_point now);
    // Works out whether the page answers from both sources, and acts on a change.
    void judgeAnswering(Actions& out, Clock::time_point now);

    RecoveryRules m_rules;
    ShownDocument m_shown;
    // The last document the main frame committed that was not one of the shell's notices.
    std::string m_current;
    // The shell's own notice the window shows instead of a page, if any, and whether it is still
    // on its way into the view (its own commit is not a page's).
    std::optional<Notice> m_notice;
    bool m_noticeLoading = false;
    // Where the notice's button goes.
    std::string m_noticeButton;
    // While the service cannot be reached: the address to try again, how many tries have failed
    // so far (which makes the pauses grow), when the last one started, and whether the try under
    // way is one the voter asked for, whose failure does not count.
    std::string m_retryAddress;
    unsigned m_failedTries = 0;
    std::optional<Clock::time_point> m_lastTry;
    bool m_voterTry = false;
    // Whether the network monitor last said that a network is there.
    bool m_networkAvailable = true;
    // The page load under way and not committed yet, which its deadline ends.
    std::string m_loading;
    // When the page's web process ended unasked, within the last kStopWindow.
    std::deque<Clock::time_point> m_stops;
    // The questions to the page, whether they are being asked, and until when they are asked:
    // a while after the voter last used the window or a document came.
    Heartbeat m_heartbeat;
    bool m_asking = false;
    Clock::time_point m_askUntil{};
    // What WebKit says of the page; whether a dialog of the page is open.
    bool m_webKitResponsive = true;
    bool m_dialogOpen = false;
    // Whether the page answers, and whether the window says that it does not.
    bool m_responsive = true;
    bool m_hangShown = false;
};

} // namespace velmo::shell::core
