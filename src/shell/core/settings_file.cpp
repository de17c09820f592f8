/*
 * Reads a settings file whole and replaces one whole, keeping no state between calls. Reading
 * gives the full text or nothing, so a missing, unreadable or oversized file looks the same to the
 * caller. Replacing fills a temporary sibling and renames it over the target last, so a failed
 * write leaves the old text in place.
 */
#include "shell/core/settings_file.h"

#include "common/file_descriptor.h"
#include "common/os_error.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::shell::core {

std::optional<std::string> readSettingsFile(const std::string& path, std::size_t limit) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid()) {
        return std::nullopt;
    }
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // Exactly the limit still passes: with a limit of 1024, a file of 1024 bytes is returned
        // and one of 1025 is refused.
        if (text.size() > limit) {
            return std::nullopt;
        }
    }
}

Result<Ok> replaceSettingsFile(const std::string& path, std::string_view text) {
    const std::filesystem::path target(path);
    std::error_code ignored;
    // If the directory is still missing after this, mkostemp fails and its error is the one
    // reported.
    std::filesystem::create_directories(target.parent_path(), ignored);
    // mkstemp makes the file with mode 0600 and a name no other writer uses.
    std::string temporary = path + ".XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid()) {
        return fail(osErrorText(errno));
    }
    // Takes the error by value because unlink may overwrite errno.
    auto failWith = [&](int error) -> Result<Ok> {
        ::unlink(temporary.c_str());
        return fail(osErrorText(error));
    };
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t put = ::write(file.get(), text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return failWith(errno);
        }
        written += static_cast<std::size_t>(put);
    }
    // The data reach the disk before the new name does, so that a crash cannot leave the name
    // on an empty file.
    if (::fsync(file.get()) != 0) {
        return failWith(errno);
    }
    // Closed before the rename, since close can still report a write error.
    if (::close(file.release()) != 0) {
        return failWith(errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return failWith(errno);
    }
    return Ok{};
}

} // namespace velmo::shell::core
