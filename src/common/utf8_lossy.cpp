#include "common/utf8_lossy.h"

#include <cstdint>

// Hand-written: the pure libraries link no GLib, and ICU's converters are too large a dependency
// for these few lines.

namespace velmo {

std::string utf8Lossy(std::string_view bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = byteAt(i);
        std::size_t length = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xbf;
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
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
            text += kReplacement;
            ++i;
            continue;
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
        if (taken == length)
            text.append(bytes.substr(i, length));
        else
            text += kReplacement;
        i += taken;
    }
    return text;
}

} // namespace velmo
