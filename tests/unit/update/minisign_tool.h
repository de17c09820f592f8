#pragma once

// Keys and signatures made by Debian's minisign while the test runs, in the test's own folder:
// no secret key is ever checked in, and what the checker is tested against is what operators'
// signatures are, not a copy of the checker's own idea of the format.

#include "common/process.h"
#include "update/signature.h"
#include "update_test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmo::update::testing {

// Runs minisign with `args`, its output to the null device; whether it succeeded.
inline bool runMinisign(std::vector<std::string> args) {
    auto pid = process::start({"minisign", std::move(args), process::Streams::QuietOutput});
    return pid.ok() && process::waitForSuccess(*pid);
}

// A key pair without a password, made by `minisign -G -W` in `dir`.
struct MinisignKey {
    explicit MinisignKey(const fs::path& dir) : secretKey(dir / "minisign.key") {
        fs::create_directories(dir);
        const fs::path pub = dir / "minisign.pub";
        EXPECT_TRUE(runMinisign({"-G", "-W", "-f", "-p", pub.string(), "-s", secretKey.string()}))
            << "minisign (Debian package minisign) could not make a key";
        // The second line of the .pub file is the key, as the build setting takes it.
        const std::string text = readFile(pub);
        const std::size_t start = text.find('\n') + 1;
        line = text.substr(start, text.find('\n', start) - start);
        auto parsed = parsePublicKey(line);
        EXPECT_TRUE(parsed.has_value()) << line;
        if (parsed)
            key = *parsed;
        const std::string comment = text.substr(0, text.find('\n'));
        idText = comment.substr(comment.rfind(' ') + 1);
    }

    // The whole .minisig text for `file`: the prehashed form that minisign makes by default, or
    // with `legacy` the form of `-l`.
    std::string sign(const fs::path& file, bool legacy = false) const {
        const fs::path out = file.string() + ".minisig";
        std::vector<std::string> args{"-S",          "-s", secretKey.string(), "-m",
                                      file.string(), "-x", out.string()};
        if (legacy)
            args.push_back("-l");
        EXPECT_TRUE(runMinisign(args)) << "minisign could not sign " << file;
        std::string text = readFile(out);
        fs::remove(out);
        return text;
    }

    fs::path secretKey;
    // The public key line, the key as the checker reads it, and the id that minisign writes in
    // the .pub file's comment.
    std::string line;
    PublicKey key;
    std::string idText;
};

// The `index`th line of a signature text, without its line end.
inline std::string lineOf(const std::string& text, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// The text with its `index`th line replaced.
inline std::string withLine(const std::string& text, int index, const std::string& line) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start);
    return text.substr(0, start) + line + text.substr(end);
}

// One base64 character changed to another of the alphabet, so that the line still decodes to
// the same length but one byte differs.
inline std::string flippedAt(std::string line, std::size_t at) {
    line[at] = line[at] == 'A' ? 'B' : 'A';
    return line;
}

} // namespace velmo::update::testing
