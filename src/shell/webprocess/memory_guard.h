#pragma once

// The web process's memory guard: a thread of the web process that watches its resident size and
// ends the process the moment the size passes the limit. The window sees its web process end as
// after a crash and loads the panel again.

#include <cstdint>

namespace velmo::shell {

// Starts the guard for this process with the limit in bytes. Where the process cannot read its
// own size, no guard runs and WebKit's own slower look is all that ends a runaway page.
void startMemoryGuard(std::uint64_t limitBytes);

} // namespace velmo::shell
