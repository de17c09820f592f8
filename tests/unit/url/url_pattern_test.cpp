// The permission patterns against the page addresses the permission check meets: the panel
// host, deep subdomains, the bare service domain, lookalikes, ports, schemes, user info,
// international hosts and the parts of an address a pattern leaves open. The corpus test replays
// the verdicts that WebKitGTK's own URLPattern gave in a real web view for the same pairs.

#include "case_names.h"
#include "url/url_pattern.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using velmo::url::parse;
using velmo::url::UrlPattern;

constexpr const char* kPanel = "https://panel.velmo.example";
constexpr const char* kService = "https://*.velmo.example";

struct MatchCase {
    const char* pattern;
    std::string url;
    bool expected;
};

// Checks every row of a table in one test, so that a table costs one process however long it
// grows; each row that does not give its verdict is reported by its name (its address and its
// place in the table), and the rows after it are still checked.
void expectVerdicts(const std::vector<MatchCase>& table) {
    size_t index = 0;
    for (const MatchCase& c : table) {
        const std::string name = velmo::testing::caseName(c.url, index++);
        auto pattern = UrlPattern::compile(c.pattern);
        auto url = parse(c.url);
        if (!pattern) {
            ADD_FAILURE() << name << ": " << c.pattern << " does not compile: " << pattern.error();
        } else if (!url) {
            ADD_FAILURE() << name << ": " << c.url << " does not parse: " << url.error().kind;
        } else if (pattern->test(*url) != c.expected) {
            ADD_FAILURE() << name << ": " << c.pattern << " vs " << c.url << " should give "
                          << std::boolalpha << c.expected;
        }
    }
}

TEST(PatternMatchTable, PanelHost) {
    expectVerdicts({{kPanel, "https://panel.velmo.example", true},
                    {kPanel, "https://panel.velmo.example/app/voting?standalone=1", true},
                    {kPanel, "https://panel.velmo.example/a/b#frag", true},
                    {kPanel, "https://PANEL.Velmo.EXAMPLE/", true},
                    {kPanel, "https://panel.velmo.example:443/", true},
                    {kPanel, "https://panel.velmo.example:8443/", false},
                    {kPanel, "http://panel.velmo.example/", false},
                    {kPanel, "wss://panel.velmo.example/", false},
                    // User info is not part of the pattern, so it stays a wildcard.
                    {kPanel, "https://user:secret@panel.velmo.example/", true},
                    {kPanel, "https://a.panel.velmo.example/", false},
                    {kPanel, "https://panel.velmo.example./", false},
                    {kPanel, "https://panel.velmo.example.evil.test/", false},
                    // Percent-encoded and full-width host letters decode to the panel host.
                    {kPanel, "https://%70anel.velmo.example/", true},
                    {kPanel,
                     "https://\xEF\xBD\x90"
                     "anel.velmo.example/",
                     true},
                    {kPanel, "https://panel.velmo.example/%2e%2e/a%20b?q=%20#x%20y", true}});
}

TEST(PatternMatchTable, ServiceDomain) {
    expectVerdicts({{kService, "https://panel.velmo.example/", true},
                    {kService, "https://a.velmo.example/x?y#z", true},
                    {kService, "https://a.b.c.d.velmo.example/", true},
                    {kService, "https://A.B.VELMO.EXAMPLE/", true},
                    {kService,
                     "https://b\xC3\xBC"
                     "cher.velmo.example/",
                     true},
                    {kService, "https://velmo.example/", false},
                    {kService, "https://velmo.example./", false},
                    {kService, "https://evilvelmo.example/", false},
                    {kService, "https://velmo.example.evil.test/", false},
                    {kService, "https://a.velmo.example.evil.test/", false},
                    {kService, "https://velmo.example@evil.test/", false},
                    {kService, "https://evil.test/?https://a.velmo.example", false},
                    {kService, "https://a.velmo.example:443/", true},
                    {kService, "https://a.velmo.example:8443/", false},
                    {kService, "http://a.velmo.example/", false},
                    {kService, "https://127.0.0.1/", false},
                    {kService, "https://[::1]/", false},
                    {kService, "http://localhost:5173/", false},
                    {kService, "blob:https://a.velmo.example/uuid", false},
                    {kService, "file:///index.html", false}});
}

TEST(PatternMatchTable, Syntax) {
    expectVerdicts(
        {{"https://:sub.velmo.example", "https://a.velmo.example/", true},
         {"https://:sub.velmo.example", "https://a.b.velmo.example/", false},
         {"https://{:sub.}?velmo.example", "https://velmo.example/", true},
         {"https://{:sub.}*velmo.example", "https://a.b.velmo.example/", true},
         {"https://{:sub.}+velmo.example", "https://velmo.example/", false},
         {"http{s}?://panel.velmo.example", "http://panel.velmo.example/", true},
         {"https://panel.velmo.example/app/*", "https://panel.velmo.example/app/", true},
         {"https://panel.velmo.example/app/*", "https://panel.velmo.example/apps", false},
         {"https://panel.velmo.example/app/:page", "https://panel.velmo.example/app/x", true},
         {"https://panel.velmo.example/app/:page", "https://panel.velmo.example/app/x/y", false},
         {"https://panel.velmo.example/a%20b", "https://panel.velmo.example/a b", true},
         {"https://panel.velmo.example/\xC3\xBC", "https://panel.velmo.example/%C3%BC", true},
         {"https://panel.velmo.example/app\\?x=1", "https://panel.velmo.example/app?x=1", true},
         {"https://panel.velmo.example/app\\?x=1", "https://panel.velmo.example/app?x=2", false},
         {"https://panel.velmo.example/app#top", "https://panel.velmo.example/app#top", true},
         {"https://panel.velmo.example/app#top", "https://panel.velmo.example/app#end", false},
         {"https://user:*@panel.velmo.example", "https://user:pw@panel.velmo.example/", true},
         {"https://user:*@panel.velmo.example", "https://panel.velmo.example/", false},
         {"https://*.b\xC3\xBC"
          "cher.example",
          "https://x.xn--bcher-kva.example/", true},
         {"https://panel.velmo.example:8443", "https://panel.velmo.example:8443/", true},
         {"https://panel.velmo.example:8443", "https://panel.velmo.example/", false},
         // The port is canonicalized as the URL parser reads a port, up to its first non-digit.
         {"https://panel.velmo.example:8a", "https://panel.velmo.example:8/", true}});
}

TEST(PatternCompletion, FillsTheOpenComponentsAsThePermissionListsDo) {
    struct Case {
        const char* pattern;
        const char* pathname;
        const char* search;
        const char* hash;
        const char* port;
    };
    const Case cases[] = {
        {kPanel, "*", "*", "*", ""},
        {"https://panel.velmo.example/", "*", "*", "*", ""},
        {"https://panel.velmo.example/?#", "*", "*", "*", ""},
        {"https://panel.velmo.example:443/app?x#y", "/app", "x", "y", ""},
        {"https://panel.velmo.example:8443", "*", "*", "*", "8443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto pattern = UrlPattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(pattern->protocol(), "https");
        EXPECT_EQ(pattern->username(), "*");
        EXPECT_EQ(pattern->password(), "*");
        EXPECT_EQ(pattern->pathname(), c.pathname);
        EXPECT_EQ(pattern->search(), c.search);
        EXPECT_EQ(pattern->hash(), c.hash);
        EXPECT_EQ(pattern->port(), c.port);
    }
    // With the root path completed to any path, "/" no longer pins the page to the root.
    auto root = UrlPattern::compile("https://panel.velmo.example/");
    auto deep = parse("https://panel.velmo.example/app/voting");
    ASSERT_TRUE(root && deep);
    EXPECT_TRUE(root->test(*deep));
}

TEST(PatternCompile, RefusesWhatItCannotMatch) {
    const char* refused[] = {
        "https://panel.velmo.example/(a|b)", // Regular expression groups.
        "https://panel.velmo.example/:id(\\d+)",
        "panel.velmo.example",            // No scheme and no base URL.
        "https://:a.:a.velmo.example",    // One name used twice.
        "https://panel.velmo.example/{a", // Group not closed.
        "https://panel.velmo.example:99999",
        "https://xn--a.velmo.example",     // Invalid Punycode in the fixed hostname.
        "https://panel.velmo.example/a\\", // Ends in a backslash.
    };
    for (const char* pattern : refused) {
        EXPECT_FALSE(UrlPattern::compile(pattern)) << pattern;
    }
}

TEST(PatternMatchLongInput, StaysLinear) {
    // A megabyte of path and a very long host: the automaton must neither recurse per byte nor
    // backtrack, whatever the page's address is.
    auto service = UrlPattern::compile("https://{:label.}*velmo.example/*/:x/*");
    ASSERT_TRUE(service) << service.error();
    std::string host;
    for (int i = 0; i < 2000; ++i) {
        host += "a.";
    }
    std::string path;
    for (int i = 0; i < 100000; ++i) {
        path += "/abcdefghi";
    }
    auto url = parse("https://" + host + "velmo.example" + path);
    ASSERT_TRUE(url);
    EXPECT_TRUE(service->test(*url));
    auto miss = parse("https://" + host + "velmo.example.evil" + path);
    ASSERT_TRUE(miss);
    EXPECT_FALSE(service->test(*miss));
}

TEST(PatternCorpus, AgreesWithTheWebViewsOwnUrlPattern) {
    std::ifstream corpus(VELMO_URL_PATTERN_CORPUS);
    ASSERT_TRUE(corpus) << VELMO_URL_PATTERN_CORPUS;
    std::string line;
    int rows = 0;
    while (std::getline(corpus, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        size_t first = line.find('\t');
        size_t second = line.find('\t', first + 1);
        ASSERT_NE(second, std::string::npos) << line;
        std::string pattern = line.substr(0, first);
        std::string address = line.substr(first + 1, second - first - 1);
        std::string expected = line.substr(second + 1);
        auto compiled = UrlPattern::compile(pattern);
        auto url = parse(address);
        std::string verdict =
            compiled && url ? (compiled->test(*url) ? "true" : "false") : std::string("error");
        EXPECT_EQ(verdict, expected) << pattern << " vs " << address;
        ++rows;
    }
    EXPECT_GT(rows, 700);
}

} // namespace
