#include "common/private_folder.h"

#include "common/os_error.h"
#include "common/process.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace velmo {

namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

Result<FileDescriptor, FolderError> openFolder(const std::string& path) {
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return fail(FolderError{path, errno});
    }
    return folder;
}

// Narrows the entries of one open folder, then the folders below it; `folder` is consumed.
void narrowEntries(int folder) {
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(info.st_mode)) {
            continue;
        }
        if ((info.st_mode & kOthersBits) != 0) {
            (void)::fchmodat(folder, entry->d_name, info.st_mode & 07700, 0);
        }
        if (S_ISDIR(info.st_mode)) {
            const int below =
                ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below >= 0) {
                narrowEntries(below);
            }
        }
    }
    ::closedir(listing);
}

// Whether the open folder lies on a file system mounted read-only.
bool onReadOnlyFileSystem(int folder) {
    struct statvfs info {};
    return ::fstatvfs(folder, &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

} // namespace

std::string FolderError::text() const {
    return path + ": " + osErrorText(error);
}

std::string temporaryDirectory() {
    const char* value = std::getenv("TMPDIR");
    return value ? std::string(value) : std::string("/tmp");
}

Result<Ok, int> makeFolder(const std::string& path, mode_t mode) {
    // Made by hand rather than with std::filesystem::create_directories, because the last
    // folder needs its own mode and the error number must reach the caller unchanged.
    const std::filesystem::path target(path);
    std::filesystem::path partial;
    for (auto it = target.begin(); it != target.end(); ++it) {
        partial /= *it;
        if (it->empty() || *it == "/") {
            continue;
        }
        const bool last = std::next(it) == target.end();
        if (::mkdir(partial.c_str(), last ? mode : 0777) != 0 && errno != EEXIST) {
            return fail(errno);
        }
    }
    return Ok{};
}

Result<FileDescriptor, FolderError> prepareFolder(const std::string& path) {
    if (auto made = makeFolder(path, 0700); !made) {
        return fail(FolderError{path, made.error()});
    }
    return openFolder(path);
}

Result<FileDescriptor, FolderError> preparePrivateFolder(const std::string& path) {
    auto folder = prepareFolder(path);
    if (!folder) {
        return folder;
    }
    struct stat info {};
    if (::fstat(folder->get(), &info) != 0) {
        return fail(FolderError{path, errno});
    }
    // A read-only file system keeps whatever mode it has; nothing new can be written there for
    // others to read, and the caller says that the folder keeps nothing.
    if ((info.st_mode & kOthersBits) != 0 && ::fchmod(folder->get(), info.st_mode & 07700) != 0 &&
        errno != EROFS) {
        return fail(FolderError{path, errno});
    }
    return folder;
}

Result<FileDescriptor, int> openOwnFolder(const std::string& path) {
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        // A symbolic link in the last place gives ELOOP, or ENOTDIR when it names no folder;
        // tell the second case apart so that the caller sees why.
        const int openError = errno;
        struct stat info {};
        if (openError == ENOTDIR && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            return fail(ELOOP);
        }
        return fail(openError);
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) {
        return fail(errno);
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail(EACCES);
    }
    return folder;
}

Result<FileDescriptor, FolderError> prepareOwnFolder(const std::string& path) {
    if (auto made = makeFolder(path, 0700); !made) {
        return fail(FolderError{path, made.error()});
    }
    // Only a folder that is this user's own, and no link, is narrowed: what another user may
    // have put in its place is refused as it stands.
    FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.valid() && ::fstat(folder.get(), &info) == 0 && info.st_uid == ::geteuid() &&
        (info.st_mode & kOthersBits) != 0 && ::fchmod(folder.get(), info.st_mode & 07700) != 0) {
        return fail(FolderError{path, errno});
    }
    auto own = openOwnFolder(path);
    if (!own) {
        return fail(FolderError{path, own.error()});
    }
    return std::move(own).value();
}

void narrowContents(int folder) {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
        narrowEntries(copy);
    }
}

Result<AppFolders, FolderError> prepareAppFolders(const FolderBases& bases,
                                                  const std::string& identifier) {
    AppFolders folders;
    folders.data = bases.dataHome + "/" + identifier;
    auto data = preparePrivateFolder(folders.data);
    if (!data) {
        return fail(data.error());
    }
    if (onReadOnlyFileSystem(data->get())) {
        folders.readOnly.push_back(FolderError{folders.data, EROFS});
    } else {
        narrowContents(data->get());
    }
    folders.dataFolder = std::move(data).value();

    folders.cache = bases.cacheHome + "/" + identifier;
    auto cache = preparePrivateFolder(folders.cache);
    if (!cache) {
        return fail(cache.error());
    }
    if (onReadOnlyFileSystem(cache->get())) {
        folders.readOnly.push_back(FolderError{folders.cache, EROFS});
    }
    if (auto runtime = prepareFolder(bases.runtime); !runtime) {
        return fail(runtime.error());
    }
    folders.instance = bases.runtime + "/" + identifier;
    if (auto instance = prepareOwnFolder(folders.instance); !instance) {
        return fail(instance.error());
    }
    if (auto temporary = prepareFolder(bases.temporary); !temporary) {
        return fail(temporary.error());
    }
    return folders;
}

void keepNewFilesPrivate() {
    const mode_t started = ::umask(077);
    // A second call must not hand the private mask on as the one the program started with.
    if (!process::childFileMask()) {
        process::setChildFileMask(started);
    }
}

} // namespace velmo
