/*
 * Feeds version texts to parseVersion from two tables, one of texts that must be split into their
 * parts and one of texts that must be refused with a particular error. The accepted and refused
 * entries mark the same borders from both sides, such as the largest number and the one after it.
 */
#include "case_names.h"
#include "config/semver.h"

#include <gtest/gtest.h>

namespace {

using velmo::config::parseVersion;
using velmo::config::Version;
using velmo::config::VersionError;

struct Good {
    std::string_view text;
    Version expected;
};

class VersionParsesTest : public testing::TestWithParam<Good> {};

TEST_P(VersionParsesTest, IntoItsParts) {
    auto parsed = parseVersion(GetParam().text);
    ASSERT_TRUE(parsed) << GetParam().text;
    EXPECT_EQ(*parsed, GetParam().expected);
}

// The signs "-" and "+" are not kept in the parts. "0a.x-y" may start with a zero because the
// identifier is not a number, and "007" is accepted since build data has no rule on leading zeros.
// 18446744073709551615 is 2^64 - 1, the largest value a part can hold.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionParsesTest,
    testing::Values(Good{"1.0.0", {1, 0, 0, "", ""}}, Good{"0.0.0", {0, 0, 0, "", ""}},
                    Good{"10.20.30", {10, 20, 30, "", ""}},
                    Good{"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
                    Good{"1.2.3-0a.x-y", {1, 2, 3, "0a.x-y", ""}},
                    Good{"1.2.3+build.007", {1, 2, 3, "", "build.007"}},
                    Good{"1.2.3-rc.1+exp.sha.5114f85", {1, 2, 3, "rc.1", "exp.sha.5114f85"}},
                    Good{"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}}),
    velmo::testing::NamedBy<&Good::text>());

struct Bad {
    std::string_view text;
    VersionError expected;
};

class VersionRefusedTest : public testing::TestWithParam<Bad> {};

// Besides the error value, each refused case checks that the error has a text to show.
TEST_P(VersionRefusedTest, WithItsError) {
    auto parsed = parseVersion(GetParam().text);
    ASSERT_FALSE(parsed) << GetParam().text;
    EXPECT_EQ(parsed.error(), GetParam().expected) << GetParam().text;
    EXPECT_FALSE(describe(parsed.error()).empty());
}

// "1.0." ends where a number is due and so lacks a part, while in "1..0" a wrong character stands
// in that place. "1.0.0-01" is refused because a numeric pre-release identifier may not start with
// a zero. 18446744073709551616 is 2^64, one more than fits.
INSTANTIATE_TEST_SUITE_P(Table, VersionRefusedTest,
                         testing::Values(Bad{"", VersionError::Empty},
                                         Bad{"1", VersionError::MissingPart},
                                         Bad{"1.0", VersionError::MissingPart},
                                         Bad{"1.0.", VersionError::MissingPart},
                                         Bad{"1..0", VersionError::UnexpectedCharacter},
                                         Bad{"v1.0.0", VersionError::UnexpectedCharacter},
                                         Bad{" 1.0.0", VersionError::UnexpectedCharacter},
                                         Bad{"1.0.0 ", VersionError::UnexpectedCharacter},
                                         Bad{"1.0.0.0", VersionError::UnexpectedCharacter},
                                         Bad{"01.0.0", VersionError::LeadingZero},
                                         Bad{"1.00.0", VersionError::LeadingZero},
                                         Bad{"1.0.0-01", VersionError::LeadingZero},
                                         Bad{"1.0.0-", VersionError::EmptyIdentifier},
                                         Bad{"1.0.0-a..b", VersionError::EmptyIdentifier},
                                         Bad{"1.0.0+", VersionError::EmptyIdentifier},
                                         Bad{"1.0.0-a_b", VersionError::UnexpectedCharacter},
                                         Bad{"1.0.0+a+b", VersionError::UnexpectedCharacter},
                                         Bad{"18446744073709551616.0.0", VersionError::Overflow}),
                         velmo::testing::NamedBy<&Bad::text>());

} // namespace
