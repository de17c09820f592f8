#pragma once

// The inputs of the web-platform-tests URL table, each with its base, read once per process.
// Shared by the URL benchmarks so that they all parse the same list.

#include <optional>
#include <simdjson.h>
#include <string>
#include <vector>

namespace velmo::bench {

struct UrlInput {
    std::string input;
    std::optional<std::string> base;
};

inline const std::vector<UrlInput>& wptUrlInputs() {
    static const std::vector<UrlInput> kInputs = [] {
        std::vector<UrlInput> out;
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        if (parser.load(VELMO_WPT_URLTESTDATA).get(root) != simdjson::SUCCESS) {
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
    }();
    return kInputs;
}

} // namespace velmo::bench
