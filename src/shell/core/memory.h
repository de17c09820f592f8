#pragma once

// How much memory one web process may take before WebKit ends it.

#include <algorithm>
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
// one, only asks it to free memory); at the limit itself, so the limit means what it says.
inline constexpr double kWebProcessKillFraction = 1.0;

// How often WebKit looks at a web process's memory, in seconds. Its default, 30 s, lets a page
// that fills memory at a gigabyte a second pass any limit by gigabytes before it is looked at.
// WebKit refreshes its own measure of a process at most once a second, so looking more often than
// four times a second gains nothing; a page is ended within about a second's growth past the
// limit (measured: 1.2 times a 3 GiB limit for a page growing a gigabyte a second, where without
// the limit the kernel ended it at 23 GB).
inline constexpr double kWebProcessMemoryPollSeconds = 0.25;

} // namespace velmo::shell::core
