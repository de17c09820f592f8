#include "shell/core/answer_order.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace velmo::shell::core {
namespace {

using Ticket = AnswerOrder::Ticket;

// In whatever order the answers come, the page hears them in the order of its calls, each one as
// soon as every earlier call has been answered.
TEST(AnswerOrder, AnswersLeaveInDeliveryOrderWhateverOrderTheyCome) {
    std::vector<Ticket> arrival(5);
    std::iota(arrival.begin(), arrival.end(), Ticket{0});
    do {
        AnswerOrder order;
        std::vector<Ticket> sent;
        for (std::size_t i = 0; i < arrival.size(); ++i)
            ASSERT_EQ(order.deliver(), i);
        std::vector<bool> answered(arrival.size());
        for (Ticket ticket : arrival) {
            order.answer(ticket, [&sent, ticket] { sent.push_back(ticket); });
            answered[ticket] = true;
            // Exactly the calls whose earlier calls have all been answered are out.
            const auto firstOpen = std::find(answered.begin(), answered.end(), false);
            const auto out = static_cast<std::size_t>(firstOpen - answered.begin());
            ASSERT_EQ(sent.size(), out);
            ASSERT_EQ(order.held(),
                      static_cast<std::size_t>(std::count(answered.begin(), answered.end(), true)) -
                          out);
        }
        std::vector<Ticket> expected(arrival.size());
        std::iota(expected.begin(), expected.end(), Ticket{0});
        EXPECT_EQ(sent, expected);
    } while (std::next_permutation(arrival.begin(), arrival.end()));
}

// A speak that waits for its server, then an update call and a probe that answer at once.
TEST(AnswerOrder, ALaterAnswerWaitsForAnEarlierOneThatTakesItsTime) {
    AnswerOrder order;
    std::vector<std::string> sent;
    const Ticket speak = order.deliver();
    const Ticket begin = order.deliver();
    order.answer(begin, [&] { sent.push_back("begin"); });
    const Ticket available = order.deliver();
    order.answer(available, [&] { sent.push_back("available"); });
    EXPECT_TRUE(sent.empty());
    order.answer(speak, [&] { sent.push_back("speak"); });
    EXPECT_EQ(sent, (std::vector<std::string>{"speak", "begin", "available"}));
    // With nothing held, a new call answers at once.
    const Ticket stop = order.deliver();
    order.answer(stop, [&] { sent.push_back("stop"); });
    EXPECT_EQ(sent.back(), "stop");
}

TEST(AnswerOrder, AGivenUpAnswerStillLetsTheLaterOnesGo) {
    AnswerOrder order;
    int sent = 0;
    const Ticket lost = order.deliver();
    const Ticket next = order.deliver();
    order.answer(next, [&] { ++sent; });
    EXPECT_EQ(sent, 0);
    order.answer(lost, nullptr);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(order.held(), 0u);
}

TEST(AnswerOrder, EachCallIsAnsweredOnceAndOnlyDeliveredCallsAreAnswered) {
    AnswerOrder order;
    int first = 0;
    int second = 0;
    const Ticket held = order.deliver();
    const Ticket call = order.deliver();
    order.answer(call, [&] { ++first; });
    // A second answer to a call that waits, one to a call already sent, and one to a call never
    // delivered: none is sent, none holds anything up.
    order.answer(call, [&] { ++second; });
    order.answer(held + 7, [&] { ++second; });
    order.answer(held, [] {});
    order.answer(held, [&] { ++second; });
    order.answer(call, [&] { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(order.held(), 0u);
}

// Sending an answer may run other work of the window, a new call's answer among it.
TEST(AnswerOrder, AnAnswerGivenWhileSendingWaitsItsTurn) {
    AnswerOrder order;
    std::vector<int> sent;
    const Ticket first = order.deliver();
    const Ticket second = order.deliver();
    order.answer(second, [&] { sent.push_back(2); });
    order.answer(first, [&] {
        const Ticket third = order.deliver();
        order.answer(third, [&] { sent.push_back(3); });
        sent.push_back(1);
    });
    EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace velmo::shell::core
