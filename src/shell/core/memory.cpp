/*
 * Turns the physical memory that sysconf reports into a byte limit.
 */
#include "shell/core/memory.h"

#include <unistd.h>

namespace velmo::shell::core {

std::uint64_t webProcessMemoryLimitBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 on failure; that becomes 0, which selects 2048 MiB.
    const std::uint64_t physical =
        pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * pageSize : 0;
    return std::uint64_t{webProcessMemoryLimitMiB(physical)} * 1024 * 1024;
}

} // namespace velmo::shell::core
