// The decoder's NEON path, built only for arm64, where every processor has NEON.
//
// 64 characters at a time: one de-interleaving load puts the first, second, third and fourth
// character of sixteen groups into four vectors; each character is mapped to its value by two
// table lookups of 64 entries, one for the bytes below 64 and one for those from 64 to 127
// (a lookup past the end of its table gives 0); a byte is refused when its value or the byte
// itself has the top bit set, so bytes from 128 up, which neither table holds, are refused too.
// The four values of each group become three bytes by shifts, and one interleaving store
// writes the 48 bytes of the sixteen groups in order.

#include "update/base64_kernels.h"

#include <arm_neon.h>
#include <array>

namespace velmo::update::base64 {
namespace {

// The value of each byte from `first` to `first + 63`, or 0xff for one outside the alphabet.
constexpr std::array<std::uint8_t, 64> makeTable(unsigned first) {
    std::array<std::uint8_t, 64> table{};
    for (unsigned k = 0; k < 64; ++k) {
        const std::uint8_t value = kValues[first + k];
        table[k] = value < 64 ? value : kBad;
    }
    return table;
}

constexpr std::array<std::uint8_t, 64> kLowTable = makeTable(0);
constexpr std::array<std::uint8_t, 64> kHighTable = makeTable(64);

struct Tables {
    uint8x16x4_t low;
    uint8x16x4_t high;
};

[[gnu::always_inline]] inline Tables loadTables() {
    return {vld1q_u8_x4(kLowTable.data()), vld1q_u8_x4(kHighTable.data())};
}

// The values of sixteen characters, and into `check` the bits that are set in the top bit
// exactly where a character is outside the alphabet.
[[gnu::always_inline]] inline uint8x16_t valuesOf(const Tables& tables, uint8x16_t text,
                                                  uint8x16_t& check) {
    const uint8x16_t value = vorrq_u8(vqtbl4q_u8(tables.low, text),
                                      vqtbl4q_u8(tables.high, veorq_u8(text, vdupq_n_u8(0x40))));
    check = vorrq_u8(check, vorrq_u8(value, text));
    return value;
}

// The 64 characters at `in` as values, and a mask with four bits for each of the sixteen groups,
// set where the group holds a character outside the alphabet.
[[gnu::always_inline]] inline std::uint64_t checkBlock(const Tables& tables, const std::uint8_t* in,
                                                       uint8x16x4_t& values) {
    const uint8x16x4_t text = vld4q_u8(in);
    uint8x16_t check = vdupq_n_u8(0);
    values.val[0] = valuesOf(tables, text.val[0], check);
    values.val[1] = valuesOf(tables, text.val[1], check);
    values.val[2] = valuesOf(tables, text.val[2], check);
    values.val[3] = valuesOf(tables, text.val[3], check);
    // Narrowing each 16-bit pair of lanes by 4 bits keeps four bits of each byte's mask.
    const uint8x16_t bad = vtstq_u8(check, vdupq_n_u8(0x80));
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(bad), 4)), 0);
}

// The 48 bytes of sixteen groups of values, stored at `out`.
[[gnu::always_inline]] inline void storeBlock(const uint8x16x4_t& values, std::uint8_t* out) {
    uint8x16x3_t bytes;
    bytes.val[0] = vorrq_u8(vshlq_n_u8(values.val[0], 2), vshrq_n_u8(values.val[1], 4));
    bytes.val[1] = vorrq_u8(vshlq_n_u8(values.val[1], 4), vshrq_n_u8(values.val[2], 2));
    bytes.val[2] = vorrq_u8(vshlq_n_u8(values.val[2], 6), values.val[3]);
    vst3q_u8(out, bytes);
}

// Decodes text made only of the alphabet, stopping at the first block that holds anything else.
//
// With kLineEnds, the groups before that block's first group with anything else are decoded as
// well, as a block that ends where they end and overlaps what has been decoded since the last
// white space, which it writes again with the same bytes; white space that follows is stepped
// over, and the blocks go on after it. In text wrapped into lines of 64 characters or more at a
// multiple of 4, that is the rest of each line up to its end and the line end, so that the
// portable steps are only needed at the end of the text.
template <bool kLineEnds> void runNeonDirect(Cursor& c) {
    const Tables tables = loadTables();
    const std::uint8_t* in = c.in;
    std::uint8_t* out = c.out;
    std::size_t start = c.i;
    std::size_t i = c.i;
    std::size_t o = c.o;
    const std::size_t inSize = c.inSize;
    const std::size_t outCapacity = c.outCapacity;
    while (i + 64 <= inSize && o + 48 <= outCapacity) {
        uint8x16x4_t values;
        const std::uint64_t bad = checkBlock(tables, in + i, values);
        if (bad != 0) {
            if constexpr (kLineEnds) {
                const auto groups = static_cast<std::size_t>(__builtin_ctzll(bad)) / 4;
                if (groups > 0) {
                    if (i + 4 * groups < start + 64)
                        break;
                    const std::size_t back = 64 - 4 * groups;
                    checkBlock(tables, in + i - back, values);
                    storeBlock(values, out + o - back / 4 * 3);
                    i += 4 * groups;
                    o += 3 * groups;
                }
                // A group begins here, so white space may be stepped over; anything else is
                // left to the portable steps and the byte-wise reader.
                const std::size_t before = i;
                while (i < inSize && kValues[in[i]] == kSkip)
                    ++i;
                if (i == before)
                    break;
                start = i;
                continue;
            }
            break;
        }
        storeBlock(values, out + o);
        i += 64;
        o += 48;
    }
    c.i = i;
    c.o = o;
}

// The direct path, and between its runs the portable steps: the rest of a line it left, and the
// white space after it. Each step only hands back after some progress, so this ends.
template <bool kLineEnds> void runNeonSteps(Cursor& c) {
    for (;;) {
        runNeonDirect<kLineEnds>(c);
        const std::size_t before = c.i;
        runEights(c);
        runFours(c);
        std::size_t i = c.i;
        while (i < c.inSize && kValues[c.in[i]] == kSkip)
            ++i;
        c.i = i;
        if (i == before)
            return;
    }
}

} // namespace

void runNeon(Cursor& c) {
    runNeonSteps<true>(c);
}

void runNeonWithoutLineEnds(Cursor& c) {
    runNeonSteps<false>(c);
}

} // namespace velmo::update::base64
