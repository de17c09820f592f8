#pragma once

// Whether the page's web process still answers the window.
//
// WebKit's own "is-web-process-responsive" turns false only after the window has sent the page
// input or a navigation that went unanswered, so a page that hangs while the voter reads or waits
// would never be noticed. The window therefore asks the page a small question every second while
// the page shows a document; a question that stays unanswered for longer than `kSilence` makes
// the page one that does not answer, until it answers again. Between a load's start and its
// commit WebKit watches the navigation itself, and a process still starting is not a hang.
// When the questions are asked is the recovery rules' decision (recovery.h); this only numbers
// them and tells how long the open one has waited.

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmo::shell::core {

class Heartbeat {
public:
    using Clock = std::chrono::steady_clock;

    // How often the window's timer ticks.
    static constexpr std::chrono::milliseconds kInterval{1000};
    // How long a question may wait for its answer. A page that is busy but well runs its tasks
    // in pieces far shorter than this; the window's hang notice waits its own grace on top.
    static constexpr std::chrono::milliseconds kSilence{1500};

    // One tick of the window's timer: the number of a question to send now, or nullopt while the
    // last one is still open.
    std::optional<std::uint64_t> tick(Clock::time_point now);
    // The answer to question `number` arrived, or the process that had it is gone. An answer to
    // an older question than the last one sent is ignored.
    void answered(std::uint64_t number);
    // The main frame committed a document: questions start, and one the old document had is
    // forgotten.
    void documentShown();
    // A load started or the web process ended: no questions until the next document.
    void documentGone();
    // Whether the page answers as far as the questions tell.
    bool answering(Clock::time_point now) const;
    // Whether a document is shown, which is when questions are asked.
    bool active() const { return m_active; }

private:
    void forget();

    bool m_active = false;
    std::uint64_t m_sent = 0;
    std::optional<Clock::time_point> m_openSince;
};

} // namespace velmo::shell::core
