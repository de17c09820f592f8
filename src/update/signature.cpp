#include "update/signature.h"

#include "common/file_descriptor.h"
#include "common/os_error.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmo::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kFileField = "file:";
constexpr std::string_view kBlanks = " \t\r\n";
// minisign's own limits for the two comments; a longer line is no signature that it wrote.
constexpr std::size_t kMaxUntrustedComment = 1024;
constexpr std::size_t kMaxTrustedComment = 8192;
// The pieces in which the file is read: large enough that the system calls cost nothing next to
// the hashing, small enough to sit in the cache.
constexpr std::size_t kReadPiece = 64 * 1024;

constexpr std::array<std::uint8_t, 2> kLegacyAlgorithm = {'E', 'd'};
constexpr std::array<std::uint8_t, 2> kPrehashedAlgorithm = {'E', 'D'};

// libsodium picks its fastest implementations once; sodium_init is safe to call from several
// threads and again after it succeeded.
bool sodiumReady() {
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

// Decodes standard, padded base64 that must fill exactly `size` bytes, with nothing around it.
bool decodeExactly(std::string_view text, std::uint8_t* out, std::size_t size) {
    std::size_t length = 0;
    const char* end = nullptr;
    if (::sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end,
                            sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return length == size && end == text.data() + text.size();
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Takes the next line off `text`, without its "\n" or "\r\n".
std::string_view nextLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

Unexpected<std::string> malformed() {
    return fail(std::string(kSignatureMalformed));
}

Unexpected<std::string> mismatch() {
    return fail(std::string(kSignatureMismatch));
}

// Reads up to `size` bytes at `offset`, repeating an interrupted read; 0 at the end of the file.
Result<std::size_t, int> readAt(int fd, std::uint8_t* into, std::size_t size, off_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, into, size, offset);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return fail(errno);
    }
}

Result<Ok> verifyPrehashed(int fd, const Signature& signature, const PublicKey& key) {
    crypto_generichash_state state;
    ::crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<std::uint8_t> piece(kReadPiece);
    off_t offset = 0;
    for (;;) {
        auto got = readAt(fd, piece.data(), piece.size(), offset);
        if (!got)
            return fail(osErrorText(got.error()));
        if (*got == 0)
            break;
        ::crypto_generichash_update(&state, piece.data(), *got);
        offset += static_cast<off_t>(*got);
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    ::crypto_generichash_final(&state, hash.data(), hash.size());
    if (::crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                      key.key.data()) != 0)
        return mismatch();
    return Ok{};
}

// The legacy form signs the file's bytes themselves, and Ed25519 needs the whole message at
// once, so the file is read into memory; minisign has made the prehashed form by default since
// 0.10 for this reason.
Result<Ok> verifyLegacy(int fd, const Signature& signature, const PublicKey& key) {
    std::vector<std::uint8_t> content;
    try {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0)
            content.reserve(static_cast<std::size_t>(info.st_size));
        for (;;) {
            const std::size_t had = content.size();
            content.resize(had + kReadPiece);
            auto got = readAt(fd, content.data() + had, kReadPiece, static_cast<off_t>(had));
            if (!got)
                return fail(osErrorText(got.error()));
            content.resize(had + *got);
            if (*got == 0)
                break;
        }
    } catch (const std::bad_alloc&) {
        return fail(osErrorText(ENOMEM));
    }
    if (::crypto_sign_verify_detached(signature.signature.data(), content.data(), content.size(),
                                      key.key.data()) != 0)
        return mismatch();
    return Ok{};
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileStamp stampOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool sameStamp(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           sameTime(a.modified, b.modified) && sameTime(a.changed, b.changed);
}

} // namespace

std::optional<PublicKey> parsePublicKey(std::string_view line) {
    std::array<std::uint8_t, 2 + 8 + 32> bytes{};
    if (!decodeExactly(trimmed(line), bytes.data(), bytes.size()))
        return std::nullopt;
    if (bytes[0] != kLegacyAlgorithm[0] || bytes[1] != kLegacyAlgorithm[1])
        return std::nullopt;
    PublicKey key;
    std::copy(bytes.begin() + 2, bytes.begin() + 10, key.id.begin());
    std::copy(bytes.begin() + 10, bytes.end(), key.key.begin());
    return key;
}

std::string keyIdText(const KeyId& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += kHex[*byte >> 4];
        text += kHex[*byte & 0xf];
    }
    // minisign writes the id as a number, without the zeros in front of it.
    const auto first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

Result<Signature> parseSignature(std::string_view text) {
    if (trimmed(text).empty())
        return fail(std::string(kSignatureMissing));

    const std::string_view untrusted = nextLine(text);
    const std::string_view signatureLine = nextLine(text);
    const std::string_view trusted = nextLine(text);
    const std::string_view globalLine = nextLine(text);
    if (!trimmed(text).empty())
        return malformed();
    if (!untrusted.starts_with(kUntrustedPrefix) ||
        untrusted.size() > kUntrustedPrefix.size() + kMaxUntrustedComment)
        return malformed();
    if (!trusted.starts_with(kTrustedPrefix) ||
        trusted.size() > kTrustedPrefix.size() + kMaxTrustedComment)
        return malformed();

    Signature signature;
    std::array<std::uint8_t, 2 + 8 + 64> bytes{};
    if (!decodeExactly(signatureLine, bytes.data(), bytes.size()))
        return malformed();
    if (std::equal(kPrehashedAlgorithm.begin(), kPrehashedAlgorithm.end(), bytes.begin()))
        signature.prehashed = true;
    else if (!std::equal(kLegacyAlgorithm.begin(), kLegacyAlgorithm.end(), bytes.begin()))
        return malformed();
    std::copy(bytes.begin() + 2, bytes.begin() + 10, signature.keyId.begin());
    std::copy(bytes.begin() + 10, bytes.end(), signature.signature.begin());
    signature.trustedComment = std::string(trusted.substr(kTrustedPrefix.size()));
    if (!decodeExactly(globalLine, signature.globalSignature.data(),
                       signature.globalSignature.size()))
        return malformed();
    return signature;
}

std::optional<std::string_view> signedFileName(std::string_view trustedComment) {
    while (!trustedComment.empty()) {
        const std::size_t tab = trustedComment.find('\t');
        const std::string_view field = trustedComment.substr(0, tab);
        if (field.starts_with(kFileField))
            return field.substr(kFileField.size());
        trustedComment.remove_prefix(tab == std::string_view::npos ? trustedComment.size()
                                                                   : tab + 1);
    }
    return std::nullopt;
}

Result<Ok> verifyContent(int fd, const Signature& signature, const PublicKey& key) {
    if (!sodiumReady())
        return mismatch();
    return signature.prehashed ? verifyPrehashed(fd, signature, key)
                               : verifyLegacy(fd, signature, key);
}

Result<FileStamp> verifyInstaller(int dirFd, const std::string& fileName,
                                  std::string_view signatureText, const PublicKey& key) {
    auto signature = parseSignature(signatureText);
    if (!signature)
        return fail(std::move(signature).takeError());
    if (signature->keyId != key.id)
        return fail(std::string(kSignedByAnotherKey));
    if (!sodiumReady())
        return mismatch();

    // The global signature vouches for the trusted comment, so its file name is the signer's.
    std::vector<std::uint8_t> signedComment(signature->signature.begin(),
                                            signature->signature.end());
    signedComment.insert(signedComment.end(), signature->trustedComment.begin(),
                         signature->trustedComment.end());
    if (::crypto_sign_verify_detached(signature->globalSignature.data(), signedComment.data(),
                                      signedComment.size(), key.key.data()) != 0)
        return mismatch();
    // A signature made for another installer, an older one for example, is not this one's.
    if (signedFileName(signature->trustedComment) != std::string_view(fileName))
        return mismatch();

    const FileDescriptor file(
        ::openat(dirFd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid())
        return fail(osErrorText(errno));
    struct stat before {};
    if (::fstat(file.get(), &before) != 0)
        return fail(osErrorText(errno));
    if (!S_ISREG(before.st_mode))
        return mismatch();
    if (auto checked = verifyContent(file.get(), *signature, key); !checked)
        return fail(std::move(checked).takeError());
    // A file written to while it was read is not the file whose bytes were checked.
    struct stat after {};
    if (::fstat(file.get(), &after) != 0)
        return fail(osErrorText(errno));
    if (!sameStamp(stampOf(before), stampOf(after)))
        return mismatch();
    return stampOf(after);
}

bool unchangedSince(int dirFd, const std::string& fileName, const FileStamp& stamp) {
    struct stat now {};
    return ::fstatat(dirFd, fileName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(now.st_mode) && sameStamp(stampOf(now), stamp);
}

} // namespace velmo::update
