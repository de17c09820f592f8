#pragma once

// Lists of URL inputs, each with its base, in the web-platform-tests table's JSON form (an array
// of objects with "input" and an optional "base"; other entries are skipped). The table itself is
// read once per process and shared by the URL benchmarks so that they all parse the same list.

#include <optional>
#include <simdjson.h>
#include <string>
#include <vector>

namespace velmo::bench {

struct UrlInput {
    std::string input;
    std::optional<std::string> base;
};

inline std::vector<UrlInput> loadUrlInputs(const char* path) {
    std::vector<UrlInput> out;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.load(path).get(root) != simdjson::SUCCESS) {
        return out;
    }
    for (simdjson::dom::element entry : root.get_array()) {
        simdjson::dom::object object;
        // The table's comments are plain strings between the cases.
        if (entry.get_object().get(object) != simdjson::SUCCESS) {
            continue;
        }
        UrlInput item;
        std::string_view text;
        if (object["input"].get_string().get(text) == simdjson::SUCCESS) {
            item.input = text;
        }
        if (object["base"].get_string().get(text) == simdjson::SUCCESS) {
            item.base = std::string(text);
        }
        out.push_back(std::move(item));
    }
    return out;
}

inline const std::vector<UrlInput>& wptUrlInputs() {
    static const std::vector<UrlInput> kInputs = loadUrlInputs(VELMO_WPT_URLTESTDATA);
    return kInputs;
}

} // namespace velmo::bench
