#include "update/download.h"
#include "update/sealed_piece.h"
#include "update_test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace velmo::update {
namespace {

using namespace testing;

class Download : public PrivateTmpdir {
protected:
    DownloadSlot slot;
    RecordingApp app;

    // Begins a download that must succeed; its path.
    std::string mustBegin(std::string_view filename, std::uint64_t total) {
        auto path = begin(slot, filename, total);
        EXPECT_TRUE(path.ok()) << path.error();
        return path.ok() ? *path : std::string();
    }

    void expectSlot(const std::optional<std::string>& path, std::uint64_t total,
                    std::uint64_t received) {
        const auto fields = slot.snapshot();
        EXPECT_EQ(fields.installerPath, path);
        EXPECT_EQ(fields.total, total);
        EXPECT_EQ(fields.received, received);
    }
};

TEST_F(Download, BeginPreparesAnEmptyPrivateFile) {
    const std::string path = mustBegin("../downloads/Panel Setup (2).AppImage", 2048);
    EXPECT_EQ(path, (updateDir() / "PanelSetup2.AppImage").string());
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(modeOf(updateDir()), 0700u);
    EXPECT_EQ(modeOf(path), 0644u); // 0666 less the test's file-creation mask
    expectSlot(path, 2048, 0);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(Download, BeginCreatesMissingParents) {
    tmpdir.set((root() / "a" / "b").string());
    const std::string path = mustBegin("C:\\Users\\me\\Setup.EXE", 0);
    EXPECT_EQ(path, (root() / "a" / "b" / "velmo-update" / "Setup.EXE").string());
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(modeOf(root() / "a"), 0755u);
}

TEST_F(Download, BeginWithoutTmpdirUsesTmp) {
    tmpdir.set(std::nullopt);
    const std::string name = "velmo-test-" + std::to_string(::getpid()) + ".deb";
    auto path = begin(slot, name, 0);
    ASSERT_TRUE(path.ok()) << path.error();
    // "/tmp/velmo-update" is this user's folder unless another user of this machine made it
    // first (as a run of the tests by root does); then the folder beside it, of this user's uid,
    // or one of a random name.
    const fs::path folder = fs::path(*path).parent_path();
    EXPECT_EQ(fs::path(*path).filename(), name);
    EXPECT_EQ(folder.parent_path(), "/tmp");
    EXPECT_TRUE(folder.filename().string().starts_with("velmo-update")) << folder;
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(modeOf(folder), 0700u);
    // The folder itself stays: another run of the tests beside this one may be about to write
    // into it.
    fs::remove(*path);
}

TEST_F(Download, PathInAnOddEncodingReachesThePageAsText) {
    const fs::path odd = root() / "caf\xe9";
    tmpdir.set(odd.string());
    auto path = begin(slot, "x.deb", 0);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, (root() / "caf\xEF\xBF\xBD" / "velmo-update" / "x.deb").string());
    EXPECT_TRUE(fs::exists(odd / "velmo-update" / "x.deb"));
    EXPECT_EQ(slot.snapshot().installerPath, (odd / "velmo-update" / "x.deb").string());
}

TEST_F(Download, BeginRefusesNamesAndKindsBeforeTouchingAnything) {
    const std::string path = mustBegin("first.deb", 10);
    auto bad = begin(slot, "folder/", 5);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "bad installer name");
    auto tooLong = begin(slot, std::string(125, 'a') + ".deb", 5);
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error(), "bad installer name");
    for (const char* name : {"...deb", "update.tar.gz"}) {
        auto kind = begin(slot, name, 5);
        ASSERT_FALSE(kind.ok());
        EXPECT_EQ(kind.error(), "unsupported installer kind");
    }
    expectSlot(path, 10, 0);

    fs::remove_all(updateDir());
    EXPECT_FALSE(begin(slot, "update.tar.gz", 5).ok());
    EXPECT_FALSE(fs::exists(updateDir()));
}

TEST_F(Download, BeginTwiceEmptiesTheSameFileAndKeepsAnother) {
    const std::string first = mustBegin("first.deb", 3);
    ASSERT_TRUE(chunk(app, slot, "QUJD").ok());
    EXPECT_EQ(readFile(first), "ABC");

    EXPECT_EQ(mustBegin("first.deb", 7), first);
    EXPECT_EQ(readFile(first), "");
    expectSlot(first, 7, 0);

    ASSERT_TRUE(chunk(app, slot, "QUJD").ok());
    const std::string second = mustBegin("second.msi", 0);
    EXPECT_EQ(readFile(first), "ABC");
    EXPECT_EQ(readFile(second), "");
    expectSlot(second, 0, 0);
}

TEST_F(Download, BeginReportsSystemErrors) {
    writeFile(root() / "plain", "x");
    tmpdir.set((root() / "plain").string());
    auto notDir = begin(slot, "x.deb", 1);
    ASSERT_FALSE(notDir.ok());
    EXPECT_EQ(notDir.error(), "Not a directory (os error 20)");
    expectSlot(std::nullopt, 0, 0);

    tmpdir.set(root().string());
    fs::create_directories(updateDir() / "taken.deb");
    auto isDir = begin(slot, "taken.deb", 1);
    ASSERT_FALSE(isDir.ok());
    EXPECT_EQ(isDir.error(), "Is a directory (os error 21)");
    expectSlot(std::nullopt, 0, 0);
}

TEST_F(Download, BeginDoesNotFollowALinkInTheInstallersPlace) {
    fs::create_directory(updateDir());
    ::chmod(updateDir().c_str(), 0700);
    writeFile(root() / "victim", "keep me");
    fs::create_symlink(root() / "victim", updateDir() / "Setup.exe");
    auto path = begin(slot, "Setup.exe", 1);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(readFile(root() / "victim"), "keep me");
    expectSlot(std::nullopt, 0, 0);
}

TEST_F(Download, ChunksAppendCountAndReportProgress) {
    const std::string path = mustBegin("p.deb", 2048);
    const std::string first(512, 'x');
    const std::string second(1536, 'y');
    auto count = chunk(app, slot, base64Encode(first));
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 512u);
    count = chunk(app, slot, base64Encode(second));
    ASSERT_TRUE(count.ok()) << count.error();
    EXPECT_EQ(*count, 2048u);
    EXPECT_EQ(readFile(path), first + second);
    expectSlot(path, 2048, 2048);

    const auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "velmo://update-progress");
    EXPECT_EQ(events[0].second, R"({"received":512,"total":2048,"percent":25})");
    EXPECT_EQ(events[1].second, R"({"received":2048,"total":2048,"percent":100})");
}

TEST_F(Download, EmptyPiecesAndPiecesPastTheTotalStillReport) {
    mustBegin("p.deb", 200);
    EXPECT_EQ(*chunk(app, slot, ""), 0u);
    EXPECT_EQ(*chunk(app, slot, "=QUJD"), 0u);
    EXPECT_EQ(*chunk(app, slot, base64Encode(std::string(199, 'a'))), 199u);
    EXPECT_EQ(*chunk(app, slot, base64Encode("ab")), 201u);
    mustBegin("q.deb", 0);
    EXPECT_EQ(*chunk(app, slot, "QQ"), 1u);

    const auto events = app.events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].second, R"({"received":0,"total":200,"percent":0})");
    EXPECT_EQ(events[1].second, R"({"received":0,"total":200,"percent":0})");
    EXPECT_EQ(events[2].second, R"({"received":199,"total":200,"percent":100})");
    EXPECT_EQ(events[3].second, R"({"received":201,"total":200,"percent":100})");
    EXPECT_EQ(events[4].second, R"({"received":1,"total":0,"percent":-1})");
}

TEST_F(Download, ChunkBeforeBegin) {
    auto none = chunk(app, slot, "QUJD");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "no download in progress");
    auto bad = chunk(app, slot, "QU*D");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "bad base64");
    EXPECT_TRUE(app.events().empty());
    expectSlot(std::nullopt, 0, 0);
}

TEST_F(Download, BadBase64ChangesNothing) {
    const std::string path = mustBegin("p.deb", 9);
    ASSERT_TRUE(chunk(app, slot, "QUJD").ok());
    // A long valid run before the bad byte, so that a decoder that wrote as it went would
    // already have had something to write.
    auto bad = chunk(app, slot, std::string(4000, 'Q') + "-");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "bad base64");
    EXPECT_EQ(readFile(path), "ABC");
    expectSlot(path, 9, 3);
    EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(Download, AFailedEmitDoesNotFailThePiece) {
    const std::string path = mustBegin("p.deb", 0);
    app.setEmitSucceeds(false);
    auto count = chunk(app, slot, "QUJD");
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 3u);
    EXPECT_EQ(readFile(path), "ABC");
}

TEST_F(Download, AFileDeletedUnderTheDownload) {
    const std::string path = mustBegin("p.deb", 0);
    ASSERT_TRUE(chunk(app, slot, "QUJD").ok());
    fs::remove(path);
    auto gone = chunk(app, slot, "QUJD");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(path)); // the piece does not create the file again
    expectSlot(path, 0, 3);
    EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(Download, AWriteFailureOnAFullFilesystem) {
    const fs::path mountPoint = root() / "small";
    fs::create_directory(mountPoint);
    if (::mount("velmo-test", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "); the write-failure path is not exercised";
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    tmpdir.set(mountPoint.string());
    const std::string path = mustBegin("big.deb", 0);
    const std::string fits(16 * 1024, 'a');
    const std::string tooBig(128 * 1024, 'b');
    EXPECT_EQ(*chunk(app, slot, base64Encode(fits)), fits.size());
    auto full = chunk(app, slot, base64Encode(tooBig));
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "No space left on device (os error 28)");
    expectSlot(path, 0, fits.size());
    EXPECT_GT(fs::file_size(path), fits.size()); // part of the piece went in
    EXPECT_EQ(app.events().size(), 1u);
}

// A "velmo-update" that someone else could have prepared is refused, and nothing in it or
// behind it is touched.
class UnsafeUpdateDir : public Download {
protected:
    void SetUp() override {
        Download::SetUp();
        elsewhere = root() / "elsewhere";
        fs::create_directory(elsewhere);
        ::chmod(elsewhere.c_str(), 0700);
    }

    void expectRefused(const std::string& error) {
        auto path = begin(slot, "Setup.exe", 3);
        ASSERT_FALSE(path.ok());
        EXPECT_EQ(path.error(), error);
        expectSlot(std::nullopt, 0, 0);
        EXPECT_TRUE(fs::is_empty(elsewhere));
        if (fs::is_directory(updateDir()) && !fs::is_symlink(updateDir())) {
            EXPECT_FALSE(fs::exists(updateDir() / "Setup.exe"));
        }
    }

    fs::path elsewhere;
};

TEST_F(UnsafeUpdateDir, ASymbolicLink) {
    fs::create_directory_symlink(elsewhere, updateDir());
    expectRefused("Too many levels of symbolic links (os error 40)");
}

TEST_F(UnsafeUpdateDir, ADanglingSymbolicLinkIsNotFollowedToCreateItsTarget) {
    fs::create_directory_symlink(elsewhere / "made", updateDir());
    expectRefused("Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(fs::exists(elsewhere / "made"));
}

TEST_F(UnsafeUpdateDir, AFileInItsPlace) {
    writeFile(updateDir(), "");
    expectRefused("Not a directory (os error 20)");
}

// The user's own folder that others may reach, as an earlier build made it under a mask of 002,
// is narrowed to the user and used: it blocks no update.
TEST_F(Download, AnOwnFolderOthersMayReachIsNarrowedAndUsed) {
    for (mode_t mode : {0777, 0775, 0770, 0702, 01777}) {
        SCOPED_TRACE(mode);
        fs::create_directory(updateDir());
        ::chmod(updateDir().c_str(), mode);
        const std::string path = mustBegin("Setup.exe", 3);
        EXPECT_EQ(path, (updateDir() / "Setup.exe").string());
        EXPECT_EQ(modeOf(updateDir()) & 0777, 0700u);
        ASSERT_TRUE(chunk(app, slot, "QUJD").ok());
        EXPECT_EQ(readFile(path), "ABC");
        fs::remove_all(updateDir());
    }
}

// Another user's "velmo-update" (their own private update directory, in a shared /tmp) must not
// block this user's updates: this user's downloads go to a directory of their own beside it, made
// and checked the same way, and the other user's directory is not touched.
TEST_F(UnsafeUpdateDir, OwnedBySomeoneElseLeadsToAPerUserDirectory) {
    // Any uid but this process's own; only root may give a folder away.
    const uid_t stranger = ::geteuid() == 65534 ? 65533 : 65534;
    fs::create_directory(updateDir());
    ::chmod(updateDir().c_str(), 0700);
    if (::chown(updateDir().c_str(), stranger, stranger) != 0)
        GTEST_SKIP() << "cannot give a directory to another user here (" << std::strerror(errno)
                     << ")";
    const fs::path own = root() / ("velmo-update-" + std::to_string(::geteuid()));
    const std::string path = mustBegin("Setup.exe", 3);
    EXPECT_EQ(path, (own / "Setup.exe").string());
    EXPECT_EQ(modeOf(own), 0700u);
    ASSERT_TRUE(chunk(app, slot, "QUJD").ok());
    EXPECT_EQ(readFile(path), "ABC");
    EXPECT_TRUE(fs::is_empty(updateDir()));

    // When the per-user name is taken by someone else too, the download goes to a folder of a
    // name nobody could have made beforehand, private and checked as the others; the next
    // download uses the same folder again.
    const fs::path taken = root() / "taken";
    fs::create_directory(taken);
    tmpdir.set(taken.string());
    const std::string perUser = "velmo-update-" + std::to_string(::geteuid());
    for (const std::string& name : {std::string("velmo-update"), perUser}) {
        const fs::path dir = taken / name;
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0777);
        ASSERT_EQ(::chown(dir.c_str(), stranger, stranger), 0);
    }
    const fs::path other = mustBegin("Other.exe", 3);
    const fs::path random = other.parent_path();
    EXPECT_EQ(random.parent_path(), taken);
    EXPECT_TRUE(random.filename().string().starts_with(perUser + "-")) << random;
    EXPECT_EQ(random.filename().string().size(), perUser.size() + 7) << random;
    EXPECT_EQ(modeOf(random), 0700u);
    EXPECT_EQ(fs::status(random).type(), fs::file_type::directory);
    ASSERT_TRUE(chunk(app, slot, "QUJD").ok());
    EXPECT_EQ(readFile(other), "ABC");
    EXPECT_EQ(fs::path(mustBegin("Again.deb", 0)).parent_path(), random);
    for (const std::string& name : {std::string("velmo-update"), perUser}) {
        EXPECT_TRUE(fs::is_empty(taken / name));
    }

    // A folder of that kind made unsafe meanwhile is not used again: a new one is drawn.
    ::chmod(random.c_str(), 0777);
    const fs::path fresh = fs::path(mustBegin("Third.deb", 0)).parent_path();
    EXPECT_NE(fresh, random);
    EXPECT_EQ(modeOf(fresh), 0700u);
    EXPECT_FALSE(fs::exists(random / "Third.deb"));
}

TEST_F(UnsafeUpdateDir, MadeUnsafeDuringADownload) {
    const std::string path = mustBegin("p.deb", 0);
    ASSERT_TRUE(chunk(app, slot, "QUJD").ok());
    ::chmod(updateDir().c_str(), 0777);
    auto refused = chunk(app, slot, "QUJD");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
    EXPECT_EQ(readFile(path), "ABC");
    expectSlot(path, 0, 3);
}

// The peak of this process's resident memory in KiB (VmHWM); nothing when the system gives
// none.
std::optional<long> peakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return std::nullopt;
}

// A piece of any size passes through the UI process a window at a time: its memory grows by a
// few windows at most, not by the piece.
TEST_F(Download, ALargeSealedPieceIsWrittenWithinBoundedMemory) {
    constexpr std::size_t kSize = std::size_t{768} << 20;
    constexpr std::size_t kStep = std::size_t{1} << 20;
    constexpr long kBoundKib = 64 * 1024;
    // The piece's file is filled from a small buffer, so that the test itself never holds it.
    FileDescriptor file(::memfd_create("large-piece", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(kSize)), 0);
    std::vector<std::uint8_t> step(kStep);
    for (std::size_t at = 0; at < kSize; at += kStep) {
        std::fill(step.begin(), step.end(), static_cast<std::uint8_t>(at / kStep));
        ASSERT_EQ(::pwrite(file.get(), step.data(), kStep, static_cast<off_t>(at)),
                  static_cast<ssize_t>(kStep));
    }
    ASSERT_EQ(::fcntl(file.get(), F_ADD_SEALS, kPieceSeals), 0);
    const std::string path = mustBegin("large.AppImage", kSize);

    // Writing 5 sets the peak back to what the process holds now.
    if (!(std::ofstream("/proc/self/clear_refs") << "5" << std::flush))
        GTEST_SKIP() << "the peak resident memory cannot be reset here";
    const auto before = peakResidentKib();
    ASSERT_TRUE(before);
    {
        auto piece = mapSealedPiece(file, kSize);
        ASSERT_TRUE(piece.ok()) << piece.error();
        const auto received = appendPiece(app, slot, piece->bytes());
        ASSERT_TRUE(received.ok()) << received.error();
        EXPECT_EQ(*received, kSize);
    }
    const auto after = peakResidentKib();
    ASSERT_TRUE(after);
    EXPECT_LT(*after - *before, kBoundKib)
        << "peak resident memory grew by " << *after - *before << " KiB";

    // Every window reached the file, in order.
    EXPECT_EQ(fs::file_size(path), kSize);
    const FileDescriptor written(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    for (std::size_t at :
         {std::size_t{0}, (std::size_t{8} << 20) - 1, std::size_t{8} << 20, kSize / 2, kSize - 1}) {
        std::uint8_t byte = 0;
        ASSERT_EQ(::pread(written.get(), &byte, 1, static_cast<off_t>(at)), 1);
        EXPECT_EQ(byte, static_cast<std::uint8_t>(at / kStep)) << at;
    }
}

TEST(ProgressPercent, RoundsHalfAwayFromZeroAndCaps) {
    struct Case {
        std::uint64_t received;
        std::uint64_t total;
        std::int32_t percent;
    };
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {0, 0, -1},
        {12345, 0, -1},
        {0, 100, 0},
        {1, 200, 1},
        {3, 200, 2},
        {5, 1000, 1},
        {4, 1000, 0},
        {199, 200, 100},
        {1, 3, 33},
        {2, 3, 67},
        {512, 2048, 25},
        {2048, 2048, 100},
        {4096, 2048, 100},
        {kMax, 1, 100},
        {kMax / 2, kMax, 50},
        {1, kMax, 0},
        // Divided before it is scaled: received * 100 / total would give one more for these.
        {23, 40, 57},
        {29, 200, 14},
        {57, 200, 28},
        {113, 200, 56},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progressPercent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

} // namespace
} // namespace velmo::update
