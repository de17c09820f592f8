#pragma once

// The window's small settings file in the user's data folder. It is replaced whole, never
// written in place: a start that reads it while another copy writes, or after a crash or a full
// disk in the middle of a write, finds either the old text or the new, never half of one. What
// the text says is the window's rules' business (shell/core/zoom.h); this is only the file.

#include "common/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::shell {

// The file's text; nullopt when it is missing, unreadable, anything but a regular file (a link,
// a folder, a named pipe, a device) or larger than `limit` bytes, which the caller treats as no
// settings at all. It never waits: whatever stands at `path`, the start goes on.
std::optional<std::string> readSettingsFile(const std::string& path, std::size_t limit = 4096);

// Writes `text` to a new file beside `path`, readable by the user alone, forces it to the disk
// and renames it over `path`. The folder is made when it is missing. The system error text on
// failure, with nothing left behind.
Result<Ok> replaceSettingsFile(const std::string& path, std::string_view text);

} // namespace velmo::shell
