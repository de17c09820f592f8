// The window's recovery rules, as sequences of what happened and what the window is told to do.

#include "shell/core/memory.h"
#include "shell/core/recovery.h"

#include <array>
#include <gtest/gtest.h>
#include <map>

namespace velmo::shell::core {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPanel = "https://panel.velmo.test/start";
constexpr std::string_view kServicePage = "https://other.velmo.test/ballot";
constexpr std::string_view kOutside = "https://outside.test/page";

const char* timerName(Timer timer) {
    constexpr std::array<const char*, kTimerCount> kNames = {"retry", "settle",  "hang",
                                                             "ping",  "silence", "deadline"};
    return kNames.at(static_cast<std::size_t>(timer));
}

const char* noticeName(Notice notice) {
    switch (notice) {
    case Notice::Unreachable:
        return "unreachable";
    case Notice::Stopped:
        return "stopped";
    case Notice::OutsideUnreachable:
        return "outside";
    }
    return "?";
}

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

// Each action as one line of text, so that a sequence reads as what the window does.
std::vector<std::string> describe(const Actions& actions) {
    std::vector<std::string> out;
    for (const auto& step : actions) {
        out.push_back(std::visit(
            Overloaded{
                [](const action::Load& a) { return "load " + a.address; },
                [](const action::ShowNotice& a) {
                    return std::string("notice ") + noticeName(a.notice) + " " + a.buttonAddress;
                },
                [](const action::StartTimer& a) {
                    return std::string("start ") + timerName(a.timer) + " " +
                           std::to_string(a.delay.count());
                },
                [](const action::StopTimer& a) {
                    return std::string("stop ") + timerName(a.timer);
                },
                [](const action::ShowHangNotice&) { return std::string("show hang"); },
                [](const action::HideHangNotice&) { return std::string("hide hang"); },
                [](const action::EndWebProcess&) { return std::string("end process"); },
                [](const action::SendPing& a) { return "ping " + std::to_string(a.number); },
                [](const action::StopLoad&) { return std::string("stop load"); },
            },
            step));
    }
    return out;
}

using Lines = std::vector<std::string>;

// What the window is told, less the questions to the page and the load deadline, for the
// sequences about the service and the crashes: those have tests of their own.
Lines withoutWatch(const Actions& actions) {
    Lines out;
    for (auto& line : describe(actions)) {
        const bool watch = line.starts_with("ping ") || line.ends_with(" ping") ||
                           line.find(" ping ") != std::string::npos ||
                           line.find("silence") != std::string::npos ||
                           line.find("deadline") != std::string::npos;
        if (!watch)
            out.push_back(std::move(line));
    }
    return out;
}

class RecoveryTest : public ::testing::Test {
protected:
    RecoveryTest()
        : recovery({std::string(kPanel),
                    [](std::string_view address) {
                        return address.starts_with("https://panel.velmo.test/") ||
                               address.starts_with("https://other.velmo.test/");
                    },
                    [this] { return unit; }}) {
        recovery.start(now);
    }

    // What the window is told when a load of `address` cannot reach its host.
    Lines unreachable(std::string_view address) {
        return withoutWatch(recovery.loadFailed(address, LoadFailure::Unreachable, now).value());
    }
    Lines committed(std::string_view address) {
        return withoutWatch(recovery.committed(address, now));
    }
    // The shell's notice arriving in the view.
    void noticeCommits() {
        recovery.loadStarted("about:blank", now);
        EXPECT_EQ(committed("about:blank"), Lines{});
    }
    Lines crash() { return withoutWatch(recovery.webProcessEnded(ProcessEnd::Crashed, now)); }
    Lines due(Timer timer) { return withoutWatch(recovery.timerDue(timer, now)); }
    Lines all(const Actions& actions) { return describe(actions); }

    // 0.5 spreads a delay by nothing.
    double unit = 0.5;
    Clock::time_point now = Clock::now();
    Recovery recovery;
};

TEST(RetryDelay, GrowsFromTwoSecondsToHalfAMinuteAndSpreadsByAFifth) {
    const std::pair<unsigned, long> table[] = {{0, 2000},  {1, 4000},  {2, 8000},  {3, 16000},
                                               {4, 30000}, {5, 30000}, {40, 30000}};
    for (const auto& [tries, ms] : table) {
        EXPECT_EQ(retryDelay(tries).count(), ms) << tries;
    }
    EXPECT_EQ(spread(10s, 0.0).count(), 8000);
    EXPECT_EQ(spread(10s, 0.5).count(), 10000);
    EXPECT_EQ(spread(10s, 0.999999).count(), 12000);
    // A source that strays out of its range still gives a delay within the spread.
    EXPECT_EQ(spread(10s, 7.0).count(), 12000);
    EXPECT_EQ(spread(10s, -1.0).count(), 8000);
}

TEST_F(RecoveryTest, StartsOnThePanel) {
    Recovery fresh({std::string(kPanel), nullptr, nullptr});
    EXPECT_EQ(describe(fresh.start(now)), Lines{"load https://panel.velmo.test/start"});
}

TEST_F(RecoveryTest, AServiceAddressThatCannotBeReachedIsTriedAgainAtGrowingIntervals) {
    EXPECT_EQ(unreachable(kPanel),
              (Lines{"notice unreachable https://panel.velmo.test/start", "start retry 2000"}));
    noticeCommits();
    EXPECT_EQ(due(Timer::Retry),
              (Lines{"stop retry", "stop settle", "load https://panel.velmo.test/start"}));
    // The notice stays where it is; only the pause grows.
    EXPECT_EQ(unreachable(kPanel), Lines{"start retry 4000"});
    recovery.timerDue(Timer::Retry, now);
    unit = 0.0;
    EXPECT_EQ(unreachable(kPanel), Lines{"start retry 6400"});
    // The panel answers: the notice and its timers go, and the next outage starts over.
    EXPECT_EQ(committed(kPanel), (Lines{"stop retry", "stop settle"}));
    unit = 0.5;
    EXPECT_EQ(unreachable(kServicePage),
              (Lines{"notice unreachable https://other.velmo.test/ballot", "start retry 2000"}));
}

TEST_F(RecoveryTest, AnOutsideAddressThatFailsIsNeverTriedAgain) {
    recovery.committed(kOutside, now);
    EXPECT_EQ(
        unreachable("https://outside.test/drops"),
        (Lines{"stop retry", "stop settle", "notice outside https://panel.velmo.test/start"}));
    noticeCommits();
    EXPECT_EQ(due(Timer::Retry), Lines{});
    recovery.networkChanged(false, now);
    EXPECT_EQ(all(recovery.networkChanged(true, now)), Lines{});
}

TEST_F(RecoveryTest, LoadsThatAreNotTheServicesOrWereStoppedAreLeftToWebKit) {
    EXPECT_FALSE(recovery.loadFailed(kPanel, LoadFailure::Other, now));
    EXPECT_FALSE(
        recovery.loadFailed("velmo-app://localhost/x.html", LoadFailure::Unreachable, now));
    EXPECT_FALSE(recovery.loadFailed("about:blank", LoadFailure::Unreachable, now));
}

TEST_F(RecoveryTest, ANetworkThatComesBackBringsATryThatKeepsItsDistanceFromTheLast) {
    unreachable(kPanel);
    noticeCommits();
    now += 2s;
    recovery.timerDue(Timer::Retry, now);
    EXPECT_EQ(unreachable(kPanel), Lines{"start retry 4000"});
    // A change while a network is there, or one going away, brings nothing.
    EXPECT_EQ(all(recovery.networkChanged(true, now)), Lines{});
    EXPECT_EQ(all(recovery.networkChanged(false, now)), Lines{});
    // The network comes back: the monitor reports it three times while it comes up, and one
    // settle timer runs.
    EXPECT_EQ(all(recovery.networkChanged(true, now)), Lines{"start settle 1000"});
    EXPECT_EQ(all(recovery.networkChanged(true, now)), Lines{});
    now += 1s;
    // The last try was a second ago and the pause had reached 4 s: the try waits until 2 s have
    // passed since the last one, the floor, which is more than half of 4 s.
    EXPECT_EQ(due(Timer::NetworkSettle), Lines{"start settle 1000"});
    now += 1s;
    EXPECT_EQ(due(Timer::NetworkSettle),
              (Lines{"stop retry", "stop settle", "load https://panel.velmo.test/start"}));
    // It takes the place of the timed try and counts as one.
    EXPECT_EQ(unreachable(kPanel), Lines{"start retry 8000"});
    // A network that goes away before its change settled brings no try.
    recovery.networkChanged(false, now);
    recovery.networkChanged(true, now);
    recovery.networkChanged(false, now);
    now += 10s;
    EXPECT_EQ(due(Timer::NetworkSettle), Lines{});
    // A window that shows the panel tries nothing.
    recovery.committed(kPanel, now);
    recovery.networkChanged(true, now);
    EXPECT_EQ(due(Timer::NetworkSettle), Lines{});
}

// The window's tries while a link comes and goes every second for two minutes, against those of
// an outage of the same length in which the network never changes.
TEST_F(RecoveryTest, AFlappingLinkBringsHardlyMoreTriesThanASteadyOutage) {
    auto tries = [](bool flapping) {
        Clock::time_point now{};
        Recovery recovery({std::string(kPanel), [](std::string_view) { return true; }, nullptr});
        recovery.start(now);
        // The window's timers: when each is due, if it runs.
        std::map<Timer, Clock::time_point> timers;
        int count = 0;
        auto apply = [&](const Actions& actions, auto& self) -> void {
            for (const auto& step : actions) {
                if (const auto* start = std::get_if<action::StartTimer>(&step))
                    timers[start->timer] = now + start->delay;
                else if (const auto* stop = std::get_if<action::StopTimer>(&step))
                    timers.erase(stop->timer);
                else if (const auto* load = std::get_if<action::Load>(&step)) {
                    ++count;
                    self(recovery.loadStarted(load->address, now), self);
                    // The service cannot be reached: every try fails at once.
                    self(*recovery.loadFailed(load->address, LoadFailure::Unreachable, now), self);
                } else if (std::holds_alternative<action::ShowNotice>(step)) {
                    self(recovery.loadStarted("about:blank", now), self);
                    self(recovery.committed("about:blank", now), self);
                }
            }
        };
        apply(recovery.start(now), apply);
        const auto end = now + 120s;
        bool up = true;
        auto nextFlap = now + 1s;
        while (now < end) {
            auto next = flapping ? nextFlap : end;
            for (const auto& [timer, at] : timers)
                if (timer == Timer::Retry || timer == Timer::NetworkSettle)
                    next = std::min(next, at);
            now = next;
            if (flapping && now == nextFlap) {
                up = !up;
                nextFlap += 1s;
                apply(recovery.networkChanged(up, now), apply);
                continue;
            }
            for (auto timer : {Timer::Retry, Timer::NetworkSettle}) {
                auto it = timers.find(timer);
                if (it != timers.end() && it->second <= now) {
                    timers.erase(it);
                    apply(recovery.timerDue(timer, now), apply);
                }
            }
        }
        return count;
    };
    const int steady = tries(false);
    const int flapping = tries(true);
    EXPECT_EQ(steady, 8);
    EXPECT_LE(flapping, steady + 4);
    RecordProperty("steady", steady);
    RecordProperty("flapping", flapping);
}

TEST_F(RecoveryTest, ALoadThatNeverCommitsIsStoppedAndHandledAsUnreachable) {
    // A server that takes the connection and never answers.
    EXPECT_EQ(all(recovery.loadStarted(kPanel, now)), Lines{"start deadline 25000"});
    EXPECT_EQ(due(Timer::LoadDeadline),
              (Lines{"stop load", "notice unreachable https://panel.velmo.test/start",
                     "start retry 2000"}));
    noticeCommits();
    recovery.timerDue(Timer::Retry, now);
    // A try while the notice shows gets the pause the backoff has reached, within its bounds, so
    // that a service that comes back is found soon.
    EXPECT_EQ(all(recovery.loadStarted(kPanel, now)), Lines{"start deadline 5000"});
    // That try waited out its deadline, longer than its pause: the next follows shortly, and the
    // backoff still grows.
    EXPECT_EQ(due(Timer::LoadDeadline), (Lines{"stop load", "start retry 2000"}));
    recovery.timerDue(Timer::Retry, now);
    EXPECT_EQ(all(recovery.loadStarted(kPanel, now)), Lines{"start deadline 8000"});
    recovery.timerDue(Timer::LoadDeadline, now);
    for (int i = 0; i < 2; ++i) {
        recovery.timerDue(Timer::Retry, now);
        recovery.loadStarted(kPanel, now);
        recovery.timerDue(Timer::LoadDeadline, now);
    }
    recovery.timerDue(Timer::Retry, now);
    EXPECT_EQ(all(recovery.loadStarted(kPanel, now)), Lines{"start deadline 25000"});
    // A load that commits in time, and the deadline that then comes anyway, do nothing more.
    EXPECT_EQ(committed(kPanel), (Lines{"stop retry", "stop settle"}));
    EXPECT_EQ(due(Timer::LoadDeadline), Lines{});
    // The shell's own notices have no deadline.
    recovery.webProcessEnded(ProcessEnd::Crashed, now);
    EXPECT_EQ(all(recovery.loadStarted("about:blank", now)), Lines{});
}

TEST_F(RecoveryTest, AServicePageThatCrashesIsLoadedAgainUntilItStopsThreeTimesInAMinute) {
    recovery.committed(kServicePage, now);
    const Lines reload{"stop retry", "stop settle", "stop hang",
                       "load https://other.velmo.test/ballot"};
    EXPECT_EQ(crash(), reload);
    recovery.committed(kServicePage, now);
    now += 30s;
    EXPECT_EQ(crash(), reload);
    recovery.committed(kServicePage, now);
    now += 29s;
    EXPECT_EQ(crash(), (Lines{"stop retry", "stop settle", "stop hang",
                              "notice stopped https://other.velmo.test/ballot"}));
    noticeCommits();
    // The voter presses the notice's button: the page gets its three stops anew.
    recovery.loadStarted(kServicePage, now);
    recovery.committed(kServicePage, now);
    EXPECT_EQ(crash(), reload);
}

TEST_F(RecoveryTest, StopsFurtherApartThanAMinuteNeverGiveTheNotice) {
    recovery.committed(kPanel, now);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(crash().back(), "load https://panel.velmo.test/start");
        recovery.committed(kPanel, now);
        now += 31s;
    }
}

TEST_F(RecoveryTest, AnOutsidePageThatCrashesGivesWayToThePanel) {
    recovery.committed(kOutside, now);
    EXPECT_EQ(crash().back(), "load https://panel.velmo.test/start");
    recovery.committed(kOutside, now);
    EXPECT_EQ(crash().back(), "load https://panel.velmo.test/start");
    recovery.committed(kOutside, now);
    EXPECT_EQ(crash().back(), "notice stopped https://panel.velmo.test/start");
    // A process ended on request is not a crash.
    EXPECT_EQ(withoutWatch(recovery.webProcessEnded(ProcessEnd::ByApi, now)), Lines{});
}

// The two answers to whether the page answers: WebKit's flag and the window's questions.
class Watchdog : public RecoveryTest {
protected:
    Watchdog() {
        // A committed document is asked at once, and every second after.
        EXPECT_EQ(all(recovery.committed(kPanel, now)),
                  (Lines{"stop deadline", "ask", "start silence 1501", "start ping 1000"}));
    }
    // What the window is told, a question shown as "ask" and remembered as the one open.
    Lines all(const Actions& actions) {
        Lines out = describe(actions);
        for (auto& line : out) {
            if (line.starts_with("ping ")) {
                asked = std::stoull(line.substr(5));
                line = "ask";
            }
        }
        return out;
    }
    // A tick of the question timer `by` after the last moment.
    Lines tick(milliseconds by = 1s) {
        now += by;
        return all(recovery.timerDue(Timer::Ping, now));
    }
    Lines silence(milliseconds by) {
        now += by;
        return all(recovery.timerDue(Timer::Silence, now));
    }
    Lines flag(bool responsive) { return all(recovery.webKitResponsive(responsive, now)); }
    // The page answers the question `number`, by default the last one asked.
    Lines answer(std::optional<std::uint64_t> number = {}) {
        return all(recovery.pingAnswered(number.value_or(asked), now));
    }
    std::uint64_t asked = 0;
};

TEST_F(Watchdog, AQuestionLeftUnansweredMakesThePageSilentUntilItAnswers) {
    // The open question keeps the next from being sent.
    EXPECT_EQ(tick(), Lines{"start ping 1000"});
    EXPECT_EQ(silence(501ms), Lines{"start hang 5000"});
    EXPECT_EQ(due(Timer::Hang), Lines{"show hang"});
    EXPECT_EQ(answer(), (Lines{"stop hang", "hide hang"}));
    EXPECT_EQ(tick(), (Lines{"ask", "start silence 1501", "start ping 1000"}));
}

TEST_F(Watchdog, WebKitsFlagAloneMakesThePageSilent) {
    answer();
    EXPECT_EQ(flag(false), Lines{"start hang 5000"});
    EXPECT_EQ(flag(false), Lines{});
    EXPECT_EQ(due(Timer::Hang), Lines{"show hang"});
    EXPECT_EQ(flag(true), (Lines{"stop hang", "hide hang"}));
}

TEST_F(Watchdog, BothSilentTheNoticeGoesOnlyWhenBothAnswerAgain) {
    tick();
    silence(501ms);
    EXPECT_EQ(flag(false), Lines{});
    EXPECT_EQ(due(Timer::Hang), Lines{"show hang"});
    // The questions are answered first; WebKit still says no.
    EXPECT_EQ(answer(), Lines{});
    EXPECT_TRUE(recovery.hangNoticeShown());
    EXPECT_EQ(flag(true), (Lines{"stop hang", "hide hang"}));
    // The other way round: WebKit recovers first, the questions still wait.
    EXPECT_EQ(tick(), (Lines{"ask", "start silence 1501", "start ping 1000"}));
    flag(false);
    silence(1501ms);
    EXPECT_EQ(flag(true), Lines{});
    EXPECT_EQ(due(Timer::Hang), Lines{"show hang"});
    EXPECT_EQ(answer(), (Lines{"stop hang", "hide hang"}));
}

TEST_F(Watchdog, AnAnswerBeforeTheGraceIsOverNeverShowsTheNotice) {
    tick();
    silence(501ms);
    EXPECT_EQ(answer(), Lines{"stop hang"});
    EXPECT_EQ(due(Timer::Hang), Lines{});
}

TEST_F(Watchdog, AnAnswerOfAnEarlierDocumentCountsForNothing) {
    const auto old = asked;
    recovery.loadStarted(kServicePage, now);
    all(recovery.committed(kServicePage, now));
    answer(old);
    EXPECT_EQ(silence(1501ms), Lines{"start hang 5000"});
}

TEST_F(Watchdog, TheQuestionsStopWhileNobodyIsThereAndStartAgainAtTheirInput) {
    answer();
    for (int i = 0; i < 40 && !tick().empty(); ++i) {
        answer();
    }
    // Half a minute after the last input or document nothing is asked, and nothing is timed.
    EXPECT_EQ(tick(), Lines{});
    EXPECT_EQ(tick(10s), Lines{});
    // The voter comes back: the page is asked at once.
    EXPECT_EQ(all(recovery.activity(now)), (Lines{"ask", "start silence 1501", "start ping 1000"}));
    // Input while the questions run changes nothing but the time.
    EXPECT_EQ(all(recovery.activity(now)), Lines{});
}

TEST_F(Watchdog, WaitingGivesAnotherGraceAndReloadingEndsTheProcessAsACrash) {
    flag(false);
    due(Timer::Hang);
    EXPECT_EQ(withoutWatch(recovery.hangAnswered(HangChoice::Wait, now)),
              (Lines{"hide hang", "start hang 5000"}));
    EXPECT_EQ(due(Timer::Hang), Lines{"show hang"});
    EXPECT_EQ(withoutWatch(recovery.hangAnswered(HangChoice::Reload, now)),
              (Lines{"end process", "stop retry", "stop settle", "stop hang", "hide hang",
                     "load https://panel.velmo.test/start"}));
    EXPECT_FALSE(recovery.hangNoticeShown());
    // The ended process reports its end by request, which changes nothing; the reload counted
    // as a stop, so two crashes more within the minute give the stopped notice.
    EXPECT_EQ(withoutWatch(recovery.webProcessEnded(ProcessEnd::ByApi, now)), Lines{});
    recovery.committed(kPanel, now);
    crash();
    recovery.committed(kPanel, now);
    EXPECT_EQ(crash().back(), "notice stopped https://panel.velmo.test/start");
}

TEST_F(Watchdog, ADialogOfThePageIsNoHangAndTheNoticeNeverCoversIt) {
    // The page shows confirm(): its process waits for the voter and answers nothing.
    EXPECT_EQ(all(recovery.dialogOpened(now)), Lines{});
    EXPECT_TRUE(recovery.dialogOpen());
    EXPECT_EQ(tick(), Lines{"start ping 1000"});
    EXPECT_EQ(silence(10s), Lines{});
    EXPECT_EQ(flag(false), Lines{});
    EXPECT_EQ(due(Timer::Hang), Lines{});
    EXPECT_FALSE(recovery.hangNoticeShown());
    // The voter answers it; the process runs again and answers the question it held.
    EXPECT_EQ(flag(true), Lines{});
    EXPECT_EQ(answer(), Lines{});
    EXPECT_FALSE(recovery.dialogOpen());
    // A page that hangs after its dialog closed still gets the notice.
    EXPECT_EQ(tick(), (Lines{"ask", "start silence 1501", "start ping 1000"}));
    EXPECT_EQ(silence(1501ms), Lines{"start hang 5000"});
    EXPECT_EQ(due(Timer::Hang), Lines{"show hang"});
    // A dialog that opens over the notice makes it go, so that its Enter is the dialog's.
    EXPECT_EQ(all(recovery.dialogOpened(now)), (Lines{"hide hang", "stop hang"}));
}

TEST_F(Watchdog, APageThatFreezesRightAfterItsDialogClosedIsAskedAnewAndGetsTheNotice) {
    recovery.dialogOpened(now);
    tick();
    silence(10s);
    // The window sees the dialog go; the page answers nothing, not even the question it held.
    EXPECT_EQ(all(recovery.dialogClosed(now)),
              (Lines{"ask", "start silence 1501", "start ping 1000"}));
    EXPECT_FALSE(recovery.dialogOpen());
    EXPECT_EQ(silence(1501ms), Lines{"start hang 5000"});
    EXPECT_EQ(due(Timer::Hang), Lines{"show hang"});
    // A second report of the same end changes nothing.
    EXPECT_EQ(all(recovery.dialogClosed(now)), Lines{});
}

TEST_F(RecoveryTest, AReloadOverANoticeDoesWhatItsButtonDoesAndOverAPageIsWebKits) {
    recovery.committed(kServicePage, now);
    EXPECT_FALSE(recovery.reloadAsked(now));

    // Unreachable: a try at once, whose failure keeps the pause where it was.
    unreachable(kServicePage);
    noticeCommits();
    recovery.timerDue(Timer::Retry, now);
    EXPECT_EQ(unreachable(kServicePage), Lines{"start retry 4000"});
    EXPECT_EQ(withoutWatch(recovery.reloadAsked(now).value()),
              (Lines{"stop retry", "stop settle", "load https://other.velmo.test/ballot"}));
    EXPECT_EQ(unreachable(kServicePage), Lines{"start retry 4000"});
    recovery.committed(kServicePage, now);
    EXPECT_FALSE(recovery.reloadAsked(now));

    // Stopped: the page again, with its full number of stops.
    now += 2min;
    for (int i = 0; i < 2; ++i) {
        crash();
        recovery.committed(kServicePage, now);
    }
    EXPECT_EQ(crash().back(), "notice stopped https://other.velmo.test/ballot");
    noticeCommits();
    EXPECT_EQ(withoutWatch(recovery.reloadAsked(now).value()),
              (Lines{"stop retry", "stop settle", "load https://other.velmo.test/ballot"}));
    recovery.loadStarted(kServicePage, now);
    recovery.committed(kServicePage, now);
    EXPECT_EQ(crash().back(), "load https://other.velmo.test/ballot");

    // An outside page that failed is not loaded again: the reload goes to the panel.
    recovery.committed(kOutside, now);
    unreachable(kOutside);
    noticeCommits();
    EXPECT_EQ(withoutWatch(recovery.reloadAsked(now).value()).back(),
              "load https://panel.velmo.test/start");

    // Over the hang notice it is the notice's own reload.
    recovery.committed(kPanel, now);
    recovery.webKitResponsive(false, now);
    recovery.timerDue(Timer::Hang, now);
    EXPECT_EQ(withoutWatch(recovery.reloadAsked(now).value()).front(), "end process");
    EXPECT_FALSE(recovery.hangNoticeShown());
}

TEST_F(RecoveryTest, EachCommitSetsTheShownDocumentForCallsAndEvents) {
    recovery.committed(kPanel, now);
    recovery.shown().listeners.add(1, "velmo://update-progress");
    EXPECT_EQ(recovery.shown().origin, "https://panel.velmo.test");
    EXPECT_TRUE(recovery.shown().trusted);
    recovery.committed(kOutside, now);
    EXPECT_EQ(recovery.shown().origin, "https://outside.test");
    EXPECT_FALSE(recovery.shown().trusted);
    EXPECT_FALSE(recovery.shown().listeners.listensFor("velmo://update-progress"));
    recovery.committed("about:blank", now);
    EXPECT_EQ(recovery.shown().origin, "");
}

TEST(MemoryLimit, AQuarterOfTheMachineBetweenOneAndThreeGiB) {
    constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
    EXPECT_EQ(webProcessMemoryLimitMiB(0), 2048u);
    EXPECT_EQ(webProcessMemoryLimitMiB(2 * GiB), 1024u);
    EXPECT_EQ(webProcessMemoryLimitMiB(8 * GiB), 2048u);
    EXPECT_EQ(webProcessMemoryLimitMiB(24 * GiB), 3072u);
    EXPECT_EQ(webProcessMemoryLimitMiB(512 * GiB), 3072u);
}

} // namespace
} // namespace velmo::shell::core
