/*
 * Checks who may call which command: the permission lists are built once per suite for one panel
 * host and one service domain, then asked for verdicts. A verdict needs a granted key, a window
 * label that matches and a caller whose origin matches, and the fixture tests vary one of these
 * while the others stay acceptable. Page addresses pass through classifyCaller first, which sorts
 * them into local and remote callers. Separate tests cover the permission catalogue, that
 * classification and the label patterns on their own.
 */
#include "case_names.h"
#include "config/permissions.h"

#include <gtest/gtest.h>

namespace {

using namespace velmo::config;
using namespace std::string_literals;

class PermissionsTest : public testing::Test {
protected:
    // Runs once for each suite that uses the fixture, not for each test. OriginDecision inherits
    // it, so its suite builds the lists anew after the earlier suite has deleted its own. The
    // tests only query the shared object, which keeps them independent of their order.
    static void SetUpTestSuite() {
        auto built = PermissionLists::build("panel.velmo.example", "velmo.example");
        ASSERT_TRUE(built) << built.error();
        s_lists = new PermissionLists(std::move(built).value());
    }
    static void TearDownTestSuite() { delete s_lists; }

    // Takes the page as an address so that parsing, classification and matching are exercised
    // together, as one decision.
    static Verdict check(std::string_view key, std::string_view window, std::string_view page) {
        return s_lists->check(key, window, classifyCaller(page));
    }

    static inline PermissionLists* s_lists = nullptr;
};

// The catalogue is laid out in pairs that follow the order of kNativeCommands: command i has its
// allow entry at 2 * i and its deny entry at 2 * i + 1, so command 2 owns entries 4 and 5. A
// command added in the middle shifts the entries behind it.
TEST(PermissionCatalogue, TwelvePermissionsTwoPerNativeCommand) {
    ASSERT_EQ(kPermissionCatalogue.size(), 12u);
    for (std::size_t i = 0; i < kNativeCommands.size(); ++i) {
        std::string hyphenated(kNativeCommands[i]);
        std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
        const Permission& allow = kPermissionCatalogue[2 * i];
        const Permission& deny = kPermissionCatalogue[2 * i + 1];
        EXPECT_EQ(allow.identifier, "allow-" + hyphenated);
        ASSERT_EQ(allow.allows.size(), 1u);
        EXPECT_EQ(allow.allows[0], kNativeCommands[i]);
        EXPECT_TRUE(allow.denies.empty());
        EXPECT_EQ(deny.identifier, "deny-" + hyphenated);
        ASSERT_EQ(deny.denies.size(), 1u);
        EXPECT_EQ(deny.denies[0], kNativeCommands[i]);
        EXPECT_TRUE(deny.allows.empty());
    }
}

// Positions matter here: the local origin comes first, then the exact panel host, then the
// wildcard for its domain. The size is asserted before the entries are indexed, and the pointer
// before it is followed, since a key without grants has no list to look at.
TEST_F(PermissionsTest, EveryKeyHasTheThreeGrantEntriesInOrder) {
    EXPECT_EQ(s_lists->allowedKeyCount(), 11u);
    EXPECT_EQ(s_lists->deniedKeyCount(), 0u);
    for (std::string_view key : kAllowedKeys) {
        const auto* entries = s_lists->allowedEntries(key);
        ASSERT_TRUE(entries) << key;
        ASSERT_EQ(entries->size(), 3u) << key;
        EXPECT_EQ((*entries)[0].origin, OriginKind::Local);
        EXPECT_EQ((*entries)[1].origin, OriginKind::Remote);
        EXPECT_EQ((*entries)[1].pattern, "https://panel.velmo.example");
        EXPECT_EQ((*entries)[2].origin, OriginKind::Remote);
        EXPECT_EQ((*entries)[2].pattern, "https://*.velmo.example");
        for (const GrantEntry& entry : *entries) {
            EXPECT_EQ(entry.windowPatterns, std::vector<std::string>{"main"});
            EXPECT_TRUE(entry.webviewPatterns.empty());
        }
    }
    // These three pin the order of the keys, with the border between the native commands and the
    // shell's own between positions 5 and 6.
    EXPECT_EQ(kAllowedKeys[0], "tts_available");
    EXPECT_EQ(kAllowedKeys[5], "velmo_update_install");
    EXPECT_EQ(kAllowedKeys[6], "shell:event|listen");
}

struct OriginCase {
    std::string_view page;
    Verdict expected;
};

// googletest finds this overload by argument-dependent lookup and shows the address when a case
// fails; without it the struct would be printed as raw bytes.
void PrintTo(const OriginCase& c, std::ostream* os) {
    *os << c.page;
}

class OriginDecision : public PermissionsTest, public testing::WithParamInterface<OriginCase> {};

// Runs every granted key against the address of the case, because the verdict must depend on the
// origin alone once the key and the window are accepted.
TEST_P(OriginDecision, ForEveryGrantedKey) {
    for (std::string_view key : kAllowedKeys)
        EXPECT_EQ(check(key, "main", GetParam().page), GetParam().expected)
            << key << " from " << GetParam().page;
}

constexpr Verdict kAllowed = Verdict::Allowed;
constexpr Verdict kRefused = Verdict::Refused;

INSTANTIATE_TEST_SUITE_P(
    Table, OriginDecision,
    testing::Values(
        // The panel host, whatever the path, query or fragment.
        OriginCase{"https://panel.velmo.example", kAllowed},
        OriginCase{"https://panel.velmo.example/", kAllowed},
        OriginCase{"https://panel.velmo.example/app/voting?standalone=1", kAllowed},
        OriginCase{"https://panel.velmo.example/a/b?c=d#e", kAllowed},
        OriginCase{"https://panel.velmo.example/#frag", kAllowed},
        OriginCase{"https://PANEL.Velmo.Example/app", kAllowed},
        OriginCase{"https://panel.velmo.example:443/app", kAllowed},
        // Other hosts under the service domain, one label or several.
        OriginCase{"https://www.velmo.example/", kAllowed},
        OriginCase{"https://a.b.c.velmo.example/x?y#z", kAllowed},
        // The bare domain, lookalikes and suffix tricks.
        OriginCase{"https://velmo.example/", kRefused},
        OriginCase{"https://evilvelmo.example/", kRefused},
        OriginCase{"https://panel.velmo.example.evil.test/", kRefused},
        OriginCase{"https://velmo.example.evil.test/", kRefused},
        OriginCase{"https://panel.velmo.examplex/", kRefused},
        OriginCase{"https://panel.velmo.example./", kRefused},
        OriginCase{"https://evil.test/https://panel.velmo.example/", kRefused},
        OriginCase{"https://evil.test/?https://panel.velmo.example", kRefused},
        // Wrong scheme or port.
        OriginCase{"http://panel.velmo.example/", kRefused},
        OriginCase{"http://www.velmo.example/", kRefused},
        OriginCase{"wss://panel.velmo.example/", kRefused},
        OriginCase{"https://panel.velmo.example:8443/", kRefused},
        OriginCase{"https://www.velmo.example:8443/", kRefused},
        OriginCase{"https://panel.velmo.example:80/", kRefused},
        // Development servers.
        OriginCase{"https://localhost/", kRefused}, OriginCase{"http://localhost:5173/", kRefused},
        OriginCase{"https://127.0.0.1/", kRefused}, OriginCase{"http://127.0.0.1:1420/", kRefused},
        // Documents without a web origin of ours.
        OriginCase{"about:blank", kRefused}, OriginCase{"data:text/html,hi", kRefused},
        OriginCase{"file:///index.html", kRefused},
        OriginCase{"blob:https://panel.velmo.example/0b5e", kRefused},
        // Unparsable addresses are remote callers that match nothing.
        OriginCase{"", kRefused}, OriginCase{"not a url", kRefused},
        OriginCase{"https://", kRefused}, OriginCase{"velmo-app", kRefused},
        // The local asset origin, and lookalikes of it.
        OriginCase{"velmo-app://localhost/index.html", kAllowed},
        OriginCase{"velmo-app://localhost/", kAllowed},
        OriginCase{"VELMO-APP://localhost/index.html", kAllowed},
        OriginCase{"velmo-app://panel.velmo.example/index.html", kRefused},
        OriginCase{"velmo-apps://localhost/index.html", kRefused},
        OriginCase{"https://localhost/index.html", kRefused}),
    velmo::testing::NamedBy<&OriginCase::page>());

TEST_F(PermissionsTest, OnlyTheMainWindowMayCall) {
    // The s suffix keeps the embedded NUL: "main\0"s has five characters, whereas the plain
    // literal would end at the NUL, read as "main" and be allowed.
    const std::string labels[] = {"main2", "Main",    "MAIN",     "",  "main ",     " main",
                                  "mai",   "main\0"s, "main\0x"s, "*", "mainwindow"};
    for (const std::string& label : labels) {
        EXPECT_EQ(check("tts_speak", label, "https://panel.velmo.example/"), kRefused) << label;
        EXPECT_EQ(check("tts_speak", label, "velmo-app://localhost/index.html"), kRefused) << label;
    }
    // The same key and page pass with the right label, so the refusals above come from the label
    // and not from something else.
    EXPECT_EQ(check("tts_speak", "main", "https://panel.velmo.example/"), kAllowed);
}

// Keys are compared exactly, so a change of case, a blank, a line break or a trailing NUL makes
// another name. "allow-tts-stop" is refused too, because a permission's identifier is not a key.
// Both a remote and the local origin are tried, as each has grants of its own.
TEST_F(PermissionsTest, NamesThatNoGrantCoversAreRefused) {
    const std::string names[] = {
        "TTS_STOP",
        "tts_stop ",
        " tts_stop",
        "Tts_speak",
        "tts_stop\0"s,
        "",
        "tts",
        "velmo_update",
        "shell:event|emit",
        "shell:window|set_title",
        "shell:event|listen ",
        "SHELL:app|name",
        "shell:app|name\n",
        "allow-tts-stop",
    };
    for (const std::string& name : names) {
        EXPECT_EQ(check(name, "main", "https://panel.velmo.example/"), kRefused) << name;
        EXPECT_EQ(check(name, "main", "velmo-app://localhost/index.html"), kRefused) << name;
    }
}

// The fourth argument is the webview's label. The entries carry no webview patterns, so the window
// label alone decides: a webview called "main" does not help the window "other", and an unknown
// webview does no harm to "main".
TEST_F(PermissionsTest, WebViewLabelsGrantNothingWithoutWebViewPatterns) {
    const Caller panel = classifyCaller("https://panel.velmo.example/");
    EXPECT_EQ(s_lists->check("tts_stop", "other", panel, "main"), kRefused);
    EXPECT_EQ(s_lists->check("tts_stop", "main", panel, "anything"), kAllowed);
}

TEST(ClassifyCaller, OnlyTheLocalSchemeAndHostAreLocal) {
    EXPECT_EQ(classifyCaller("velmo-app://localhost/index.html").origin, OriginKind::Local);
    const Caller remote = classifyCaller("https://panel.velmo.example/");
    EXPECT_EQ(remote.origin, OriginKind::Remote);
    EXPECT_TRUE(remote.url.has_value());
    // An address that cannot be parsed becomes a remote caller without a URL, so it can never gain
    // the local grant and has nothing a remote pattern could match.
    const Caller broken = classifyCaller("::not a url::");
    EXPECT_EQ(broken.origin, OriginKind::Remote);
    EXPECT_FALSE(broken.url.has_value());
}

// A star stands for any run of characters, the empty one included, and a question mark for exactly
// one, so "m?in" takes "moin" but not "min". A NUL makes the match fail, whether it is in the
// label or in the pattern, even where a star would otherwise cover it.
TEST(LabelGlob, StarAndQuestionMark) {
    EXPECT_TRUE(labelMatches("main", "main"));
    EXPECT_FALSE(labelMatches("main", "main2"));
    EXPECT_TRUE(labelMatches("main*", "main2"));
    EXPECT_TRUE(labelMatches("*", ""));
    EXPECT_TRUE(labelMatches("m?in", "moin"));
    EXPECT_FALSE(labelMatches("m?in", "min"));
    EXPECT_TRUE(labelMatches("*-view-*", "a-view-b"));
    EXPECT_FALSE(labelMatches("*", "a\0b"s));
    EXPECT_FALSE(labelMatches("main\0*"s, "main"));
}

} // namespace
