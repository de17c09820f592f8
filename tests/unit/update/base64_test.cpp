#include "update/base64.h"
#include "update/base64_paths.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velmo::update {
namespace {

using detail::Base64Path;

// The decoder as the format defines it, one byte at a time with no fast path, to compare the
// real decoder against.
std::optional<std::string> referenceDecode(std::string_view text) {
    std::string out;
    std::uint16_t accumulator = 0;
    int pending = 0;
    for (unsigned char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        else if (c == '=')
            break;
        else
            return std::nullopt;
        accumulator = static_cast<std::uint16_t>((accumulator << 6) + v);
        if (pending < 2) {
            pending += 6;
        } else {
            pending -= 2;
            out.push_back(static_cast<char>((accumulator >> pending) & 0xff));
        }
    }
    return out;
}

constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0xa5;

// Decodes with the chosen path twice: from a copy of the text of exactly its size into a buffer
// of exactly the promised capacity, so that valgrind or the address sanitizer catch a read or a
// write past either, and into one followed by guard bytes that must come back untouched, which
// catches a write past it without them. Both must agree.
std::optional<std::string> decodeChecked(Base64Path path, std::string_view text) {
    const std::size_t capacity = base64DecodedCapacity(text.size());
    const auto exactText = std::make_unique_for_overwrite<char[]>(text.size());
    std::copy(text.begin(), text.end(), exactText.get());
    const auto exact = std::make_unique<std::uint8_t[]>(capacity);
    auto exactSize = detail::decodeBase64IntoUsing(
        path, std::string_view(exactText.get(), text.size()), exact.get());
    std::vector<std::uint8_t> buffer(capacity + kGuard, kGuardByte);
    auto size = detail::decodeBase64IntoUsing(path, text, buffer.data());
    for (std::size_t i = capacity; i < buffer.size(); ++i) {
        if (buffer[i] != kGuardByte) {
            ADD_FAILURE() << "decoder wrote past its capacity for a text of " << text.size()
                          << " bytes";
            break;
        }
    }
    EXPECT_EQ(exactSize.ok(), size.ok());
    if (!size) {
        EXPECT_EQ(size.error(), "bad base64");
        if (!exactSize) {
            EXPECT_EQ(exactSize.error(), "bad base64");
        }
        return std::nullopt;
    }
    EXPECT_LE(*size, capacity);
    std::string bytes(reinterpret_cast<const char*>(buffer.data()), *size);
    if (exactSize) {
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(exact.get()), *exactSize), bytes);
    }
    return bytes;
}

// Shows a text with its white space and other bytes outside printable ASCII escaped, so that a
// failure says where the line breaks were.
std::string shown(std::string_view text) {
    std::string out;
    for (unsigned char c : text.substr(0, 300)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > 300)
        out += "...";
    return out;
}

void expectAgreement(std::string_view text) {
    const auto expected = referenceDecode(text);
    for (Base64Path path : detail::kBase64Paths) {
        const auto actual = decodeChecked(path, text);
        ASSERT_EQ(actual, expected) << detail::base64PathName(path) << " path, text of "
                                    << text.size() << " bytes: " << shown(text);
    }
}

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string randomAlphabet(std::mt19937_64& random, std::size_t length) {
    std::string text(length, 'A');
    for (char& c : text)
        c = kAlphabet[random() % 64];
    return text;
}

// `text` with `separator` inserted at `place`.
std::string insertedAt(std::string_view text, std::size_t place, std::string_view separator) {
    std::string out(text.substr(0, place));
    out += separator;
    out += text.substr(place);
    return out;
}

// Text wrapped into lines of `width` characters, each followed by `end`; the last line is ended
// too when `endLast` says so.
std::string wrapped(std::string_view text, std::size_t width, std::string_view end,
                    bool endLast = true) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += width) {
        out += text.substr(i, width);
        if (endLast || i + width < text.size())
            out += end;
    }
    return out;
}

struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes; // none: "bad base64"
};

TEST(Base64, DecodesLenientlyAsDefined) {
    const Case cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QQ", "A"},
        {"Q", ""},
        {"QQ==QUJD", "A"},
        {"QQ-=", std::nullopt},
        {"QU JD\r\n", "ABC"},
        {"\tQ\nU\rJ D", "ABC"},
        {"=", ""},
        {"==garbage\x01\xff", ""},
        {"QUJ", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA", "ABCD"},
        {"QUJDRA=", "ABCD"},
        {"QUJDRA=x", "ABCD"},
        {"QR==", "A"},                  // trailing bits are dropped without a check
        {"QUJD_", std::nullopt},        // the URL-safe alphabet is refused
        {"QUJD\f", std::nullopt},       // form feed is not skipped
        {"QUJD\v", std::nullopt},       // nor is vertical tab
        {"QUJD\xc3\xa9", std::nullopt}, // nor anything outside ASCII
        {std::string_view("QUJD\0", 5), std::nullopt},
        {"////", "\xff\xff\xff"},
        {"++++", "\xfb\xef\xbe"},
        {"QUJD\r\nREVG\r\n", "ABCDEF"},
        {"QU\nJD\nRA", "ABCD"},
        {"QUJD\n=\x01", "ABC"},        // nothing after the end is looked at
        {"QUJD\n\x01=", std::nullopt}, // but a bad byte before it fails the text
        {"QUJD\r\n-", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        for (Base64Path path : detail::kBase64Paths) {
            SCOPED_TRACE(std::string(detail::base64PathName(path)));
            const auto actual = decodeChecked(path, c.text);
            if (c.bytes)
                EXPECT_EQ(actual, std::string(*c.bytes));
            else
                EXPECT_EQ(actual, std::nullopt);
        }
        const auto reference = referenceDecode(c.text);
        EXPECT_EQ(reference.has_value(), c.bytes.has_value()) << "reference decoder disagrees";
    }
}

// The build picks the vector path by the processor it is for; one that left it out would pass
// every other test here on the portable steps alone, only slower.
TEST(Base64, RunsTheVectorPathOfItsProcessor) {
#if defined(__aarch64__)
    EXPECT_EQ(detail::base64VectorPathName(), "NEON");
#elif defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(detail::base64VectorPathName(), __builtin_cpu_supports("avx2") ? "AVX2" : "none");
#else
    EXPECT_EQ(detail::base64VectorPathName(), "none");
#endif
}

TEST(Base64, DecodeReturnsTheBytes) {
    auto bytes = decodeBase64("SGVsbG8sIHdvcmxkIQ==");
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->view(), "Hello, world!");
    auto bad = decodeBase64("SGVsbG8*");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "bad base64");
}

// Every byte value in every position of texts long enough for each fast path, so that each
// lane of the vector check and each slot of the scalar runs sees every kind of byte.
TEST(Base64, AgreesWithReferenceForEveryByteInEveryPosition) {
    std::mt19937_64 random(7);
    for (std::size_t length : {4u, 16u, 33u, 64u, 130u}) {
        const std::string clean = randomAlphabet(random, length);
        for (std::size_t position = 0; position < length; ++position) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text = clean;
                text[position] = static_cast<char>(byte);
                expectAgreement(text);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST(Base64, AgreesWithReferenceOnRandomShortTexts) {
    std::mt19937_64 random(20240601);
    for (int round = 0; round < 40; ++round) {
        for (std::size_t length = 0; length <= 200; ++length) {
            std::string text = randomAlphabet(random, length);
            // A mixture of clean texts and texts with white space, '=' and bad bytes at
            // random places, at different densities.
            const int kind = static_cast<int>(random() % 6);
            for (char& c : text) {
                const auto roll = random() % 1000;
                if (kind >= 1 && roll < 60)
                    c = " \t\r\n"[random() % 4];
                else if (kind >= 2 && roll < 70)
                    c = '=';
                else if (kind >= 3 && roll < 72)
                    c = static_cast<char>(random() % 256);
                else if (kind == 5 && roll < 400)
                    c = " \t\r\n"[random() % 4];
            }
            expectAgreement(text);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(Base64, AgreesWithReferenceOnLargeTexts) {
    std::mt19937_64 random(99);
    const std::size_t size = 3 * 1024 * 1024 + 17;

    std::string clean = randomAlphabet(random, size);
    expectAgreement(clean);

    // Wrapped into lines as mail and PEM tools write it.
    std::string lines;
    for (std::size_t i = 0; i < clean.size(); i += 76)
        lines += clean.substr(i, 76) + "\r\n";
    expectAgreement(lines);
    expectAgreement(wrapped(clean, 76, "\n"));
    expectAgreement(wrapped(clean, 64, "\n"));

    // Wrapped, with one bad byte, then one '=' deep inside, each right after a line break.
    std::string broken = wrapped(clean, 76, "\n");
    broken[77 * 20000] = '\v';
    expectAgreement(broken);
    broken[77 * 10000] = '=';
    expectAgreement(broken);

    // Sparse white space, then one bad byte deep inside, then one '=' deep inside.
    std::string sparse = clean;
    for (int k = 0; k < 500; ++k)
        sparse[random() % sparse.size()] = ' ';
    expectAgreement(sparse);
    std::string late = sparse;
    late[size - 1000] = '-';
    expectAgreement(late);
    late[size - 2000] = '=';
    expectAgreement(late);
}

// White space as line breaks and indentation put it: single bytes, pairs, and runs that fill a
// vector block or more by themselves.
const std::string kSeparators[] = {
    "\n",
    "\r\n",
    " ",
    "\t",
    "\r",
    "\n\n",
    "\r\n\r\n",
    " \t\r\n",
    std::string(31, ' '),
    std::string(32, '\n'),
    std::string(40, ' '),
    std::string(35, '\t') + std::string(35, '\r') + "\r\n",
};

// One line break at every place of a text long enough that the vector paths go from reading the
// text directly to squeezing out white space and back: inside and between 4-character groups and
// on both sides of each block boundary.
TEST(Base64, AgreesWithReferenceWithWhiteSpaceAtEveryPlace) {
    std::mt19937_64 random(11);
    for (std::size_t length : {700u, 701u, 702u, 703u}) {
        const std::string clean = randomAlphabet(random, length);
        for (const std::string& separator : kSeparators) {
            for (std::size_t place = 0; place <= length; ++place) {
                expectAgreement(insertedAt(clean, place, separator));
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Two breaks at every place of the first, at distances around group and block sizes.
TEST(Base64, AgreesWithReferenceWithTwoBreaksAtEveryPlaceAndDistance) {
    std::mt19937_64 random(12);
    const std::string clean = randomAlphabet(random, 600);
    const std::size_t distances[] = {1,  2,  3,  4,  5,  7,   8,   31,  32,  33,
                                     63, 64, 65, 96, 97, 255, 256, 257, 288, 289};
    for (std::string_view separator : {"\n", "\r\n", " "}) {
        for (std::size_t first = 0; first <= 130; ++first) {
            for (std::size_t distance : distances) {
                const std::string once = insertedAt(clean, first, separator);
                expectAgreement(insertedAt(once, first + separator.size() + distance, separator));
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Text wrapped at every width up to past two blocks and at a few longer ones, with texts that end
// in each place of a group, with and without a line end after the last line. The texts are
// longer than the staging buffer of the white-space path, so it fills and is decoded several
// times on the way.
TEST(Base64, AgreesWithReferenceWrappedAtEveryWidth) {
    std::mt19937_64 random(13);
    std::vector<std::size_t> widths;
    for (std::size_t width = 1; width <= 100; ++width)
        widths.push_back(width);
    for (std::size_t width : {127u, 128u, 129u, 255u, 256u, 257u, 1000u, 2047u, 2048u, 2049u})
        widths.push_back(width);
    for (std::size_t length : {6000u, 6001u, 6002u, 6003u}) {
        const std::string clean = randomAlphabet(random, length);
        for (std::size_t width : widths) {
            for (std::string_view end : {"\n", "\r\n", " "}) {
                for (bool endLast : {true, false}) {
                    expectAgreement(wrapped(clean, width, end, endLast));
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

// Every byte value in every place of wrapped text, put in place of a character or a line end or
// inserted before it: '=' and refused bytes right after a line break, inside a block that also
// holds one, and right before one.
TEST(Base64, AgreesWithReferenceForEveryByteInEveryPlaceOfWrappedText) {
    std::mt19937_64 random(14);
    const std::string texts[] = {
        wrapped(randomAlphabet(random, 150), 76, "\r\n"),
        wrapped(randomAlphabet(random, 140), 29, "\n"),
    };
    for (const std::string& text : texts) {
        for (std::size_t place = 0; place < text.size(); ++place) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string replaced = text;
                replaced[place] = static_cast<char>(byte);
                expectAgreement(replaced);
                expectAgreement(insertedAt(text, place, std::string(1, static_cast<char>(byte))));
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// After the first '=', nothing is looked at: not refused bytes, not more white space, not more
// characters, wherever the '=' falls among line breaks.
TEST(Base64, IgnoresEverythingAfterTheEndInWrappedText) {
    std::mt19937_64 random(15);
    const std::string text = wrapped(randomAlphabet(random, 600), 76, "\r\n");
    const std::string_view afters[] = {"-",    "\xff",     "\r\n-", std::string_view("\0", 1),
                                       "QUJD", "=QUJD\r\n"};
    for (std::size_t place = 0; place <= text.size(); ++place) {
        for (std::string_view after : afters) {
            std::string ended = insertedAt(text, place, "=");
            for (std::size_t gap : {1u, 5u, 40u, 100u}) {
                std::string withAfter =
                    insertedAt(ended, std::min(ended.size(), place + gap), after);
                expectAgreement(withAfter);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Lines of one width, long enough that the vector path decodes them line by line, with one line
// that differs: in width, in its end, or in a byte that is refused, ends the text or is more
// white space, at each place in the line and its end. Every other line is as before, so the
// decoder must go back to the lines after the one that differs.
TEST(Base64, AgreesWithReferenceOnLinesWithOneThatDiffers) {
    std::mt19937_64 random(17);
    const std::string_view ends[] = {"\n", "\r\n", " \r\n"};
    const std::string_view otherEnds[] = {"",    "\n", "\r\n", "\r\r", " \n",   "\n\n",
                                          "\n ", "\t", " \r-", " \rQ", "\r\nQ", "\nQ"};
    const char specials[] = {'=',  '-', '\0', '\x80', '\xff', '\v',
                             '\f', ' ', '\n', '\r',   '\t',   '/'};
    constexpr std::size_t kLines = 10;
    constexpr std::size_t kOdd = 5;
    for (std::size_t width :
         {32u, 36u, 60u, 64u, 68u, 76u, 96u, 100u, 128u, 132u, 200u, 256u, 260u, 512u, 516u}) {
        const std::string lines = randomAlphabet(random, width * kLines + 40);
        for (std::string_view end : ends) {
            // Builds the text with line `odd` given by `make` from its characters and its end.
            auto withOdd = [&](std::size_t odd, auto make) {
                std::string text;
                for (std::size_t k = 0; k < kLines; ++k) {
                    const std::string_view line = std::string_view(lines).substr(k * width, width);
                    if (k == odd)
                        text += make(line);
                    else
                        (text += line) += end;
                }
                return text;
            };
            for (std::size_t odd : {std::size_t{0}, std::size_t{1}, kOdd, kLines - 1}) {
                for (int change : {-4, -1, 1, 4}) {
                    expectAgreement(withOdd(odd, [&](std::string_view) {
                        return std::string(lines.substr(odd * width, width + change)) +
                               std::string(end);
                    }));
                }
                for (std::string_view otherEnd : otherEnds) {
                    expectAgreement(withOdd(
                        odd, [&](std::string_view line) { return std::string(line) += otherEnd; }));
                }
                if (HasFatalFailure())
                    return;
            }
            // Every place of the odd line for the usual widths; the first, middle and last ones
            // for the others.
            std::vector<std::size_t> places;
            const bool everyPlace = width == 64 || width == 76 || width == 100;
            for (std::size_t place = 0; place < width + end.size(); ++place) {
                if (everyPlace || place < 2 || place == width / 2 || place + 2 >= width)
                    places.push_back(place);
            }
            for (std::size_t place : places) {
                for (char special : specials) {
                    expectAgreement(withOdd(kOdd, [&](std::string_view line) {
                        std::string odd = std::string(line) + std::string(end);
                        odd[place] = special;
                        return odd;
                    }));
                    expectAgreement(withOdd(kOdd, [&](std::string_view line) {
                        std::string odd = std::string(line) + std::string(end);
                        return insertedAt(odd, place, std::string(1, special));
                    }));
                }
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

// Long texts of lines of random widths and ends, with rare '=' and refused bytes anywhere.
TEST(Base64, AgreesWithReferenceOnRandomLines) {
    std::mt19937_64 random(16);
    const std::string_view ends[] = {"\n", "\r\n", " ", "\t", "\r\n\r\n", "  "};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::size_t length = 1 + random() % 6000;
        const std::size_t width = 1 + random() % 120;
        while (text.size() < length) {
            const std::size_t line = random() % 8 == 0 ? 1 + random() % 300 : width;
            text += randomAlphabet(random, line);
            text += ends[random() % std::size(ends)];
        }
        const int specials = static_cast<int>(random() % 3);
        for (int k = 0; k < specials; ++k) {
            const char special = random() % 2 ? '=' : static_cast<char>(random() % 256);
            text[random() % text.size()] = special;
        }
        expectAgreement(text);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
} // namespace velmo::update
