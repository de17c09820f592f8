#pragma once

// Canonicalization of the fixed text of a URL pattern: the encoding callbacks, one per
// component, which read a piece of a pattern the way the URL parser reads that component of an
// address, so that a pattern and the addresses it is meant for are compared in one form. Each
// returns the canonical text or the reason the piece is refused. Not part of the public API.

#include "common/result.h"

#include <string>
#include <string_view>

namespace velmo::url::pattern {

velmo::Result<std::string> canonicalizeProtocol(std::string_view value);
velmo::Result<std::string> canonicalizeUsername(std::string_view value);
velmo::Result<std::string> canonicalizePassword(std::string_view value);
// special: whether the pattern's protocol matches a special scheme.
velmo::Result<std::string> canonicalizeHostname(std::string_view value, bool special);
velmo::Result<std::string> canonicalizeIPv6Hostname(std::string_view value);
// protocol: the pattern's protocol when it is a special scheme itself, else empty; its default
// port canonicalizes to no port.
velmo::Result<std::string> canonicalizePort(std::string_view value, std::string_view protocol);
// For the pathname of a pattern whose protocol matches a special scheme.
velmo::Result<std::string> canonicalizePathname(std::string_view value);
velmo::Result<std::string> canonicalizeOpaquePathname(std::string_view value);
velmo::Result<std::string> canonicalizeSearch(std::string_view value);
velmo::Result<std::string> canonicalizeHash(std::string_view value);

} // namespace velmo::url::pattern
