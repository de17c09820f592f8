/*
 * Sorts a calling page into local or remote and decides whether it may use a command key from a
 * given window. The lists are built once, with the same grant entries copied under each allowed
 * key. A check consults the deny table, then the allow table, and hands the entries found to a
 * shared matcher, where label, origin kind and, for remote pages, URL pattern must all agree. A
 * key or caller that matches nothing is refused.
 */
#include "config/permissions.h"

#include <fnmatch.h>

namespace velmo::config {

Caller classifyCaller(std::string_view pageUrl) {
    auto parsed = url::parse(pageUrl);
    if (!parsed)
        return Caller{OriginKind::Remote, std::nullopt};
    // Both parts must match: the local scheme with another host still falls through to Remote,
    // keeping its URL so that the remote patterns can be tried on it.
    if (parsed->scheme() == names::kLocalScheme && parsed->hostname() == names::kLocalHost)
        return Caller{OriginKind::Local, std::move(parsed).value()};
    return Caller{OriginKind::Remote, std::move(parsed).value()};
}

bool labelMatches(std::string_view pattern, std::string_view label) {
    // fnmatch works on C strings, so a label with an embedded NUL would be cut short and could
    // pass as "main"; such a label is no label of ours and matches nothing.
    if (pattern.find('\0') != std::string_view::npos || label.find('\0') != std::string_view::npos)
        return false;
    // fnmatch needs terminated strings and a string_view need not end in NUL, hence the copies.
    const std::string p(pattern);
    const std::string l(label);
    // With no flags set, '*' also crosses '/' and a leading dot. An fnmatch error is nonzero too,
    // so it counts as no match.
    return fnmatch(p.c_str(), l.c_str(), 0) == 0;
}

Result<PermissionLists> PermissionLists::build(std::string_view panelHost,
                                               std::string_view serviceDomain) {
    PermissionLists lists;
    const std::string remote[] = {"https://" + std::string(panelHost),
                                  "https://*." + std::string(serviceDomain)};
    for (const std::string& text : remote) {
        auto compiled = url::UrlPattern::compile(text);
        if (!compiled)
            return fail("invalid permission pattern " + text + ": " + compiled.error());
        // Patterns are stored in the order of `remote`, so index i below names the pattern
        // compiled from remote[i]; keep both loops in step.
        lists.m_patterns.push_back(std::move(compiled).value());
    }
    const std::vector<std::string> windows = {std::string(names::kMainWindowLabel)};
    auto& entries = lists.m_grants;
    // The pattern index 0 is only a filler here, since anyMatches accepts a local entry before it
    // reads the index.
    entries.push_back(GrantEntry{OriginKind::Local, {}, 0, windows, {}});
    for (std::size_t i = 0; i < std::size(remote); ++i)
        entries.push_back(GrantEntry{OriginKind::Remote, remote[i], i, windows, {}});
    for (std::string_view key : kAllowedKeys)
        lists.m_allowed.emplace(std::string(key), entries);
    return lists;
}

const std::vector<GrantEntry>* PermissionLists::allowedEntries(std::string_view key) const {
    // The table's transparent comparator lets a string_view be looked up without building a
    // string. The returned pointer refers into the table and must not outlive it.
    auto it = m_allowed.find(key);
    return it == m_allowed.end() ? nullptr : &it->second;
}

bool PermissionLists::anyMatches(const std::vector<GrantEntry>& entries,
                                 std::string_view windowLabel, const Caller& caller,
                                 std::optional<std::string_view> webviewLabel) const {
    for (const GrantEntry& entry : entries) {
        bool labelOk = false;
        for (const std::string& pattern : entry.windowPatterns)
            labelOk = labelOk || labelMatches(pattern, windowLabel);
        if (webviewLabel)
            for (const std::string& pattern : entry.webviewPatterns)
                labelOk = labelOk || labelMatches(pattern, *webviewLabel);
        // One matching label of either kind is enough, but an entry for the other origin kind is
        // skipped whatever its labels.
        if (!labelOk || entry.origin != caller.origin)
            continue;
        if (entry.origin == OriginKind::Local)
            return true;
        // The URL test comes first because a caller whose address failed to parse has nothing to
        // dereference.
        if (caller.url && m_patterns[entry.patternIndex].test(*caller.url))
            return true;
    }
    return false;
}

bool PermissionLists::trusts(std::string_view windowLabel, const Caller& caller) const {
    return anyMatches(m_grants, windowLabel, caller, std::nullopt);
}

Verdict PermissionLists::check(std::string_view key, std::string_view windowLabel,
                               const Caller& caller,
                               std::optional<std::string_view> webviewLabel) const {
    // Denials are looked up first, so a matching deny entry wins over any allow entry for the same
    // key.
    if (auto denied = m_denied.find(key);
        denied != m_denied.end() && anyMatches(denied->second, windowLabel, caller, webviewLabel))
        return Verdict::Refused;
    auto allowed = m_allowed.find(key);
    if (allowed == m_allowed.end())
        return Verdict::Refused;
    return anyMatches(allowed->second, windowLabel, caller, webviewLabel) ? Verdict::Allowed
                                                                          : Verdict::Refused;
}

} // namespace velmo::config
