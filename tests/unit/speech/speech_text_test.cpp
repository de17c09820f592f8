#include "speech/speech.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace velmo::speech {
namespace {

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

TEST(ClientRate, FollowsTheRateTable) {
    // Rates arrive as JSON numbers converted to single precision, hence the cast from double.
    const struct {
        double rate;
        const char* expected;
    } cases[] = {
        {0, "-90"},
        {0.05, "-90"},
        {0.1, "-90"},
        {-1, "-90"},
        {0.5, "-50"},
        {0.875, "-13"},
        {1.0, "0"},
        {1.004, "0"},
        {1.006, "1"},
        {1.125, "13"},
        {1.5, "50"},
        {2.0, "100"},
        {3, "100"},
        {1e30, "100"},
        {5, "100"},
        {1e300, "100"},
        {-1e300, "-90"},
        {1.9999, "100"},
        // The rate is narrowed to single precision first: from the double 0.995 the result would
        // be -0.5000000000000004 and round to -1, from the float it stays just inside a half.
        {0.995, "0"},
        // The float just above 0.105: scaled in single precision the product rounds to exactly
        // -89.5, while in double it is -89.4999996 and would give "-89".
        {0.10500000417232513, "-90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(clientRate(static_cast<float>(c.rate)), c.expected);
    }
}

TEST(ClientRate, IsTheServerRateInDecimal) {
    for (float rate : {0.0f, 0.5f, 0.875f, 1.0f, 1.125f, 2.0f})
        EXPECT_EQ(clientRate(rate), std::to_string(serverRate(rate)));
}

TEST(ClientRate, NonNumbersAreNormalSpeed) {
    EXPECT_EQ(clientRate(std::numeric_limits<float>::quiet_NaN()), "0");
    EXPECT_EQ(clientRate(std::numeric_limits<float>::infinity()), "100");
    EXPECT_EQ(clientRate(-std::numeric_limits<float>::infinity()), "-90");
}

TEST(LanguagePrefix, IsTheAsciiLettersAtTheStart) {
    const struct {
        std::string_view lang;
        std::string_view prefix;
    } cases[] = {
        {"fa-IR", "fa"},
        {"en_US", "en"},
        {"zh-Hant-TW", "zh"},
        {"sr_Latn-RS", "sr"},
        {"fa", "fa"},
        {"", ""},
        {"-IR", ""},
        {"_US", ""},
        {"fa-", "fa"},
        {"de_-AT", "de"},
        // Speech Dispatcher reads every line its client sends as a command of its own: a line
        // break must never reach it, nor anything else that is not a language letter.
        {"en\r\nPAUSE all\r\nSET all RATE 100", "en"},
        {"en\nQUIT", "en"},
        {"fa IR", "fa"},
        {"de.utf8", "de"},
        {"en0", "en"},
        {"\xD9\x81"
         "a",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        EXPECT_EQ(languagePrefix(c.lang), c.prefix);
    }
}

TEST(BoundText, CountsUnicodeScalarValues) {
    const std::string persian400 = repeat("\u0628", 400); // 800 bytes
    const std::string astral = repeat("\U0001F600", 401); // 4 bytes each
    const std::string combining = repeat("e\u0301", 201); // 402 scalar values
    const std::string mixed = repeat("a", 399) + "\U0001F600" + "x";
    const struct {
        std::string text;
        std::size_t bytes;
    } cases[] = {
        {"", 0},
        {"short", 5},
        {repeat("a", 400), 400},
        {repeat("a", 401), 400},
        {persian400, 800},
        {persian400 + "\u0628", 800},
        {astral, 1600},
        // Combining marks are scalar values of their own; the cut may separate a mark from its
        // base letter, and 400 values end exactly after the 200th pair.
        {combining, 600},
        {mixed, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const std::string_view bounded = boundText(c.text);
        EXPECT_EQ(bounded.size(), c.bytes);
        EXPECT_EQ(bounded.data(), c.text.data());
    }
}

TEST(IsBlank, OnlyWhiteSpaceCodePoints) {
    const struct {
        std::string_view text;
        bool blank;
    } cases[] = {
        {"", true},
        {" ", true},
        {" \t\r\n\v\f", true},
        {"\u00A0", true},        // no-break space
        {"\u3000 \u3000", true}, // ideographic space
        {"\u2028\u2029", true},  // line and paragraph separators
        {"\u0085", true},        // next line
        {"\u200B", false},       // zero width space has no White_Space property
        {"\uFEFF", false},       // byte order mark
        {"\u180E", false},       // Mongolian vowel separator, no longer White_Space
        {"  x  ", false},
        {"\u00A0\u0628", false},
        {"\0"sv, false},
        {"\xff"sv, false}, // malformed input is never silently dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(isBlank(c.text), c.blank);
    }
}

// No line feed may reach the speech server's output module, which reads by lines; every other
// character, other line separators and blanks included, stays as it is.
TEST(OneLine, EachLineBreakIsOneBlank) {
    const struct {
        std::string_view text;
        std::string_view sent;
    } cases[] = {
        {"", ""},
        {"no break", "no break"},
        {"a\nb", "a b"},
        {"a\r\nb", "a b"},
        {"a\rb", "a b"},
        {"a\n\rb", "a  b"},
        {"a\r\r\nb", "a  b"},
        {"\n.\r\n.\n", " . . "},
        {"  spaced  ", "  spaced  "},
        {"\u2028\u0085\v\f", "\u2028\u0085\v\f"},
        {"\u0628\n\u0628", "\u0628 \u0628"},
        {"nul\0\n"sv, "nul\0 "sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(oneLine(c.text), c.sent);
    }
}

} // namespace
} // namespace velmo::speech
