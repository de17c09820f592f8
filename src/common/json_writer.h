#pragma once

// Writing the JSON values that command results consist of: null, truth values, counts and texts.
// simdjson, which reads our JSON, has no writer in Debian 12, so this small one covers the
// four value kinds.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::json {

std::string null();
std::string boolean(bool value);
std::string number(std::uint64_t value);

// A JSON string literal for `text`. '"' and '\\' are escaped, every control character below
// U+0020 is written as \u00XX, and each maximal ill-formed UTF-8 subsequence becomes one U+FFFD,
// because paths and page texts may hold bytes that are not UTF-8 and the result must stay JSON.
std::string string(std::string_view text);

// Appends the literal of `string(text)` to `out`.
void appendString(std::string& out, std::string_view text);

} // namespace velmo::json
