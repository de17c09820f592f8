#pragma once

// Repairs of JSON texts that page script writes and that this release of the JSON reader refuses
// whole, although each is plainly meant: a lone surrogate half in a string, and an integer
// literal beyond 64 bits. Each returns the repaired text, or nothing when the text needs none.

#include <optional>
#include <string>
#include <string_view>

namespace velmo::router {

// Every \uD800-\uDFFF escape that is not part of a well-formed pair becomes \ufffd, an escape of
// the same length.
std::optional<std::string> replaceLoneSurrogates(std::string_view text);

// Every whole-number literal outside the signed and unsigned 64-bit ranges gets the fraction
// ".0", so that it is read as the floating-point number it is.
std::optional<std::string> widenOversizedIntegers(std::string_view text);

} // namespace velmo::router
