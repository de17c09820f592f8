#pragma once

// Hands a finished download to the system: checks the file against the counts and, in a build
// with a signing key, against the installer's signature, starts the installer by its kind
// without waiting for it, and ends the shell shortly afterwards.

#include "common/app_handle.h"
#include "common/child_reaper.h"
#include "common/result.h"
#include "update/download_slot.h"
#include "update/signature.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::update {

inline constexpr std::string_view kIncompleteDownload = "incomplete download";
inline constexpr std::string_view kSizeMismatch = "size mismatch";

// Time between the answer to the page and the request to end the application, so that the
// page's promise settles first.
inline constexpr std::chrono::milliseconds kExitDelay{900};

// The page's `signature` argument as the router took it: its text, nothing when it was absent
// or null, or the argument error of a value of another kind.
using SignatureArgument = Result<std::optional<std::string_view>>;

// velmo_update_install: resolves with the installer path as text once the installer runs;
// the child goes to `reaper`, and `app` is asked to exit with 0 after kExitDelay.
//
// Without `key` every installer is started unchecked, and the first call says so on standard
// error; `signature` is not looked at. With `key`, an installer is started only when
// `signature` is a minisign signature of its bytes on disk by that key, made for its file name.
// A refused installer is deleted, the refusal is written to standard error, and the call fails
// with the reason (kSignatureMissing, kSignatureMalformed, kSignedByAnotherKey,
// kSignatureMismatch, a system error text, or the argument error); the slot stays as it was.
Result<std::string> install(AppHandle& app, DownloadSlot& slot, ChildReaper& reaper,
                            const std::optional<PublicKey>& key = std::nullopt,
                            const SignatureArgument& signature = std::optional<std::string_view>());

} // namespace velmo::update
