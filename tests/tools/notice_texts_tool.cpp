// Prints the texts of the shell's notices and of its find bar as one JSON object, so that the
// window tests compare what a user sees and hears with the program's own texts rather than with a
// copy of them:
//   {"pages": {"<kind>": {"fa": {title, body, button}, "en": {...}}, ...},
//    "hang": {"fa": {title, body, wait, reload}, "en": {...}},
//    "find": {"entry": [fa, en], "close": [fa, en], "no_match": [fa, en]}}

#include "shell/core/notices.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace {

namespace core = velmo::shell::core;

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

using Fields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

std::string object(Fields fields) {
    std::string out = "{";
    for (const auto& [name, value] : fields) {
        if (out.size() > 1) {
            out += ", ";
        }
        out += quoted(name) + ": " + quoted(value);
    }
    return out + "}";
}

std::string pair(const core::Bilingual& name) {
    return "[" + quoted(name.persian) + ", " + quoted(name.english) + "]";
}

std::string part(const core::NoticePart& p) {
    return object({{"title", p.title}, {"body", p.body}, {"button", p.button}});
}

std::string hangPart(const core::HangPart& p) {
    return object({{"title", p.title}, {"body", p.body}, {"wait", p.wait}, {"reload", p.reload}});
}

} // namespace

int main() {
    std::string out = "{\"pages\": {";
    bool first = true;
    for (const auto notice : core::kNotices) {
        const auto& texts = core::noticeTexts(notice);
        out += first ? "" : ", ";
        first = false;
        out += quoted(texts.kind) + ": {\"fa\": " + part(texts.persian) +
               ", \"en\": " + part(texts.english) + "}";
    }
    out += "}, \"hang\": {\"fa\": " + hangPart(core::kHangPersian) +
           ", \"en\": " + hangPart(core::kHangEnglish) + "}";
    out += ", \"find\": {\"entry\": " + pair(core::kFindInPage) +
           ", \"close\": " + pair(core::kFindClose) +
           ", \"no_match\": " + pair(core::kFindNoMatch) + "}}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}
