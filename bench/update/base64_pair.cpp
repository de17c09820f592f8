// The update pieces' base64 decoder for the performance table (bench/table.py).
//
//   velmo_base64_pair decode FILE    decodes FILE with our decoder and writes the bytes to
//                                    standard output, as `base64 -d FILE` does, so that the two
//                                    can be timed as whole processes
//   velmo_base64_pair pairs MIB RUNS one JSON line: for each run the seconds that our decoder
//                                    and GLib's took on MIB MiB of random bytes encoded as one
//                                    line, as lines of 76 with CR LF and with LF, each decoder in
//                                    turn, into a new buffer and into a reused one; and, into a
//                                    reused buffer, the other decoders of Debian's archive that
//                                    this build found (libb64, Nettle, OpenSSL)

#include "update/base64.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef VELMO_BENCH_LIBB64
extern "C" {
#include <b64/cdecode.h>
}
#endif
#ifdef VELMO_BENCH_NETTLE
#include <nettle/base64.h>
#endif
#ifdef VELMO_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = write(fd, data, size);
        if (wrote <= 0) {
            return false;
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// The file is mapped rather than read, and the output buffer is mapped with its pages made at
// once, so that the process spends its time decoding rather than copying and faulting pages in:
// coreutils streams through small buffers and pays neither.
int decodeFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::perror(path);
        return 1;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* text = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
    close(fd);
    const std::size_t capacity = velmo::update::base64DecodedCapacity(size);
    void* out = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (text == MAP_FAILED || out == MAP_FAILED) {
        std::perror(path);
        return 1;
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    auto decoded = velmo::update::decodeBase64Into(
        std::string_view(static_cast<const char*>(text), size), bytes);
    if (!decoded) {
        std::fprintf(stderr, "%s: %s\n", path, decoded.error().c_str());
        return 1;
    }
    return writeAll(STDOUT_FILENO, bytes, *decoded) ? 0 : 1;
}

std::string wrap(const std::string& plain, const char* lineEnd) {
    std::string out;
    out.reserve(plain.size() + plain.size() / 76 * 2 + 2);
    for (std::size_t i = 0; i < plain.size(); i += 76) {
        out.append(plain, i, 76);
        out += lineEnd;
    }
    return out;
}

// The four ways measured on each text: each decoder into a new buffer (what g_base64_decode
// does, allocation and first touch of the pages included), and each into one buffer reused
// from run to run (g_base64_decode_step is the decoding inside g_base64_decode), which shows
// the decoders' own speed.
enum Way { OursNew, GlibNew, OursInto, GlibInto, B64Into, NettleInto, OpensslInto, kWays };
const char* const kWayNames[kWays] = {"ours",    "glib",       "oursInto",   "glibInto",
                                      "b64Into", "nettleInto", "opensslInto"};

// The decoders from Debian's archive besides GLib's, when the build found them: the fastest
// general-purpose ones packaged for this release. Each skips line breaks, as ours does.
constexpr bool kHave[kWays] = {
    true, true, true, true,
#ifdef VELMO_BENCH_LIBB64
    true,
#else
    false,
#endif
#ifdef VELMO_BENCH_NETTLE
    true,
#else
    false,
#endif
#ifdef VELMO_BENCH_OPENSSL
    true,
#else
    false,
#endif
};

double decodeOnce(Way way, const std::string& text, std::size_t expected, std::uint8_t* reused) {
    const auto begin = std::chrono::steady_clock::now();
    std::size_t got = 0;
    switch (way) {
    case OursNew: {
        auto bytes = velmo::update::decodeBase64(text);
        got = bytes ? bytes->size : 0;
        break;
    }
    case GlibNew: {
        gsize length = 0;
        guchar* bytes = g_base64_decode(text.c_str(), &length);
        g_free(bytes);
        got = length;
        break;
    }
    case OursInto: {
        auto size = velmo::update::decodeBase64Into(text, reused);
        got = size ? *size : 0;
        break;
    }
    case GlibInto: {
        gint state = 0;
        guint save = 0;
        got = g_base64_decode_step(text.data(), text.size(), reused, &state, &save);
        break;
    }
#ifdef VELMO_BENCH_LIBB64
    case B64Into: {
        base64_decodestate state;
        base64_init_decodestate(&state);
        const int size = base64_decode_block(text.data(), static_cast<int>(text.size()),
                                             reinterpret_cast<char*>(reused), &state);
        got = size > 0 ? static_cast<std::size_t>(size) : 0;
        break;
    }
#endif
#ifdef VELMO_BENCH_NETTLE
    case NettleInto: {
        base64_decode_ctx ctx;
        base64_decode_init(&ctx);
        std::size_t size = 0;
        if (base64_decode_update(&ctx, &size, reused, text.size(), text.data()) &&
            base64_decode_final(&ctx))
            got = size;
        break;
    }
#endif
#ifdef VELMO_BENCH_OPENSSL
    case OpensslInto: {
        EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
        EVP_DecodeInit(ctx);
        int size = 0;
        int last = 0;
        if (EVP_DecodeUpdate(ctx, reused, &size,
                             reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size())) >= 0 &&
            EVP_DecodeFinal(ctx, reused + size, &last) == 1)
            got = static_cast<std::size_t>(size + last);
        EVP_ENCODE_CTX_free(ctx);
        break;
    }
#endif
    default:
        break;
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (got != expected) {
        std::fprintf(stderr, "%s gave %zu bytes, not %zu\n", kWayNames[way], got, expected);
        std::exit(1);
    }
    return took;
}

int pairs(long mib, long runs) {
    const std::size_t size = static_cast<std::size_t>(mib) << 20;
    std::vector<guchar> raw(size);
    std::mt19937_64 random(42);
    for (auto& b : raw) {
        b = static_cast<guchar>(random());
    }
    gchar* encoded = g_base64_encode(raw.data(), raw.size());
    const std::string plain(encoded);
    g_free(encoded);
    const std::string shapes[3] = {plain, wrap(plain, "\r\n"), wrap(plain, "\n")};
    const char* names[3] = {"plain", "crlf", "lf"};

    // Both decoders must give the very bytes that were encoded, or they compare different work.
    for (const std::string& text : shapes) {
        auto bytes = velmo::update::decodeBase64(text);
        gsize length = 0;
        guchar* theirs = g_base64_decode(text.c_str(), &length);
        const bool same = bytes && bytes->size == size && length == size &&
                          std::memcmp(bytes->data.get(), raw.data(), size) == 0 &&
                          std::memcmp(theirs, raw.data(), size) == 0;
        g_free(theirs);
        if (!same) {
            std::fprintf(stderr, "the decoders disagree\n");
            return 1;
        }
    }

    std::vector<std::uint8_t> reused(velmo::update::base64DecodedCapacity(shapes[1].size()) + 64);
    std::memset(reused.data(), 0, reused.size());
    // The other decoders too must give the very bytes, on every shape.
    for (const std::string& text : shapes) {
        for (int w = B64Into; w < kWays; ++w) {
            if (!kHave[w])
                continue;
            decodeOnce(static_cast<Way>(w), text, size, reused.data());
            if (std::memcmp(reused.data(), raw.data(), size) != 0) {
                std::fprintf(stderr, "%s decodes differently\n", kWayNames[w]);
                return 1;
            }
        }
    }
    std::string out = "{\"decodedBytes\":" + std::to_string(size) + ",\"runs\":[";
    for (long run = 0; run < runs; ++run) {
        out += run ? ",{" : "{";
        for (int s = 0; s < 3; ++s) {
            // The order turns from run to run, so that no way always goes first.
            double took[kWays] = {};
            for (int k = 0; k < kWays; ++k) {
                const Way way = static_cast<Way>((k + run + s) % kWays);
                if (kHave[way])
                    took[way] = decodeOnce(way, shapes[s], size, reused.data());
            }
            out += std::string(s ? "," : "") + "\"" + names[s] + "\":{";
            for (int w = 0; w < kWays; ++w) {
                if (!kHave[w])
                    continue;
                char cell[64];
                std::snprintf(cell, sizeof cell, "%s\"%s\":%.9f", w ? "," : "", kWayNames[w],
                              took[w]);
                out += cell;
            }
            out += "}";
        }
        out += "}";
    }
    out += "]}";
    std::puts(out.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "decode") == 0) {
        return decodeFile(argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "pairs") == 0) {
        return pairs(std::strtol(argv[2], nullptr, 10), std::strtol(argv[3], nullptr, 10));
    }
    std::fprintf(stderr, "usage: %s decode FILE | pairs MIB RUNS\n", argv[0]);
    return 2;
}
