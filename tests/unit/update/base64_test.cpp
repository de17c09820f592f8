#include "update/base64.h"
#include "update/base64_paths.h"

#include <cstdint>
#include <gtest/gtest.h>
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

// Decodes with the chosen path into a buffer of exactly the promised capacity, followed by
// guard bytes that must come back untouched.
std::optional<std::string> decodeChecked(Base64Path path, std::string_view text) {
    const std::size_t capacity = base64DecodedCapacity(text.size());
    std::vector<std::uint8_t> buffer(capacity + kGuard, kGuardByte);
    auto size = detail::decodeBase64IntoUsing(path, text, buffer.data());
    for (std::size_t i = capacity; i < buffer.size(); ++i) {
        if (buffer[i] != kGuardByte) {
            ADD_FAILURE() << "decoder wrote past its capacity for a text of " << text.size()
                          << " bytes";
            break;
        }
    }
    if (!size) {
        EXPECT_EQ(size.error(), "bad base64");
        return std::nullopt;
    }
    EXPECT_LE(*size, capacity);
    return std::string(reinterpret_cast<const char*>(buffer.data()), *size);
}

void expectAgreement(std::string_view text) {
    const auto expected = referenceDecode(text);
    for (Base64Path path : {Base64Path::Best, Base64Path::Scalar}) {
        const auto actual = decodeChecked(path, text);
        ASSERT_EQ(actual, expected)
            << (path == Base64Path::Best ? "best path" : "scalar path") << ", text of "
            << text.size() << " bytes: " << std::string(text.substr(0, 200))
            << (text.size() > 200 ? "..." : "");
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        for (Base64Path path : {Base64Path::Best, Base64Path::Scalar}) {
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
    std::string wrapped;
    for (std::size_t i = 0; i < clean.size(); i += 76)
        wrapped += clean.substr(i, 76) + "\r\n";
    expectAgreement(wrapped);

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

} // namespace
} // namespace velmo::update
