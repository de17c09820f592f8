#include "router/json_repair.h"

#include <charconv>
#include <cstdint>

namespace velmo::router {

// A page's string may hold half of a surrogate pair: the bridge cuts speech at 400 UTF-16 code
// units, which can split an emoji, and JSON.stringify then writes the lone half as an escape.
// The reader refuses such a document whole, and the speech would be lost; each lone half is
// therefore read as U+FFFD, which has an escape of the same length. Returns nothing when the
// text holds no lone half.
std::optional<std::string> replaceLoneSurrogates(std::string_view text) {
    auto escapeAt = [&](std::size_t pos, unsigned& unit) {
        if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u')
            return false;
        auto r = std::from_chars(text.data() + pos + 2, text.data() + pos + 6, unit, 16);
        return r.ec == std::errc() && r.ptr == text.data() + pos + 6;
    };
    std::string out;
    bool changed = false;
    std::size_t copied = 0;
    for (std::size_t pos = text.find('\\'); pos != std::string_view::npos;
         pos = text.find('\\', pos)) {
        unsigned unit = 0;
        if (!escapeAt(pos, unit)) {
            pos += 2; // Any other escape: its second character is never a backslash that counts.
            continue;
        }
        unsigned next = 0;
        if (unit >= 0xD800 && unit <= 0xDBFF && escapeAt(pos + 6, next) && next >= 0xDC00 &&
            next <= 0xDFFF) {
            pos += 12;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.append(text.substr(copied, pos - copied));
            out += "\\ufffd";
            copied = pos + 6;
            changed = true;
        }
        pos += 6;
    }
    if (!changed)
        return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// The DOM reader of this simdjson release rejects a whole document when an integer literal does
// not fit in 64 bits, although JSON.stringify writes such numbers (2 ** 64 becomes
// "18446744073709552000"). Such a literal is a number all the same, so it is given a fraction
// and read as a double; the kinds that need a whole number then refuse it by its own key.
// Returns nothing when the text holds no such literal.
std::optional<std::string> widenOversizedIntegers(std::string_view text) {
    std::string out;
    bool changed = false;
    std::size_t pos = 0;
    std::size_t copied = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            for (++pos; pos < text.size() && text[pos] != '"'; ++pos)
                if (text[pos] == '\\')
                    ++pos;
            ++pos;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        if (c == '-')
            ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        const bool whole =
            pos >= text.size() || (text[pos] != '.' && text[pos] != 'e' && text[pos] != 'E');
        while (pos < text.size() &&
               ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.' || text[pos] == 'e' ||
                text[pos] == 'E' || text[pos] == '+' || text[pos] == '-'))
            ++pos;
        if (!whole)
            continue;
        const std::string_view literal = text.substr(start, pos - start);
        bool fits = false;
        if (literal.starts_with('-')) {
            std::int64_t v = 0;
            auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
            fits = r.ec == std::errc() && r.ptr == literal.data() + literal.size();
        } else {
            std::uint64_t v = 0;
            auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
            fits = r.ec == std::errc() && r.ptr == literal.data() + literal.size();
        }
        if (fits || literal == "-")
            continue;
        out.append(text.substr(copied, pos - copied));
        out += ".0";
        copied = pos;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

} // namespace velmo::router
