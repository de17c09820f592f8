// URL patterns, two ways. Any pattern against any URL must compile or fail cleanly and then
// test without crashing. And the two patterns that guard every native command must say exactly
// what a plain reading of the grant says: the panel pattern matches an https address on the
// panel host with no port but the default one; the service pattern matches an https address,
// again on the default port, whose host ends in a dot and the service domain. Neither looks at
// user info, path, query or fragment: the patterns leave user name and password as "*" and are
// completed with "*" for the path, the query and the fragment.
//
// Input: the text before the first line feed is the pattern and the text after it the URL; an
// input without a line feed is used as both. The URL text is also tried behind "https://", so
// that mutations of a host meet the two patterns far more often.

#include "config/permissions.h"
#include "fuzz/fuzz_check.h"
#include "url/url.h"
#include "url/url_pattern.h"

#include <string>

namespace {

using velmo::fuzz::printable;
using velmo::url::Url;
using velmo::url::UrlPattern;

constexpr std::string_view kPanelHost = "panel.velmo.example";
constexpr std::string_view kServiceDomain = "velmo.example";

// Compiled as the permission lists compile them.
const UrlPattern& panelPattern() {
    static const UrlPattern pattern =
        UrlPattern::compile("https://" + std::string(kPanelHost)).value();
    return pattern;
}
const UrlPattern& servicePattern() {
    static const UrlPattern pattern =
        UrlPattern::compile("https://*." + std::string(kServiceDomain)).value();
    return pattern;
}
const velmo::config::PermissionLists& lists() {
    static const velmo::config::PermissionLists built =
        velmo::config::PermissionLists::build(kPanelHost, kServiceDomain).value();
    return built;
}

bool onDefaultHttpsPort(const Url& url) {
    return url.scheme() == "https" && url.portString().empty();
}

bool panelRule(const Url& url) {
    return onDefaultHttpsPort(url) && url.hostname() == kPanelHost;
}

// The wildcard in "*." may match nothing, so the host ".velmo.example" (an empty label in front)
// matches too: the URL Pattern Standard says so, and WebKitGTK's own URLPattern agrees (see
// tests/data/url_pattern_corpus.tsv). glibc refuses to resolve such a name, so no page comes
// from it. The service domain's own name, with no dot in front, never matches.
bool serviceRule(const Url& url) {
    const std::string suffix = "." + std::string(kServiceDomain);
    return onDefaultHttpsPort(url) && url.hostname().ends_with(suffix);
}

void checkProductPatterns(std::string_view text) {
    const velmo::config::Caller caller = velmo::config::classifyCaller(text);
    if (!caller.url)
        return;
    const Url& url = *caller.url;
    const std::string seen = "url " + printable(text) + " read as " + printable(url.href()) +
                             " host " + printable(url.hostname()) + " port " + url.portString();
    VELMO_FUZZ_CHECK(panelPattern().test(url) == panelRule(url), "panel pattern: " + seen);
    VELMO_FUZZ_CHECK(servicePattern().test(url) == serviceRule(url), "service pattern: " + seen);

    // The lists as the shell asks them: the main window on the local page or a matching
    // address is trusted, any other window never.
    const bool expected =
        caller.origin == velmo::config::OriginKind::Local || panelRule(url) || serviceRule(url);
    VELMO_FUZZ_CHECK(lists().trusts("main", caller) == expected, "permission lists: " + seen);
    VELMO_FUZZ_CHECK(!lists().trusts("main2", caller), "permission lists, other window: " + seen);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = velmo::fuzz::asText(data, size);
    const std::size_t split = text.find('\n');
    const std::string_view patternText =
        split == std::string_view::npos ? text : text.substr(0, split);
    const std::string_view urlText =
        split == std::string_view::npos ? text : text.substr(split + 1);

    auto pattern = UrlPattern::compile(patternText);
    auto url = velmo::url::parse(urlText);
    if (pattern && url)
        (void)pattern->test(*url);

    checkProductPatterns(urlText);
    checkProductPatterns("https://" + std::string(urlText));
    return 0;
}
