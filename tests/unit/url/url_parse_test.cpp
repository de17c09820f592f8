// Cases the panel address rule and the permission check lean on, beyond the shared web table:
// the failure kinds that follow "invalid VELMO_PANEL_URL: ", the number forms of IPv4, and
// international hosts under the exact IDNA options of the URL Standard.

#include "case_names.h"
#include "url/url.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using velmo::url::HostKind;
using velmo::url::parse;

struct Expectation {
    std::string input;
    // Either the href of the parsed URL or, when failure is set, the failure kind.
    std::string expected;
    bool failure = false;
};

void PrintTo(const Expectation& e, std::ostream* out) {
    *out << '"' << e.input << '"';
}

class ParseTable : public testing::TestWithParam<Expectation> {};

TEST_P(ParseTable, GivesHrefOrFailureKind) {
    const Expectation& e = GetParam();
    auto result = parse(e.input);
    if (e.failure) {
        ASSERT_FALSE(result) << "parsed as " << result->href();
        EXPECT_EQ(result.error().kind, e.expected);
    } else {
        ASSERT_TRUE(result) << "failed with " << result.error().kind;
        EXPECT_EQ(result->href(), e.expected);
    }
}

Expectation ok(std::string input, std::string href) {
    return {std::move(input), std::move(href)};
}
Expectation bad(std::string input, std::string kind) {
    return {std::move(input), std::move(kind), true};
}

INSTANTIATE_TEST_SUITE_P(PanelAddress, ParseTable,
                         testing::Values(ok("HTTPS://Panel.Velmo.Example/app/voting?standalone=1",
                                            "https://panel.velmo.example/app/voting?standalone=1"),
                                         ok("  https://panel.velmo.example:443/a\tb\n  ",
                                            "https://panel.velmo.example/ab"),
                                         bad("http://", "host-missing"),
                                         bad("https://user@/x", "host-missing"),
                                         bad("https://:443/", "host-missing"),
                                         bad("httpfoo", "missing-scheme-non-relative-URL"),
                                         bad("httpx", "missing-scheme-non-relative-URL"),
                                         bad("/app/voting", "missing-scheme-non-relative-URL"),
                                         bad("https://h:65536/", "port-out-of-range"),
                                         bad("https://h:8a/", "port-invalid"),
                                         ok("https://h:0000000000000000443/", "https://h/"),
                                         bad("https://a b.example/", "domain-invalid-code-point"),
                                         bad("https://a%25b.example/", "domain-invalid-code-point"),
                                         ok("httpx:opaque", "httpx:opaque")),
                         velmo::testing::NamedBy<&Expectation::input>());

INSTANTIATE_TEST_SUITE_P(
    IPv4, ParseTable,
    testing::Values(
        ok("http://0x7f.1/", "http://127.0.0.1/"), ok("http://0177.0.0.1/", "http://127.0.0.1/"),
        ok("http://2130706433/", "http://127.0.0.1/"), ok("http://127.1/", "http://127.0.0.1/"),
        ok("http://127.0.0.1./", "http://127.0.0.1/"), ok("http://0x/", "http://0.0.0.0/"),
        ok("http://4294967295/", "http://255.255.255.255/"),
        bad("http://4294967296/", "IPv4-out-of-range-part"),
        bad("http://256.0.0.1/", "IPv4-out-of-range-part"),
        bad("http://1.2.3.4.5/", "IPv4-too-many-parts"),
        bad("http://1.2.3.09/", "IPv4-non-numeric-part"),
        bad("http://0xg.1/", "IPv4-non-numeric-part"),
        // Only a host whose last label is a number is read as an address.
        ok("http://1.2.3.example/", "http://1.2.3.example/")),
    velmo::testing::NamedBy<&Expectation::input>());

INSTANTIATE_TEST_SUITE_P(
    IPv6, ParseTable,
    testing::Values(ok("http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"),
                    ok("http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"),
                    ok("http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"),
                    bad("http://[::1/", "IPv6-unclosed"),
                    bad("http://[1::2::3]/", "IPv6-multiple-compression"),
                    bad("http://[:1]/", "IPv6-invalid-compression"),
                    bad("http://[1:2:3:4:5:6:7]/", "IPv6-too-few-pieces"),
                    bad("http://[1:2:3:4:5:6:7:8:9]/", "IPv6-too-many-pieces"),
                    bad("http://[::g]/", "IPv6-invalid-code-point"),
                    bad("http://[::1.2.3.256]/", "IPv4-in-IPv6-out-of-range-part"),
                    bad("http://[::1.2.3]/", "IPv4-in-IPv6-too-few-parts")),
    velmo::testing::NamedBy<&Expectation::input>());

INSTANTIATE_TEST_SUITE_P(
    InternationalHosts, ParseTable,
    testing::Values(ok("https://b\xC3\xBC"
                       "cher.example/",
                       "https://xn--bcher-kva.example/"),
                    ok("https://B\xC3\x9C"
                       "CHER.velmo.example/",
                       "https://xn--bcher-kva.velmo.example/"),
                    // Full-width dot and letters map to their ASCII forms.
                    ok("https://panel\xEF\xBC\x8Evelmo.example/", "https://panel.velmo.example/"),
                    ok("https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"),
                    // Nontransitional processing keeps the sharp s instead of turning it into "ss".
                    ok("https://fa\xC3\x9F.example/", "https://xn--fa-hia.example/"),
                    // CheckHyphens and VerifyDnsLength are off, so these pass.
                    ok("https://-x-.example/", "https://-x-.example/"),
                    ok("https://\xC3\xBC" + std::string(70, 'a') + ".example/",
                       "https://xn--" + std::string(70, 'a') + "-tgh.example/"),
                    bad("https://xn--a.example/", "domain-to-ASCII"),
                    // A zero-width joiner outside its allowed context fails CheckJoiners.
                    bad("https://a\xE2\x80\x8D"
                        "b.example/",
                        "domain-to-ASCII"),
                    // Mixing a right-to-left label with a left-to-right start fails CheckBidi.
                    bad("https://a\xD7\x90.example/", "domain-to-ASCII"),
                    bad("https://\xEF\xBF\xBD.example/", "domain-to-ASCII"),
                    bad("https://%C3%BF%00.example/", "domain-invalid-code-point")),
    velmo::testing::NamedBy<&Expectation::input>());

// The parser takes plain runs sixteen bytes at a time and copies a path, host, query or fragment
// that needs nothing else in one piece; each case puts what must still be seen (a dot segment,
// a backslash, a byte to encode, an upper-case letter, a Punycode label, a final number, a tab
// that splits a character) after such a run, or on the edge of a block.
const std::string kRun = "/app/ballot/2027/question-3"; // 27 bytes: no block edge lines up

INSTANTIATE_TEST_SUITE_P(
    AfterPlainRuns, ParseTable,
    testing::Values(
        ok("https://panel.velmo.example" + kRun + "/../summary",
           "https://panel.velmo.example/app/ballot/2027/summary"),
        ok("https://panel.velmo.example" + kRun + "/%2e%2E/summary",
           "https://panel.velmo.example/app/ballot/2027/summary"),
        ok("https://panel.velmo.example" + kRun + "/./summary?x",
           "https://panel.velmo.example/app/ballot/2027/question-3/summary?x"),
        ok("https://panel.velmo.example" + kRun + "\\summary#x",
           "https://panel.velmo.example/app/ballot/2027/question-3/summary#x"),
        ok("foo://panel.velmo.example" + kRun + "\\summary",
           "foo://panel.velmo.example/app/ballot/2027/question-3\\summary"),
        ok("https://panel.velmo.example" + kRun + " with space/\xC3\xA9",
           "https://panel.velmo.example/app/ballot/2027/question-3%20with%20space/%C3%A9"),
        ok("https://panel.velmo.example/0123456789abcdef0123456789abcde\"f",
           "https://panel.velmo.example/0123456789abcdef0123456789abcde%22f"),
        ok("https://panel.velmo.example" + kRun + "//",
           "https://panel.velmo.example/app/ballot/2027/question-3//"),
        ok("https://panel.velmo.example/app/a.b/.c/..d/%2f",
           "https://panel.velmo.example/app/a.b/.c/..d/%2f"),
        ok("file:///C|/Users/voter/ballot-2027-municipal.pdf",
           "file:///C:/Users/voter/ballot-2027-municipal.pdf"),
        ok("https://PANEL.VELMO.EXAMPLE.ballots-and-results.example/",
           "https://panel.velmo.example.ballots-and-results.example/"),
        ok("https://ballots-and-results.xn--bcher-kva.example/",
           "https://ballots-and-results.xn--bcher-kva.example/"),
        bad("https://ballots-and-results.xn--a.example/", "domain-to-ASCII"),
        ok("https://ballots--and--results.example/", "https://ballots--and--results.example/"),
        bad("https://ballots-and-results.example.0x10/", "IPv4-non-numeric-part"),
        ok("https://user@ballots-and-results.example:8443/",
           "https://user@ballots-and-results.example:8443/"),
        ok("https://ballots-and-results.example:443?q=1",
           "https://ballots-and-results.example/?q=1"),
        ok("https://panel.velmo.example/app?q=caf\xC3\xA9 au lait&x='1'#frag ment`x",
           "https://panel.velmo.example/app?q=caf%C3%A9%20au%20lait&x=%271%27#frag%20ment%60x"),
        ok("foo://panel.velmo.example/app?q='1'", "foo://panel.velmo.example/app?q='1'"),
        ok("https://panel.velmo.example/app/voting\tpart/two\nmore\rend",
           "https://panel.velmo.example/app/votingpart/twomoreend"),
        // The tab goes before UTF-8 is checked: the two bytes around it make one character.
        ok("https://panel.velmo.example/0123456789abcdef/caf\xC3\t\xA9",
           "https://panel.velmo.example/0123456789abcdef/caf%C3%A9"),
        ok("https://panel.velmo.example/0123456789abcdef/caf\xC3",
           "https://panel.velmo.example/0123456789abcdef/caf%EF%BF%BD"),
        ok("https://panel.velmo.example/" + std::string(4096, 'a') + "/../b",
           "https://panel.velmo.example/b"),
        ok("https://" + std::string(300, 'a') + ".example/",
           "https://" + std::string(300, 'a') + ".example/")),
    velmo::testing::NamedBy<&Expectation::input>());

TEST(UrlComponents, HostKindsAndOrigins) {
    struct Case {
        const char* input;
        HostKind kind;
        const char* origin;
    };
    const Case cases[] = {
        {"https://panel.velmo.example:443/", HostKind::Domain, "https://panel.velmo.example"},
        {"https://panel.velmo.example:8443/", HostKind::Domain, "https://panel.velmo.example:8443"},
        {"http://127.1:80/", HostKind::IPv4, "http://127.0.0.1"},
        {"http://[::1]:8080/", HostKind::IPv6, "http://[::1]:8080"},
        {"velmo://Host/x", HostKind::Opaque, "null"},
        {"file:///tmp/x", HostKind::Empty, "null"},
        {"blob:https://panel.velmo.example/uuid", HostKind::Empty, "https://panel.velmo.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse(c.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->origin(), c.origin);
        if (std::string_view(c.input).starts_with("blob:")) {
            EXPECT_FALSE(url->host().has_value());
            EXPECT_TRUE(url->hasOpaquePath());
        } else {
            ASSERT_TRUE(url->host().has_value());
            EXPECT_EQ(url->host()->kind, c.kind);
        }
    }
    auto ipv4 = parse("http://0x7f.0.0.1/");
    ASSERT_TRUE(ipv4);
    EXPECT_EQ(ipv4->host()->ipv4, 0x7F000001u);
}

TEST(UrlComponents, GettersOfAFullAddress) {
    auto url = parse("HTTPS://us%65r:p@ss@Panel.Velmo.Example:8443/a/./b/../c%2e?q=1 2#frag ment");
    ASSERT_TRUE(url) << url.error().kind;
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->username(), "us%65r");
    EXPECT_EQ(url->password(), "p%40ss");
    EXPECT_EQ(url->hostWithPort(), "panel.velmo.example:8443");
    EXPECT_EQ(url->hostname(), "panel.velmo.example");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->pathname(), "/a/c%2e");
    EXPECT_EQ(url->search(), "?q=1%202");
    EXPECT_EQ(url->hash(), "#frag%20ment");
    EXPECT_EQ(url->href(),
              "https://us%65r:p%40ss@panel.velmo.example:8443/a/c%2e?q=1%202#frag%20ment");
}

TEST(UrlComponents, RelativeToABase) {
    auto base = parse("https://panel.velmo.example/app/voting?standalone=1");
    ASSERT_TRUE(base);
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"results", "https://panel.velmo.example/app/results"},
        {"../x", "https://panel.velmo.example/x"},
        {"?q", "https://panel.velmo.example/app/voting?q"},
        {"#top", "https://panel.velmo.example/app/voting?standalone=1#top"},
        {"//other.example/", "https://other.example/"},
        {"\\\\other.example\\p", "https://other.example/p"},
    };
    for (const Case& c : cases) {
        auto url = parse(c.input, &*base);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(UrlComponents, IllFormedUtf8BecomesReplacementCharacter) {
    auto url = parse("https://panel.velmo.example/\xFF\xC3");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->pathname(), "/%EF%BF%BD%EF%BF%BD");
}

} // namespace
