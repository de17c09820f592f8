// The call gate and the event rule, with the permission lists the program builds.

#include "common/names.h"
#include "config/permissions.h"
#include "shell/core/call_gate.h"

#include <gtest/gtest.h>

namespace velmo::shell::core {
namespace {

// Each address is paired with its origin, the part up to the end of the host, because the gate is
// given both and compares them.
constexpr std::string_view kPanel = "https://panel.velmo.test/start";
constexpr std::string_view kPanelOrigin = "https://panel.velmo.test";
constexpr std::string_view kLocal = "velmo-app://localhost/index.html";
constexpr std::string_view kLocalOrigin = "velmo-app://localhost";

// A view of the same memory, not a copy, so the text must outlive the span.
std::span<const unsigned char> bytes(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Joins the gate to real permission lists and to a handler that notes what reaches it, so a test
// can tell a refusal by the gate from an answer by the handler.
class Gate : public ::testing::Test {
protected:
    Gate()
        : lists(config::PermissionLists::build("panel.velmo.test", "velmo.test").value()),
          mayCall(
              [this](std::string_view command, std::string_view label, std::string_view address) {
                  // Anything but Allowed counts as a refusal. The lists are read through this at
                  // the time of the call.
                  return lists.check(command, label, config::classifyCaller(address)) ==
                         config::Verdict::Allowed;
              }),
          handler([this](const PageCall& call) -> std::optional<Answer> {
              // Noted before the name is looked at, so even a command the handler declines leaves
              // a trace.
              routed.emplace_back(call.command);
              if (call.command == names::kTtsAvailable)
                  return resolveWith("true");
              return std::nullopt;
          }) {}

    // What a window showing `committed` answers to `command` from `caller`.
    Answer call(std::string_view command, CallerDocument caller,
                std::string_view committed = kPanel, std::string_view label = "main",
                unsigned char kind = names::channel::kBodyJson, std::string_view body = "{}") {
        // Only the origin is replaced. Listeners and the trusted flag in shown last from one call
        // to the next within a test.
        shown.origin = originKey(committed);
        // Built anew for each call, so a test that replaces mayCall beforehand gets its own check
        // used.
        const CallGate gate({mayCall, identity, handler, state, nullptr}, std::string(label));
        return gate.answer({command, bodyOf(command, kind, bytes(body)), caller}, shown);
    }

    config::PermissionLists lists;
    PermissionCheck mayCall;
    CommandHandler handler;
    Identity identity{"io.velmo.desktop.voting", "Velmo-voting", "1.0.0"};
    ManagedState state;
    ShownDocument shown;
    std::vector<std::string> routed;
};

// The address and origin are what the caller reports, committed is what the window really shows,
// and label names the window. The name serves only the failure trace.
struct RefusedCase {
    const char* name;
    std::string_view address;
    std::string_view origin;
    std::string_view committed;
    std::string_view label;
};

TEST_F(Gate, RefusesEveryCallerThatIsNotTheShownTrustedDocument) {
    // Some rows break the match between address and origin, others agree with themselves. The
    // replaced document is consistent and under velmo.test, but the window shows the panel; the
    // outside page matches its window too, so only the permission lists can refuse it.
    const RefusedCase cases[] = {
        // A page its server sandboxes has an opaque origin on the panel's own address.
        {"opaque origin on the panel address", kPanel, "null", kPanel, "main"},
        {"no origin reported", kPanel, "", kPanel, "main"},
        // A document that says it is another origin than its address's.
        {"origin of another host", kPanel, "https://other.velmo.test", kPanel, "main"},
        // A call still in flight from a document the window has replaced.
        {"replaced document", "https://other.velmo.test/a", "https://other.velmo.test", kPanel,
         "main"},
        {"outside page", "https://outside.test/", "https://outside.test", "https://outside.test/",
         "main"},
        {"plain http on the panel host", "http://panel.velmo.test/", "http://panel.velmo.test",
         "http://panel.velmo.test/", "main"},
        {"about:blank", "about:blank", "null", "about:blank", "main"},
        {"data address", "data:text/html,x", "null", "data:text/html,x", "main"},
        {"another window", kPanel, kPanelOrigin, kPanel, "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = call(names::kAppName, {c.address, c.origin}, c.committed, c.label);
        EXPECT_FALSE(answer.resolved);
        // One text for every row: the answer does not say which rule refused the call.
        EXPECT_EQ(answer.json, "\"command shell:app|name not allowed\"");
    }
    EXPECT_TRUE(routed.empty());
}

TEST_F(Gate, AnswersTheShownDocumentOfThePanelAndOfTheLocalOrigin) {
    // The name comes from identity, so this call needs nothing from the handler.
    EXPECT_EQ(call(names::kAppName, {kPanel, kPanelOrigin}).json, "\"Velmo-voting\"");
    EXPECT_EQ(call(names::kAppName, {"https://deep.a.velmo.test/x?y", "https://deep.a.velmo.test"},
                   "https://deep.a.velmo.test/")
                  .json,
              "\"Velmo-voting\"");
    // The local scheme passes the same checks: its origin is the address without the path.
    EXPECT_EQ(call(names::kAppVersion, {kLocal, kLocalOrigin}, kLocal).json, "\"1.0.0\"");
    // The system's commands go to the handler only after the built-ins had their say.
    const Answer routedAnswer = call(names::kTtsAvailable, {kPanel, kPanelOrigin});
    EXPECT_TRUE(routedAnswer.resolved);
    EXPECT_EQ(routedAnswer.json, "true");
    // Just one entry, so the three built-in calls above did not reach the handler.
    EXPECT_EQ(routed, std::vector<std::string>{std::string(names::kTtsAvailable)});
}

TEST_F(Gate, ABodyNoPageApiSendsIsMalformedWhoeverSendsIt) {
    // One caller that would be allowed and one that would not. Both must get the same text, which
    // shows that the body is judged before the permissions.
    for (const CallerDocument caller :
         {CallerDocument{kPanel, kPanelOrigin}, CallerDocument{"https://outside.test/", "null"}}) {
        EXPECT_EQ(call(names::kTtsSpeak, caller, kPanel, "main", names::channel::kBodyPiece).json,
                  "\"malformed call\"");
        // Here x stands for a kind byte that no page call uses.
        EXPECT_EQ(call(names::kTtsSpeak, caller, kPanel, "main", 'x').json, "\"malformed call\"");
        // A sealed piece reaches the gate in this form only when the window refused its file.
        EXPECT_EQ(call(names::kUpdateChunk, caller, kPanel, "main",
                       names::channel::kBodySealedPiece, std::string_view("\0\0\0\0\0\0\0\0", 8))
                      .json,
                  "\"malformed call\"");
    }
    EXPECT_TRUE(routed.empty());
}

TEST_F(Gate, ACommandNobodyServesIsNotFound) {
    const PermissionCheck everything = [](auto, auto, auto) { return true; };
    // Lets the name past the permission check, so the call gets as far as the handler, whose empty
    // result is what turns into not found.
    mayCall = everything;
    const Answer answer = call("no_such_command", {kPanel, kPanelOrigin});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json, "\"command no_such_command not found\"");
}

TEST_F(Gate, EventsGoOnlyToATrustedDocumentThatListens) {
    // Listening goes through the gate like any other call and leaves the event name in shown,
    // where deliversTo looks for it.
    ASSERT_TRUE(call(names::kEventListen, {kPanel, kPanelOrigin}, kPanel, "main",
                     names::channel::kBodyJson,
                     R"({"event":"velmo://update-progress","handler":7})")
                    .resolved);
    // Set by hand, because call fills in only the origin.
    shown.trusted = true;
    EXPECT_TRUE(deliversTo(shown, "velmo://update-progress"));
    EXPECT_FALSE(deliversTo(shown, "other"));
    // The same listeners on a document the rules do not trust get nothing.
    shown.trusted = false;
    EXPECT_FALSE(deliversTo(shown, "velmo://update-progress"));
}

TEST(Origin, KeysAndTheDocumentsOwnOrigin) {
    // 443 is the default port of https and is dropped, while 8443 below is kept, so the same host
    // on another port is another origin.
    EXPECT_EQ(originKey("https://panel.velmo.test:443/a?b#c"), "https://panel.velmo.test");
    EXPECT_EQ(originKey("https://panel.velmo.test:8443/"), "https://panel.velmo.test:8443");
    EXPECT_EQ(originKey(kLocal), kLocalOrigin);
    EXPECT_EQ(originKey("about:blank"), "");
    EXPECT_EQ(originKey("not an address"), "");
    EXPECT_TRUE(originIsItsAddress({kPanel, kPanelOrigin}));
    EXPECT_TRUE(originIsItsAddress({kLocal, kLocalOrigin}));
    EXPECT_FALSE(originIsItsAddress({kPanel, "null"}));
    // Both sides are empty here, since about:blank has the key "". Plain equality would accept the
    // pair, so an empty key must count as no match.
    EXPECT_FALSE(originIsItsAddress({"about:blank", ""}));
    // The address gives a key ending in :8443 and the reported origin has no port, so they differ
    // though the host is the same.
    EXPECT_FALSE(originIsItsAddress({"https://panel.velmo.test:8443/", kPanelOrigin}));
}

} // namespace
} // namespace velmo::shell::core
