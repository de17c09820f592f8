/*
 * Gives a descriptor a single owner: moving passes it on and leaves -1 behind, and destruction
 * closes whatever is still held.
 */
#pragma once

#include <unistd.h>
#include <utility>

namespace velmo {

// An open file descriptor, closed when it goes.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // The caller must close the returned descriptor, since this object no longer will.
    int release() { return std::exchange(m_fd, -1); }
    // `fd` must not be the descriptor already held: it would be closed and its number kept.
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace velmo
