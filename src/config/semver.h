#pragma once

// Semantic version texts (MAJOR.MINOR.PATCH[-PRE][+BUILD]) split into their parts.
// No Debian library parses semantic versions for C++, so this is the project's own small parser.

#include "common/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::config {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string preRelease; // Empty when the text has no pre-release part.
    std::string build;      // Empty when the text has no build part.

    bool operator==(const Version&) const = default;
};

enum class VersionError {
    Empty,               // The text is empty.
    MissingPart,         // Fewer than three numeric parts.
    UnexpectedCharacter, // A byte that the grammar does not allow at its place.
    LeadingZero,         // A numeric part or numeric pre-release identifier starts with 0.
    Overflow,            // A numeric part does not fit in 64 bits.
    EmptyIdentifier,     // A pre-release or build part has an empty dot-separated identifier.
};

// A short lower-case description of the error, for messages.
std::string_view describe(VersionError error);

Result<Version, VersionError> parseVersion(std::string_view text);

} // namespace velmo::config
