#pragma once

// A private search path for speech tests: a temporary folder whose bin directory holds the real
// `which`, a recording stand-in for the speech client, or neither, so that every test decides
// exactly which programs the commands can find.

#include "tests/support/reaper.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmo::speech::testing {

// One start of the stand-in client as it recorded itself.
struct Invocation {
    std::vector<std::string> args;
    bool stdoutIsNull = false;
    bool stderrIsNull = false;
};

// The pids of this process's children in a state, read from /proc.
std::vector<pid_t> childrenInState(char state);
std::vector<pid_t> allChildren();

class SpeechProcessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The real `which`, linked into the private bin directory.
    void installRealWhich();
    // A `which` that logs each run and then hands over to the real one.
    void installCountingWhich();
    // A `which` replaced by a script with the given body, to fake its answers.
    void installFakeWhich(const std::string& body);
    // The recording stand-in client.
    void installClient();
    // An executable file named like the client with the given content, which the system cannot
    // necessarily run.
    void installClientFile(const std::string& content);
    void removeClient();
    // The stand-in client, except that its cancel records itself and then never ends, like a
    // client talking to a speech server that has stopped answering.
    void installClientWithStuckCancel();

    std::vector<Invocation> invocations() const;
    int whichRuns() const;
    // Whether this test process's own standard stream is the null device, which the cancel
    // client inherits.
    static bool ownStreamIsNull(int fd);

    void writeScript(const std::string& name, const std::string& text);

    const test_support::TempDir m_temp{"velmo-speech-"};
    const std::filesystem::path m_dir = m_temp.path();
    const std::filesystem::path m_bin = m_dir / "bin";
    const std::filesystem::path m_clientLog = m_dir / "client.log";
    const std::filesystem::path m_whichLog = m_dir / "which.log";
    std::filesystem::path m_realWhich;
    // The test process's own search path, which comes back afterwards.
    test_support::ScopedEnv m_path{"PATH"};
    test_support::CollectingReaper m_reaper;
};

} // namespace velmo::speech::testing
