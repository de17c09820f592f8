#pragma once

// Installer names as the panel offers them, cut down to a safe file name, and the kinds that
// decide how a finished download is handed on.

#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmo::update {

inline constexpr std::string_view kBadInstallerName = "bad installer name";
inline constexpr std::string_view kUnsupportedInstallerKind = "unsupported installer kind";
inline constexpr std::size_t kMaxInstallerNameLength = 128;

enum class InstallerKind {
    Program,  // started directly with the silent-update switches
    AppImage, // made executable and started directly
    Package,  // opened with the desktop's handler
};

// The last path component (after '/' or '\'), only [A-Za-z0-9._-] kept, dots stripped from
// both ends; 1 to 128 characters, otherwise "bad installer name".
Result<std::string> sanitiseInstallerName(std::string_view filename);

// The kind of a sanitised name by its suffix, compared without regard to ASCII letter case;
// none for a name without one of the four suffixes.
std::optional<InstallerKind> installerKind(std::string_view sanitisedName);

// How the hand-off treats a file name: a program or an AppImage by its suffix, anything else
// through the desktop's handler.
InstallerKind handOffKind(std::string_view fileName);

// ASCII letters lower-cased, every other byte kept.
std::string asciiLower(std::string_view text);

} // namespace velmo::update
