#pragma once

// URLs after the WHATWG URL Standard: the basic parser (with or without a base URL), the href
// serializer, hosts and origins. The panel address and the permission patterns both depend on
// reading addresses exactly as the web view does, which is why this follows the Standard and
// not RFC 3986.

#include "common/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::url {

enum class HostKind { Domain, IPv4, IPv6, Opaque, Empty };

struct Host {
    HostKind kind = HostKind::Empty;
    // The host as the serializer writes it: IPv6 addresses in brackets, IPv4 in dotted decimal.
    std::string serialized;
    uint32_t ipv4 = 0;
    std::array<uint16_t, 8> ipv6{};

    bool operator==(const Host&) const = default;
};

// Why parsing returned failure: the Standard's own validation-error name for the condition,
// for example "host-missing" or "port-out-of-range". These names are shown to whoever set the
// panel address, so they stay exactly as the Standard spells them.
struct ParseFailure {
    std::string_view kind;
};

class Url {
public:
    const std::string& scheme() const { return m_scheme; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    const std::optional<Host>& host() const { return m_host; }
    // Absent when the URL has no port or when it is the scheme's default port.
    std::optional<uint16_t> port() const { return m_port; }
    bool hasOpaquePath() const { return m_opaquePath; }
    // Path segments; empty when the path is opaque (see opaquePath()).
    std::vector<std::string> pathSegments() const;
    std::string opaquePath() const { return m_opaquePath ? m_path : std::string(); }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    bool isSpecial() const;
    std::string href() const;
    // The ASCII serialization of the URL's origin; "null" for an opaque origin.
    std::string origin() const;

    // The getters of the URL interface that web pages see.
    std::string protocol() const { return m_scheme + ':'; }
    std::string hostWithPort() const;
    std::string hostname() const { return m_host ? m_host->serialized : std::string(); }
    std::string portString() const { return m_port ? std::to_string(*m_port) : std::string(); }
    const std::string& pathname() const { return m_path; }
    std::string search() const;
    std::string hash() const;

private:
    friend class Parser;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<Host> m_host;
    std::optional<uint16_t> m_port;
    // The path as pathname() gives it: each segment after a slash, or the opaque path. The
    // parser works on it in place, since most paths are copied through with few changes.
    std::string m_path;
    bool m_opaquePath = false;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// Runs the basic URL parser on UTF-8 input. Ill-formed UTF-8 is read as U+FFFD, as a web page's
// string would be after conversion to a scalar value string.
velmo::Result<Url, ParseFailure> parse(std::string_view input, const Url* base = nullptr);

// The scheme's default port, or nothing for schemes without one.
std::optional<uint16_t> defaultPort(std::string_view scheme);
bool isSpecialScheme(std::string_view scheme);

} // namespace velmo::url
