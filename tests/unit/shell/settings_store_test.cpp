// The window's settings file: read whole or not at all, and replaced so that a reader never sees
// half of a write.

#include "shell/settings_store.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmo::shell {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmo-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = (m_dir / "data" / "io.velmo.desktop.voting" / "window-settings").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Everything in the settings file's folder.
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(m_path).parent_path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(SettingsFile, IsWrittenInAFolderMadeForItForTheUserAloneAndReadBack) {
    EXPECT_EQ(readSettingsFile(m_path), std::nullopt);
    ASSERT_TRUE(replaceSettingsFile(m_path, "zoom=150\n"));
    EXPECT_EQ(readSettingsFile(m_path), "zoom=150\n");
    EXPECT_EQ(fs::status(m_path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(replaceSettingsFile(m_path, "zoom=67\n"));
    EXPECT_EQ(readSettingsFile(m_path), "zoom=67\n");
    ASSERT_TRUE(replaceSettingsFile(m_path, ""));
    EXPECT_EQ(readSettingsFile(m_path), "");
    // No temporary file is left beside it.
    EXPECT_EQ(folder(), std::vector<std::string>{"window-settings"});
}

TEST_F(SettingsFile, ThatIsTooLargeIsNotReadAtAll) {
    fs::create_directories(fs::path(m_path).parent_path());
    write(m_path, std::string(100, 'x'));
    EXPECT_EQ(readSettingsFile(m_path, 100), std::string(100, 'x'));
    write(m_path, std::string(101, 'x'));
    EXPECT_EQ(readSettingsFile(m_path, 100), std::nullopt);
    // Larger than one read.
    write(m_path, std::string(5000, 'x'));
    EXPECT_EQ(readSettingsFile(m_path), std::nullopt);
}

TEST_F(SettingsFile, ThatIsALinkAFolderOrAPipeIsNotReadAndNeverWaitedFor) {
    fs::create_directories(fs::path(m_path).parent_path());
    const auto elsewhere = m_dir / "elsewhere";
    write(elsewhere, "zoom=300\n");
    fs::create_symlink(elsewhere, m_path);
    EXPECT_EQ(readSettingsFile(m_path), std::nullopt);
    // Replacing it replaces the link, never the file it points at.
    ASSERT_TRUE(replaceSettingsFile(m_path, "zoom=50\n"));
    EXPECT_FALSE(fs::is_symlink(m_path));
    EXPECT_EQ(readSettingsFile(m_path), "zoom=50\n");
    EXPECT_EQ(readSettingsFile(elsewhere.string()), "zoom=300\n");

    fs::remove(m_path);
    fs::create_directory(m_path);
    EXPECT_EQ(readSettingsFile(m_path), std::nullopt);

    // A named pipe nobody writes to would hold a blocking open, or a read, for good.
    fs::remove(m_path);
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    EXPECT_EQ(readSettingsFile(m_path), std::nullopt);
    ASSERT_TRUE(replaceSettingsFile(m_path, "zoom=90\n"));
    EXPECT_EQ(readSettingsFile(m_path), "zoom=90\n");
}

TEST_F(SettingsFile, ThatCannotBeWrittenGivesTheSystemErrorAndLeavesNothing) {
    // A file where the folder should be: no user, not even root, can write below it.
    fs::create_directories(m_dir / "data");
    write(m_dir / "data" / "io.velmo.desktop.voting", "");
    const auto written = replaceSettingsFile(m_path, "zoom=150\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Not a directory (os error 20)");

    // A folder where the file should be: the rename fails, and the new text goes with it.
    fs::remove(m_dir / "data" / "io.velmo.desktop.voting");
    fs::create_directories(fs::path(m_path) / "inside");
    const auto renamed = replaceSettingsFile(m_path, "zoom=150\n");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), "Is a directory (os error 21)");
    EXPECT_EQ(folder(), std::vector<std::string>{"window-settings"});
}

TEST_F(SettingsFile, AReaderDuringWritesSeesOneWholeTextOrTheOther) {
    const std::string small = "zoom=50\n";
    const std::string large = "zoom=300\n" + std::string(3000, '#') + "\n";
    ASSERT_TRUE(replaceSettingsFile(m_path, small));
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i)
            EXPECT_TRUE(replaceSettingsFile(m_path, i % 2 ? small : large));
        done = true;
    });
    int reads = 0;
    // The writer's 300 replacements bound the loop; each read must find a whole text.
    while (!done) {
        const auto text = readSettingsFile(m_path);
        ASSERT_TRUE(text);
        ASSERT_TRUE(*text == small || *text == large) << text->size();
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0);
}

} // namespace
} // namespace velmo::shell
