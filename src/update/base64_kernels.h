#pragma once

// What the decoder's paths share: the meaning of every byte, the cursor they move, and the
// steps of each path. The byte-wise reader and the choice of a path are in base64.cpp; the
// portable steps in base64_scalar.cpp; each processor's vector path in a file of its own, built
// only for that processor (base64_avx2.cpp on x86-64, base64_neon.cpp on arm64).
//
// Every step only runs at the start of a 4-character group, where the accumulator holds no bits
// that matter, decodes whole groups of the alphabet and steps over white space, and stops at a
// group boundary before anything else ('=', a refused byte, a group split by white space it does
// not handle), leaving it to the byte-wise reader.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmo::update::base64 {

inline constexpr std::uint8_t kSkip = 0x80;
inline constexpr std::uint8_t kEnd = 0x81;
inline constexpr std::uint8_t kBad = 0xff;

// Every byte's meaning: its 6-bit value for the alphabet, otherwise one of the three markers,
// all of which have the top bit set so that a run of bytes can be checked with one test.
constexpr std::array<std::uint8_t, 256> makeValues() {
    std::array<std::uint8_t, 256> values{};
    values.fill(kBad);
    for (int c = 0; c < 26; ++c) {
        values['A' + c] = static_cast<std::uint8_t>(c);
        values['a' + c] = static_cast<std::uint8_t>(26 + c);
    }
    for (int c = 0; c < 10; ++c)
        values['0' + c] = static_cast<std::uint8_t>(52 + c);
    values['+'] = 62;
    values['/'] = 63;
    values['\t'] = kSkip;
    values['\n'] = kSkip;
    values['\r'] = kSkip;
    values[' '] = kSkip;
    values['='] = kEnd;
    return values;
}

inline constexpr std::array<std::uint8_t, 256> kValues = makeValues();

// A cursor over the text and the output.
struct Cursor {
    const std::uint8_t* in;
    std::size_t inSize;
    std::uint8_t* out;
    std::size_t outCapacity;
    std::size_t i = 0;
    std::size_t o = 0;
};

using Runner = void (*)(Cursor&);

// The portable steps: sixteen characters at a time, then one group at a time.
void runEights(Cursor& c);
void runFours(Cursor& c);
// Both, and the white space between groups, until none of them gets further.
void runScalar(Cursor& c);

#if defined(VELMO_BASE64_AVX2)
// The AVX2 path, with and without its line-by-line step. Only for a processor that has AVX2.
void runAvx2(Cursor& c);
void runAvx2WithoutLines(Cursor& c);
#endif

#if defined(VELMO_BASE64_NEON)
// The NEON path, with and without its step over line ends.
void runNeon(Cursor& c);
void runNeonWithoutLineEnds(Cursor& c);
#endif

} // namespace velmo::update::base64
