// The in-process tests' program. Before any test, it gives the process what the window tests
// give each run of the program: a private home, data, cache and temporary folder, a search path
// that starts with a recording stand-in for the speech client, no session bus, and an X display
// of its own on a private Xvfb. Each test then makes its shell in this process (shell_test.h).

#include "shell_test.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmo::inprocess {

namespace {

namespace fs = std::filesystem;

Environment g_environment;

// A private Xvfb on a display number that it picks itself among the free ones and reports once
// it accepts connections (-displayfd): runs side by side each get their own, as Xvfb takes the
// number with its usual lock file. The Python window tests keep their displays in namespaces of
// their own (a private socket folder and network), so they never meet this one.
class Xvfb {
public:
    bool start() {
        int ready[2];
        if (pipe(ready) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(ready[1]);
        // -noreset: the server never starts over when its last client leaves, which would drop
        // a client that is still connecting.
        const char* argv[] = {"Xvfb", "-displayfd",   fd.c_str(),  "-noreset", "-screen",
                              "0",    "1600x1000x24", "-nolisten", "tcp",      nullptr};
        const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr,
                                         const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (spawned != 0) {
            close(ready[0]);
            std::cerr << "cannot start Xvfb: " << std::strerror(spawned) << std::endl;
            m_pid = 0;
            return false;
        }
        std::string number;
        char chunk[16];
        while (number.empty() || number.back() != '\n') {
            const ssize_t got = read(ready[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            number.append(chunk, static_cast<std::size_t>(got));
        }
        close(ready[0]);
        if (number.empty() || number.back() != '\n') {
            std::cerr << "Xvfb did not start" << std::endl;
            return false;
        }
        number.pop_back();
        m_display = ":" + number;
        return true;
    }

    ~Xvfb() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = 0;
    std::string m_display;
};

bool listsTestsOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) {
            return true;
        }
    }
    return false;
}

} // namespace

const Environment& environment() {
    return g_environment;
}

} // namespace velmo::inprocess

int main(int argc, char** argv) {
    using namespace velmo::inprocess;
    ::testing::InitGoogleTest(&argc, argv);
    if (listsTestsOnly(argc, argv)) {
        return RUN_ALL_TESTS();
    }

    // Everything GLib reads from the environment once (the user's folders, the temporary
    // folder) is set before its first use.
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    std::string root = (error ? fs::path("/tmp") : base).string() + "/velmo-inprocess-XXXXXX";
    if (!mkdtemp(root.data())) {
        std::cerr << "cannot make a temporary folder: " << std::strerror(errno) << std::endl;
        return 1;
    }
    Environment& env = g_environment;
    env.root = root;
    env.tmp = root + "/tmp";
    env.logs = root + "/logs";
    env.pages = VELMO_INPROCESS_PAGES;
    const std::string bin = root + "/bin";
    for (const auto& dir :
         {env.tmp, env.logs, bin, root + "/data", root + "/cache", root + "/config"}) {
        fs::create_directories(dir);
    }
    // Speech goes to a private Speech Dispatcher of this process's own (its folder under the
    // outer temporary folder, made before TMPDIR changes), and the speech library may never start
    // the machine's server.
    velmo::speech::testing::PrivateSpeechd speechd;
    speechd.start();
    env.speechd = &speechd;
    setenv("SPEECHD_ADDRESS", speechd.address().c_str(), 1);
    setenv("SPEECHD_CMD", "/nonexistent/speech-dispatcher", 1);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("TMPDIR", env.tmp.c_str(), 1);
    setenv("PATH", (bin + ":/usr/local/bin:/usr/bin:/bin").c_str(), 1);
    setenv("VELMO_TEST_LOG_DIR", env.logs.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    int status = 1;
    {
        Xvfb xvfb;
        if (xvfb.start()) {
            setenv("DISPLAY", xvfb.display().c_str(), 1);
            // In the sanitizer build the page API extension is instrumented, and the web processes
            // that load it must bring the runtime with them; this process has it already.
            if (const char* runtime = std::getenv("VELMO_SANITIZER_RUNTIME"); runtime && *runtime) {
                setenv("LD_PRELOAD", runtime, 1);
            }

            if (gtk_init_check(nullptr, nullptr)) {
                status = RUN_ALL_TESTS();
            } else {
                std::cerr << "cannot open the display " << xvfb.display() << std::endl;
            }
        }
    }
    fs::remove_all(root, error);
    return status;
}
