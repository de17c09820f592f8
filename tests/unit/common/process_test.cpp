// Starting children through the process module, with real programs.

#include "common/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::process {
namespace {

namespace fs = std::filesystem;

class ProcessStart : public testing::Test {
protected:
    fs::path script(const std::string& name, const std::string& body, mode_t mode = 0755) {
        const fs::path file = m_dir / name;
        std::ofstream(file) << "#!/bin/sh\n" << body;
        ::chmod(file.c_str(), mode);
        return file;
    }

    // The set of signals in a "SigBlk:" or "SigIgn:" line of /proc/<pid>/status, bit n - 1 for
    // signal n, leaving out the C library's two internal ones below SIGRTMIN (32 and 33): its
    // posix_spawn leaves them ignored in every child, and no program may use them.
    static std::uint64_t usableSignals(const std::string& status, const std::string& field) {
        const auto at = status.find(field + ":\t");
        if (at == std::string::npos)
            return ~std::uint64_t{0};
        std::uint64_t mask = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
        for (int sig = 32; sig < SIGRTMIN; ++sig)
            mask &= ~(std::uint64_t{1} << (sig - 1));
        return mask;
    }

    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    const test_support::TempDir m_temp{"velmo-process-"};
    const fs::path m_dir = m_temp.path();

private:
    const test_support::ScopedEnv m_path{"PATH", m_dir.string() + ":/usr/bin:/bin"};
};

// The shell's toolkit may block or ignore signals; a child must not inherit either, or an
// installer could not be interrupted and a speech client would die silently on a closed pipe.
// Both ways of naming a program are checked: by name through the search path (the speech client,
// xdg-open) and by path (a downloaded installer).
TEST_F(ProcessStart, TheChildHasNoBlockedAndNoIgnoredSignals) {
    // The stand-in copies its own status file: a shell script would not do, since the shell
    // clears its signal mask when it starts.
    const fs::path report = m_dir / "status.txt";
    const fs::path reporter = m_dir / "signal-reporter";
    fs::create_symlink("/bin/cp", reporter);

    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT})
        sigaddset(&blocked, sig);
    sigset_t previousMask;
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous[3];
    int i = 0;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT})
        ASSERT_EQ(sigaction(sig, &ignore, &previous[i++]), 0);

    for (const std::string& program : {std::string("signal-reporter"), reporter.string()}) {
        SCOPED_TRACE(program);
        fs::remove(report);
        auto child = start({program, {"/proc/self/status", report.string()}, Streams::QuietOutput});
        ASSERT_TRUE(child.ok()) << child.error();
        EXPECT_TRUE(waitForSuccess(*child));
        const std::string status = read(report);
        EXPECT_EQ(usableSignals(status, "SigBlk"), 0u) << status;
        EXPECT_EQ(usableSignals(status, "SigIgn"), 0u) << status;
    }

    i = 0;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT})
        sigaction(sig, &previous[i++], nullptr);
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
}

TEST_F(ProcessStart, ArgumentsArriveAsSeparateItemsWithoutAnInterpreter) {
    const fs::path record = m_dir / "args.txt";
    script("recorder",
           "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > '" + record.string() + "'\n");
    auto child = start({"recorder", {"-C", "a b", "$(touch nope)", "; exit 1", ""}});
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_TRUE(waitForSuccess(*child));
    EXPECT_EQ(read(record), "<-C>\n<a b>\n<$(touch nope)>\n<; exit 1>\n<>\n");
    EXPECT_FALSE(fs::exists("nope"));
}

TEST_F(ProcessStart, FailuresAreErrorNumbersAndStartNothing) {
    const fs::path marker = m_dir / "started";
    const fs::path starts = script("starts", "touch '" + marker.string() + "'\n");
    const fs::path plain = script("plain", "exit 0\n", 0644);
    const struct {
        const char* what;
        Command command;
        int error;
    } cases[] = {
        {"NUL in an argument", {"starts", {std::string("a\0b", 3)}}, EINVAL},
        {"NUL in the program", {starts.string() + std::string("\0x", 2), {}}, EINVAL},
        {"no such program on the path", {"velmo-no-such-program", {}}, ENOENT},
        {"a path to nothing", {(m_dir / "missing").string(), {}}, ENOENT},
        {"a file that may not run", {plain.string(), {}}, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = start(c.command);
        ASSERT_FALSE(child.ok());
        EXPECT_EQ(child.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessStart, AWaitWithALimitEndsAChildThatOverstaysIt) {
    auto quick = start({"true", {}});
    ASSERT_TRUE(quick.ok());
    EXPECT_TRUE(waitOrKill(*quick, std::chrono::seconds(30)));

    auto stuck = start({"sleep", {"600"}});
    ASSERT_TRUE(stuck.ok());
    EXPECT_FALSE(waitOrKill(*stuck, std::chrono::milliseconds(100)));
    // Killed and collected: nothing of it is left to wait for.
    EXPECT_EQ(::kill(*stuck, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
} // namespace velmo::process
