// The window's recovery rules, as sequences of what happened and what the window is told to do.

#include "shell/core/memory.h"
#include "shell/core/recovery.h"

#include <gtest/gtest.h>

namespace velmo::shell::core {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPanel = "https://panel.velmo.test/start";
constexpr std::string_view kServicePage = "https://other.velmo.test/ballot";
constexpr std::string_view kOutside = "https://outside.test/page";

const char* timerName(Timer timer) {
    switch (timer) {
    case Timer::Retry:
        return "retry";
    case Timer::NetworkSettle:
        return "settle";
    case Timer::Hang:
        return "hang";
    }
    return "?";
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
            },
            step));
    }
    return out;
}

using Lines = std::vector<std::string>;

class RecoveryTest : public ::testing::Test {
protected:
    RecoveryTest()
        : recovery({std::string(kPanel),
                    [](std::string_view address) {
                        return address.starts_with("https://panel.velmo.test/") ||
                               address.starts_with("https://other.velmo.test/");
                    },
                    [this] { return unit; }}) {
        recovery.start();
    }

    // What the window is told when a load of `address` cannot reach its host.
    Lines unreachable(std::string_view address) {
        return describe(recovery.loadFailed(address, LoadFailure::Unreachable, now).value());
    }
    // The shell's notice arriving in the view.
    void noticeCommits() { EXPECT_EQ(describe(recovery.committed("about:blank")), Lines{}); }
    Lines crash() { return describe(recovery.webProcessEnded(ProcessEnd::Crashed, now)); }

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
    EXPECT_EQ(describe(fresh.start()), Lines{"load https://panel.velmo.test/start"});
}

TEST_F(RecoveryTest, AServiceAddressThatCannotBeReachedIsTriedAgainAtGrowingIntervals) {
    EXPECT_EQ(unreachable(kPanel),
              (Lines{"notice unreachable https://panel.velmo.test/start", "start retry 2000"}));
    noticeCommits();
    EXPECT_EQ(describe(recovery.timerDue(Timer::Retry, now)),
              Lines{"load https://panel.velmo.test/start"});
    // The notice stays where it is; only the pause grows.
    EXPECT_EQ(unreachable(kPanel), Lines{"start retry 4000"});
    recovery.timerDue(Timer::Retry, now);
    unit = 0.0;
    EXPECT_EQ(unreachable(kPanel), Lines{"start retry 6400"});
    // The panel answers: the notice and its timers go, and the next outage starts over.
    EXPECT_EQ(describe(recovery.committed(kPanel)), (Lines{"stop retry", "stop settle"}));
    unit = 0.5;
    EXPECT_EQ(unreachable(kServicePage),
              (Lines{"notice unreachable https://other.velmo.test/ballot", "start retry 2000"}));
}

TEST_F(RecoveryTest, AnOutsideAddressThatFailsIsNeverTriedAgain) {
    recovery.committed(kOutside);
    EXPECT_EQ(
        unreachable("https://outside.test/drops"),
        (Lines{"stop retry", "stop settle", "notice outside https://panel.velmo.test/start"}));
    noticeCommits();
    EXPECT_EQ(describe(recovery.timerDue(Timer::Retry, now)), Lines{});
    EXPECT_EQ(describe(recovery.networkChanged(true)), Lines{});
}

TEST_F(RecoveryTest, LoadsThatAreNotTheServicesOrWereStoppedAreLeftToWebKit) {
    EXPECT_FALSE(recovery.loadFailed(kPanel, LoadFailure::Other, now));
    EXPECT_FALSE(
        recovery.loadFailed("velmo-app://localhost/x.html", LoadFailure::Unreachable, now));
    EXPECT_FALSE(recovery.loadFailed("about:blank", LoadFailure::Unreachable, now));
}

TEST_F(RecoveryTest, NetworkChangesSettleIntoOneTryThatKeepsTheBackoff) {
    unreachable(kPanel);
    noticeCommits();
    recovery.timerDue(Timer::Retry, now);
    EXPECT_EQ(unreachable(kPanel), Lines{"start retry 4000"});
    // The monitor reports three changes while an interface comes up: one settle timer, restarted.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(describe(recovery.networkChanged(true)), Lines{"start settle 1000"});
    }
    EXPECT_EQ(describe(recovery.timerDue(Timer::NetworkSettle, now)),
              (Lines{"stop retry", "load https://panel.velmo.test/start"}));
    // That try failed too, but it does not count: the pause stays at 4 s.
    EXPECT_EQ(unreachable(kPanel), Lines{"start retry 4000"});
    recovery.timerDue(Timer::Retry, now);
    EXPECT_EQ(unreachable(kPanel), Lines{"start retry 8000"});
    // A network that goes away, or a window that shows the panel, tries nothing.
    EXPECT_EQ(describe(recovery.networkChanged(false)), Lines{});
    recovery.committed(kPanel);
    EXPECT_EQ(describe(recovery.networkChanged(true)), Lines{});
    EXPECT_EQ(describe(recovery.timerDue(Timer::NetworkSettle, now)), Lines{});
}

TEST_F(RecoveryTest, AServicePageThatCrashesIsLoadedAgainUntilItStopsThreeTimesInAMinute) {
    recovery.committed(kServicePage);
    const Lines reload{"stop retry", "stop settle", "stop hang",
                       "load https://other.velmo.test/ballot"};
    EXPECT_EQ(crash(), reload);
    recovery.committed(kServicePage);
    now += 30s;
    EXPECT_EQ(crash(), reload);
    recovery.committed(kServicePage);
    now += 29s;
    EXPECT_EQ(crash(), (Lines{"stop retry", "stop settle", "stop hang",
                              "notice stopped https://other.velmo.test/ballot"}));
    noticeCommits();
    // The voter presses the notice's button: the page gets its three stops anew.
    recovery.loadStarted();
    recovery.committed(kServicePage);
    EXPECT_EQ(crash(), reload);
}

TEST_F(RecoveryTest, StopsFurtherApartThanAMinuteNeverGiveTheNotice) {
    recovery.committed(kPanel);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(crash().back(), "load https://panel.velmo.test/start");
        recovery.committed(kPanel);
        now += 31s;
    }
}

TEST_F(RecoveryTest, AnOutsidePageThatCrashesGivesWayToThePanel) {
    recovery.committed(kOutside);
    EXPECT_EQ(crash().back(), "load https://panel.velmo.test/start");
    recovery.committed(kOutside);
    EXPECT_EQ(crash().back(), "load https://panel.velmo.test/start");
    recovery.committed(kOutside);
    EXPECT_EQ(crash().back(), "notice stopped https://panel.velmo.test/start");
    // A process ended on request is not a crash.
    EXPECT_EQ(describe(recovery.webProcessEnded(ProcessEnd::ByApi, now)), Lines{});
}

TEST_F(RecoveryTest, APageThatStopsAnsweringGetsTheHangNoticeWhichGoesWhenItAnswers) {
    recovery.committed(kPanel);
    EXPECT_EQ(describe(recovery.responsivenessChanged(false)), Lines{"start hang 5000"});
    EXPECT_EQ(describe(recovery.responsivenessChanged(false)), Lines{});
    EXPECT_EQ(describe(recovery.timerDue(Timer::Hang, now)), Lines{"show hang"});
    EXPECT_TRUE(recovery.hangNoticeShown());
    EXPECT_EQ(describe(recovery.responsivenessChanged(true)), (Lines{"stop hang", "hide hang"}));
    // A page that answers before the grace is over never sees the notice.
    recovery.responsivenessChanged(false);
    EXPECT_EQ(describe(recovery.responsivenessChanged(true)), Lines{"stop hang"});
    EXPECT_EQ(describe(recovery.timerDue(Timer::Hang, now)), Lines{});
}

TEST_F(RecoveryTest, WaitingGivesAnotherGraceAndReloadingEndsTheProcessAsACrash) {
    recovery.committed(kPanel);
    recovery.responsivenessChanged(false);
    recovery.timerDue(Timer::Hang, now);
    EXPECT_EQ(describe(recovery.hangAnswered(HangChoice::Wait, now)),
              (Lines{"hide hang", "start hang 5000"}));
    EXPECT_EQ(describe(recovery.timerDue(Timer::Hang, now)), Lines{"show hang"});
    EXPECT_EQ(describe(recovery.hangAnswered(HangChoice::Reload, now)),
              (Lines{"end process", "stop retry", "stop settle", "stop hang", "hide hang",
                     "load https://panel.velmo.test/start"}));
    EXPECT_FALSE(recovery.hangNoticeShown());
    // The ended process reports its end by request, which changes nothing; the reload counted
    // as a stop, so two crashes more within the minute give the stopped notice.
    EXPECT_EQ(describe(recovery.webProcessEnded(ProcessEnd::ByApi, now)), Lines{});
    recovery.committed(kPanel);
    crash();
    recovery.committed(kPanel);
    EXPECT_EQ(crash().back(), "notice stopped https://panel.velmo.test/start");
}

TEST_F(RecoveryTest, AReloadOverANoticeDoesWhatItsButtonDoesAndOverAPageIsWebKits) {
    recovery.committed(kServicePage);
    EXPECT_FALSE(recovery.reloadAsked(now));

    // Unreachable: a try at once, whose failure keeps the pause where it was.
    unreachable(kServicePage);
    noticeCommits();
    recovery.timerDue(Timer::Retry, now);
    EXPECT_EQ(unreachable(kServicePage), Lines{"start retry 4000"});
    EXPECT_EQ(describe(recovery.reloadAsked(now).value()),
              (Lines{"stop retry", "stop settle", "load https://other.velmo.test/ballot"}));
    EXPECT_EQ(unreachable(kServicePage), Lines{"start retry 4000"});
    recovery.committed(kServicePage);
    EXPECT_FALSE(recovery.reloadAsked(now));

    // Stopped: the page again, with its full number of stops.
    now += 2min;
    for (int i = 0; i < 2; ++i) {
        crash();
        recovery.committed(kServicePage);
    }
    EXPECT_EQ(crash().back(), "notice stopped https://other.velmo.test/ballot");
    noticeCommits();
    EXPECT_EQ(describe(recovery.reloadAsked(now).value()),
              (Lines{"stop retry", "stop settle", "load https://other.velmo.test/ballot"}));
    recovery.loadStarted();
    recovery.committed(kServicePage);
    EXPECT_EQ(crash().back(), "load https://other.velmo.test/ballot");

    // An outside page that failed is not loaded again: the reload goes to the panel.
    recovery.committed(kOutside);
    unreachable(kOutside);
    noticeCommits();
    EXPECT_EQ(describe(recovery.reloadAsked(now).value()).back(),
              "load https://panel.velmo.test/start");

    // Over the hang notice it is the notice's own reload.
    recovery.committed(kPanel);
    recovery.responsivenessChanged(false);
    recovery.timerDue(Timer::Hang, now);
    EXPECT_EQ(describe(recovery.reloadAsked(now).value()).front(), "end process");
    EXPECT_FALSE(recovery.hangNoticeShown());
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
