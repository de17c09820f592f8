#include "shell/core/memory.h"

#include <gtest/gtest.h>

namespace velmo::shell::core {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024ull * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// A page that grows at a steady rate from a calm panel's size, looked at as the guard does: how
// far past the limit it is when a look first finds it over, and how many looks that took.
struct Growth {
    std::uint64_t bytesPerSecond;
    std::uint64_t maxOvershootBytes;
};

TEST(MemoryGuard, APageGrowingUpToTheFastestRateIsEndedWithinAFewMillisecondsGrowthOfTheLimit) {
    constexpr std::uint64_t limit = 3 * kGiB;
    const Growth cases[] = {
        {0, 0},
        {kGiB / 10, kGiB / 10 * kShortestMemoryLook.count() / 1000 + 1},
        {kGiB, kGiB * kShortestMemoryLook.count() / 1000 + 1},
        {kFastestGrowthBytesPerSecond,
         kFastestGrowthBytesPerSecond * kShortestMemoryLook.count() / 1000 + 1},
    };
    for (const auto& growth : cases) {
        std::uint64_t resident = 250 * kMiB;
        std::chrono::milliseconds elapsed{0};
        int looks = 0;
        for (; elapsed < 120s; ++looks) {
            const MemoryLook look = lookAtMemory(resident, limit);
            if (look.overLimit) {
                break;
            }
            EXPECT_GE(look.next, kShortestMemoryLook);
            EXPECT_LE(look.next, kLongestMemoryLook);
            elapsed += look.next;
            resident += growth.bytesPerSecond * look.next.count() / 1000;
        }
        if (growth.bytesPerSecond == 0) {
            // A calm panel is never ended, and looked at no more than twice a second.
            EXPECT_LE(looks, 240);
            continue;
        }
        EXPECT_LT(elapsed, 120s) << growth.bytesPerSecond;
        EXPECT_GE(resident, limit);
        EXPECT_LE(resident - limit, growth.maxOvershootBytes) << growth.bytesPerSecond;
    }
}

TEST(MemoryGuard, AProcessAtOrOverItsLimitIsEndedAndOneFarBelowIsLookedAtWithinASecond) {
    EXPECT_TRUE(lookAtMemory(2 * kGiB, 2 * kGiB).overLimit);
    EXPECT_TRUE(lookAtMemory(5 * kGiB, 2 * kGiB).overLimit);
    // A calm panel under the largest limit is looked at about one and a half times a second.
    EXPECT_EQ(lookAtMemory(256 * kMiB, 3 * kGiB).next, 687ms);
    EXPECT_EQ(lookAtMemory(0, 64 * kGiB).next, kLongestMemoryLook);
    EXPECT_EQ(lookAtMemory(2 * kGiB - 1, 2 * kGiB).next, kShortestMemoryLook);
    EXPECT_FALSE(lookAtMemory(2 * kGiB - 1, 2 * kGiB).overLimit);
}

} // namespace
} // namespace velmo::shell::core
