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
#include <mutex>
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

// What a build demands of an installer before it is handed on: with a signing key, a minisign
// signature by that key; without one nothing, which the first install says on standard error.
// The program has one, in its command set; a test may make its own.
class InstallerPolicy {
public:
    explicit InstallerPolicy(std::optional<PublicKey> key = std::nullopt) : m_key(std::move(key)) {}

    const std::optional<PublicKey>& key() const { return m_key; }
    // Says that installers are not checked, the first time only.
    void noteUncheckedInstall();

private:
    std::optional<PublicKey> m_key;
    std::once_flag m_noted;
};

// velmo_update_install: resolves with the installer path as text once the installer runs;
// the child goes to `reaper`, and `app` is asked to exit with 0 after kExitDelay.
//
// Without a key in `policy` every installer is started unchecked, and `signature` is not looked
// at. With a key, an installer is started only when `signature` is a minisign signature of its
// bytes on disk by that key, made for its file name. A refused installer is deleted, the refusal
// is written to standard error, and the call fails with the reason (kSignatureMissing,
// kSignatureMalformed, kSignedByAnotherKey, kSignatureMismatch, a system error text, or the
// argument error); the slot stays as it was.
Result<std::string> install(AppHandle& app, DownloadSlot& slot, ChildReaper& reaper,
                            InstallerPolicy& policy, const SignatureArgument& signature);

// The same without a key, with one policy for the whole process.
Result<std::string> install(AppHandle& app, DownloadSlot& slot, ChildReaper& reaper);

} // namespace velmo::update
