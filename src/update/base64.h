#pragma once

// The lenient base64 reader used for update pieces: the standard alphabet, tab, line feed,
// carriage return and blank skipped anywhere, the first '=' ending the text, every other byte
// refused, and bits left over at the end dropped without a check.

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace velmo::update {

inline constexpr std::string_view kBadBase64 = "bad base64";

// Bytes that decoding `textLength` characters can produce at most, with the small margin that
// covers a trailing group that is not closed.
constexpr std::size_t base64DecodedCapacity(std::size_t textLength) {
    return textLength / 4 * 3 + 3;
}

// Decodes `text` into `out`, which must hold base64DecodedCapacity(text.size()) bytes, and
// returns the number of bytes written, or "bad base64".
Result<std::size_t> decodeBase64Into(std::string_view text, std::uint8_t* out);

// Decoded bytes in a buffer that is not cleared before it is filled, since a piece can be
// several megabytes and clearing it would cost as much as a good part of the decoding.
struct DecodedBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;

    std::string_view view() const { return {reinterpret_cast<const char*>(data.get()), size}; }
};

Result<DecodedBytes> decodeBase64(std::string_view text);

} // namespace velmo::update
