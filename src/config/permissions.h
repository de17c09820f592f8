#pragma once

// Who may call which command. The catalogue, the command keys and the shape of every grant are
// fixed at compile time; only the two remote patterns depend on the build settings, and they are
// compiled once when the lists are built. The lists never change afterwards.

#include "common/names.h"
#include "common/result.h"
#include "url/url.h"
#include "url/url_pattern.h"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::config {

// The system's commands and the shell's built-ins that the shell's default sets grant; every
// built-in this shell offers is granted.
inline constexpr auto& kNativeCommands = names::kNativeCommands;
inline constexpr auto& kShellCommands = names::kShellBuiltIns;

struct Permission {
    std::string_view identifier;
    std::span<const std::string_view> allows;
    std::span<const std::string_view> denies;
};

namespace detail {
constexpr std::span<const std::string_view> one(std::size_t i) {
    return std::span<const std::string_view>(kNativeCommands).subspan(i, 1);
}
} // namespace detail

// The system's own catalogue: an allowing and a denying permission for each native command.
inline constexpr std::array<Permission, 12> kPermissionCatalogue = {{
    {"allow-tts-available", detail::one(0), {}},
    {"deny-tts-available", {}, detail::one(0)},
    {"allow-tts-speak", detail::one(1), {}},
    {"deny-tts-speak", {}, detail::one(1)},
    {"allow-tts-stop", detail::one(2), {}},
    {"deny-tts-stop", {}, detail::one(2)},
    {"allow-velmo-update-begin", detail::one(3), {}},
    {"deny-velmo-update-begin", {}, detail::one(3)},
    {"allow-velmo-update-chunk", detail::one(4), {}},
    {"deny-velmo-update-chunk", {}, detail::one(4)},
    {"allow-velmo-update-install", detail::one(5), {}},
    {"deny-velmo-update-install", {}, detail::one(5)},
}};

// The keys of the allowed-command list: what the granted permissions allow (the six allowing
// permissions of the catalogue, then the shell's default sets), resolved at compile time.
inline constexpr std::array<std::string_view, kNativeCommands.size() + kShellCommands.size()>
    kAllowedKeys = [] {
        std::array<std::string_view, kNativeCommands.size() + kShellCommands.size()> keys{};
        std::size_t n = 0;
        for (const Permission& permission : kPermissionCatalogue)
            if (permission.identifier.starts_with("allow-"))
                for (std::string_view command : permission.allows)
                    keys[n++] = command;
        for (std::string_view command : kShellCommands)
            keys[n++] = command;
        return keys;
    }();

enum class OriginKind { Local, Remote };

struct GrantEntry {
    OriginKind origin = OriginKind::Local;
    // For a remote entry: the pattern text and its index among the compiled patterns.
    std::string pattern;
    std::size_t patternIndex = 0;
    std::vector<std::string> windowPatterns;
    std::vector<std::string> webviewPatterns;
};

// Who is calling: a page of the local asset origin, or any other page. A remote caller whose
// address could not be parsed carries no URL and matches no entry.
struct Caller {
    OriginKind origin = OriginKind::Remote;
    std::optional<url::Url> url;
};

// Decides from the address that was captured for the calling document. Only a parsed URL with
// the local scheme and host is local; everything else, unparsable text included, is remote.
Caller classifyCaller(std::string_view pageUrl);

enum class Verdict { Allowed, Refused };

class PermissionLists {
public:
    // Builds the lists with the remote patterns "https://" + panel host and
    // "https://*." + service domain, compiling each pattern once.
    static Result<PermissionLists> build(std::string_view panelHost,
                                         std::string_view serviceDomain);

    // The decision for one page call. The key is compared byte for byte. Web view patterns exist
    // in the data model but no grant carries one, so only the window label can match today.
    Verdict check(std::string_view key, std::string_view windowLabel, const Caller& caller,
                  std::optional<std::string_view> webviewLabel = std::nullopt) const;

    // Whether the window `windowLabel` showing the caller's page is one that the grants name: the
    // main window on an allowed origin. Every key carries the same entries, so this is the caller
    // that may call every granted command; such a page also gets the web view's own
    // permission-gated features (geolocation).
    bool trusts(std::string_view windowLabel, const Caller& caller) const;

    // The grant entries of a key, or null when the key is not in the list.
    const std::vector<GrantEntry>* allowedEntries(std::string_view key) const;
    std::size_t allowedKeyCount() const { return m_allowed.size(); }
    std::size_t deniedKeyCount() const { return m_denied.size(); }

private:
    using Table = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

    bool anyMatches(const std::vector<GrantEntry>& entries, std::string_view windowLabel,
                    const Caller& caller, std::optional<std::string_view> webviewLabel) const;

    std::vector<url::UrlPattern> m_patterns;
    // The entries that every allowed key carries.
    std::vector<GrantEntry> m_grants;
    Table m_allowed;
    Table m_denied;
};

// Glob match of a window or web view label: '*' any run of bytes, '?' one byte.
bool labelMatches(std::string_view pattern, std::string_view label);

} // namespace velmo::config
