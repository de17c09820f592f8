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

} // namespace
} // namespace velmo::update
