// The single-copy lock between real processes: POSIX record locks belong to processes, so the
// other side of each case is a child process.

#include "common/instance_lock.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmo-lock-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = (m_dir / "data" / "io.velmo.desktop.voting" / "instance.lock").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // A child that takes the lock, tells the parent, and holds it until the pipe to it closes.
    pid_t holdInChild(int& release) {
        int ready[2], hold[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(hold), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            auto lock = InstanceLock::acquire(m_path);
            const char taken =
                lock && std::holds_alternative<InstanceLock::Held>(*lock) ? 'y' : 'n';
            (void)::write(ready[1], &taken, 1);
            char ignored;
            (void)::read(hold[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char taken = 0;
        EXPECT_EQ(::read(ready[0], &taken, 1), 1);
        EXPECT_EQ(taken, 'y');
        ::close(ready[0]);
        release = hold[1];
        return child;
    }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(InstanceLockTest, ASecondCopyLearnsWhoHoldsItUntilTheHolderEnds) {
    int release = -1;
    const pid_t holder = holdInChild(release);

    auto second = InstanceLock::acquire(m_path);
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_TRUE(std::holds_alternative<InstanceLock::HeldElsewhere>(*second));
    EXPECT_EQ(std::get<InstanceLock::HeldElsewhere>(*second).holder, holder);
    EXPECT_EQ(fs::status(m_path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The system releases the lock when its holder ends, however it ends.
    ::close(release);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    auto third = InstanceLock::acquire(m_path);
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_TRUE(std::holds_alternative<InstanceLock::Held>(*third));
}

TEST_F(InstanceLockTest, AFolderThatCannotHoldTheFileIsAnError) {
    fs::create_directories(m_dir / "data");
    std::ofstream(m_dir / "data" / "io.velmo.desktop.voting") << "a file, not a folder";
    auto lock = InstanceLock::acquire(m_path);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error(), "Not a directory (os error 20)");
}

} // namespace
} // namespace velmo
