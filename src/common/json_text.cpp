/*
 * Writes text as a quoted JSON string that is well-formed UTF-8 whatever bytes come in. One pass
 * escapes quotes, backslashes and control characters, and checks each multi-byte sequence before
 * copying it whole; bytes that fail become U+FFFD.
 */
#include "common/json_text.h"

#include <cstdint>

namespace velmo {

namespace {

// Length of the well-formed UTF-8 sequence that starts at `s[0]`, or 0 when it is ill-formed
// (overlong forms, surrogates and values above U+10FFFF included).
size_t validSequence(std::string_view s) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t b0 = byte(0);
    if (b0 < 0x80)
        return 1;
    // The bounds test comes first, so a sequence cut off by the end of the text is ill-formed
    // instead of read past.
    auto cont = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        uint8_t b1 = byte(1);
        // E0 with a second byte below A0 is overlong; ED with one above 9F is a surrogate, as ED
        // A0 80 would be U+D800.
        if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F))
            return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        uint8_t b1 = byte(1);
        if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t length = validSequence(text.substr(i));
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                // Skips a single byte, so valid text after a broken lead byte survives: E2 41
                // gives U+FFFD, then "A".
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        ++i;
    }
    out.push_back('"');
}

} // namespace velmo
