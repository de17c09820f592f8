// Every entry of the web-platform-tests URL table, parsed with its base and compared component by
// component with what browsers produce. The table is a copy kept in tests/data/wpt so a clone
// runs it without anything outside the repository.

#include "url/url.h"

#include <array>
#include <cctype>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <simdjson.h>
#include <string>
#include <vector>

namespace {

using velmo::url::Url;

struct WptCase {
    size_t index = 0;
    std::string input;
    std::optional<std::string> base;
    bool failure = false;
    std::map<std::string, std::string> expected;
};

// Entries that this build cannot pass, each with the reason. They are still run, and the test
// asserts that they still differ, so a fix or a newer ICU shows up instead of hiding. With
// ICU 72 every entry passes, so the table is empty.
struct KnownDifference {
    std::string_view input;
    std::string_view reason;
};
constexpr std::array<KnownDifference, 0> kKnownDifferences{};

const KnownDifference* findKnownDifference(const WptCase& c) {
    for (const KnownDifference& known : kKnownDifferences) {
        if (known.input == c.input) {
            return &known;
        }
    }
    return nullptr;
}

std::vector<WptCase> loadCases() {
    std::vector<WptCase> cases;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.load(VELMO_WPT_URLTESTDATA).get(root) != simdjson::SUCCESS) {
        return cases;
    }
    size_t index = 0;
    for (simdjson::dom::element entry : root.get_array()) {
        ++index;
        simdjson::dom::object object;
        if (entry.get_object().get(object) != simdjson::SUCCESS) {
            continue; // A section comment.
        }
        WptCase c;
        c.index = index - 1;
        for (auto field : object) {
            std::string key(field.key);
            std::string_view text;
            if (field.value.get_string().get(text) == simdjson::SUCCESS) {
                if (key == "input") {
                    c.input = text;
                } else if (key == "base") {
                    c.base = std::string(text);
                } else if (key != "comment" && key != "relativeTo") {
                    c.expected[key] = std::string(text);
                }
            } else if (key == "failure") {
                c.failure = true;
            }
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

const std::vector<WptCase>& allCases() {
    static const std::vector<WptCase> kCases = loadCases();
    return kCases;
}

std::string caseName(const WptCase& c) {
    std::string name;
    for (unsigned char ch : c.input) {
        if (name.size() >= 40) {
            break;
        }
        name += std::isalnum(ch) ? static_cast<char>(ch) : '_';
    }
    return name + "_" + std::to_string(c.index);
}

// Returns the first way in which the parse differs from the table, or nothing when it agrees.
std::optional<std::string> compare(const WptCase& c) {
    std::optional<Url> base;
    if (c.base) {
        auto parsedBase = velmo::url::parse(*c.base);
        if (!parsedBase) {
            return "base did not parse: " + std::string(parsedBase.error().kind);
        }
        base = *parsedBase;
    }
    auto result = velmo::url::parse(c.input, base ? &*base : nullptr);
    if (c.failure) {
        if (result) {
            return "expected failure, got " + result->href();
        }
        return std::nullopt;
    }
    if (!result) {
        return "expected success, got failure " + std::string(result.error().kind);
    }
    const Url& url = *result;
    const std::pair<std::string, std::string> actual[] = {
        {"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
        {"password", url.password()}, {"host", url.hostWithPort()}, {"hostname", url.hostname()},
        {"port", url.portString()},   {"pathname", url.pathname()}, {"search", url.search()},
        {"hash", url.hash()},         {"origin", url.origin()},
    };
    for (const auto& [key, value] : actual) {
        auto expected = c.expected.find(key);
        if (expected != c.expected.end() && expected->second != value) {
            return key + ": expected \"" + expected->second + "\", got \"" + value + "\"";
        }
    }
    return std::nullopt;
}

// The whole table runs in one test, so that it costs one process however many entries it has.
// Every entry is checked whatever came before it, and each one that differs is reported by its
// name, with its input, its base and the first difference.
TEST(WptUrlTable, EveryEntryParsesAsBrowsersDo) {
    const std::vector<WptCase>& cases = allCases();
    // The copy must be the whole table, not a truncated or different file.
    EXPECT_EQ(cases.size(), 869u);
    size_t differing = 0;
    for (const WptCase& c : cases) {
        std::optional<std::string> difference = compare(c);
        if (const KnownDifference* known = findKnownDifference(c)) {
            if (!difference) {
                ++differing;
                ADD_FAILURE() << caseName(c) << ": now passes; remove it from the known "
                              << "differences (" << known->reason << ")";
            }
            continue;
        }
        if (difference) {
            ++differing;
            ADD_FAILURE() << caseName(c) << ": input \"" << c.input << "\" base \""
                          << c.base.value_or("(none)") << "\": " << *difference;
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << cases.size() << " entries";
}

} // namespace
