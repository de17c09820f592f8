#pragma once

// Lets tests and benchmarks run the decoder with its vector path switched off, so that the
// scalar paths that other machines use are checked on this one as well.

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmo::update::detail {

enum class Base64Path { Best, Scalar };

// True when this processor runs the vector path.
bool base64HasVectorPath();

Result<std::size_t> decodeBase64IntoUsing(Base64Path path, std::string_view text,
                                          std::uint8_t* out);

} // namespace velmo::update::detail
