#include "update/handoff.h"

#include "common/os_error.h"
#include "common/process.h"
#include "common/utf8_lossy.h"
#include "update/download.h"
#include "update/installer_name.h"
#include "update/update_dir.h"

#include <sys/stat.h>

namespace velmo::update {
namespace {

// The program that takes the installer over, by the kind its file name shows.
process::Command launchFor(const std::string& path) {
    switch (handOffKind(fileNameOf(path))) {
    case InstallerKind::Program:
        return {path, {"/S", "/UPDATE", "/R"}, process::Streams::QuietOutput};
    case InstallerKind::AppImage: {
        // A failure here is left for the start to report, with the error that stops it.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            (void)::chmod(path.c_str(), 0755);
        return {path, {}, process::Streams::QuietOutput};
    }
    case InstallerKind::Package:
        break;
    }
    return {"xdg-open", {path}, process::Streams::QuietOutput};
}

} // namespace

Result<std::string> install(AppHandle& app, DownloadSlot& slot, ChildReaper& reaper) {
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
    if (auto dir = openPrivateDirectory(parentOf(path)); !dir)
        return fail(std::move(dir).takeError());

    auto pid = process::start(launchFor(path));
    if (!pid)
        return fail(osErrorText(pid.error()));
    reaper.adopt(*pid);
    // The installer expects the shell to go; the delay lets the page's promise settle first.
    app.requestExit(0, kExitDelay);
    return utf8Lossy(path);
}

} // namespace velmo::update
