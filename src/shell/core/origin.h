#pragma once

// Which document a page call or an event belongs to, by address and by origin. Both processes
// decide with these: the web process before it carries a call, the UI process before it answers.

#include <string>
#include <string_view>

namespace velmo::shell::core {

// Whether an address is a web page's: the only kind the window retries or shows notices for.
bool isWebAddress(std::string_view address);

// The origin a page call must come from: scheme, host and port of a web page, or the local asset
// origin. Opaque origins (about:blank, data:, unparsable text) have no key, which is the empty
// string, and can never call.
std::string originKey(std::string_view address);

// The calling document as the web process saw it when the document's window object was made:
// its address and its own security origin. A document's origin is not always its address's: a
// page served with a sandboxing policy, for one, has an opaque origin ("null") on an address that
// would otherwise be allowed to call.
struct CallerDocument {
    std::string_view address;
    std::string_view origin;
};

// Whether `document` is one that may call at all: its origin is its address's, and not opaque.
bool originIsItsAddress(const CallerDocument& document);

} // namespace velmo::shell::core
