// The update decoder against a reference that reads one byte at a time, straight from the
// format's rules: the standard alphabet gives 0 to 63; tab, line feed, carriage return and blank
// are skipped; the first '=' ends the text, whatever follows; any other byte is refused; bits
// left over at the end are dropped. Every path of the decoder (kBase64Paths: the scalar one,
// and the vector ones this processor has) and both public entry points write into a heap
// buffer of exactly the documented capacity, so that AddressSanitizer reports a store even one
// byte past it. libFuzzer hands the text over in a buffer of its exact size too, so a read past
// its end is caught as well.

#include "fuzz/fuzz_check.h"
#include "update/base64.h"
#include "update/base64_paths.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using velmo::fuzz::printable;
using velmo::update::base64DecodedCapacity;
using velmo::update::detail::Base64Path;

int valueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The decoded bytes, or nothing for text that the format refuses.
std::optional<std::string> reference(std::string_view text) {
    std::string out;
    unsigned acc = 0;
    unsigned pending = 0;
    for (unsigned char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        if (c == '=')
            break;
        const int v = valueOf(c);
        if (v < 0)
            return std::nullopt;
        acc = ((acc << 6) + static_cast<unsigned>(v)) & 0xFFFF;
        if (pending < 2) {
            pending += 6;
        } else {
            pending -= 2;
            out.push_back(static_cast<char>((acc >> pending) & 0xFF));
        }
    }
    return out;
}

std::string describe(const velmo::Result<std::size_t>& result, const std::uint8_t* out) {
    if (!result)
        return "error " + result.error();
    return std::to_string(*result) + " bytes " +
           printable({reinterpret_cast<const char*>(out), *result});
}

void checkAgainst(const std::optional<std::string>& expected, std::string_view text,
                  const velmo::Result<std::size_t>& result, const std::uint8_t* out,
                  std::string_view path) {
    const auto detail = [&] {
        return std::string(path) + ", text " + printable(text) + ": got " + describe(result, out) +
               ", expected " + (expected ? printable(*expected) : std::string("bad base64"));
    };
    if (!expected) {
        VELMO_FUZZ_CHECK(!result && result.error() == velmo::update::kBadBase64, detail());
        return;
    }
    VELMO_FUZZ_CHECK(result && *result == expected->size() &&
                         std::memcmp(out, expected->data(), expected->size()) == 0,
                     detail());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = velmo::fuzz::asText(data, size);
    const std::optional<std::string> expected = reference(text);
    const std::size_t capacity = base64DecodedCapacity(size);
    if (expected)
        VELMO_FUZZ_CHECK(expected->size() <= capacity, "capacity too small for " + printable(text));

    for (Base64Path path : velmo::update::detail::kBase64Paths) {
        // new[] of exactly the capacity: no slack for an overrunning store to hide in.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity]);
        const auto result = velmo::update::detail::decodeBase64IntoUsing(path, text, out.get());
        checkAgainst(expected, text, result, out.get(),
                     velmo::update::detail::base64PathName(path));
    }

    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity]);
    checkAgainst(expected, text, velmo::update::decodeBase64Into(text, out.get()), out.get(),
                 "decodeBase64Into");
    auto owned = velmo::update::decodeBase64(text);
    VELMO_FUZZ_CHECK(owned.ok() == expected.has_value() && (!owned || owned->view() == *expected),
                     "decodeBase64 differs for " + printable(text));
    return 0;
}
