// The decoder's AVX2 path, built only for x86-64 and run only where the processor has AVX2
// (base64.cpp decides). Each function carries the AVX2 target itself, so that this file builds
// with the project's flags for every x86-64 processor.

#include "update/base64_kernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <immintrin.h>
#include <utility>

namespace velmo::update::base64 {
namespace {

// 32 characters at a time with AVX2. Each byte is checked by two nibble lookups whose results
// share a bit exactly when the byte is outside the alphabet, mapped to its value by an offset
// chosen by its high nibble ('/' is told apart from '+' by a compare), and the 6-bit values are
// packed into 24 bytes by two multiply-adds and two shuffles. The helpers build their constants
// themselves, which costs nothing once they are inlined: the compiler loads each from read-only
// data, out of the loop where there are registers enough.

// Returns a vector that is zero exactly when all 32 bytes are in the alphabet, and their values.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i avx2Check(__m256i text,
                                                                     __m256i& values) {
    const __m256i lutLow =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a,
                         0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i lutHigh =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutOffset =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    const __m256i badHigh = _mm256_shuffle_epi8(lutHigh, high);
    const __m256i badLow = _mm256_shuffle_epi8(lutLow, low);
    const __m256i offset =
        _mm256_shuffle_epi8(lutOffset, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
    values = _mm256_add_epi8(text, offset);
    return _mm256_and_si256(badLow, badHigh);
}

// The 24 bytes of 32 values, in the low 24 bytes of the result.
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i avx2Pack(__m256i values) {
    const __m256i mergePairs = _mm256_set1_epi32(0x01400140);
    const __m256i mergeQuads = _mm256_set1_epi32(0x00011000);
    const __m256i packLanes =
        _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                         10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256i pairs = _mm256_maddubs_epi16(values, mergePairs);
    const __m256i quads = _mm256_madd_epi16(pairs, mergeQuads);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, packLanes), joinLanes);
}

// Marks the white-space bytes of 32 with all bits set. White space is told from every other
// byte by its low nibble, which picks the one white-space byte that has it (or zero, which no
// such byte equals).
[[gnu::always_inline, gnu::target("avx2")]] inline __m256i avx2Spaces(__m256i text) {
    const __m256i spaceByLow =
        _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0, ' ', 0, 0, 0, 0,
                         0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaceByLow, _mm256_and_si256(text, nibble)), text);
}

// Decodes text made only of the alphabet, stopping at the first block that holds anything else.
// The 32-byte store writes 8 bytes past the 24 it means, which the room check allows for.
[[gnu::target("avx2")]] void runAvx2Direct(Cursor& c) {
    const std::uint8_t* in = c.in;
    std::uint8_t* out = c.out;
    std::size_t i = c.i;
    std::size_t o = c.o;
    const std::size_t inSize = c.inSize;
    const std::size_t outCapacity = c.outCapacity;
    while (i + 64 <= inSize && o + 56 <= outCapacity) {
        __m256i first;
        __m256i second;
        const __m256i badFirst =
            avx2Check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), first);
        const __m256i badSecond =
            avx2Check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32)), second);
        const __m256i bad = _mm256_or_si256(badFirst, badSecond);
        if (!_mm256_testz_si256(bad, bad))
            break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), avx2Pack(first));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 24), avx2Pack(second));
        i += 64;
        o += 48;
    }
    while (i + 32 <= inSize && o + 32 <= outCapacity) {
        __m256i values;
        const __m256i bad =
            avx2Check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), values);
        if (!_mm256_testz_si256(bad, bad))
            break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), avx2Pack(values));
        i += 32;
        o += 24;
    }
    c.i = i;
    c.o = o;
}

// For each 8-bit mask of the bytes to keep in 8 bytes, the shuffle that moves them to the
// front, in order. The unused places pick byte 0x80, which the shuffle turns into zero.
constexpr std::array<std::uint64_t, 256> makeCompactions() {
    std::array<std::uint64_t, 256> shuffles{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t shuffle = 0x8080808080808080;
        unsigned place = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (mask & (1u << bit)) {
                shuffle &= ~(std::uint64_t{0xff} << (8 * place));
                shuffle |= std::uint64_t{bit} << (8 * place);
                ++place;
            }
        }
        shuffles[mask] = shuffle;
    }
    return shuffles;
}

constexpr std::array<std::uint64_t, 256> kCompactions = makeCompactions();

// The shape of wrapped text: lines of `width` characters, a multiple of 4 and at least 32,
// each followed by `step - width` bytes of white space that equal `end` where `endMask` has bits.
struct LineShape {
    std::size_t width;
    std::size_t step;
    std::size_t lineOut;
    std::uint16_t end;
    std::uint16_t endMask;
};

// One block of a line: checked into `bad`, decoded and stored. The 32-byte store writes 8 bytes
// past the 24 it means.
[[gnu::always_inline, gnu::target("avx2")]] inline void
decodeLineBlock(const std::uint8_t* in, std::uint8_t* out, std::size_t at, __m256i& bad) {
    __m256i values;
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    bad = _mm256_or_si256(bad, avx2Check(block, values));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at / 4 * 3), avx2Pack(values));
}

// The whole blocks of a line, written out so that each has its own offset.
template <std::size_t... k>
[[gnu::always_inline, gnu::target("avx2")]] inline void
decodeLineBlocks(const std::uint8_t* in, std::uint8_t* out, __m256i& bad,
                 std::index_sequence<k...>) {
    (decodeLineBlock(in, out, 32 * k, bad), ...);
}

// Whether the line at `in` has only the alphabet and ends as the shape says, given the check of
// its blocks.
[[gnu::always_inline, gnu::target("avx2")]] inline bool
lineFits(const LineShape& shape, const std::uint8_t* in, __m256i bad) {
    std::uint16_t lineEnd;
    std::memcpy(&lineEnd, in + shape.width, 2);
    return _mm256_testz_si256(bad, bad) && (lineEnd & shape.endMask) == shape.end;
}

// Decodes up to `lines` lines of `kBlocks` whole blocks each, and with `kTail` one more block
// that ends where the line does and overlaps the one before it, and returns how many fitted.
// Each block is stored before the line is known to fit: what a line that does not fit leaves
// lies past the output that counts, and is written over later. The last store of a line reaches
// 8 bytes past its output, which the caller's room check allows for.
template <std::size_t kBlocks, bool kTail>
[[gnu::target("avx2")]] std::size_t decodeLines(const LineShape& shape, const std::uint8_t* in,
                                                std::uint8_t* out, std::size_t lines) {
    for (std::size_t line = 0; line < lines; ++line) {
        __m256i bad = _mm256_setzero_si256();
        decodeLineBlocks(in, out, bad, std::make_index_sequence<kBlocks>{});
        if constexpr (kTail)
            decodeLineBlock(in, out, shape.width - 32, bad);
        if (!lineFits(shape, in, bad))
            return line;
        in += shape.step;
        out += shape.lineOut;
    }
    return lines;
}

[[gnu::target("avx2")]] std::size_t decodeLinesOfAnyWidth(const LineShape& shape,
                                                          const std::uint8_t* in, std::uint8_t* out,
                                                          std::size_t lines) {
    for (std::size_t line = 0; line < lines; ++line) {
        __m256i bad = _mm256_setzero_si256();
        for (std::size_t at = 0; at + 32 <= shape.width; at += 32)
            decodeLineBlock(in, out, at, bad);
        decodeLineBlock(in, out, shape.width - 32, bad);
        if (!lineFits(shape, in, bad))
            return line;
        in += shape.step;
        out += shape.lineOut;
    }
    return lines;
}

// Text wrapped into lines of one width, a multiple of 4 and at least 32, each ended by the
// same one or two bytes of white space, as mail and PEM tools write it. Where the direct path
// stopped at a line break that falls between groups, the characters before it are decoded and
// the break skipped; the next line is measured, and then line after line of that width is
// decoded straight from the text, the last block of each line overlapping the one before it so
// that no block reaches into the line end. Where each line starts is known in advance, so the
// processor can work on several lines at once. The first line that differs (another width or
// end, a byte outside the alphabet) ends the run at its start, which is a group boundary.
//
// Returns true when the direct path should go on: after lines were decoded this way, or when the
// next line is too long for its breaks to matter. False leaves the text to the white-space path;
// the break may have been skipped all the same.
constexpr std::size_t kMaxMeasuredWidth = 192;

[[gnu::target("avx2")]] bool runAvx2Lines(Cursor& c) {
    const std::uint8_t* in = c.in;
    std::uint8_t* out = c.out;
    std::size_t i = c.i;
    std::size_t o = c.o;
    const std::size_t inSize = c.inSize;
    const std::size_t outCapacity = c.outCapacity;
    if (i + 32 > inSize || o + 32 > outCapacity)
        return false;

    // The break: the first byte outside the alphabet in the block where the direct path
    // stopped, which must be white space at a group boundary.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i values;
    const auto alphabet = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(avx2Check(text, values), zero)));
    if (alphabet == 0xffffffff)
        return false;
    const auto breakAt = static_cast<unsigned>(__builtin_ctz(~alphabet));
    const auto spaces = static_cast<std::uint64_t>(
        static_cast<std::uint32_t>(_mm256_movemask_epi8(avx2Spaces(text))));
    if (breakAt % 4 != 0 || ((spaces >> breakAt) & 1) == 0)
        return false;
    const auto run = static_cast<unsigned>(__builtin_ctzll(~(spaces >> breakAt)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), avx2Pack(values));
    std::uint16_t end = 0;
    std::memcpy(&end, in + i + breakAt, run == 1 ? 1 : 2);
    i += breakAt + run;
    o += breakAt / 4 * 3;
    c.i = i;
    c.o = o;
    if (run > 2)
        return false;

    // The width of the next line, up to its first byte outside the alphabet.
    std::size_t width = 0;
    for (std::size_t k = 0;; k += 32) {
        if (k >= kMaxMeasuredWidth)
            return true;
        if (i + k + 32 > inSize)
            return false;
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + k));
        const auto blockAlphabet = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(avx2Check(block, values), zero)));
        if (blockAlphabet != 0xffffffff) {
            width = k + static_cast<std::size_t>(__builtin_ctz(~blockAlphabet));
            break;
        }
    }
    if (width < 32 || width % 4 != 0)
        return false;

    // As many lines as the text and the output have room for.
    LineShape shape{width, width + run, width / 4 * 3, end,
                    run == 1 ? std::uint16_t{0x00ff} : std::uint16_t{0xffff}};
    if (i + width + 2 > inSize || o + shape.lineOut + 8 > outCapacity)
        return false;
    const std::size_t lines = std::min((inSize - i - width - 2) / shape.step,
                                       (outCapacity - o - shape.lineOut - 8) / shape.lineOut) +
                              1;
    // The usual widths, up to 127, have a loop made for their number of blocks, with no loop
    // over the blocks inside.
    std::size_t decoded;
    switch (width / 32 * 2 + (width % 32 != 0)) {
    case 2:
        decoded = decodeLines<1, false>(shape, in + i, out + o, lines);
        break;
    case 3:
        decoded = decodeLines<1, true>(shape, in + i, out + o, lines);
        break;
    case 4:
        decoded = decodeLines<2, false>(shape, in + i, out + o, lines);
        break;
    case 5:
        decoded = decodeLines<2, true>(shape, in + i, out + o, lines);
        break;
    case 6:
        decoded = decodeLines<3, false>(shape, in + i, out + o, lines);
        break;
    case 7:
        decoded = decodeLines<3, true>(shape, in + i, out + o, lines);
        break;
    default:
        decoded = decodeLinesOfAnyWidth(shape, in + i, out + o, lines);
        break;
    }
    c.i = i + decoded * shape.step;
    c.o = o + decoded * shape.lineOut;
    return decoded > 0;
}

// Text with white space in it, as when it is wrapped into lines: blocks of 32 bytes are
// copied into a small staging buffer with their white space squeezed out, and the staging
// buffer is decoded by the direct path whenever it fills. Only white space is looked for here;
// whether the rest is all in the alphabet is left to the direct path, which checks every
// character it decodes anyway. A byte that it refuses ('=' or one outside the alphabet) ends
// the run, for the byte-wise reader, as does a long stretch without white space, which the
// direct path decodes faster from the text itself.
//
// Whatever is left in the staging buffer at the end (fewer than 4 characters, or everything
// from the group with the refused byte on) is given back: the cursor is moved back over as many
// bytes that are not white space, so that the next reader starts at a group boundary as every
// reader expects. Returns true when it stopped for a stretch without white space.
constexpr std::size_t kStageFlush = 2048;
constexpr unsigned kCleanPairsBeforeDirect = 4;

[[gnu::target("avx2")]] bool runAvx2Filtered(Cursor& c) {
    // The room past kStageFlush takes the two blocks that reach it, each of which may write up
    // to 64 bytes past the end of what is kept before it.
    alignas(32) std::uint8_t stage[kStageFlush + 128];
    const std::uint8_t* in = c.in;
    std::size_t i = c.i;
    const std::size_t inSize = c.inSize;
    std::size_t staged = 0;
    unsigned cleanPairs = 0;
    bool toDirect = false;

    // Decodes every whole group in the staging buffer up to the first byte that is refused, and
    // moves the rest to its front. Says whether nothing was refused, when the rest is less than
    // a group.
    auto flush = [&] {
        Cursor s{stage, staged, c.out, c.outCapacity, 0, c.o};
        runAvx2Direct(s);
        runEights(s);
        runFours(s);
        c.o = s.o;
        const std::size_t rest = staged - s.i;
        std::memmove(stage, stage + s.i, rest);
        staged = rest;
        return rest < 4;
    };

    const __m256i laneEight = _mm256_setr_epi64x(0, 0x0808080808080808, 0, 0x0808080808080808);

    // Appends the block at `at`, whose white space `space` marks, to the staging buffer without
    // it.
    auto stageBlock = [&](__m256i text, __m256i space, std::size_t at)
        __attribute__((target("avx2"), always_inline)) {
        std::uint8_t* to = stage + staged;
        const auto spaces = static_cast<std::uint32_t>(_mm256_movemask_epi8(space));
        if (spaces == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), text);
            staged += 32;
            return;
        }
        const std::uint32_t kept = ~spaces;
        const auto keptCount = static_cast<std::size_t>(__builtin_popcount(kept));
        staged += keptCount;
        // The usual case is one line break: a single run of white space. Then the block is
        // stored whole, and the text after the run is stored again over the run, straight from
        // the input, where there is room to read 32 bytes past it.
        if (((spaces + (spaces & (0 - spaces))) & spaces) == 0 && at + 64 <= inSize) {
            const auto start = static_cast<std::size_t>(__builtin_ctz(spaces));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), text);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + start),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                    in + at + start + 32 - keptCount)));
            return;
        }
        // Otherwise each 8-byte quarter is squeezed by its own shuffle, and the quarters are
        // stored one after another, each overwriting what the one before left past its end.
        const __m256i shuffle = _mm256_add_epi8(
            _mm256_setr_epi64x(static_cast<long long>(kCompactions[kept & 0xff]),
                               static_cast<long long>(kCompactions[(kept >> 8) & 0xff]),
                               static_cast<long long>(kCompactions[(kept >> 16) & 0xff]),
                               static_cast<long long>(kCompactions[kept >> 24])),
            laneEight);
        const __m256i squeezed = _mm256_shuffle_epi8(text, shuffle);
        const __m128i low = _mm256_castsi256_si128(squeezed);
        const __m128i high = _mm256_extracti128_si256(squeezed, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low);
        to += __builtin_popcount(kept & 0xff);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_unpackhi_epi64(low, low));
        to += __builtin_popcount(kept & 0xff00);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), high);
        to += __builtin_popcount(kept & 0xff0000);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_unpackhi_epi64(high, high));
    };

    // Two blocks at a time, as on the direct path, so that a pair without white space costs
    // one test.
    bool accepted = true;
    while (i + 64 <= inSize) {
        const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
        const __m256i spaceFirst = avx2Spaces(first);
        const __m256i spaceSecond = avx2Spaces(second);
        const __m256i space = _mm256_or_si256(spaceFirst, spaceSecond);
        if (_mm256_testz_si256(space, space)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(stage + staged), first);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(stage + staged + 32), second);
            staged += 64;
            i += 64;
            if (++cleanPairs == kCleanPairsBeforeDirect) {
                toDirect = true;
                break;
            }
        } else {
            cleanPairs = 0;
            stageBlock(first, spaceFirst, i);
            stageBlock(second, spaceSecond, i + 32);
            i += 64;
        }
        if (staged >= kStageFlush && !(accepted = flush()))
            break;
    }
    if (accepted && !toDirect && i + 32 <= inSize) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        stageBlock(text, avx2Spaces(text), i);
        i += 32;
    }
    if (accepted)
        accepted = flush();
    for (std::size_t rest = staged; rest > 0;) {
        if (kValues[in[--i]] != kSkip)
            --rest;
    }
    c.i = i;
    return accepted && toDirect;
}

// Each path gives way to the next where the text stops suiting it, and takes over again where
// the text suits it again; each only hands back after some progress, so this ends. Tests and
// benchmarks switch the line-by-line path off to run the squeezing path on all wrapped text.
template <bool kByLines> [[gnu::target("avx2")]] void runAvx2Steps(Cursor& c) {
    for (;;) {
        runAvx2Direct(c);
        if constexpr (kByLines) {
            if (runAvx2Lines(c))
                continue;
        }
        if (!runAvx2Filtered(c))
            break;
    }
}

} // namespace

void runAvx2(Cursor& c) {
    runAvx2Steps<true>(c);
}

void runAvx2WithoutLines(Cursor& c) {
    runAvx2Steps<false>(c);
}

} // namespace velmo::update::base64
