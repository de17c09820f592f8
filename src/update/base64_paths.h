#pragma once

// Lets tests and benchmarks choose the decoder's path: with its vector path switched off, so
// that the scalar paths that other machines use are checked on this one as well, or with the
// vector path's line-by-line step switched off, so that wrapped text of every width also goes
// through the step that squeezes white space out (AVX2), or through the portable steps after
// each block that holds white space (NEON).

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmo::update::detail {

// Without a vector path on the processor, Squeeze is Best, which is Scalar.
enum class Base64Path { Best, Scalar, Squeeze };

// Every path, for tests and benchmarks that run each of them.
inline constexpr Base64Path kBase64Paths[] = {Base64Path::Best, Base64Path::Scalar,
                                              Base64Path::Squeeze};

constexpr std::string_view base64PathName(Base64Path path) {
    switch (path) {
    case Base64Path::Best:
        return "best";
    case Base64Path::Scalar:
        return "scalar";
    case Base64Path::Squeeze:
        return "squeeze";
    }
    return "unknown";
}

// The name of the vector path this processor runs: "AVX2", "NEON", or "none" without one.
std::string_view base64VectorPathName();

Result<std::size_t> decodeBase64IntoUsing(Base64Path path, std::string_view text,
                                          std::uint8_t* out);

} // namespace velmo::update::detail
