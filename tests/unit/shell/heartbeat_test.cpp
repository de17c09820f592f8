#include "shell/core/heartbeat.h"

#include <gtest/gtest.h>

namespace velmo::shell::core {
namespace {

using namespace std::chrono_literals;
using Clock = Heartbeat::Clock;

const Clock::time_point kStart{};

TEST(Heartbeat, AsksNothingBeforeTheFirstDocument) {
    Heartbeat heartbeat;
    EXPECT_FALSE(heartbeat.tick(kStart));
    EXPECT_TRUE(heartbeat.answering(kStart + 1h));
}

TEST(Heartbeat, AnUnansweredQuestionMakesThePageSilentAfterTheGrace) {
    Heartbeat heartbeat;
    heartbeat.documentShown();
    const auto asked = heartbeat.tick(kStart);
    ASSERT_TRUE(asked);
    // While the question is open no other is sent.
    EXPECT_FALSE(heartbeat.tick(kStart + 1s));
    EXPECT_TRUE(heartbeat.answering(kStart + Heartbeat::kSilence - 1ms));
    EXPECT_FALSE(heartbeat.answering(kStart + Heartbeat::kSilence));
    heartbeat.answered(*asked);
    EXPECT_TRUE(heartbeat.answering(kStart + 1min));
    EXPECT_TRUE(heartbeat.tick(kStart + 1min));
}

TEST(Heartbeat, AnAnswerToAQuestionOfAnEarlierDocumentCountsForNothing) {
    Heartbeat heartbeat;
    heartbeat.documentShown();
    const auto old = heartbeat.tick(kStart);
    ASSERT_TRUE(old);
    // The page moved on; its new document is asked anew and hangs.
    heartbeat.documentShown();
    const auto fresh = heartbeat.tick(kStart + 1s);
    ASSERT_TRUE(fresh);
    EXPECT_NE(*old, *fresh);
    heartbeat.answered(*old);
    EXPECT_FALSE(heartbeat.answering(kStart + 1s + Heartbeat::kSilence));
    heartbeat.answered(*fresh);
    EXPECT_TRUE(heartbeat.answering(kStart + 1s + Heartbeat::kSilence));
}

TEST(Heartbeat, AQuestionOpenWhenTheDocumentWentIsNoHang) {
    // A load started, or the web process ended: WebKit watches the one, recovery the other.
    Heartbeat heartbeat;
    heartbeat.documentShown();
    ASSERT_TRUE(heartbeat.tick(kStart));
    heartbeat.documentGone();
    EXPECT_TRUE(heartbeat.answering(kStart + 1h));
    EXPECT_FALSE(heartbeat.tick(kStart + 1h));
}

} // namespace
} // namespace velmo::shell::core
