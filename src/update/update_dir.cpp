#include "update/update_dir.h"

#include "common/os_error.h"
#include "common/private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::update {

namespace {

// The directory of a random name this process made when both fixed names were taken; it is
// used again for the next download while it stays private, rather than leaving a new one in
// the temporary directory each time.
std::mutex g_randomDirLock;
std::string g_randomDir;

// Whether something stands at `path` that belongs to another user.
bool heldByAnotherUser(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

} // namespace

std::string temporaryDirectory() {
    return velmo::temporaryDirectory();
}

Result<UpdateDirectory> prepareUpdateDirectory() {
    const std::filesystem::path tmp(temporaryDirectory());
    const std::string shared = (tmp / kUpdateDirName).string();
    const std::string uid = std::to_string(::geteuid());
    for (const std::string& path : {shared, shared + "-" + uid}) {
        // Made first and looked at afterwards: a directory another user makes in between is
        // then seen as theirs.
        if (auto made = makeFolder(path, 0700); !made)
            return fail(osErrorText(made.error()));
        if (heldByAnotherUser(path))
            continue;
        // The user's own folder with a wider mode (made under a file-creation mask of 002 by an
        // earlier build, or by hand) is narrowed to the user and used; a link or another user's
        // folder in its place is still refused.
        auto dir = prepareOwnFolder(path);
        if (!dir)
            return fail(osErrorText(dir.error().error));
        return UpdateDirectory{path, std::move(dir).value()};
    }

    const std::lock_guard<std::mutex> guard(g_randomDirLock);
    if (!g_randomDir.empty() && std::filesystem::path(g_randomDir).parent_path() == tmp) {
        if (auto dir = openOwnFolder(g_randomDir))
            return UpdateDirectory{g_randomDir, std::move(dir).value()};
    }
    // mkdtemp makes the directory with mode 0700 under a name it has just drawn, and draws
    // again when the name exists, so a name another user made beforehand blocks nothing.
    std::string pattern = shared + "-" + uid + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(osErrorText(errno));
    auto dir = openPrivateDirectory(pattern);
    if (!dir)
        return fail(std::move(dir).takeError());
    g_randomDir = pattern;
    return UpdateDirectory{std::move(pattern), std::move(dir).value()};
}

Result<FileDescriptor> openPrivateDirectory(const std::string& path) {
    auto dir = openOwnFolder(path);
    if (!dir)
        return fail(osErrorText(dir.error()));
    return std::move(dir).value();
}

std::string parentOf(std::string_view path) {
    return std::filesystem::path(path).parent_path().string();
}

std::string fileNameOf(std::string_view path) {
    return std::filesystem::path(path).filename().string();
}

} // namespace velmo::update
