/*
 * Checks the JSON text that the writer makes for strings and scalars. A table pairs raw bytes with
 * the exact literal expected, covering escapes, well-formed UTF-8 and ill-formed bytes, which
 * become U+FFFD. A separate test feeds the writer's output to simdjson, so validity is also judged
 * by an independent parser.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>
#include <simdjson.h>

namespace {

using velmo::json::string;

struct EscapeCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string_view name;
    std::string input;
    // The whole literal, with its surrounding quotes.
    std::string expected;
};

class JsonStringEscaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringEscaping, WritesTheExpectedLiteral) {
    EXPECT_EQ(string(GetParam().input), GetParam().expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, JsonStringEscaping,
    testing::Values(
        EscapeCase{"empty", "", R"("")"}, EscapeCase{"plain", "/tmp/a b", R"("/tmp/a b")"},
        EscapeCase{"quote_and_backslash", R"(a"b\c)", R"("a\"b\\c")"},
        EscapeCase{"controls", "\n\t\x01\x1f", R"("\u000a\u0009\u0001\u001f")"},
        EscapeCase{"nul", "a\0b"s, R"("a\u0000b")"},
        EscapeCase{"del_and_slash_stay", "\x7f/", "\"\x7f/\""},
        EscapeCase{"two_three_four_byte", "\xd8\xa7\xe2\x80\x94\xf0\x9f\x98\x80",
                   "\"\xd8\xa7\xe2\x80\x94\xf0\x9f\x98\x80\""},
        EscapeCase{"lone_continuation", "a\x80z", "\"a\xef\xbf\xbdz\""},
        EscapeCase{"latin1_byte", "caf\xe9", "\"caf\xef\xbf\xbd\""},
        // A truncated three-byte sequence is one maximal subpart: one replacement character.
        EscapeCase{"truncated_sequence", "\xe2\x80z", "\"\xef\xbf\xbdz\""},
        EscapeCase{"truncated_at_end", "\xf0\x9f\x98", "\"\xef\xbf\xbd\""},
        // Overlong forms and encoded surrogates are ill-formed from their first byte on.
        EscapeCase{"overlong_slash", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        EscapeCase{"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        EscapeCase{"beyond_unicode", "\xf4\x90\x80\x80",
                   "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        EscapeCase{"invalid_then_quote", "\xff\"", "\"\xef\xbf\xbd\\\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever bytes a path holds, the literal must read back as a JSON string.
TEST(JsonString, EveryByteValueGivesValidJson) {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Must outlive `text`, which points into the parser's own memory.
    simdjson::dom::parser parser;
    std::string_view text;
    ASSERT_EQ(parser.parse(string(all)).get(text), simdjson::SUCCESS);
    EXPECT_EQ(text.substr(0, 3), "\0\x01\x02"s);
}

TEST(JsonScalars, NullBooleansAndCounts) {
    EXPECT_EQ(velmo::json::null(), "null");
    EXPECT_EQ(velmo::json::boolean(true), "true");
    EXPECT_EQ(velmo::json::boolean(false), "false");
    EXPECT_EQ(velmo::json::number(0), "0");
    // The largest 64-bit unsigned value, 2^64 - 1, which a detour through a signed type or a
    // double would change.
    EXPECT_EQ(velmo::json::number(18446744073709551615ull), "18446744073709551615");
}

} // namespace
