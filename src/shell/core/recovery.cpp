#include "shell/core/recovery.h"

#include "shell/core/origin.h"

#include <algorithm>
#include <cmath>
#include <utility>

// GCC 12 warns of uninitialized strings when a vector of these variants grows (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace velmo::shell::core {

milliseconds retryDelay(unsigned failedTries) {
    return std::min<milliseconds>(std::chrono::seconds(30),
                                  std::chrono::seconds(2u << std::min(failedTries, 4u)));
}

milliseconds spread(milliseconds delay, double unit) {
    const double factor = 0.8 + 0.4 * std::clamp(unit, 0.0, 1.0);
    return milliseconds(static_cast<milliseconds::rep>(std::llround(delay.count() * factor)));
}

Recovery::Recovery(RecoveryRules rules) : m_rules(std::move(rules)) {}

std::string Recovery::serviceAddressOr(std::string_view address) const {
    if (!address.empty() && m_rules.isServiceAddress && m_rules.isServiceAddress(address)) {
        return std::string(address);
    }
    return m_rules.panelAddress;
}

void Recovery::show(Actions& out, Notice notice, std::string buttonAddress) {
    m_notice = notice;
    m_noticeLoading = true;
    m_noticeButton = buttonAddress;
    out.push_back(action::ShowNotice{notice, std::move(buttonAddress)});
}

void Recovery::load(Actions& out, std::string address) {
    out.push_back(action::Load{std::move(address)});
}

Actions Recovery::start(Clock::time_point now) {
    m_current = m_rules.panelAddress;
    m_askUntil = now + kAskAfterLoad;
    Actions out;
    load(out, m_rules.panelAddress);
    return out;
}

Actions Recovery::loadStarted(std::string_view address, Clock::time_point now) {
    Actions out;
    if (m_notice == Notice::Stopped && !m_noticeLoading) {
        // The voter asked for the page again: it gets its full number of stops anew.
        m_stops.clear();
    }
    documentGone(out, now);
    // The shell's own notices come from memory; a web page may wait on a server that never
    // answers.
    if (!m_noticeLoading && isWebAddress(address)) {
        m_loading = address;
        milliseconds deadline = kLoadDeadline;
        if (m_notice == Notice::Unreachable) {
            deadline = std::clamp(retryDelay(m_failedTries), kTryDeadlineFloor, kLoadDeadline);
        }
        out.push_back(action::StartTimer{Timer::LoadDeadline, deadline});
    }
    return out;
}

Actions Recovery::committed(std::string_view address, Clock::time_point now) {
    Actions out;
    out.push_back(action::StopTimer{Timer::LoadDeadline});
    m_loading.clear();
    // A new document has none of the old one's listeners, and its own standing.
    m_shown.origin = originKey(address);
    m_shown.trusted =
        !m_shown.origin.empty() && m_rules.isServiceAddress && m_rules.isServiceAddress(address);
    m_shown.listeners.clear();
    // Whatever document it is, the page shows one again and is asked whether it answers.
    m_heartbeat.documentShown();
    m_dialogOpen = false;
    // A new document is something to see: the questions start, for a few seconds unless the voter
    // uses the window.
    m_askUntil = std::max(m_askUntil, now + kAskAfterLoad);
    ask(out, now);
    judgeAnswering(out, now);
    if (m_noticeLoading) {
        m_noticeLoading = false;
        return out;
    }
    // A document of the panel or of any page it went to: whatever the notice said is over.
    if (m_notice) {
        m_notice.reset();
        out.push_back(action::StopTimer{Timer::Retry});
        out.push_back(action::StopTimer{Timer::NetworkSettle});
    }
    m_failedTries = 0;
    m_lastTry.reset();
    m_voterTry = false;
    m_current = address;
    return out;
}

std::optional<Actions> Recovery::loadFailed(std::string_view address, LoadFailure failure,
                                            Clock::time_point now) {
    if (failure != LoadFailure::Unreachable || !isWebAddress(address)) {
        return std::nullopt;
    }
    // WebKit's own error page would be technical, in English, and final; the window shows its
    // own. A certificate error is such a failure too and is never bypassed.
    Actions out;
    out.push_back(action::StopTimer{Timer::LoadDeadline});
    m_loading.clear();
    if (!m_rules.isServiceAddress || !m_rules.isServiceAddress(address)) {
        // An outside page is never tried again by itself: a page could otherwise keep the window
        // on an address of its choosing, under the service's own notice.
        out.push_back(action::StopTimer{Timer::Retry});
        out.push_back(action::StopTimer{Timer::NetworkSettle});
        m_voterTry = false;
        show(out, Notice::OutsideUnreachable, m_rules.panelAddress);
        return out;
    }
    m_retryAddress = address;
    if (m_notice != Notice::Unreachable) {
        show(out, Notice::Unreachable, m_retryAddress);
    }
    if (!m_lastTry) {
        m_lastTry = now;
    }
    scheduleRetry(out, !m_voterTry);
    m_voterTry = false;
    return out;
}

void Recovery::scheduleRetry(Actions& out, bool advance) {
    // A try that the voter asked for and that failed says nothing new about the service, so it
    // keeps the pause where it was.
    const unsigned index = advance ? m_failedTries : (m_failedTries > 0 ? m_failedTries - 1 : 0);
    if (advance) {
        ++m_failedTries;
    }
    const double unit = m_rules.random ? m_rules.random() : 0.5;
    out.push_back(action::StartTimer{Timer::Retry, spread(retryDelay(index), unit)});
}

void Recovery::tryAgain(Actions& out, Clock::time_point now) {
    out.push_back(action::StopTimer{Timer::Retry});
    out.push_back(action::StopTimer{Timer::NetworkSettle});
    m_lastTry = now;
    load(out, m_retryAddress);
}

void Recovery::stopHangWatch(Actions& out) {
    out.push_back(action::StopTimer{Timer::Hang});
    hideHangNotice(out);
    m_responsive = true;
}

void Recovery::documentGone(Actions& out, Clock::time_point now) {
    // Between a load's start and its commit WebKit watches the navigation itself, and a process
    // that ended is recovered from, not waited for.
    m_heartbeat.documentGone();
    m_dialogOpen = false;
    judgeAnswering(out, now);
}

void Recovery::ask(Actions& out, Clock::time_point now) {
    if (now >= m_askUntil) {
        // Nobody is there: the questions stop until the voter comes back, unless one is still
        // open, whose silence still counts.
        m_asking = false;
        return;
    }
    if (auto number = m_heartbeat.tick(now)) {
        out.push_back(action::SendPing{*number});
        out.push_back(action::StartTimer{Timer::Silence, Heartbeat::kSilence + milliseconds(1)});
    }
    m_asking = m_heartbeat.active();
    if (m_asking) {
        out.push_back(action::StartTimer{Timer::Ping, Heartbeat::kInterval});
    }
}

void Recovery::judgeAnswering(Actions& out, Clock::time_point now) {
    // A page whose dialog waits for the voter is not counted as silent, whatever either source
    // says meanwhile.
    const bool responsive = m_dialogOpen || (m_webKitResponsive && m_heartbeat.answering(now));
    if (responsive == m_responsive) {
        return;
    }
    m_responsive = responsive;
    if (!responsive) {
        out.push_back(action::StartTimer{Timer::Hang, kHangGrace});
        return;
    }
    // The page answers again: the notice goes by itself.
    out.push_back(action::StopTimer{Timer::Hang});
    hideHangNotice(out);
}

void Recovery::recoverFromStop(Actions& out, Clock::time_point now) {
    // Without a new load the window would keep showing the dead page's last frame. A page that
    // keeps stopping gets the shell's notice instead of one more try.
    while (!m_stops.empty() && now - m_stops.front() > kStopWindow) {
        m_stops.pop_front();
    }
    m_stops.push_back(now);
    out.push_back(action::StopTimer{Timer::Retry});
    out.push_back(action::StopTimer{Timer::NetworkSettle});
    m_heartbeat.documentGone();
    m_dialogOpen = false;
    // What WebKit said of the process that ended says nothing of the next one.
    m_webKitResponsive = true;
    stopHangWatch(out);
    m_voterTry = false;
    const std::string address = serviceAddressOr(m_current);
    if (m_stops.size() >= kStopsBeforeNotice) {
        show(out, Notice::Stopped, address);
        return;
    }
    // Whatever notice the dead process showed is gone with it; the new load starts afresh.
    m_notice.reset();
    m_noticeLoading = false;
    load(out, address);
}

Actions Recovery::webProcessEnded(ProcessEnd end, Clock::time_point now) {
    Actions out;
    if (end != ProcessEnd::ByApi) {
        recoverFromStop(out, now);
    } else {
        m_webKitResponsive = true;
        documentGone(out, now);
    }
    return out;
}

Actions Recovery::networkChanged(bool available, Clock::time_point) {
    Actions out;
    const bool cameBack = available && !m_networkAvailable;
    m_networkAvailable = available;
    // Only a network that comes back says anything about the service; a change while one is
    // there, or one going away, brings no try.
    if (cameBack && m_notice == Notice::Unreachable) {
        out.push_back(action::StartTimer{Timer::NetworkSettle, kNetworkSettle});
    }
    return out;
}

Actions Recovery::timerDue(Timer timer, Clock::time_point now) {
    Actions out;
    switch (timer) {
    case Timer::Retry:
        if (m_notice == Notice::Unreachable) {
            tryAgain(out, now);
        }
        break;
    case Timer::NetworkSettle:
        if (m_notice == Notice::Unreachable && m_networkAvailable) {
            // The try takes the place of the next timed one, but comes no closer to the last try
            // than the floor allows.
            const milliseconds pause = retryDelay(m_failedTries > 0 ? m_failedTries - 1 : 0) / 2;
            const auto earliest =
                (m_lastTry ? *m_lastTry : now) + std::max(kNetworkTryFloor, pause);
            if (now < earliest) {
                out.push_back(action::StartTimer{Timer::NetworkSettle,
                                                 std::chrono::ceil<milliseconds>(earliest - now)});
                break;
            }
            tryAgain(out, now);
        }
        break;
    case Timer::Hang:
        if (!m_responsive && !m_hangShown && !m_dialogOpen) {
            m_hangShown = true;
            out.push_back(action::ShowHangNotice{});
        }
        break;
    case Timer::Ping:
        ask(out, now);
        judgeAnswering(out, now);
        break;
    case Timer::Silence:
        judgeAnswering(out, now);
        break;
    case Timer::LoadDeadline:
        if (!m_loading.empty()) {
            // The server took the connection and never answered: the load is given up and
            // handled as one that could not reach its host.
            const std::string address = std::exchange(m_loading, {});
            out.push_back(action::StopLoad{});
            if (m_notice == Notice::Unreachable && m_rules.isServiceAddress &&
                m_rules.isServiceAddress(address)) {
                // A try that waited out its deadline has already waited its pause: the next one
                // follows shortly, so that a service that answers again is found within seconds
                // even though this try went to a connection that never will.
                m_retryAddress = address;
                if (!m_voterTry) {
                    ++m_failedTries;
                }
                m_voterTry = false;
                const double unit = m_rules.random ? m_rules.random() : 0.5;
                out.push_back(action::StartTimer{Timer::Retry, spread(kNetworkTryFloor, unit)});
            } else if (auto failed = loadFailed(address, LoadFailure::Unreachable, now)) {
                out.insert(out.end(), failed->begin(), failed->end());
            }
        }
        break;
    }
    return out;
}

Actions Recovery::webKitResponsive(bool responsive, Clock::time_point now) {
    Actions out;
    m_webKitResponsive = responsive;
    judgeAnswering(out, now);
    return out;
}

Actions Recovery::pingAnswered(std::uint64_t number, Clock::time_point now) {
    Actions out;
    m_heartbeat.answered(number);
    // Any answer, to whichever question, means the page's process runs again, so a dialog it
    // waited on has closed: while one is open the process answers nothing.
    m_dialogOpen = false;
    judgeAnswering(out, now);
    return out;
}

void Recovery::hideHangNotice(Actions& out) {
    if (m_hangShown) {
        m_hangShown = false;
        out.push_back(action::HideHangNotice{});
    }
}

void Recovery::voterIsThere(Actions& out, Clock::time_point now) {
    m_askUntil = std::max(m_askUntil, now + kAskWhileActive);
    if (!m_asking) {
        ask(out, now);
    }
}

Actions Recovery::activity(Clock::time_point now) {
    Actions out;
    voterIsThere(out, now);
    judgeAnswering(out, now);
    return out;
}

Actions Recovery::dialogOpened(Clock::time_point now) {
    Actions out;
    m_dialogOpen = true;
    // The dialog is drawn over the page and takes the voter's keys; the notice must not cover it
    // or take its Enter.
    hideHangNotice(out);
    voterIsThere(out, now);
    judgeAnswering(out, now);
    return out;
}

Actions Recovery::dialogClosed(Clock::time_point now) {
    Actions out;
    if (!m_dialogOpen) {
        return out;
    }
    m_dialogOpen = false;
    m_askUntil = std::max(m_askUntil, now + kAskWhileActive);
    // The question that waited through the dialog says nothing of the page after it: the page is
    // asked anew, and one that froze right after its dialog is silent a moment later.
    if (m_heartbeat.active()) {
        m_heartbeat.documentShown();
        ask(out, now);
    }
    judgeAnswering(out, now);
    return out;
}

Actions Recovery::hangAnswered(HangChoice choice, Clock::time_point now) {
    Actions out;
    if (choice == HangChoice::Wait) {
        hideHangNotice(out);
        // The voter gives the page another grace; the notice comes back if it stays frozen.
        if (!m_responsive) {
            out.push_back(action::StartTimer{Timer::Hang, kHangGrace});
        }
        return out;
    }
    // Reloading ends the frozen process, as a crash would have, and counts as one of its stops.
    out.push_back(action::EndWebProcess{});
    recoverFromStop(out, now);
    return out;
}

std::optional<Actions> Recovery::reloadAsked(Clock::time_point now) {
    if (m_hangShown) {
        return hangAnswered(HangChoice::Reload, now);
    }
    if (!m_notice) {
        return std::nullopt;
    }
    // Reloading the notice itself would only show it again.
    Actions out;
    out.push_back(action::StopTimer{Timer::Retry});
    out.push_back(action::StopTimer{Timer::NetworkSettle});
    // A try the voter asked for keeps the pause between the timed tries where it was when it
    // fails.
    m_voterTry = m_notice == Notice::Unreachable;
    if (m_voterTry) {
        m_lastTry = now;
    }
    load(out, m_noticeButton);
    return out;
}

} // namespace velmo::shell::core
