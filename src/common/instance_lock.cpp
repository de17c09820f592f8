#include "common/instance_lock.h"

#include "common/os_error.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace velmo {

namespace {

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

} // namespace

Result<std::variant<InstanceLock::Held, InstanceLock::HeldElsewhere>>
InstanceLock::acquire(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) {
        return fail(osErrorText(errno));
    }
    // The holder may end between a failed take and the question who holds it; then the lock is
    // free, and the next round takes it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock take = wholeFile(F_WRLCK);
        if (::fcntl(file.get(), F_SETLK, &take) == 0) {
            return std::variant<Held, HeldElsewhere>(Held{std::move(file)});
        }
        if (errno != EACCES && errno != EAGAIN) {
            // No record locks here (ENOLCK, or a file system that does not support them).
            return std::variant<Held, HeldElsewhere>(Held{std::move(file)});
        }
        struct flock holder = wholeFile(F_WRLCK);
        if (::fcntl(file.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
            return std::variant<Held, HeldElsewhere>(HeldElsewhere{holder.l_pid});
        }
    }
    return std::variant<Held, HeldElsewhere>(HeldElsewhere{0});
}

} // namespace velmo
