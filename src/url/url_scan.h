#pragma once

// Scanning runs of bytes sixteen at a time. Most of an address is bytes that the parser copies
// as they are, so the cost of a long path, query or host is the cost of finding the next byte
// that needs a decision. A byte class is written once, as a generic lambda over `signed char`
// that uses only comparisons and `|`, and the same lambda then tests sixteen bytes at once
// through the compiler's vector extensions (SSE2 on x86-64, NEON on arm64) and the last few
// one by one. Bytes from 0x80 up are negative as `signed char`, so `c < 0x21` takes in every
// non-ASCII byte along with the C0 controls and the space, which is what every
// percent-encode set wants.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace velmo::url::detail {

using ByteVector = signed char __attribute__((vector_size(16)));

// Where the first byte of a block of sixteen for which a class holds is, from the class's answer
// for each byte (all bits set or none): its index in the block, or 16 when it holds for none.
// Bytes past valid are not looked at.
inline size_t firstHit(ByteVector hits, size_t valid = 16) {
    uint64_t halves[2];
    std::memcpy(halves, &hits, 16);
    if constexpr (std::endian::native == std::endian::big) {
        halves[0] = __builtin_bswap64(halves[0]);
        halves[1] = __builtin_bswap64(halves[1]);
    }
    if (valid < 16) {
        const auto keep = [](size_t bytes) {
            return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
        };
        halves[0] &= keep(valid);
        halves[1] &= valid > 8 ? keep(valid - 8) : 0;
    }
    if (halves[0] != 0) {
        return static_cast<size_t>(__builtin_ctzll(halves[0])) / 8;
    }
    if (halves[1] != 0) {
        return 8 + static_cast<size_t>(__builtin_ctzll(halves[1])) / 8;
    }
    return 16;
}

// The index of the first byte at or after from for which isStop holds, or the size of text.
// The last bytes, fewer than sixteen, are copied into a block of their own.
template <typename IsStop>
inline size_t findByte(std::string_view text, size_t from, IsStop isStop) {
    const char* data = text.data();
    const size_t size = text.size();
    size_t i = from;
    ByteVector bytes;
    for (; i + 16 <= size; i += 16) {
        std::memcpy(&bytes, data + i, 16);
        const size_t hit = firstHit(isStop(bytes));
        if (hit != 16) {
            return i + hit;
        }
    }
    if (i < size) {
        bytes = ByteVector{};
        std::memcpy(&bytes, data + i, size - i);
        const size_t hit = firstHit(isStop(bytes), size - i);
        if (hit != 16) {
            return i + hit;
        }
    }
    return size;
}

// The byte classes of the percent-encode sets that the parser meets most.
inline constexpr auto kInC0ControlSet = [](auto c) { return (c < 0x20) | (c == 0x7F); };
inline constexpr auto kInFragmentSet = [](auto c) {
    return (c < 0x21) | (c == '"') | (c == '<') | (c == '>') | (c == '`') | (c == 0x7F);
};
inline constexpr auto kInQuerySet = [](auto c) {
    return (c < 0x21) | (c == '"') | (c == '#') | (c == '<') | (c == '>') | (c == 0x7F);
};
inline constexpr auto kInSpecialQuerySet = [](auto c) {
    return (c < 0x21) | (c == '"') | (c == '#') | (c == '<') | (c == '>') | (c == '\'') |
           (c == 0x7F);
};
inline constexpr auto kInPathSet = [](auto c) {
    return (c < 0x21) | (c == '"') | (c == '#') | (c == '<') | (c == '>') | (c == '?') |
           (c == '^') | (c == '`') | (c == '{') | (c == '}') | (c == 0x7F);
};

inline void appendEscapedByte(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(encoded, 3);
}

// Appends text from `from` up to the first byte for which isStop holds (or to its end),
// percent-encoding the bytes for which inSet holds, and returns where it stopped. A stop byte
// is never encoded, even when it is also in the set. Runs of bytes that stay as they are go
// over in one append each.
template <typename InSet, typename IsStop>
inline size_t appendEncodedUntil(std::string& out, std::string_view text, size_t from, InSet inSet,
                                 IsStop isStop) {
    const size_t size = text.size();
    size_t i = from;
    while (i < size) {
        const size_t hit = findByte(text, i, [&](auto c) { return inSet(c) | isStop(c); });
        out.append(text.data() + i, hit - i);
        i = hit;
        // Bytes to encode tend to come together (the bytes of one non-ASCII character, or a
        // few spaces), so they are counted and written here in one go before the next scan.
        const size_t last = findByte(text, i, [&](auto c) { return (inSet(c) == 0) | isStop(c); });
        if (last > i) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            const size_t at = out.size();
            out.resize(at + 3 * (last - i));
            char* write = out.data() + at;
            for (; i < last; ++i, write += 3) {
                const auto c = static_cast<unsigned char>(text[i]);
                write[0] = '%';
                write[1] = kHex[c >> 4];
                write[2] = kHex[c & 0xF];
            }
        }
        if (i < size && isStop(static_cast<signed char>(text[i]))) {
            return i;
        }
    }
    return size;
}

inline constexpr auto kNoStop = [](auto c) { return c != c; };

} // namespace velmo::url::detail
