#include "shell/core/recovery.h"

#include "shell/core/origin.h"

#include <algorithm>
#include <cmath>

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

Actions Recovery::start() {
    m_current = m_rules.panelAddress;
    Actions out;
    load(out, m_rules.panelAddress);
    return out;
}

Actions Recovery::loadStarted() {
    if (m_notice == Notice::Stopped && !m_noticeLoading) {
        // The voter asked for the page again: it gets its full number of stops anew.
        m_stops.clear();
    }
    return {};
}

Actions Recovery::committed(std::string_view address) {
    Actions out;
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
    m_networkTry = false;
    m_current = address;
    return out;
}

std::optional<Actions> Recovery::loadFailed(std::string_view address, LoadFailure failure,
                                            Clock::time_point) {
    if (failure != LoadFailure::Unreachable || !isWebAddress(address)) {
        return std::nullopt;
    }
    // WebKit's own error page would be technical, in English, and final; the window shows its
    // own. A certificate error is such a failure too and is never bypassed.
    Actions out;
    if (!m_rules.isServiceAddress || !m_rules.isServiceAddress(address)) {
        // An outside page is never tried again by itself: a page could otherwise keep the window
        // on an address of its choosing, under the service's own notice.
        out.push_back(action::StopTimer{Timer::Retry});
        out.push_back(action::StopTimer{Timer::NetworkSettle});
        m_networkTry = false;
        show(out, Notice::OutsideUnreachable, m_rules.panelAddress);
        return out;
    }
    m_retryAddress = address;
    if (m_notice != Notice::Unreachable) {
        show(out, Notice::Unreachable, m_retryAddress);
    }
    scheduleRetry(out, !m_networkTry);
    m_networkTry = false;
    return out;
}

void Recovery::scheduleRetry(Actions& out, bool advance) {
    // A try that a network change brought about and that failed says nothing new about the
    // service, so it keeps the pause where it was.
    const unsigned index = advance ? m_failedTries : (m_failedTries > 0 ? m_failedTries - 1 : 0);
    if (advance) {
        ++m_failedTries;
    }
    const double unit = m_rules.random ? m_rules.random() : 0.5;
    out.push_back(action::StartTimer{Timer::Retry, spread(retryDelay(index), unit)});
}

void Recovery::stopHangWatch(Actions& out) {
    out.push_back(action::StopTimer{Timer::Hang});
    if (m_hangShown) {
        m_hangShown = false;
        out.push_back(action::HideHangNotice{});
    }
    m_responsive = true;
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
    stopHangWatch(out);
    m_networkTry = false;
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
    }
    return out;
}

Actions Recovery::networkChanged(bool available) {
    Actions out;
    if (available && m_notice == Notice::Unreachable) {
        out.push_back(action::StartTimer{Timer::NetworkSettle, kNetworkSettle});
    }
    return out;
}

Actions Recovery::timerDue(Timer timer, Clock::time_point) {
    Actions out;
    switch (timer) {
    case Timer::Retry:
        if (m_notice == Notice::Unreachable) {
            m_networkTry = false;
            load(out, m_retryAddress);
        }
        break;
    case Timer::NetworkSettle:
        if (m_notice == Notice::Unreachable) {
            out.push_back(action::StopTimer{Timer::Retry});
            m_networkTry = true;
            load(out, m_retryAddress);
        }
        break;
    case Timer::Hang:
        if (!m_responsive && !m_hangShown) {
            m_hangShown = true;
            out.push_back(action::ShowHangNotice{});
        }
        break;
    }
    return out;
}

Actions Recovery::responsivenessChanged(bool responsive) {
    Actions out;
    if (responsive == m_responsive) {
        return out;
    }
    m_responsive = responsive;
    if (!responsive) {
        out.push_back(action::StartTimer{Timer::Hang, kHangGrace});
        return out;
    }
    // The page answers again: the notice goes by itself.
    out.push_back(action::StopTimer{Timer::Hang});
    if (m_hangShown) {
        m_hangShown = false;
        out.push_back(action::HideHangNotice{});
    }
    return out;
}

Actions Recovery::hangAnswered(HangChoice choice, Clock::time_point now) {
    Actions out;
    if (choice == HangChoice::Wait) {
        if (m_hangShown) {
            m_hangShown = false;
            out.push_back(action::HideHangNotice{});
        }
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
    // A try the voter asked for, like one a network change brought about, keeps the pause
    // between the timed tries where it was when it fails.
    m_networkTry = m_notice == Notice::Unreachable;
    load(out, m_noticeButton);
    return out;
}

} // namespace velmo::shell::core
