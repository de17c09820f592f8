/*
 * Turns C++ values into JSON text: null, booleans, unsigned integers and strings. The string
 * writer makes one pass over its input and gives each non-ASCII byte to the UTF-8 check, which
 * reports a well-formed sequence to copy or a run of bad bytes to replace. Ill-formed input is
 * thus never an error, and the output stays valid UTF-8.
 */
#include "main/json_writer.h"

#include <charconv>

namespace velmo::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool inRange(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}

// The length of the well-formed UTF-8 sequence at `pos`, or 0 when it is ill-formed; then
// `consumed` tells how many bytes the maximal ill-formed subpart spans (at least one).
std::size_t sequenceAt(std::string_view s, std::size_t pos, std::size_t& consumed) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF; // Range of the second byte.
    if (b0 < 0x80)
        return 1;
    if (inRange(b0, 0xC2, 0xDF)) {
        length = 2;
    } else if (b0 == 0xE0) {
        // A second byte below A0 would be an overlong form; F0 has the same limit at 90.
        length = 3, lo = 0xA0;
    } else if (inRange(b0, 0xE1, 0xEC) || inRange(b0, 0xEE, 0xEF)) {
        length = 3;
    } else if (b0 == 0xED) {
        // Above 9F the sequence would encode a surrogate, U+D800 to U+DFFF.
        length = 3, hi = 0x9F;
    } else if (b0 == 0xF0) {
        length = 4, lo = 0x90;
    } else if (inRange(b0, 0xF1, 0xF3)) {
        length = 4;
    } else if (b0 == 0xF4) {
        // Above 8F the value would pass U+10FFFF.
        length = 4, hi = 0x8F;
    } else {
        consumed = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < length; ++i) {
        if (pos + i >= s.size())
            break;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const bool ok = i == 1 ? inRange(b, lo, hi) : inRange(b, 0x80, 0xBF);
        if (!ok)
            break;
    }
    if (i == length)
        return length;
    // At least 1, so the caller always advances. For E2 82 41 the loop stops at 41 with i = 2: the
    // two bytes become one replacement and the "A" is read again as itself.
    consumed = i;
    return 0;
}

} // namespace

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
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++pos;
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++pos;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++pos;
        } else {
            std::size_t consumed = 0;
            const std::size_t length = sequenceAt(text, pos, consumed);
            if (length > 0) {
                out.append(text.substr(pos, length));
                pos += length;
            } else {
                out += kReplacement;
                pos += consumed;
            }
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
