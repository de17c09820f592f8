// The encoding callbacks. They reuse the URL parser's own pieces (its host parser, its path
// states, its percent-encode sets), so that fixed text in a pattern is canonicalized by the
// very code that canonicalizes the address it is tested against.

#include "url/url_pattern_canonicalize.h"

#include "url/url.h"
#include "url/url_internal.h"

#include <cstdint>

namespace velmo::url::pattern {

namespace {

std::string percentEncoded(std::string_view value, detail::EncodeSet set) {
    std::string out;
    detail::appendPercentEncoded(out, value, set);
    return out;
}

} // namespace

velmo::Result<std::string> canonicalizeProtocol(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    auto url = parse(std::string(value) + "://dummy.invalid/");
    if (!url) {
        return velmo::fail("invalid protocol '" + std::string(value) + "'");
    }
    return url->scheme();
}

velmo::Result<std::string> canonicalizeUsername(std::string_view value) {
    return percentEncoded(value, detail::EncodeSet::Userinfo);
}

velmo::Result<std::string> canonicalizePassword(std::string_view value) {
    return percentEncoded(value, detail::EncodeSet::Userinfo);
}

velmo::Result<std::string> canonicalizeHostname(std::string_view value, bool special) {
    if (value.empty()) {
        return std::string();
    }
    // The host state, run alone, ends the host at the start of a path, query or fragment and
    // keeps what came before it.
    size_t end = 0;
    while (end < value.size() && value[end] != '/' && value[end] != '?' && value[end] != '#' &&
           !(special && value[end] == '\\')) {
        ++end;
    }
    value = value.substr(0, end);
    if (value.empty() && special) {
        return velmo::fail(std::string("invalid hostname: host-missing"));
    }
    if (value.find(':') != std::string_view::npos) {
        return velmo::fail("invalid hostname '" + std::string(value) + "'");
    }
    auto host = detail::parseHost(value, !special);
    if (!host) {
        return velmo::fail("invalid hostname '" + std::string(value) +
                           "': " + std::string(host.error().kind));
    }
    return host->serialized;
}

// Pieces of an IPv6 address pattern are only checked and lower-cased: a piece such as "[1" is
// not an address on its own, so the host parser cannot judge it.
velmo::Result<std::string> canonicalizeIPv6Hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            return velmo::fail("invalid IPv6 hostname '" + std::string(value) + "'");
        }
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return out;
}

velmo::Result<std::string> canonicalizePort(std::string_view value, std::string_view protocol) {
    // The port state with a state override stops at the first non-digit and keeps the digits
    // before it, so "8a" canonicalizes to "8"; only a number out of range is an error.
    uint32_t port = 0;
    size_t digits = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            break;
        }
        port = port * 10 + static_cast<uint32_t>(c - '0');
        ++digits;
        if (port > 65535) {
            return velmo::fail("invalid port '" + std::string(value) + "'");
        }
    }
    if (digits == 0 || defaultPort(protocol) == port) {
        return std::string();
    }
    return std::to_string(port);
}

velmo::Result<std::string> canonicalizePathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    // A fragment of a path is canonicalized behind a throwaway segment, so that the path
    // parser neither adds a leading slash nor resolves dot segments against nothing.
    bool leadingSlash = value.front() == '/';
    std::string modified = leadingSlash ? std::string(value) : "/-" + std::string(value);
    std::string result = detail::canonicalPathname(modified, "https");
    if (!leadingSlash) {
        result.erase(0, 2);
    }
    return result;
}

velmo::Result<std::string> canonicalizeOpaquePathname(std::string_view value) {
    return percentEncoded(value, detail::EncodeSet::C0Control);
}

velmo::Result<std::string> canonicalizeSearch(std::string_view value) {
    return percentEncoded(value, detail::EncodeSet::Query);
}

velmo::Result<std::string> canonicalizeHash(std::string_view value) {
    return percentEncoded(value, detail::EncodeSet::Fragment);
}

} // namespace velmo::url::pattern
