// The installer signature reader and checker, on any text a page may send as a signature. The
// check ends with one of its own failure texts for every text but a signature that the key made:
// the target signs a small installer with a key of its own, in both of minisign's forms, and
// lets the fuzzer either write a whole text or change bytes of one of those two. A text that is
// accepted must carry exactly the signature, the trusted comment and the global signature that
// were made, whatever else in it differs.
//
// The first input byte chooses: an even one takes the rest as the whole text; an odd one starts
// from the prehashed signature (bit 1 clear) or the legacy one (bit 1 set) and reads the rest as
// edits of three bytes each, a two-byte position in the text and the byte to put there.

#include "fuzz/fuzz_check.h"
#include "update/signature.h"

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sodium.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using velmo::fuzz::printable;
using velmo::update::PublicKey;
using velmo::update::Signature;

constexpr std::string_view kFileName = "Setup.exe";
constexpr std::string_view kContent = "#!/bin/sh\nexit 0\n";

std::string base64(const std::uint8_t* bytes, std::size_t size) {
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    ::sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
}

struct Signer {
    Signer() {
        if (::sodium_init() < 0)
            std::abort();
        // A key for this target only, made afresh at every run: nothing signed by it is kept.
        ::crypto_sign_keypair(key.key.data(), secret.data());
        ::randombytes_buf(key.id.data(), key.id.size());

        char pattern[] = "/tmp/velmo-signature-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        folder = pattern;
        const std::string path = folder + "/" + std::string(kFileName);
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 ||
            ::write(out, kContent.data(), kContent.size()) != static_cast<ssize_t>(kContent.size()))
            std::abort();
        ::close(out);
        dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            std::abort();

        prehashed = sign(true);
        legacy = sign(false);
        // Without two signatures that pass, the property below would hold for nothing.
        for (const Made* made : {&prehashed, &legacy}) {
            auto checked =
                velmo::update::verifyInstaller(dir, std::string(kFileName), made->text, key);
            VELMO_FUZZ_CHECK(checked.ok(), "a made signature fails: " + checked.error());
        }
    }

    ~Signer() {
        ::close(dir);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A signature text as minisign writes it, and what it carries.
    struct Made {
        std::string text;
        Signature fields;
    };

    Made sign(bool hashed) const {
        Made made;
        made.fields.prehashed = hashed;
        made.fields.keyId = key.id;
        const auto* content = reinterpret_cast<const std::uint8_t*>(kContent.data());
        if (hashed) {
            std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
            ::crypto_generichash(hash.data(), hash.size(), content, kContent.size(), nullptr, 0);
            ::crypto_sign_detached(made.fields.signature.data(), nullptr, hash.data(), hash.size(),
                                   secret.data());
        } else {
            ::crypto_sign_detached(made.fields.signature.data(), nullptr, content, kContent.size(),
                                   secret.data());
        }
        made.fields.trustedComment =
            "timestamp:1767225600\tfile:" + std::string(kFileName) + (hashed ? "\thashed" : "");
        std::vector<std::uint8_t> global(made.fields.signature.begin(),
                                         made.fields.signature.end());
        global.insert(global.end(), made.fields.trustedComment.begin(),
                      made.fields.trustedComment.end());
        ::crypto_sign_detached(made.fields.globalSignature.data(), nullptr, global.data(),
                               global.size(), secret.data());

        std::vector<std::uint8_t> line = {'E', hashed ? std::uint8_t('D') : std::uint8_t('d')};
        line.insert(line.end(), key.id.begin(), key.id.end());
        line.insert(line.end(), made.fields.signature.begin(), made.fields.signature.end());
        made.text = "untrusted comment: signature from minisign secret key\n" +
                    base64(line.data(), line.size()) +
                    "\ntrusted comment: " + made.fields.trustedComment + "\n" +
                    base64(made.fields.globalSignature.data(), made.fields.globalSignature.size()) +
                    "\n";
        return made;
    }

    PublicKey key;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    std::string folder;
    int dir = -1;
    Made prehashed;
    Made legacy;
};

const Signer& signer() {
    static const Signer instance;
    return instance;
}

bool sameFields(const Signature& a, const Signature& b) {
    return a.prehashed == b.prehashed && a.keyId == b.keyId && a.signature == b.signature &&
           a.trustedComment == b.trustedComment && a.globalSignature == b.globalSignature;
}

bool isCheckText(std::string_view text) {
    return text == velmo::update::kSignatureMissing || text == velmo::update::kSignatureMalformed ||
           text == velmo::update::kSignedByAnotherKey || text == velmo::update::kSignatureMismatch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Signer& s = signer();
    if (size == 0)
        return 0;
    const std::string_view input = velmo::fuzz::asText(data + 1, size - 1);

    std::string text;
    if ((data[0] & 1) == 0) {
        text = std::string(input);
    } else {
        text = (data[0] & 2) ? s.legacy.text : s.prehashed.text;
        for (std::size_t at = 0; at + 3 <= input.size(); at += 3) {
            const std::size_t position = (static_cast<unsigned char>(input[at]) << 8 |
                                          static_cast<unsigned char>(input[at + 1])) %
                                         text.size();
            text[position] = input[at + 2];
        }
    }

    // Pieces of the reader that take the same untrusted text.
    (void)velmo::update::parsePublicKey(text);
    if (auto name = velmo::update::signedFileName(text))
        VELMO_FUZZ_CHECK(name->find('\t') == std::string_view::npos, printable(text));

    auto checked = velmo::update::verifyInstaller(s.dir, std::string(kFileName), text, s.key);
    if (!checked) {
        VELMO_FUZZ_CHECK(isCheckText(checked.error()),
                         "failure text " + printable(checked.error()) + " for " + printable(text));
        return 0;
    }
    auto parsed = velmo::update::parseSignature(text);
    VELMO_FUZZ_CHECK(parsed.ok(), "accepted but not read: " + printable(text));
    VELMO_FUZZ_CHECK(sameFields(*parsed, s.prehashed.fields) ||
                         sameFields(*parsed, s.legacy.fields),
                     "accepted a signature that was never made: " + printable(text));
    VELMO_FUZZ_CHECK(velmo::update::unchangedSince(s.dir, std::string(kFileName), *checked),
                     "the installer changed under the check");
    return 0;
}
