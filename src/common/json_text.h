#pragma once

// Writing JSON strings. Answers to pages are only null, booleans, numbers and strings, so this
// one function is the whole writer; simdjson, which reads our JSON, has no writer in Debian 12.

#include <string>
#include <string_view>

namespace velmo {

// Appends `text` to `out` as a JSON string. Bytes that are not valid UTF-8 become U+FFFD, so
// that any file-system path can be shown to a page.
void appendJsonString(std::string& out, std::string_view text);

inline std::string jsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

} // namespace velmo
