// The program's folders, made and checked before WebKit starts: what stands in their place, and
// the modes they are left with.

#include "common/private_folder.h"
#include "common/process.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;
constexpr char kIdentifier[] = "io.velmo.desktop.voting";

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class AppFoldersTest : public testing::Test {
protected:
    fs::path data() const { return fs::path(m_bases.dataHome) / kIdentifier; }

    const test_support::TempDir m_temp{"velmo-folders-"};
    const fs::path m_dir = m_temp.path();
    FolderBases m_bases{(m_dir / "share").string(), (m_dir / "cache").string(),
                        (m_dir / "run").string(), (m_dir / "tmp").string()};
};

TEST_F(AppFoldersTest, AFirstStartMakesEveryFolderPrivate) {
    auto folders = prepareAppFolders(m_bases, kIdentifier);
    ASSERT_TRUE(folders.ok()) << folders.error().text();
    EXPECT_EQ(folders->data, data().string());
    EXPECT_TRUE(folders->dataFolder.valid());
    EXPECT_EQ(folders->cache, m_bases.cacheHome + "/" + kIdentifier);
    EXPECT_EQ(folders->instance, m_bases.runtime + "/" + kIdentifier);
    for (const std::string& path : {folders->data, folders->cache, folders->instance}) {
        EXPECT_EQ(modeOf(path), S_IFDIR | 0700) << path;
    }
    EXPECT_TRUE(fs::is_directory(m_bases.temporary));
}

// What an earlier run, or WebKit, left readable to others is narrowed at every start; a link in
// the folder is not followed, and what it points to keeps its mode.
TEST_F(AppFoldersTest, EveryStartNarrowsTheDataFolderAndWhatIsInIt) {
    fs::create_directories(data() / "storage" / "deeper");
    std::ofstream(data() / "cookies.sqlite") << "session";
    std::ofstream(data() / "storage" / "deeper" / "local.sqlite3") << "keys";
    std::ofstream(m_dir / "outside") << "not ours to change";
    fs::create_symlink(m_dir / "outside", data() / "link");
    ::chmod(data().c_str(), 0755);
    ::chmod((data() / "storage").c_str(), 0775);
    ::chmod((data() / "storage" / "deeper").c_str(), 0757);
    ::chmod((data() / "cookies.sqlite").c_str(), 0644);
    ::chmod((data() / "storage" / "deeper" / "local.sqlite3").c_str(), 0666);
    ::chmod((m_dir / "outside").c_str(), 0644);
    fs::create_directories(fs::path(m_bases.cacheHome) / kIdentifier);
    ::chmod((fs::path(m_bases.cacheHome) / kIdentifier).c_str(), 0777);

    auto folders = prepareAppFolders(m_bases, kIdentifier);
    ASSERT_TRUE(folders.ok()) << folders.error().text();
    EXPECT_EQ(modeOf(data()), S_IFDIR | 0700);
    EXPECT_EQ(modeOf(data() / "storage"), S_IFDIR | 0700);
    EXPECT_EQ(modeOf(data() / "storage" / "deeper"), S_IFDIR | 0700);
    EXPECT_EQ(modeOf(data() / "cookies.sqlite"), S_IFREG | 0600);
    EXPECT_EQ(modeOf(data() / "storage" / "deeper" / "local.sqlite3"), S_IFREG | 0600);
    EXPECT_EQ(modeOf(m_dir / "outside"), S_IFREG | 0644);
    EXPECT_EQ(modeOf(folders->cache), S_IFDIR | 0700);
}

// A folder WebKit's sandbox would bind that is a file, or under a file, stops the start with its
// path and the system's reason, before anything else is made.
TEST_F(AppFoldersTest, AFolderThatCannotBeUsedIsNamedWithTheReason) {
    struct Case {
        const char* what;
        std::function<fs::path(const FolderBases&)> fileAt;
        std::function<fs::path(const FolderBases&)> named;
    };
    const Case cases[] = {
        {"data folder", [](auto& b) { return fs::path(b.dataHome) / kIdentifier; },
         [](auto& b) { return fs::path(b.dataHome) / kIdentifier; }},
        {"data home", [](auto& b) { return fs::path(b.dataHome); },
         [](auto& b) { return fs::path(b.dataHome) / kIdentifier; }},
        {"cache folder", [](auto& b) { return fs::path(b.cacheHome) / kIdentifier; },
         [](auto& b) { return fs::path(b.cacheHome) / kIdentifier; }},
        {"runtime folder", [](auto& b) { return fs::path(b.runtime); },
         [](auto& b) { return fs::path(b.runtime); }},
        {"program's runtime folder", [](auto& b) { return fs::path(b.runtime) / kIdentifier; },
         [](auto& b) { return fs::path(b.runtime) / kIdentifier; }},
        {"temporary folder", [](auto& b) { return fs::path(b.temporary); },
         [](auto& b) { return fs::path(b.temporary); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir);
        fs::create_directory(m_dir);
        const fs::path file = c.fileAt(m_bases);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "a file where a folder belongs";
        auto folders = prepareAppFolders(m_bases, kIdentifier);
        ASSERT_FALSE(folders.ok());
        EXPECT_EQ(folders.error().text(),
                  c.named(m_bases).string() + ": Not a directory (os error 20)");
        std::ifstream kept(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}),
                  "a file where a folder belongs");
    }
}

// The program's folder in the runtime folder holds the lock and the socket: a link there, or a
// folder others may write, is refused rather than followed or used.
TEST_F(AppFoldersTest, TheProgramsRuntimeFolderMustBeItsOwn) {
    const fs::path instance = fs::path(m_bases.runtime) / kIdentifier;
    fs::create_directories(m_dir / "elsewhere");
    fs::create_directories(m_bases.runtime);
    fs::create_directory_symlink(m_dir / "elsewhere", instance);
    auto linked = prepareAppFolders(m_bases, kIdentifier);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().text(),
              instance.string() + ": Too many levels of symbolic links (os error 40)");

    fs::remove(instance);
    fs::create_directory(instance);
    ::chmod(instance.c_str(), 0777);
    auto opened = prepareAppFolders(m_bases, kIdentifier);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(modeOf(instance), S_IFDIR | 0700);
}

// The process's own mask keeps new files private; programs it starts get the user's mask back.
TEST(KeepNewFilesPrivate, SetsTheMaskOnceAndRemembersTheUsersForChildren) {
    const mode_t users = ::umask(022);
    keepNewFilesPrivate();
    keepNewFilesPrivate();
    const mode_t now = ::umask(users);
    EXPECT_EQ(now, 077u);
    EXPECT_EQ(process::childFileMask(), std::optional<mode_t>(022));
}

} // namespace
} // namespace velmo
