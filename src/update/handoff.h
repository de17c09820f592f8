#pragma once

// Hands a finished download to the system: checks the file against the counts, starts the
// installer by its kind without waiting for it, and ends the shell shortly afterwards.

#include "common/app_handle.h"
#include "common/child_reaper.h"
#include "common/result.h"
#include "update/download_slot.h"

#include <chrono>
#include <string>
#include <string_view>

namespace velmo::update {

inline constexpr std::string_view kIncompleteDownload = "incomplete download";
inline constexpr std::string_view kSizeMismatch = "size mismatch";

// Time between the answer to the page and the request to end the application, so that the
// page's promise settles first.
inline constexpr std::chrono::milliseconds kExitDelay{900};

// velmo_update_install: resolves with the installer path as text once the installer runs;
// the child goes to `reaper`, and `app` is asked to exit with 0 after kExitDelay.
Result<std::string> install(AppHandle& app, DownloadSlot& slot, ChildReaper& reaper);

} // namespace velmo::update
