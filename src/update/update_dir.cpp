#include "update/update_dir.h"

#include "common/os_error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::update {

std::string temporaryDirectory() {
    const char* value = std::getenv("TMPDIR");
    return value ? std::string(value) : std::string("/tmp");
}

std::string updateDirectoryPath() {
    const std::string shared =
        (std::filesystem::path(temporaryDirectory()) / kUpdateDirName).string();
    struct stat info {};
    if (::lstat(shared.c_str(), &info) == 0 && info.st_uid != ::geteuid())
        return shared + "-" + std::to_string(::geteuid());
    return shared;
}

Result<Ok> createUpdateDirectory(const std::string& path) {
    // Made by hand rather than with std::filesystem::create_directories, because the last
    // directory needs its own mode and the error number must reach the page unchanged.
    const std::filesystem::path target(path);
    std::filesystem::path partial;
    for (auto it = target.begin(); it != target.end(); ++it) {
        partial /= *it;
        if (it->empty() || *it == "/")
            continue;
        const bool last = std::next(it) == target.end();
        if (::mkdir(partial.c_str(), last ? 0700 : 0777) != 0 && errno != EEXIST)
            return fail(osErrorText(errno));
    }
    return Ok{};
}

Result<FileDescriptor> openPrivateDirectory(const std::string& path) {
    FileDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        // A symbolic link in the last place gives ELOOP, or ENOTDIR when it names no
        // directory; tell the second case apart so that the page sees why.
        const int openError = errno;
        struct stat info {};
        if (openError == ENOTDIR && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return fail(osErrorText(ELOOP));
        return fail(osErrorText(openError));
    }
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0)
        return fail(osErrorText(errno));
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(osErrorText(EACCES));
    return dir;
}

std::string parentOf(std::string_view path) {
    return std::filesystem::path(path).parent_path().string();
}

std::string fileNameOf(std::string_view path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace velmo::update
