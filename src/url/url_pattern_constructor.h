#pragma once

// Constructor string parsing: splitting a URL pattern such as "https://*.velmo.example/app/*"
// into the pattern strings of its components. Not part of the public API.

#include "common/result.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::url::pattern {

enum class Field { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, Count };

// The components that the constructor string gave, each absent until the parser sets it.
struct Init {
    std::array<std::optional<std::string>, static_cast<size_t>(Field::Count)> fields;
    std::optional<std::string>& operator[](Field f) { return fields[static_cast<size_t>(f)]; }
};

// Parse a constructor string. It fails when the string holds a regular expression group, or
// when its protocol, which the parser compiles to learn whether it matches a special scheme,
// cannot be compiled.
velmo::Result<Init> parseConstructorString(std::string_view input);

} // namespace velmo::url::pattern
