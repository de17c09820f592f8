#include "common/utf8_lossy.h"

#include <gtest/gtest.h>

namespace velmo::update {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedPart) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/tmp/plain", "/tmp/plain"},
        {"/tmp/\xd8\xb1\xd8\xa3\xdb\x8c", "/tmp/\xd8\xb1\xd8\xa3\xdb\x8c"},
        {"a\xffz", "a\xEF\xBF\xBDz"},
        {"\xe2\x82", "\xEF\xBF\xBD"}, // a truncated sequence is one part
        {"\xe2\x82z", "\xEF\xBF\xBDz"},
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong: two parts
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xf0\x9f\x98", "\xEF\xBF\xBD"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(utf8Lossy(bytes), text) << bytes;
        // The check agrees with the repair, also when the bad part follows a long ASCII run
        // that the check skips in steps of eight bytes.
        EXPECT_EQ(isWellFormedUtf8(bytes), bytes == text) << bytes;
        const std::string behindAscii = "0123456789abcdefg" + std::string(bytes);
        EXPECT_EQ(isWellFormedUtf8(behindAscii), bytes == text) << behindAscii;
    }
}

} // namespace
} // namespace velmo::update
