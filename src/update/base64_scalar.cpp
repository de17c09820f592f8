// The decoder's portable steps, built for every processor: what a processor without a vector
// path runs, and what every vector path hands the text to where it stops suiting it.

#include "update/base64_kernels.h"

#include <bit>
#include <cstring>

namespace velmo::update::base64 {
namespace {

// The 8-byte loads and stores below read the text's first byte into the low bits and write the
// output's first byte from the high ones, whatever order the processor keeps bytes in.
constexpr bool kBigEndian = std::endian::native == std::endian::big;

// Sixteen characters at a time: each 8-byte load is two whole groups and gives six bytes,
// stored with one 8-byte write whose last two bytes the next step overwrites (hence the room
// check). The values are combined at fixed shifts rather than one after another, so that the
// processor can work on all eight at once. The runners keep the cursor in locals, because
// every byte stored could otherwise alias it and force it to be read again.
[[gnu::always_inline]] inline std::uint64_t decodeEight(std::uint64_t chars, std::uint64_t& marks) {
    // Written out by hand: at the project's optimisation level the compiler keeps a loop here
    // as a loop, through memory.
    const std::uint64_t v0 = kValues[chars & 0xff];
    const std::uint64_t v1 = kValues[(chars >> 8) & 0xff];
    const std::uint64_t v2 = kValues[(chars >> 16) & 0xff];
    const std::uint64_t v3 = kValues[(chars >> 24) & 0xff];
    const std::uint64_t v4 = kValues[(chars >> 32) & 0xff];
    const std::uint64_t v5 = kValues[(chars >> 40) & 0xff];
    const std::uint64_t v6 = kValues[(chars >> 48) & 0xff];
    const std::uint64_t v7 = kValues[chars >> 56];
    marks |= (v0 | v1) | (v2 | v3) | ((v4 | v5) | (v6 | v7));
    return (v0 << 42 | v1 << 36) | (v2 << 30 | v3 << 24) | ((v4 << 18 | v5 << 12) | (v6 << 6 | v7));
}

} // namespace

void runEights(Cursor& c) {
    const std::uint8_t* in = c.in;
    std::uint8_t* out = c.out;
    std::size_t i = c.i;
    std::size_t o = c.o;
    const std::size_t inSize = c.inSize;
    const std::size_t outCapacity = c.outCapacity;
    while (i + 16 <= inSize && o + 14 <= outCapacity) {
        std::uint64_t chars[2];
        std::memcpy(chars, in + i, 16);
        if constexpr (kBigEndian) {
            chars[0] = __builtin_bswap64(chars[0]);
            chars[1] = __builtin_bswap64(chars[1]);
        }
        std::uint64_t marks = 0;
        const std::uint64_t first = decodeEight(chars[0], marks);
        const std::uint64_t second = decodeEight(chars[1], marks);
        if (marks & 0x80)
            break;
        const std::uint64_t firstOut = kBigEndian ? first << 16 : __builtin_bswap64(first << 16);
        const std::uint64_t secondOut = kBigEndian ? second << 16 : __builtin_bswap64(second << 16);
        std::memcpy(out + o, &firstOut, 8);
        std::memcpy(out + o + 6, &secondOut, 8);
        i += 16;
        o += 12;
    }
    c.i = i;
    c.o = o;
}

// One group of four characters: what is left between white space in text that is wrapped
// into lines.
void runFours(Cursor& c) {
    const std::uint8_t* in = c.in;
    std::uint8_t* out = c.out;
    std::size_t i = c.i;
    std::size_t o = c.o;
    const std::size_t inSize = c.inSize;
    while (i + 4 <= inSize) {
        const std::uint32_t a = kValues[in[i]];
        const std::uint32_t b = kValues[in[i + 1]];
        const std::uint32_t d = kValues[in[i + 2]];
        const std::uint32_t e = kValues[in[i + 3]];
        if ((a | b | d | e) & 0x80)
            break;
        const std::uint32_t bits = a << 18 | b << 12 | d << 6 | e;
        out[o] = static_cast<std::uint8_t>(bits >> 16);
        out[o + 1] = static_cast<std::uint8_t>(bits >> 8);
        out[o + 2] = static_cast<std::uint8_t>(bits);
        o += 3;
        i += 4;
    }
    c.i = i;
    c.o = o;
}

// White space between groups, as at the end of each line of text wrapped at a multiple of 4
// characters, is stepped over here rather than by the byte-wise reader, which would hand the
// text back after each byte of it.
void runScalar(Cursor& c) {
    for (;;) {
        runEights(c);
        runFours(c);
        std::size_t i = c.i;
        while (i < c.inSize && kValues[c.in[i]] == kSkip)
            ++i;
        if (i == c.i)
            return;
        c.i = i;
    }
}

} // namespace velmo::update::base64
