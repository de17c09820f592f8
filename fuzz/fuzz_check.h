#pragma once

// What the fuzz targets share: a property check that stops the run with a readable message.
// abort() is what makes libFuzzer keep the input that broke the property as a crash file.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velmo::fuzz {

// The bytes with everything outside printable ASCII written as \xHH, so that a message shows
// exactly what the parser saw.
inline std::string printable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

[[noreturn]] inline void propertyFailed(const char* property, const std::string& detail) {
    std::fprintf(stderr, "\nproperty failed: %s\n%s\n", property, detail.c_str());
    std::abort();
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace velmo::fuzz

// The detail is built only when the property fails, since the targets run millions of times.
#define VELMO_FUZZ_CHECK(condition, detail)                                                        \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::velmo::fuzz::propertyFailed(#condition, (detail));                                   \
    } while (false)
