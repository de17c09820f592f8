#pragma once

#include <string>
#include <string_view>

namespace velmo {

// `bytes` as UTF-8 text for the page: each maximal ill-formed subsequence becomes one U+FFFD,
// as the Unicode standard recommends, so a path in an odd encoding still reads sensibly.
std::string utf8Lossy(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8, so that utf8Lossy would return it unchanged.
bool isWellFormedUtf8(std::string_view bytes);

} // namespace velmo
