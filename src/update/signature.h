#pragma once

// Installer signatures in minisign's format, checked against the public key that a build of the
// program carries. A page that may call the update commands can stream any file; with a key
// built in, only a file that the key's holder signed is handed to the system.
//
// A signature file (".minisig") is four lines: an untrusted comment, the base64 of the algorithm
// ("Ed": Ed25519 over the file itself, "ED": over its BLAKE2b-512 hash, minisign's default), the
// key id and the 64-byte signature; the trusted comment; the base64 of the global signature, by
// the same key, over the signature followed by the trusted comment. A public key line is the
// base64 of "Ed", the key id and the 32-byte Ed25519 key.

#include "common/result.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velmo::update {

inline constexpr std::string_view kSignatureMissing = "installer signature missing";
inline constexpr std::string_view kSignatureMalformed = "installer signature malformed";
inline constexpr std::string_view kSignedByAnotherKey = "installer signed by another key";
inline constexpr std::string_view kSignatureMismatch = "installer signature does not match";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

// The public key from the second line of a minisign ".pub" file, blanks around it allowed;
// nothing for any other text.
std::optional<PublicKey> parsePublicKey(std::string_view line);

// The key id as minisign shows it: the eight bytes read as a little-endian number, in sixteen
// upper-case hexadecimal digits.
std::string keyIdText(const KeyId& id);

struct Signature {
    // True for "ED", the signature over the file's BLAKE2b-512 hash.
    bool prehashed = false;
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    // The trusted comment's text after "trusted comment: ".
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};
};

// Reads the whole text of a ".minisig" file. Line ends may be "\n" or "\r\n", and empty lines
// may follow the four. Fails with kSignatureMissing for a text that is empty or only blanks, and
// with kSignatureMalformed for anything else that is not exactly that form.
Result<Signature> parseSignature(std::string_view text);

// The file name that the trusted comment's "file:" field names, as minisign writes it
// ("timestamp:<seconds>\tfile:<name>[\thashed]"); nothing when it has no such field.
std::optional<std::string_view> signedFileName(std::string_view trustedComment);

// What identifies the file's content as it was checked: a file whose stamp is the same is the
// same file, not written to, truncated, replaced or renamed over since.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

// Checks the regular file `fileName` in the directory open at `dirFd` against `signatureText`
// and `key`: the key id, the global signature over the trusted comment, the trusted comment's
// "file:" against `fileName`, and the signature over the file's bytes, read through one
// descriptor opened without following a symbolic link. The file's stamp as it was read; the
// check fails with kSignatureMismatch when the file changed while it was read, and with the
// system error text when it cannot be read at all.
Result<FileStamp> verifyInstaller(int dirFd, const std::string& fileName,
                                  std::string_view signatureText, const PublicKey& key);

// Checks the bytes readable from `fd`, from its start to its end, against `signature`, whose key
// id and global signature are already known to be the key's.
Result<Ok> verifyContent(int fd, const Signature& signature, const PublicKey& key);

// Whether `fileName` in `dirFd` is still the file `stamp` was taken of, unchanged.
bool unchangedSince(int dirFd, const std::string& fileName, const FileStamp& stamp);

} // namespace velmo::update
