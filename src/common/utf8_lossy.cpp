#include "common/utf8_lossy.h"

#include <cstdint>
#include <cstring>

// Hand-written: the pure libraries link no GLib, and ICU's converters are too large a dependency
// for these few lines.

namespace velmo {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How many bytes from `i` belong to one sequence: its whole length when it is well-formed
// (`complete` set), or else the maximal ill-formed part that one U+FFFD replaces, at least one.
std::size_t sequenceAt(std::string_view bytes, std::size_t i, bool& complete) {
    const auto byteAt = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t lead = byteAt(i);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xbf;
    complete = false;
    if (lead < 0x80) {
        complete = true;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 1;
    }
    // The second byte has a range that depends on the lead; the later ones are plain
    // continuation bytes. The sequence ends at the first byte that does not fit.
    std::size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
        const std::uint8_t next = byteAt(i + taken);
        if (next < low || next > high)
            break;
        low = 0x80;
        high = 0xbf;
        ++taken;
    }
    complete = taken == length;
    return taken;
}

} // namespace

std::string utf8Lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool complete = false;
        const std::size_t taken = sequenceAt(bytes, i, complete);
        if (complete)
            text.append(bytes.substr(i, taken));
        else
            text += kReplacement;
        i += taken;
    }
    return text;
}

bool isWellFormedUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Plain ASCII is skipped eight bytes at a time; it is most of what is ever checked.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        bool complete = false;
        i += sequenceAt(bytes, i, complete);
        if (!complete)
            return false;
    }
    return true;
}

} // namespace velmo
