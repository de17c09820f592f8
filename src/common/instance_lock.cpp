#include "common/instance_lock.h"

#include "common/os_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo {

namespace {

// Stands for a lock file that opens but is no regular file of this user's.
constexpr int kNotOurFile = EINVAL;

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// What one lock file gives: the lock for writing (this is the running copy), the lock for
// reading only (this start is seen, but cannot exclude another), another holder, or nothing.
struct Exclusive {
    FileDescriptor file;
};
struct Marked {
    FileDescriptor file;
    int writeError;
};
struct Elsewhere {
    pid_t holder;
};
struct Unusable {
    int error;
};
using FileLock = std::variant<Exclusive, Marked, Elsewhere, Unusable>;

// Opens the lock file when it is a regular file of this user's; with O_RDWR it is made, mode
// 0600, when missing. O_NONBLOCK keeps a named pipe in its place from holding the start.
Result<FileDescriptor, int> openLockFile(const std::string& path, int access) {
    const int create = access == O_RDWR ? O_CREAT : 0;
    FileDescriptor file(
        ::open(path.c_str(), access | create | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return fail(errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return fail(errno);
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return fail(kNotOurFile);
    }
    if (access == O_RDWR && (info.st_mode & 07777) != 0600) {
        (void)::fchmod(file.get(), 0600);
    }
    return file;
}

// Whether an error of opening the lock file comes from what stands at its place, which making
// the file again can mend, rather than from the folder around it.
bool mendable(int error) {
    switch (error) {
    case ELOOP:       // a link
    case EISDIR:      // a folder
    case EACCES:      // a file this user may not open
    case EPERM:       //
    case ENXIO:       // a socket
    case kNotOurFile: // a file of another owner, a named pipe, a device
        return true;
    default:
        return false;
    }
}

// Removes what stands at the lock file's place and makes the file anew. Only an empty folder is
// removed: a folder with something in it is nobody's lock file, and nothing in it is deleted.
Result<FileDescriptor, int> makeAgain(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        const int removed = S_ISDIR(info.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
        if (removed != 0) {
            return fail(errno);
        }
    }
    FileDescriptor file(::open(
        path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.valid()) {
        return fail(errno);
    }
    return file;
}

FileLock lockForWriting(FileDescriptor file) {
    // The holder may end between a failed take and the question who holds it; then the lock is
    // free, and the next round takes it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock take = wholeFile(F_WRLCK);
        if (::fcntl(file.get(), F_SETLK, &take) == 0) {
            return Exclusive{std::move(file)};
        }
        if (errno != EACCES && errno != EAGAIN) {
            // No record locks here (ENOLCK, or a file system that does not support them).
            return Unusable{errno};
        }
        struct flock holder = wholeFile(F_WRLCK);
        if (::fcntl(file.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
            return Elsewhere{holder.l_pid};
        }
    }
    return Elsewhere{0};
}

FileLock lockForReading(FileDescriptor file, int writeError) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Any lock of another process, a running copy's or another start's, is in the way of a
        // lock for writing, so the question finds both.
        struct flock holder = wholeFile(F_WRLCK);
        if (::fcntl(file.get(), F_GETLK, &holder) != 0) {
            return Unusable{errno};
        }
        if (holder.l_type != F_UNLCK) {
            return Elsewhere{holder.l_pid};
        }
        struct flock take = wholeFile(F_RDLCK);
        if (::fcntl(file.get(), F_SETLK, &take) == 0) {
            return Marked{std::move(file), writeError};
        }
        if (errno != EACCES && errno != EAGAIN) {
            return Unusable{errno};
        }
    }
    return Elsewhere{0};
}

FileLock lockFile(const std::string& path) {
    auto file = openLockFile(path, O_RDWR);
    if (file) {
        return lockForWriting(std::move(file).value());
    }
    int error = file.error();
    if (mendable(error)) {
        auto again = makeAgain(path);
        if (!again && again.error() == EEXIST) {
            // Another start made the file anew first; it is a regular file of this user's.
            again = openLockFile(path, O_RDWR);
        }
        if (again) {
            return lockForWriting(std::move(again).value());
        }
        error = again.error();
    }
    // A lock file that can only be read still tells who holds it.
    auto readable = openLockFile(path, O_RDONLY);
    if (readable) {
        return lockForReading(std::move(readable).value(), error);
    }
    return Unusable{error};
}

// Why a lock could not exclude another copy: "<path>: <system error text>".
std::string whyNot(const std::string& path, const FileLock& lock) {
    if (const auto* marked = std::get_if<Marked>(&lock)) {
        return path + ": " + osErrorText(marked->writeError);
    }
    return path + ": " + osErrorText(std::get<Unusable>(lock).error);
}

// The process that holds a lock on the file at `path`, if the file is a lock file of this
// user's and someone does.
std::optional<pid_t> lockHolder(const std::string& path) {
    auto file = openLockFile(path, O_RDONLY);
    if (!file) {
        return std::nullopt;
    }
    struct flock holder = wholeFile(F_WRLCK);
    if (::fcntl(file->get(), F_GETLK, &holder) != 0 || holder.l_type == F_UNLCK) {
        return std::nullopt;
    }
    return holder.l_pid;
}

} // namespace

InstancePlaces instancePlaces(const std::string& dataPath, int dataFolder,
                              const std::optional<std::string>& runtimeFolder) {
    InstancePlaces places;
    places.dataLock = dataPath + "/instance.lock";
    if (runtimeFolder) {
        struct stat info {};
        std::string name = "instance";
        if (::fstat(dataFolder, &info) == 0) {
            // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about "-" + a string.
            name += '-';
            name += std::to_string(info.st_dev);
            name += '-';
            name += std::to_string(info.st_ino);
        }
        places.runtimeLock = *runtimeFolder + "/" + name + ".lock";
        places.socket = *runtimeFolder + "/" + name + ".socket";
    }
    return places;
}

std::optional<InstancePlaces> existingInstancePlaces(const FolderBases& bases,
                                                     const std::string& identifier) {
    const std::string data = bases.dataHome + "/" + identifier;
    // Opened as the program opens it, following a link: a user may keep the folder elsewhere.
    const FileDescriptor folder(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return std::nullopt;
    }
    std::optional<std::string> runtime = bases.runtime + "/" + identifier;
    if (!openOwnFolder(*runtime)) {
        runtime.reset();
    }
    return instancePlaces(data, folder.get(), runtime);
}

Result<std::variant<InstanceLock::Held, InstanceLock::HeldElsewhere>>
InstanceLock::acquire(const InstancePlaces& places) {
    using Answer = std::variant<Held, HeldElsewhere>;
    // The runtime lock comes first. Its folder is the user's alone, so nothing odd stands in its
    // place, and while it is held no other start of this user's mends the data folder's lock
    // file at the same time: two starts that each removed what the other had just made would
    // each hold a lock on a file of its own. A copy that started while the data folder could not
    // hold its lock holds only this one.
    FileLock runtime = places.runtimeLock ? lockFile(*places.runtimeLock) : Unusable{ENOENT};
    if (const auto* other = std::get_if<Elsewhere>(&runtime)) {
        return Answer(HeldElsewhere{other->holder, *places.runtimeLock});
    }
    FileLock data = lockFile(places.dataLock);
    if (const auto* other = std::get_if<Elsewhere>(&data)) {
        return Answer(HeldElsewhere{other->holder, places.dataLock});
    }

    const bool excludes =
        std::holds_alternative<Exclusive>(data) || std::holds_alternative<Exclusive>(runtime);
    if (!excludes) {
        std::string why = "cannot tell whether another copy of the program runs: " +
                          whyNot(places.dataLock, data);
        why += places.runtimeLock ? "; " + whyNot(*places.runtimeLock, runtime)
                                  : "; and there is no runtime folder to hold a lock instead";
        return fail(std::move(why));
    }
    Held held;
    for (FileLock* lock : {&data, &runtime}) {
        if (auto* exclusive = std::get_if<Exclusive>(lock)) {
            held.files.push_back(std::move(exclusive->file));
        } else if (auto* marked = std::get_if<Marked>(lock)) {
            held.files.push_back(std::move(marked->file));
        }
    }
    return Answer(std::move(held));
}

std::optional<InstanceLock::HeldElsewhere> InstanceLock::holder(const InstancePlaces& places) {
    if (places.runtimeLock) {
        if (auto pid = lockHolder(*places.runtimeLock)) {
            return HeldElsewhere{*pid, *places.runtimeLock};
        }
    }
    if (auto pid = lockHolder(places.dataLock)) {
        return HeldElsewhere{*pid, places.dataLock};
    }
    return std::nullopt;
}

} // namespace velmo
