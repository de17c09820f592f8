// The launcher: what the desktop starts. A start while a copy of the program runs only asks that
// copy to bring its window to the front, so it ends before anything of GTK or WebKit is loaded:
// loading and binding the program's libraries, opening the display and checking the sandbox
// would take many times as long as the question. Otherwise it executes the program itself,
// which takes the one-copy lock and decides: the question here is only a shortcut, and two
// starts at the same moment end as the lock decides.

#include "common/instance_lock.h"
#include "common/os_error.h"
#include "common/running_copy.h"
#include "config/identity.h"
#include "main/arguments.h"
#include "velmo/launcher_settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <glib.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view kFailurePrefix = "error while running velmo desktop shell: ";

int failed(const std::string& why) {
    std::fprintf(stderr, "%s%s\n", kFailurePrefix.data(), why.c_str());
    return 1;
}

// The program beside this launcher, at the place the build gave it relative to the launcher's
// own executable: never found through the search path or the environment, and an installed
// prefix that is moved keeps working.
std::string programPath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return {};
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    path.resize(path.rfind('/') + 1);
    return path + std::string(velmo::build::kShellRelativePath);
}

// Asks a running copy to present its window; true when it has. The folders are the ones GLib
// names, as the program reads them.
velmo::Result<bool> handedOver() {
    const velmo::FolderBases bases{
        g_get_user_data_dir(), g_get_user_cache_dir(), g_get_user_runtime_dir(), {}};
    const auto places =
        velmo::existingInstancePlaces(bases, std::string(velmo::config::kIdentifier));
    if (!places) {
        return false;
    }
    // The running copy ends the launcher's startup notification when it presents its window.
    auto asked = velmo::askTheRunningCopy(*places, velmo::launchActivationToken());
    if (!asked) {
        return velmo::fail(std::move(asked).takeError());
    }
    return std::holds_alternative<velmo::HandedOver>(*asked);
}

} // namespace

int main(int argc, char** argv) {
    if (auto status =
            velmo::startup::answerCommandLine(argc, argv, velmo::build::kUpdatePublicKey)) {
        return *status;
    }
    auto answered = handedOver();
    if (!answered) {
        return failed(answered.error());
    }
    if (*answered) {
        return 0;
    }
    const std::string program = programPath();
    if (program.empty()) {
        return failed("cannot find the program's own executable: " + velmo::osErrorText(errno));
    }
    ::execv(program.c_str(), argv);
    return failed(program + ": " + velmo::osErrorText(errno));
}
