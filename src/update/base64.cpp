#include "update/base64.h"

#include "update/base64_kernels.h"
#include "update/base64_paths.h"

#include <string>
#include <utility>

// The decoder is hand-written because its leniency (white space skipped, the first '=' ending
// the text, left-over bits dropped, everything else refused) is exactly what no library offers.
//
// This file holds the byte-wise reader and the one place where the processor's path is chosen;
// the paths themselves are in base64_scalar.cpp and in one file per processor's vector unit.

namespace velmo::update {
namespace {

using base64::Cursor;
using base64::kEnd;
using base64::kSkip;
using base64::kValues;
using base64::Runner;

// A vector path, then the portable steps for whatever it leaves, which is less than a block.
template <Runner kVector> void runVector(Cursor& c) {
    kVector(c);
    base64::runScalar(c);
}

// What this processor runs: the best path, the same without its line-by-line step, and the name
// of its vector unit. A processor without a vector path runs the portable steps for all three.
struct Paths {
    Runner best = base64::runScalar;
    Runner squeeze = base64::runScalar;
    const char* vectorName = nullptr;
};

Paths choosePaths() {
#if defined(VELMO_BASE64_AVX2)
    // The choice is made while static objects are built, before main, where the processor
    // model must be read explicitly first.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return {runVector<base64::runAvx2>, runVector<base64::runAvx2WithoutLines>, "AVX2"};
#elif defined(VELMO_BASE64_NEON)
    // Every arm64 processor has NEON, so there is nothing to ask.
    return {runVector<base64::runNeon>, runVector<base64::runNeonWithoutLineEnds>, "NEON"};
#endif
    return {};
}

const Paths kPaths = choosePaths();

Result<std::size_t> decodeWith(Runner runFast, std::string_view text, std::uint8_t* out) {
    Cursor c{reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out,
             base64DecodedCapacity(text.size())};
    // The byte-wise reader as the format is defined: a 16-bit accumulator and a count of
    // pending bits, which is 0 exactly at the start of a group.
    std::uint32_t accumulator = 0;
    unsigned pending = 0;
    while (c.i < c.inSize) {
        if (pending == 0) {
            runFast(c);
            if (c.i == c.inSize)
                break;
        }
        const std::uint8_t v = kValues[c.in[c.i++]];
        if (v < 64) {
            accumulator = ((accumulator << 6) + v) & 0xffff;
            if (pending < 2) {
                pending += 6;
            } else {
                pending -= 2;
                c.out[c.o++] = static_cast<std::uint8_t>(accumulator >> pending);
            }
        } else if (v == kSkip) {
            continue;
        } else if (v == kEnd) {
            break;
        } else {
            return fail(std::string(kBadBase64));
        }
    }
    return c.o;
}

} // namespace

Result<std::size_t> decodeBase64Into(std::string_view text, std::uint8_t* out) {
    return decodeWith(kPaths.best, text, out);
}

Result<DecodedBytes> decodeBase64(std::string_view text) {
    DecodedBytes bytes{
        std::make_unique_for_overwrite<std::uint8_t[]>(base64DecodedCapacity(text.size()))};
    auto size = decodeBase64Into(text, bytes.data.get());
    if (!size)
        return fail(std::move(size).takeError());
    bytes.size = *size;
    return bytes;
}

namespace detail {

std::string_view base64VectorPathName() {
    return kPaths.vectorName ? kPaths.vectorName : "none";
}

Result<std::size_t> decodeBase64IntoUsing(Base64Path path, std::string_view text,
                                          std::uint8_t* out) {
    switch (path) {
    case Base64Path::Scalar:
        return decodeWith(base64::runScalar, text, out);
    case Base64Path::Squeeze:
        return decodeWith(kPaths.squeeze, text, out);
    case Base64Path::Best:
        break;
    }
    return decodeBase64Into(text, out);
}

} // namespace detail
} // namespace velmo::update
