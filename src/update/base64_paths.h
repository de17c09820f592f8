#pragma once

// Lets tests and benchmarks run the decoder with its vector path switched off, so that the
// scalar paths that other machines use are checked on this one as well.

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmo::update::detail {

enum class Base64Path { Best, Scalar };

// Every path, for tests and benchmarks that run each of them.
inline constexpr Base64Path kBase64Paths[] = {Base64Path::Best, Base64Path::Scalar};

constexpr std::string_view base64PathName(Base64Path path) {
    switch (path) {
    case Base64Path::Best:
        return "best";
    case Base64Path::Scalar:
        return "scalar";
    }
    return "unknown";
}

// True when this processor runs the vector path.
bool base64HasVectorPath();

Result<std::size_t> decodeBase64IntoUsing(Base64Path path, std::string_view text,
                                          std::uint8_t* out);

} // namespace velmo::update::detail
