// The shell's URL pattern matcher against WebKit's own URLPattern, in the shell's own web view.

#include "shell_test.h"
#include "url/url_pattern.h"

#include <fstream>
#include <map>

namespace velmo::inprocess {
namespace {

// The first two columns of a corpus line, kept as text so that both matchers parse the same input.
struct Pair {
    std::string pattern;
    std::string address;
};

// Reads the pairs in file order, skipping blank lines, `#` lines and lines without a tab. A file
// that does not open yields an empty list, which the test's size check turns into a failure.
std::vector<Pair> corpus() {
    std::ifstream in(VELMO_URL_PATTERN_CORPUS);
    std::vector<Pair> pairs;
    std::string line;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        if (line.empty() || line.front() == '#' || tab == std::string::npos) {
            continue;
        }
        // Only the second column is the address: for "a\tb\ttrue", tab is 1 and end is 3, so one
        // character, "b", is taken. Without a second tab, end is npos and the huge count is cut to
        // the rest of the line.
        const auto end = line.find('\t', tab + 1);
        pairs.push_back({line.substr(0, tab), line.substr(tab + 1, end - tab - 1)});
    }
    return pairs;
}

// "error" is also what the script's catch answers, so an input that both sides refuse counts as
// agreement.
std::string ours(const Pair& pair) {
    auto compiled = url::UrlPattern::compile(pair.pattern);
    auto address = url::parse(pair.address);
    if (!compiled || !address) {
        return "error";
    }
    return compiled->test(*address) ? "true" : "false";
}

// A permission pattern is completed the way the shell completes it: an empty search or hash,
// and an empty or "/" pathname, become "*".
constexpr std::string_view kTheirs = R"js(
const completed = (text) => {
  const p = new URLPattern(text);
  const wild = (v) => (v === '' ? '*' : v);
  return new URLPattern({
    protocol: p.protocol, username: p.username, password: p.password, hostname: p.hostname,
    port: p.port, pathname: p.pathname === '' || p.pathname === '/' ? '*' : p.pathname,
    search: wild(p.search), hash: wild(p.hash),
  });
};
return pairs.map(([pattern, url]) => {
  try {
    new URL(url);
    return completed(pattern).test(url) ? 'true' : 'false';
  } catch (e) {
    return 'error';
  }
});)js";

TEST_F(ShellTest, TheUrlPatternMatcherAgreesWithWebKitsOverTheCorpus) {
    const auto pairs = corpus();
    ASSERT_GT(pairs.size(), 100u);
    // The pairs become a JavaScript array literal ahead of kTheirs, which reads them as `pairs`.
    // jsonString() keeps quotes and backslashes in a pattern intact, and JavaScript accepts the
    // comma after the last pair.
    std::string list = "const pairs = [";
    for (const auto& pair : pairs) {
        list += "[" + jsonString(pair.pattern) + "," + jsonString(pair.address) + "],";
    }
    list += "];\n";

    ASSERT_NO_FATAL_FAILURE(startShell());
    ASSERT_NO_FATAL_FAILURE(loadHtml("<!doctype html>", "https://panel.velmo.test/oracle"));
    Json theirs(eval(list + std::string(kTheirs)));
    simdjson::dom::array verdicts;
    ASSERT_EQ(theirs.root().get_array().get(verdicts), simdjson::SUCCESS);
    // Verdicts are matched to pairs by position alone, so equal sizes are what keep pairs[i++]
    // within range.
    ASSERT_EQ(verdicts.size(), pairs.size());
    std::size_t i = 0;
    std::map<std::string, std::size_t> counts;
    for (simdjson::dom::element verdict : verdicts) {
        const Pair& pair = pairs[i++];
        const std::string mine = ours(pair);
        EXPECT_EQ(mine, verdict.get_string().value())
            << "pattern " << pair.pattern << " and address " << pair.address;
        counts[mine]++;
    }
    // The corpus must exercise both outcomes, or the comparison proves little.
    EXPECT_GT(counts["true"], 50u);
    EXPECT_GT(counts["false"], 50u);
}

} // namespace
} // namespace velmo::inprocess
