// The local asset origin: its one page, what it serves, and its right to call.

#include "shell_test.h"

#include <fstream>

namespace velmo::inprocess {
namespace {

// One script run inside the page gathers every answer into a single JSON object, which is then
// checked field by field; the speech request is checked last, at the server's end.
TEST_F(ShellTest, TheLocalPageIsEmptyUnpolicedAndMayCall) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    Json r(eval(R"js(
        const page = await fetch(location.href);
        const missing = await fetch('/missing.html');
        return {
          href: location.href,
          text: document.body.innerText,
          bodyChildren: document.body.children.length,
          metaPolicy: !!document.querySelector('meta[http-equiv]'),
          status: page.status,
          type: page.headers.get('content-type'),
          policy: page.headers.get('content-security-policy'),
          html: await page.text(),
          missing: missing.status,
          name: await attempt('shell:app|name'),
          available: await attempt('tts_available'),
          speak: await attempt('tts_speak', {text: 'local'}),
        };)js"));
    // text() gives a value as JSON, so an expected string keeps its quotes while numbers, booleans
    // and null stand bare.
    EXPECT_EQ(text(r["href"]), R"("velmo-app://localhost/index.html")");
    EXPECT_EQ(text(r["text"]), R"("")");
    EXPECT_EQ(text(r["bodyChildren"]), "0");
    EXPECT_EQ(text(r["metaPolicy"]), "false");
    EXPECT_EQ(text(r["status"]), "200");
    EXPECT_TRUE(r["type"].get_string().value().starts_with("text/html")) << text(r["type"]);
    // A bare null means the header is absent; an empty header would read as "" in quotes.
    EXPECT_EQ(text(r["policy"]), "null");
    std::ifstream stub(VELMO_LOCAL_PAGE, std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(stub)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(r["html"].get_string().value(), page);
    // fetch resolves on an HTTP error status, so a missing path must yield a real 404 response; a
    // network error would reject and end the script early.
    EXPECT_EQ(text(r["missing"]), "404");
    EXPECT_EQ(text(r["name"]), R"({"ok":true,"value":"Velmo-voting"})");
    EXPECT_EQ(text(r["available"]), R"({"ok":true,"value":true})");
    EXPECT_EQ(text(r["speak"]), R"({"ok":true,"value":null})");
    // The emptiness test must come first, as back() on an empty list is undefined.
    ASSERT_TRUE(waitForSpoken([](const auto& m) { return !m.empty() && m.back().done; }));
    const auto said = spoken().back();
    EXPECT_EQ(said.text, "local");
    // No language given: the server's default.
    EXPECT_EQ(said.language, "en");
    EXPECT_EQ(said.rate, "0.00");
}

} // namespace
} // namespace velmo::inprocess
