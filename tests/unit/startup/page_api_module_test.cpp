// Finding the page API extension: present and of this build, missing, foreign, or of another
// build.

#include "common/names.h"
#include "main/page_api_module.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velmo::startup {
namespace {

namespace fs = std::filesystem;

// The marker exactly as the extension of the build `token` carries it, NUL included.
template <std::size_t N> std::string carried(const char (&token)[N]) {
    // The marker is copied by pointer and size, because building the string from the pointer alone
    // would stop at the first NUL and drop the end of the marker.
    const auto marker = names::pageApiBuildMarker(token);
    return std::string(marker.data(), marker.size());
}

// Each test gets its own tree with bin and lib/velmo-voting side by side. SetUp writes no module,
// so the extension counts as missing until a test calls writeModule.
class PageApiModule : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "lib" / "velmo-voting");
    }

    void writeModule(const std::string& content) {
        std::ofstream(m_root / "lib" / "velmo-voting" / std::string(kPageApiModuleName),
                      std::ios::binary)
            << content;
    }
    // The library directory is given relative to bin, so the lookup has to climb out of it with
    // "..". The default token is the one the module must carry to be accepted.
    Result<std::string> find(std::string_view token = "1.0.0-abc") {
        return findPageApiModule((m_root / "bin").string(), "../lib/velmo-voting", token);
    }
    // The ".." stays in the path as written: the tests compare error texts character by character,
    // and a normalised path would not match them.
    std::string modulePath() const {
        return (m_root / "bin" / "../lib/velmo-voting" / std::string(kPageApiModuleName)).string();
    }

    // Must stay declared before m_root, which is initialised from it; members are initialised in
    // declaration order.
    const test_support::TempDir m_temp{"velmo-page-api-"};
    const fs::path m_root = m_temp.path();
};

TEST_F(PageApiModule, OfThisBuildIsFoundRelativeToTheProgram) {
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one. The marker has other bytes on both sides, so it has to be found in
    // the middle of the file.
    writeModule(std::string("\x7f"
                            "ELF...") +
                carried("1.0.0-abc") + "more");
    auto found = find();
    ASSERT_TRUE(found.ok()) << found.error();
    // The result is the directory that holds the module, not the path of the module itself.
    EXPECT_EQ(*found, (m_root / "bin" / "../lib/velmo-voting").string());
}

TEST_F(PageApiModule, MissingForeignOrOfAnotherBuildIsAStartUpFailure) {
    const struct {
        const char* what;
        std::optional<std::string> content;
        std::string error;
    } cases[] = {
        {"missing", std::nullopt,
         "the page API extension is missing: " + modulePath() +
             ": No such file or directory (os error 2)"},
        {"foreign",
         std::string("\x7f"
                     "ELF some other library"),
         "the page API extension " + modulePath() + " is not one of this program's"},
        {"another build", carried("1.0.0-xyz"),
         "the page API extension " + modulePath() + " is from another build of the program"},
        // A token that only begins like ours is another build's too.
        {"a longer token", carried("1.0.0-abcd"),
         "the page API extension " + modulePath() + " is from another build of the program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left behind. Removing a file that isn't there is no error,
        // which the first case relies on.
        fs::remove(modulePath());
        if (c.content)
            writeModule(*c.content);
        auto found = find();
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error(), c.error);
    }
}

TEST(ExecutableDirectory, IsWhereThisProgramLies) {
    auto dir = executableDirectory();
    ASSERT_TRUE(dir.ok()) << dir.error();
    // /proc/self/exe is a symbolic link to the running binary, so it is resolved before its parent
    // is taken.
    EXPECT_EQ(fs::path(*dir), fs::canonical("/proc/self/exe").parent_path());
}

} // namespace
} // namespace velmo::startup
