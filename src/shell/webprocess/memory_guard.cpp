#include "shell/webprocess/memory_guard.h"

#include "common/file_descriptor.h"
#include "shell/core/memory.h"

#include <array>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace velmo::shell {

namespace {

// The process's resident size in bytes, from the second field of /proc/self/statm (in pages).
// The file is kept open: each read from its start makes the kernel count anew, which is one
// system call and a few microseconds, where WebKit's own measure parses every mapping of smaps.
std::optional<std::uint64_t> residentBytes(int statm, std::uint64_t pageSize) {
    std::array<char, 128> text{};
    const ssize_t got = pread(statm, text.data(), text.size(), 0);
    if (got <= 0) {
        return std::nullopt;
    }
    const char* at = text.data();
    const char* end = text.data() + got;
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    auto parsed = std::from_chars(at, end, size);
    if (parsed.ec != std::errc{} || parsed.ptr == end || *parsed.ptr != ' ') {
        return std::nullopt;
    }
    parsed = std::from_chars(parsed.ptr + 1, end, resident);
    if (parsed.ec != std::errc{}) {
        return std::nullopt;
    }
    return resident * pageSize;
}

void guard(FileDescriptor statm, std::uint64_t limitBytes, std::uint64_t pageSize) {
    // Named, so that its wake-ups can be told apart from WebKit's in the process's thread list.
    pthread_setname_np(pthread_self(), "velmo-memory");
    while (auto resident = residentBytes(statm.get(), pageSize)) {
        const core::MemoryLook look = core::lookAtMemory(*resident, limitBytes);
        if (look.overLimit) {
            // Ended at once and as a whole, as the kernel ends a process out of memory: the page
            // may not run on, nor write a core of gigabytes. The UI process sees its web process
            // gone, as after a crash, and the window loads the panel again.
            kill(getpid(), SIGKILL);
        }
        // The thread sleeps on its own: the page's thread may be busy for seconds at a time,
        // which is when the page grows fastest.
        std::this_thread::sleep_for(look.next);
    }
}

} // namespace

void startMemoryGuard(std::uint64_t limitBytes) {
    FileDescriptor statm(open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (!statm.valid() || pageSize <= 0 || !residentBytes(statm.get(), pageSize)) {
        return;
    }
    try {
        std::thread(guard, std::move(statm), limitBytes, static_cast<std::uint64_t>(pageSize))
            .detach();
    } catch (const std::system_error&) {
        // No thread to be had (the user's process limit, say): the page still runs, and
        // WebKit's own look is left to end it should it run away.
    }
}

} // namespace velmo::shell
