// The update pieces' base64 decoder, one path of it, for counting the instructions it executes
// on a processor that this machine only emulates (bench/table.py runs it under qemu-user, where
// a time would measure the emulator rather than the decoder).
//
//   velmo_base64_count SHAPE KIB PATH TIMES
//
// makes KIB KiB of fixed pseudo-random bytes as base64 text of SHAPE ("plain": one line, "crlf"
// or "lf": lines of 76 characters), decodes it TIMES times with PATH (a name of
// detail::base64PathName, "best" for the processor's vector path) and prints the number of
// bytes and a checksum of them. Two runs that differ only in TIMES differ only in decodes, so
// their difference in instructions is that of the extra decodes alone.

#include "update/base64.h"
#include "update/base64_paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace {

using velmo::update::detail::Base64Path;

std::string encode(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto bits = static_cast<unsigned char>(bytes[i]) << 16 |
                          static_cast<unsigned char>(bytes[i + 1]) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[bits >> 18 & 63];
        out += kAlphabet[bits >> 12 & 63];
        out += kAlphabet[bits >> 6 & 63];
        out += kAlphabet[bits & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const auto bits = static_cast<unsigned char>(bytes[i]) << 16 |
                          (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[bits >> 18 & 63];
        out += kAlphabet[bits >> 12 & 63];
        out += two ? kAlphabet[bits >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string shaped(const std::string& plain, std::string_view shape) {
    if (shape == "plain")
        return plain;
    const std::string_view end = shape == "crlf" ? "\r\n" : "\n";
    std::string out;
    for (std::size_t i = 0; i < plain.size(); i += 76) {
        out.append(plain, i, 76);
        out += end;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    constexpr std::string_view kShapes[] = {"plain", "crlf", "lf"};
    if (argc != 5 ||
        std::find(std::begin(kShapes), std::end(kShapes), argv[1]) == std::end(kShapes)) {
        std::fprintf(stderr, "usage: velmo_base64_count plain|crlf|lf KIB PATH TIMES\n");
        return 2;
    }
    const std::size_t size = std::strtoul(argv[2], nullptr, 10) * 1024;
    const long times = std::strtol(argv[4], nullptr, 10);
    const Base64Path* path = nullptr;
    for (const Base64Path& candidate : velmo::update::detail::kBase64Paths) {
        if (velmo::update::detail::base64PathName(candidate) == argv[3])
            path = &candidate;
    }
    if (path == nullptr) {
        std::fprintf(stderr, "velmo_base64_count: no path named %s\n", argv[3]);
        return 2;
    }

    std::mt19937 random(1);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    const std::string text = shaped(encode(bytes), argv[1]);

    const auto out =
        std::make_unique<std::uint8_t[]>(velmo::update::base64DecodedCapacity(text.size()));
    std::size_t decoded = 0;
    for (long i = 0; i < times; ++i) {
        auto result = velmo::update::detail::decodeBase64IntoUsing(*path, text, out.get());
        if (!result) {
            std::fprintf(stderr, "velmo_base64_count: %s\n", result.error().c_str());
            return 1;
        }
        decoded = *result;
    }
    if (times > 0 && (decoded != size || std::memcmp(out.get(), bytes.data(), size) != 0)) {
        std::fprintf(stderr, "velmo_base64_count: the %s path decoded other bytes\n", argv[3]);
        return 1;
    }
    unsigned long sum = 0;
    for (std::size_t i = 0; i < decoded; ++i)
        sum = sum * 31 + out[i];
    std::printf("%zu %lu\n", decoded, sum);
    return 0;
}
