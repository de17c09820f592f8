#pragma once

// The shell's own pages, shown in the window instead of WebKit's technical error pages: when the
// panel cannot be reached, and when its page keeps stopping. Persian first, then English. They
// are loaded as documents without an origin of their own, so they can call nothing, and their one
// button is a plain link to the address that failed.

#include <string>
#include <string_view>

namespace velmo::shell {

enum class Notice {
    // The service cannot be reached; the window tries again by itself.
    Unreachable,
    // The panel's page stopped several times in a row; the window waits for the user.
    Stopped,
};

// The notice as a whole HTML document, its button leading to `retryAddress`.
std::string noticePage(Notice notice, std::string_view retryAddress);

} // namespace velmo::shell
