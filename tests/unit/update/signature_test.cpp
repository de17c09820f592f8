/*
 * Runs the signature code against keys and signatures that minisign makes during the test. The
 * tests follow a signature's path: the key line and the signature text are parsed, the file name
 * is taken from the trusted comment, the file is verified through a folder descriptor, and the
 * resulting stamp is later compared with what stands under that name. The fixture gives each test
 * its own key and folder, so nothing carries over between tests. Refusals of signature texts are
 * checked by error value, which tells missing, malformed and mismatching ones apart.
 */
#include "common/file_descriptor.h"
#include "minisign_tool.h"
#include "update/signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace velmo::update {
namespace {

using namespace testing;

class Signatures : public PrivateTmpdir {
protected:
    void SetUp() override {
        // Must come first: it sets the file mask for the folder made next and saves the old one,
        // which TearDown puts back.
        PrivateTmpdir::SetUp();
        fs::create_directories(files);
        dir = FileDescriptor(::open(files.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir.valid());
    }

    // `content` as the file `name`, signed in the form asked for.
    std::string signedFile(const std::string& name, std::string_view content, bool legacy) {
        writeFile(files / name, content);
        return key.sign(files / name, legacy);
    }

    const fs::path files = root() / "files";
    // Made while the fixture is constructed, so before SetUp runs. It has its own folder, which
    // keeps the key files out of the one that `dir` refers to.
    const MinisignKey key{root() / "key"};
    FileDescriptor dir;
};

TEST_F(Signatures, TheKeyLineIsReadAndItsIdShownAsMinisignShowsIt) {
    EXPECT_EQ(keyIdText(key.key.id), key.idText);
    // An id with zeros in front is shown without them, as minisign shows it.
    KeyId small{};
    // Byte 0 is the least significant one, so 0x2a there with seven zero bytes reads as the number
    // 2A.
    small[0] = 0x2a;
    EXPECT_EQ(keyIdText(small), "2A");
    // Blanks around the line, as a pasted line may have, change nothing.
    auto padded = parsePublicKey("  " + key.line + "\n");
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ(padded->key, key.key.key);

    const std::string signatureLine = lineOf(signedFile("a.deb", "a", false), 1);
    // The good line is 56 characters for 42 bytes: two for the algorithm, eight for the id, 32 for
    // the key. "RX" in place of "RW" changes only the second algorithm byte, from 'd' to 't', so
    // the length stays right and the name alone must cause the refusal.
    for (const std::string& bad :
         {std::string(), key.line.substr(0, 55), key.line + "AAAA",
          key.line.substr(0, 54) + "==", signatureLine,
          // Another algorithm name in front of the same key.
          "RX" + key.line.substr(2), key.line.substr(0, 20) + "*" + key.line.substr(21)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parsePublicKey(bad).has_value());
    }
}

TEST_F(Signatures, TheReaderTakesMinisignsFourLinesAndNothingElse) {
    const std::string good = signedFile("a.deb", "content", false);
    const std::string legacy = signedFile("a.deb", "content", true);
    auto prehashed = parseSignature(good);
    ASSERT_TRUE(prehashed.ok()) << prehashed.error();
    EXPECT_TRUE(prehashed->prehashed);
    EXPECT_EQ(prehashed->keyId, key.key.id);
    // minisign was given the whole path, but the field holds only the last part of it.
    EXPECT_EQ(signedFileName(prehashed->trustedComment), "a.deb");
    auto old = parseSignature(legacy);
    ASSERT_TRUE(old.ok()) << old.error();
    EXPECT_FALSE(old->prehashed);

    std::string crlf;
    for (char c : good)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& accepted : {crlf, good + "\n\n", good.substr(0, good.size() - 1)}) {
        EXPECT_TRUE(parseSignature(accepted).ok()) << accepted;
    }

    // Text of nothing but blanks and line ends counts as missing, not as malformed.
    for (const std::string& empty : {std::string(), std::string(" \n\t\r\n")}) {
        auto result = parseSignature(empty);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), kSignatureMissing);
    }

    const std::string sigLine = lineOf(good, 1);
    // The parser is given no key, so each of these has to be refused for its form alone. Dropping
    // 17 characters removes "trusted comment: " with its blank.
    const std::string malformedOnes[] = {
        good.substr(0, good.size() / 2),
        lineOf(good, 0) + "\n" + sigLine + "\n",
        withLine(good, 0, "comment: signature from minisign secret key"),
        withLine(good, 2, "trustedcomment: " + lineOf(good, 2).substr(17)),
        good + "one more line\n",
        // The signature line one byte short, one byte long, with a character outside base64,
        // and with another algorithm name.
        withLine(good, 1, sigLine.substr(0, 96) + "=="),
        withLine(good, 1, sigLine + "AAAA"),
        withLine(good, 1, "*" + sigLine.substr(1)),
        withLine(good, 1, "RX" + sigLine.substr(2)),
        withLine(good, 3, lineOf(good, 3).substr(0, 84) + "=="),
        withLine(good, 3, lineOf(good, 3) + " x"),
        withLine(good, 0, "untrusted comment: " + std::string(1025, 'x')),
        withLine(good, 2, "trusted comment: " + std::string(8193, 'x')),
    };
    for (const std::string& text : malformedOnes) {
        // Cut short because one case has a comment of more than 8000 characters.
        SCOPED_TRACE(text.substr(0, 200));
        auto result = parseSignature(text);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), kSignatureMalformed);
    }
}

TEST_F(Signatures, TheFileFieldIsTakenFromTheTrustedComment) {
    EXPECT_EQ(signedFileName("timestamp:1\tfile:Setup.exe\thashed"), "Setup.exe");
    EXPECT_EQ(signedFileName("timestamp:1\tfile:Setup.exe"), "Setup.exe");
    // A field with nothing after the colon gives an empty name, which differs from having no field
    // at all.
    EXPECT_EQ(signedFileName("file:"), "");
    EXPECT_EQ(signedFileName("release 1.2\tprofile:x"), std::nullopt);
    // The field has to begin with "file:"; finding those letters further in is not enough.
    EXPECT_EQ(signedFileName("myfile:Setup.exe"), std::nullopt);
    EXPECT_EQ(signedFileName(""), std::nullopt);
}

TEST_F(Signatures, BothFormsOfALargeFileAreChecked) {
    // Several read pieces and a last part piece, for the hash and for the whole-file form.
    std::string content(3 * 64 * 1024 + 17, '\0');
    // The product alone would repeat every 256 bytes. The shifted part adds 128 from one 64 KiB
    // piece to the next, so reading a piece twice or swapping neighbours changes the content.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 131 + (i >> 9));
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string signature = signedFile("big.AppImage", content, legacy);
        auto stamp = verifyInstaller(dir.get(), "big.AppImage", signature, key.key);
        ASSERT_TRUE(stamp.ok()) << stamp.error();
        EXPECT_EQ(stamp->size, static_cast<off_t>(content.size()));
        EXPECT_TRUE(unchangedSince(dir.get(), "big.AppImage", *stamp));

        std::string changed = content;
        // Flips one bit in the 17-byte tail and keeps the size, so a check that left out the last
        // part piece would wrongly pass.
        changed[content.size() - 1] ^= 1;
        writeFile(files / "big.AppImage", changed);
        auto refused = verifyInstaller(dir.get(), "big.AppImage", signature, key.key);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), kSignatureMismatch);
    }
}

TEST_F(Signatures, AFileChangedAfterTheCheckIsNoLongerTheCheckedOne) {
    const std::string name = "Setup.exe";
    const std::string signature = signedFile(name, "the installer", false);
    // Uses EXPECT because ASSERT cannot be used in a lambda that returns a value; a failed check
    // gives an empty stamp.
    const auto check = [&] {
        auto stamp = verifyInstaller(dir.get(), name, signature, key.key);
        EXPECT_TRUE(stamp.ok()) << stamp.error();
        return stamp.ok() ? *stamp : FileStamp{};
    };

    // Appended to in place.
    FileStamp stamp = check();
    {
        std::ofstream out(files / name, std::ios::app);
        out << "x";
    }
    EXPECT_FALSE(unchangedSince(dir.get(), name, stamp));

    // Replaced by another file of the same content, renamed into its place.
    writeFile(files / name, "the installer");
    stamp = check();
    writeFile(files / "other", "the installer");
    // Size and bytes are the same as before, so the stamp has to tell the files apart by something
    // else.
    fs::rename(files / "other", files / name);
    EXPECT_FALSE(unchangedSince(dir.get(), name, stamp));

    // Replaced by a symbolic link to a file of the same content, and gone.
    stamp = check();
    fs::rename(files / name, files / "kept");
    fs::create_symlink(files / "kept", files / name);
    EXPECT_FALSE(unchangedSince(dir.get(), name, stamp));
    // The link is refused although the file behind it still matches the signature.
    auto link = verifyInstaller(dir.get(), name, signature, key.key);
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error(), "Too many levels of symbolic links (os error 40)");
    // Removes the link itself; "kept" stays. A name that no longer exists counts as changed.
    fs::remove(files / name);
    EXPECT_FALSE(unchangedSince(dir.get(), name, stamp));
}

} // namespace
} // namespace velmo::update
