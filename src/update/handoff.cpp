#include "update/handoff.h"

#include "common/os_error.h"
#include "common/utf8_lossy.h"
#include "update/download.h"
#include "update/installer_name.h"
#include "update/update_dir.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace velmo::update {
namespace {

struct Launch {
    std::string program;
    std::vector<std::string> arguments; // after the program's own name
    bool searchPath = false;
};

Launch launchFor(const std::string& path) {
    switch (handOffKind(fileNameOf(path))) {
    case InstallerKind::Program:
        return {path, {"/S", "/UPDATE", "/R"}};
    case InstallerKind::AppImage: {
        // A failure here is left for the start to report, with the error that stops it.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            (void)::chmod(path.c_str(), 0755);
        return {path, {}};
    }
    case InstallerKind::Package:
        break;
    }
    return {"xdg-open", {path}, true};
}

// Starts `launch` with our environment, directory and standard input, output and errors to
// the null device, no command interpreter involved. The child's pid, or the error number.
Result<pid_t, int> start(const Launch& launch) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launch.program.c_str()));
    for (const std::string& argument : launch.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The installer starts with no signal blocked and SIGPIPE at its default, whatever the
    // shell's toolkit set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int error = launch.searchPath ? posix_spawnp(&pid, launch.program.c_str(), &actions,
                                                       &attributes, argv.data(), environ)
                                        : posix_spawn(&pid, launch.program.c_str(), &actions,
                                                      &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return fail(error);
    return pid;
}

void startExitTimer(std::shared_ptr<AppHandle> app) {
    try {
        std::thread([app] {
            std::this_thread::sleep_for(kExitDelay);
            app->requestExit(0);
        }).detach();
    } catch (const std::system_error&) {
        // The installer already runs and expects the shell to go; without a thread for the
        // delay, ask at once: the request is delivered to the main loop after this call.
        app->requestExit(0);
    }
}

} // namespace

Result<std::string> install(std::shared_ptr<AppHandle> app, DownloadSlot& slot,
                            ChildReaper& reaper) {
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

    auto pid = start(launchFor(path));
    if (!pid)
        return fail(osErrorText(pid.error()));
    reaper.adopt(*pid);
    startExitTimer(std::move(app));
    return utf8Lossy(path);
}

} // namespace velmo::update
