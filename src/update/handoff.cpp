#include "update/handoff.h"

#include "common/os_error.h"
#include "common/process.h"
#include "common/utf8_lossy.h"
#include "update/download.h"
#include "update/installer_name.h"
#include "update/update_dir.h"

#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::update {
namespace {

constexpr std::string_view kUncheckedNotice =
    "velmo-voting: installers are not checked: this build carries no signing key";
constexpr std::string_view kRefusalPrefix = "velmo-voting: installer refused: ";

// The program that takes the installer over, by the kind its file name shows. With `dirFd`, the
// directory of a checked installer, an AppImage's permissions are set without following a
// symbolic link, so that nothing but the file about to be checked changes.
process::Command launchFor(const std::string& path, int dirFd = -1) {
    switch (handOffKind(fileNameOf(path))) {
    case InstallerKind::Program:
        return {path, {"/S", "/UPDATE", "/R"}, process::Streams::QuietOutput};
    case InstallerKind::AppImage: {
        // A failure here is left for the start to report, with the error that stops it.
        if (dirFd >= 0) {
            (void)::fchmodat(dirFd, fileNameOf(path).c_str(), 0755, AT_SYMLINK_NOFOLLOW);
        } else {
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0)
                (void)::chmod(path.c_str(), 0755);
        }
        return {path, {}, process::Streams::QuietOutput};
    }
    case InstallerKind::Package:
        break;
    }
    return {"xdg-open", {path}, process::Streams::QuietOutput};
}

// A refused installer is deleted, so that nothing can start it later, and the refusal goes to
// standard error, where an administrator sees that a page tried to hand one over.
Unexpected<std::string> refuse(int dirFd, const std::string& path, std::string reason) {
    (void)::unlinkat(dirFd, fileNameOf(path).c_str(), 0);
    std::cerr << kRefusalPrefix << reason << ": " << path << std::endl;
    return fail(std::move(reason));
}

// The signature check of a build with a key: the stamp of the file as it was checked.
Result<FileStamp> checkSignature(int dirFd, const std::string& path, const PublicKey& key,
                                 const SignatureArgument& signature) {
    if (!signature)
        return fail(signature.error());
    if (!*signature)
        return fail(std::string(kSignatureMissing));
    return verifyInstaller(dirFd, fileNameOf(path), **signature, key);
}

} // namespace

void InstallerPolicy::noteUncheckedInstall() {
    std::call_once(m_noted, [] { std::cerr << kUncheckedNotice << std::endl; });
}

Result<std::string> install(AppHandle& app, DownloadSlot& slot, ChildReaper& reaper) {
    static InstallerPolicy unchecked;
    return install(app, slot, reaper, unchecked, std::optional<std::string_view>());
}

Result<std::string> install(AppHandle& app, DownloadSlot& slot, ChildReaper& reaper,
                            InstallerPolicy& policy, const SignatureArgument& signature) {
    const std::optional<PublicKey>& key = policy.key();
    if (!key)
        policy.noteUncheckedInstall();

    const DownloadSlot::Fields fields = slot.snapshot();
    if (!fields.installerPath)
        return fail(std::string(kNoDownloadInProgress));
    const std::string& path = *fields.installerPath;

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_size == 0 ||
        static_cast<std::uint64_t>(info.st_size) != fields.received)
        return fail(std::string(kIncompleteDownload));
    if (fields.total != 0 && fields.total != fields.received)
        return fail(std::string(kSizeMismatch));

    // The directory is checked once more right before anything in it is started.
    auto dir = openPrivateDirectory(parentOf(path));
    if (!dir)
        return fail(std::move(dir).takeError());

    process::Command command;
    if (key) {
        // The permissions change first: it changes the file's status, which the check records.
        command = launchFor(path, dir->get());
        auto stamp = checkSignature(dir->get(), path, *key, signature);
        if (!stamp)
            return refuse(dir->get(), path, std::move(stamp).takeError());
        // The file that starts must be the file whose bytes were checked, not one written to
        // or put in its place since.
        if (!unchangedSince(dir->get(), fileNameOf(path), *stamp))
            return refuse(dir->get(), path, std::string(kSignatureMismatch));
    } else {
        command = launchFor(path);
    }

    auto pid = process::start(command);
    if (!pid)
        return fail(osErrorText(pid.error()));
    reaper.adopt(*pid);
    // The installer expects the shell to go; the delay lets the page's promise settle first.
    app.requestExit(0, kExitDelay);
    return utf8Lossy(path);
}

} // namespace velmo::update
