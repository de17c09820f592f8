#include "case_names.h"
#include "common/json_writer.h"
#include "common/names.h"
#include "minisign_tool.h"
#include "router/router.h"
#include "tests/support/recording_commands.h"
#include "update/download.h"
#include "update/handoff.h"
#include "update_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velmo::update {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Real downloads handed to real child processes. The recording scripts write their arguments,
// one a line, and where their standard output and error lead, into a file of the test's
// directory.
class HandOff : public PrivateTmpdir {
protected:
    void SetUp() override {
        PrivateTmpdir::SetUp();
        fs::create_directory(bin);
    }

    void TearDown() override {
        reaper.waitAll();
        PrivateTmpdir::TearDown();
    }

    std::string recorder(std::string_view extra = "") const {
        // Absolute paths for the tools, since some tests leave PATH nearly empty.
        return "#!/bin/sh\n"
               "out=$(/bin/readlink /proc/$$/fd/1)\n"
               "err=$(/bin/readlink /proc/$$/fd/2)\n"
               "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
               "  printf 'out=%s\\nerr=%s\\n' \"$out\" \"$err\"; } > '" +
               record.string() + ".tmp'\n" + std::string(extra) + "/bin/mv '" + record.string() +
               ".tmp' '" + record.string() + "'\n";
    }

    // A complete download of `content` under `filename`, announced with `total`.
    std::string download(std::string_view filename, std::string_view content,
                         std::optional<std::uint64_t> total = std::nullopt) {
        auto path = begin(slot, filename, total.value_or(content.size()));
        EXPECT_TRUE(path.ok()) << path.error();
        if (!content.empty()) {
            EXPECT_TRUE(chunk(*app, slot, base64Encode(content)).ok());
        }
        return path.ok() ? *path : std::string();
    }

    // Waits for the recording script to finish writing; its record.
    std::string waitForRecord() {
        reaper.waitAll();
        return readFile(record);
    }

    void expectNothingStarted() {
        EXPECT_TRUE(reaper.pending().empty());
        EXPECT_EQ(app->exitCount(), 0u);
    }

    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    DownloadSlot slot;
    CollectingReaper reaper;
    const fs::path bin = root() / "bin";
    const fs::path record = root() / "record.txt";
    // The search path as a test sets it; the test process's own comes back afterwards.
    test_support::ScopedEnv searchPath{"PATH"};
};

constexpr std::string_view kNullStreams = "out=/dev/null\nerr=/dev/null\n";

TEST_F(HandOff, AProgramIsStartedDirectlyWithTheSwitches) {
    const std::string path = download("C:\\Downloads\\Setup.EXE", recorder());
    ::chmod(path.c_str(), 0755);
    auto result = install(*app, slot, reaper);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, path);
    ASSERT_EQ(reaper.pending().size(), 1u);
    EXPECT_EQ(waitForRecord(), "/S\n/UPDATE\n/R\n" + std::string(kNullStreams));
}

TEST_F(HandOff, AnAppImageIsMadeExecutableAndStartedWithoutArguments) {
    const std::string path = download("Panel Setup (2).AppImage", recorder());
    ::chmod(path.c_str(), 0600);
    auto result = install(*app, slot, reaper);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(modeOf(path), 0755u);
    EXPECT_EQ(waitForRecord(), kNullStreams);
}

TEST_F(HandOff, APackageIsOpenedWithTheDesktopHandlerFoundOnPath) {
    writeFile(bin / "xdg-open", recorder(), 0755);
    searchPath.set(bin.string() + ":/usr/bin:/bin");
    const std::string path = download("Velmo_1.0.0.DEB", "not really a package");
    auto result = install(*app, slot, reaper);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(waitForRecord(), path + "\n" + std::string(kNullStreams));
    EXPECT_EQ(modeOf(path), 0644u); // a package is not made executable
}

TEST_F(HandOff, TheShellIsAskedToExitAfterTheDelayWhileTheInstallerRuns) {
    const std::string path = download("slow.AppImage", recorder("/bin/sleep 3\n"));
    auto result = install(*app, slot, reaper);
    ASSERT_TRUE(result.ok()) << result.error();
    // One request, for status 0, that the event loop carries out 900 ms after the answer.
    ASSERT_EQ(app->exitCount(), 1u);
    EXPECT_EQ(app->exits()[0].code, 0);
    EXPECT_EQ(app->exits()[0].delay, 900ms);
    ASSERT_EQ(reaper.pending().size(), 1u);
    int status = 0;
    EXPECT_EQ(::waitpid(reaper.pending()[0], &status, WNOHANG), 0) << "the installer already ended";
    EXPECT_EQ(waitForRecord(), kNullStreams);
}

struct StartFailure {
    std::string_view filename;
    std::string_view content;
    mode_t mode;
    std::string_view error;
};

TEST_F(HandOff, AFailedStartReportsTheSystemErrorAndKeepsTheShell) {
    // With nothing on PATH but an empty folder, the desktop handler is missing.
    searchPath.set(bin.string());
    const StartFailure cases[] = {
        {"Setup.exe",
         "\x7f"
         "ELF but not really, and no script either\n",
         0755, "Exec format error (os error 8)"},
        {"garbage.AppImage", std::string_view("\x00\x01\x02\x03 binary junk", 16), 0600,
         "Exec format error (os error 8)"},
        {"Setup.msi", "#!/bin/sh\nexit 0\n", 0644, "Permission denied (os error 13)"},
        {"Setup.exe", "#!/nonexistent/interpreter\n", 0755,
         "No such file or directory (os error 2)"},
        {"velmo.deb", "package", 0644, "No such file or directory (os error 2)"},
    };
    for (const StartFailure& c : cases) {
        SCOPED_TRACE(c.filename);
        const std::string path = download(c.filename, c.content);
        ::chmod(path.c_str(), c.mode);
        auto result = install(*app, slot, reaper);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(reaper.pending().empty());
    }
    EXPECT_EQ(app->exitCount(), 0u) << "a failed start must not end the shell";
}

TEST_F(HandOff, SizeChecksComeBeforeAnyStart) {
    writeFile(bin / "xdg-open", recorder(), 0755);
    searchPath.set(bin.string());

    auto none = install(*app, slot, reaper);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "no download in progress");

    download("p.deb", "", 1000);
    EXPECT_EQ(install(*app, slot, reaper).error(), "incomplete download"); // empty file

    const std::string path = download("p.deb", std::string(500, 'a'), 1000);
    EXPECT_EQ(install(*app, slot, reaper).error(), "size mismatch");

    download("p.deb", std::string(500, 'a'), 500);
    writeFile(path, std::string(501, 'a'));
    EXPECT_EQ(install(*app, slot, reaper).error(), "incomplete download"); // changed outside

    download("p.deb", std::string(500, 'a'), 500);
    fs::remove(path);
    EXPECT_EQ(install(*app, slot, reaper).error(), "incomplete download"); // gone

    expectNothingStarted();
    EXPECT_FALSE(fs::exists(record));

    // An unannounced total installs as soon as the file matches what was received.
    download("p.deb", "abc", 0);
    const auto fields = slot.snapshot();
    auto result = install(*app, slot, reaper);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(waitForRecord(), path + "\n" + std::string(kNullStreams));
    const auto after = slot.snapshot();
    EXPECT_EQ(after.installerPath, fields.installerPath);
    EXPECT_EQ(after.received, fields.received);
}

TEST_F(HandOff, AnUpdateDirectoryMadeUnsafeAfterTheDownloadIsRefused) {
    const std::string path = download("Setup.exe", recorder());
    ::chmod(path.c_str(), 0755);
    ::chmod(updateDir().c_str(), 0777);
    auto result = install(*app, slot, reaper);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Permission denied (os error 13)");
    expectNothingStarted();
}

// The install command as the router runs it in a build with `key`, or without one: the router
// takes the page's arguments, and the body is the hand-off the program's own commands run.
class InstallingCommands final : public test_support::RecordingCommands {
public:
    InstallingCommands(ChildReaper& reaper, InstallerPolicy& policy)
        : m_reaper(reaper), m_policy(policy) {}

    Result<std::string> updateInstall(AppHandle& app, DownloadSlot& slot,
                                      const SignatureArgument& signature) override {
        return install(app, slot, m_reaper, m_policy, signature);
    }

private:
    ChildReaper& m_reaper;
    InstallerPolicy& m_policy;
};

// Installs through the router in a build with a signing key, and one without, with keys and
// signatures that minisign makes in the test.
class SignedHandOff : public HandOff {
protected:
    void SetUp() override {
        HandOff::SetUp();
        state.manage(std::shared_ptr<DownloadSlot>(std::shared_ptr<void>(), &slot));
    }

    // The page's install call with `body` as its JSON arguments, through a router whose build
    // demands what `policy` says.
    Answer installCall(const std::string& body, InstallerPolicy& policy) {
        InstallingCommands commands(reaper, policy);
        const router::Router router(commands);
        auto answer = router.route(PageCall{names::kUpdateInstall, JsonBody{body}, app, state});
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(Answer{});
    }

    static std::string signatureBody(const std::string& signature) {
        return "{\"signature\":" + json::string(signature) + "}";
    }

    // The signature that `signer` makes for `content` under the file name `signedName`.
    std::string signatureFor(const MinisignKey& signer, const std::string& signedName,
                             std::string_view content, bool legacy) {
        const fs::path dir = root() / "signing";
        fs::create_directories(dir);
        writeFile(dir / signedName, content);
        return signer.sign(dir / signedName, legacy);
    }

    ManagedState state;
    const MinisignKey key{root() / "key"};
    InstallerPolicy signedBuild{key.key};
    InstallerPolicy unsignedBuild;
};

enum class Tamper {
    None,
    OtherKey,
    // The page streams an installer that differs in one byte from the signed one.
    InstallerSent,
    // The streamed installer is changed on disk after its last piece, before the install.
    InstallerOnDisk,
    SignatureBytes,
    TrustedComment,
    OtherFileName,
    Truncated,
    Empty,
    Absent,
    Null,
    NotText,
};

struct SignedCase {
    const char* name;
    bool legacy;
    Tamper tamper;
    // Empty when the installer is handed on.
    std::string_view error;
};

constexpr std::string_view kNotTextError =
    "invalid args `signature` for command `velmo_update_install`: invalid type: integer `7`, "
    "expected a string";

const SignedCase kSignedCases[] = {
    {"prehashed form, as minisign signs by default", false, Tamper::None, ""},
    {"legacy form", true, Tamper::None, ""},
    {"another key", false, Tamper::OtherKey, kSignedByAnotherKey},
    {"flipped byte in the installer", false, Tamper::InstallerSent, kSignatureMismatch},
    {"flipped byte in the installer, legacy form", true, Tamper::InstallerSent, kSignatureMismatch},
    {"installer changed on disk after the last piece", false, Tamper::InstallerOnDisk,
     kSignatureMismatch},
    {"installer changed on disk after the last piece, legacy form", true, Tamper::InstallerOnDisk,
     kSignatureMismatch},
    {"flipped byte in the signature", false, Tamper::SignatureBytes, kSignatureMismatch},
    {"flipped byte in the signature, legacy form", true, Tamper::SignatureBytes,
     kSignatureMismatch},
    {"flipped byte in the trusted comment", false, Tamper::TrustedComment, kSignatureMismatch},
    {"trusted comment naming another file", false, Tamper::OtherFileName, kSignatureMismatch},
    {"truncated signature", false, Tamper::Truncated, kSignatureMalformed},
    {"empty signature", false, Tamper::Empty, kSignatureMissing},
    {"no signature argument", false, Tamper::Absent, kSignatureMissing},
    {"null signature", false, Tamper::Null, kSignatureMissing},
    {"a signature that is no text", false, Tamper::NotText, kNotTextError},
};

class SignedCases : public SignedHandOff, public ::testing::WithParamInterface<SignedCase> {};

TEST_P(SignedCases, OnlyAnInstallerSignedByTheBuildsKeyIsHandedOn) {
    const SignedCase& c = GetParam();
    const std::string name = "Setup.exe";
    const std::string content = recorder();
    std::string signature = signatureFor(
        key, c.tamper == Tamper::OtherFileName ? "Setup-1.0.exe" : name, content, c.legacy);
    if (c.tamper == Tamper::OtherKey)
        signature = signatureFor(MinisignKey(root() / "other-key"), name, content, c.legacy);

    std::string sent = content;
    if (c.tamper == Tamper::InstallerSent)
        sent[sent.size() / 2] ^= 0x20;
    const std::string path = download(name, sent);
    ::chmod(path.c_str(), 0755);
    if (c.tamper == Tamper::InstallerOnDisk) {
        // Same size, one byte other: only the signature can tell.
        std::string changed = content;
        changed[content.size() - 2] ^= 0x01;
        writeFile(path, changed, 0755);
    }

    std::string body = signatureBody(signature);
    switch (c.tamper) {
    case Tamper::SignatureBytes:
        // Past the algorithm and the key id: a byte of the signature itself.
        body = signatureBody(withLine(signature, 1, flippedAt(lineOf(signature, 1), 40)));
        break;
    case Tamper::TrustedComment: {
        std::string comment = lineOf(signature, 2);
        const std::size_t digit = comment.find("timestamp:") + 10;
        comment[digit] = comment[digit] == '1' ? '2' : '1';
        body = signatureBody(withLine(signature, 2, comment));
        break;
    }
    case Tamper::Truncated:
        body = signatureBody(signature.substr(0, signature.size() * 2 / 3));
        break;
    case Tamper::Empty:
        body = signatureBody("");
        break;
    case Tamper::Absent:
        body = "{}";
        break;
    case Tamper::Null:
        body = R"({"signature":null})";
        break;
    case Tamper::NotText:
        body = R"({"signature":7})";
        break;
    default:
        break;
    }

    const auto before = slot.snapshot();
    ::testing::internal::CaptureStderr();
    const Answer answer = installCall(body, signedBuild);
    const std::string errors = ::testing::internal::GetCapturedStderr();

    if (c.error.empty()) {
        ASSERT_TRUE(answer.resolved) << answer.json;
        EXPECT_EQ(answer.json, json::string(path));
        EXPECT_EQ(waitForRecord(), "/S\n/UPDATE\n/R\n" + std::string(kNullStreams));
        EXPECT_EQ(app->exitCount(), 1u);
        EXPECT_EQ(errors, "");
        return;
    }
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json, json::string(c.error));
    expectNothingStarted();
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(path)) << "a refused installer is deleted";
    // The administrator sees the refusal; the shell goes on, with the slot as a failed install
    // leaves it, so that the next install finds no installer.
    EXPECT_EQ(errors,
              "velmo-voting: installer refused: " + std::string(c.error) + ": " + path + "\n");
    const auto after = slot.snapshot();
    EXPECT_EQ(after.installerPath, before.installerPath);
    EXPECT_EQ(after.received, before.received);
    EXPECT_EQ(after.total, before.total);
    const Answer again = installCall(signatureBody(signature), signedBuild);
    EXPECT_EQ(again.json, json::string(kIncompleteDownload));
    expectNothingStarted();
}

INSTANTIATE_TEST_SUITE_P(Table, SignedCases, ::testing::ValuesIn(kSignedCases),
                         velmo::testing::NamedBy<&SignedCase::name>());

TEST_F(SignedHandOff, TheSizeChecksStillComeFirstAndKeepTheFile) {
    // An incomplete download is no refused installer: its file stays for the pieces to come.
    const std::string path = download("Setup.exe", "", 100);
    const std::string signature = signatureFor(key, "Setup.exe", "x", false);
    EXPECT_EQ(installCall(signatureBody(signature), signedBuild).json,
              json::string(kIncompleteDownload));
    EXPECT_TRUE(fs::exists(path));
    expectNothingStarted();
}

TEST_F(SignedHandOff, WithoutAKeyTheSignatureIsIgnoredAndTheFirstInstallSaysSo) {
    const std::string path = download("Setup.exe", recorder());
    ::chmod(path.c_str(), 0755);
    ::testing::internal::CaptureStderr();
    for (const char* body :
         {R"({"signature":7})", R"({"signature":"not one"})", "{}", "not even JSON"}) {
        SCOPED_TRACE(body);
        const Answer answer = installCall(body, unsignedBuild);
        EXPECT_TRUE(answer.resolved) << answer.json;
        EXPECT_EQ(answer.json, json::string(path));
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velmo-voting: installers are not checked: this build carries no signing key\n");
    EXPECT_EQ(reaper.waitAll().size(), 4u);
    EXPECT_EQ(app->exitCount(), 4u);
}

} // namespace
} // namespace velmo::update
