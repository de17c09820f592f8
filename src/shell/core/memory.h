#pragma once

// How much memory one web process may take before it is ended, and how often it is looked at.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace velmo::shell::core {

// A quarter of the machine's memory, between 1 GiB and 3 GiB. The panel's pages need a few hundred
// MiB; a page that grows far past that runs away, and on a small desktop the kernel would otherwise
// end whichever of the voter's programs it picks, a screen reader among them. The floor keeps a
// 2 GiB machine's panel from being cut short; the cap ends a runaway page on a large one within
// seconds instead of after it has pushed the desktop into swap. With the size unknown (0), 2 GiB.
constexpr unsigned webProcessMemoryLimitMiB(std::uint64_t physicalBytes) {
    if (physicalBytes == 0) {
        return 2048;
    }
    const std::uint64_t quarter = physicalBytes / 4 / (1024 * 1024);
    return static_cast<unsigned>(std::clamp<std::uint64_t>(quarter, 1024, 3072));
}

// WebKit ends a web process whose memory passes the limit times this (by default it never ends
// one, only asks it to free memory); at the limit itself, so the limit means what it says. WebKit
// looks only every 30 seconds, and measures the process by parsing its whole /proc/self/smaps,
// too dear to do often: the web process's own guard (lookAtMemory) ends a runaway page first,
// and WebKit's look is what is left should the guard ever not run.
inline constexpr double kWebProcessKillFraction = 1.0;

// The fastest a page fills memory: a page that writes each new piece as it allocates it grew by
// about 2.3 GB a second here, most of it the kernel's work of handing out the pages.
inline constexpr std::uint64_t kFastestGrowthBytesPerSecond = std::uint64_t{4} << 30;

// The guard's looks come no closer than this, so that a page at the limit's edge costs a wake-up
// every few milliseconds and not a busy loop; and no further apart, so that the limit is looked
// at within a second of any change to it.
inline constexpr std::chrono::milliseconds kShortestMemoryLook{5};
inline constexpr std::chrono::milliseconds kLongestMemoryLook{1000};

// What one look at a web process's resident size decides: whether it has passed its limit, and
// otherwise when to look again. The next look comes before a page growing at the fastest rate
// could reach the limit, so a calm panel far below it is looked at once or twice a second (a
// read of /proc/self/statm, a few microseconds), and a page that grows is looked at more often the
// closer it gets: it is ended within the last few milliseconds' growth past the limit.
struct MemoryLook {
    bool overLimit;
    std::chrono::milliseconds next;
};

constexpr MemoryLook lookAtMemory(std::uint64_t residentBytes, std::uint64_t limitBytes) {
    if (residentBytes >= limitBytes) {
        return {true, std::chrono::milliseconds{0}};
    }
    const std::uint64_t headroomMs =
        (limitBytes - residentBytes) * 1000 / kFastestGrowthBytesPerSecond;
    const auto next = std::clamp<std::uint64_t>(
        headroomMs, static_cast<std::uint64_t>(kShortestMemoryLook.count()),
        static_cast<std::uint64_t>(kLongestMemoryLook.count()));
    return {false, std::chrono::milliseconds{next}};
}

// The limit of this machine's web processes in bytes, from its physical memory.
std::uint64_t webProcessMemoryLimitBytes();

} // namespace velmo::shell::core
