/*
 * Turns single values into JSON text; string() runs appendString() on an empty buffer, so both
 * escape alike.
 */
#include "common/json_writer.h"

#include "common/utf8_lossy.h"

#include <charconv>

namespace velmo::json {

std::string null() {
    return "null";
}

std::string boolean(bool value) {
    return value ? "true" : "false";
}

std::string number(std::uint64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec; // 24 bytes always hold a 64-bit number.
    return std::string(buffer, end);
}

void appendString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string valid = utf8Lossy(text);
    out.reserve(out.size() + valid.size() + 2);
    out += '"';
    for (const char ch : valid) {
        const auto c = static_cast<unsigned char>(ch);
        // The loop can go byte by byte: in UTF-8, every byte of a multi-byte character is 0x80 or
        // above, and the unsigned value keeps those out of the control range.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
}

std::string string(std::string_view text) {
    std::string out;
    appendString(out, text);
    return out;
}

} // namespace velmo::json
