#include "speech/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmo::speech {

namespace {

// Owns the spawn attribute and file-action objects so that every exit path destroys them.
class SpawnSetup {
public:
    SpawnSetup() {
        m_attrOk = posix_spawnattr_init(&m_attr) == 0;
        m_actionsOk = posix_spawn_file_actions_init(&m_actions) == 0;
    }
    ~SpawnSetup() {
        if (m_actionsOk)
            posix_spawn_file_actions_destroy(&m_actions);
        if (m_attrOk)
            posix_spawnattr_destroy(&m_attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child starts with no blocked signals and with SIGPIPE at its default, whatever the
    // shell's toolkit did to its own threads, so that the client can be interrupted normally.
    int prepare(ChildStreams streams) {
        if (!m_attrOk || !m_actionsOk)
            return ENOMEM;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (int rc = posix_spawnattr_setsigmask(&m_attr, &none))
            return rc;
        if (int rc = posix_spawnattr_setsigdefault(&m_attr, &defaults))
            return rc;
        if (int rc =
                posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
            return rc;
        if (streams == ChildStreams::QuietOutput) {
            for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
                if (int rc =
                        posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", O_WRONLY, 0))
                    return rc;
            }
        }
        return 0;
    }

    const posix_spawnattr_t* attr() const { return &m_attr; }
    const posix_spawn_file_actions_t* actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attr{};
    posix_spawn_file_actions_t m_actions{};
    bool m_attrOk = false;
    bool m_actionsOk = false;
};

} // namespace

StartedChild startChild(std::string_view program, const std::vector<std::string>& args,
                        ChildStreams streams) {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.emplace_back(program);
    owned.insert(owned.end(), args.begin(), args.end());
    // A C argument vector ends each item at its first NUL, so such an item would be passed cut
    // short; refuse it the way the system refuses an invalid argument.
    for (const std::string& item : owned) {
        if (item.find('\0') != std::string::npos)
            return {-1, EINVAL};
    }

    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (std::string& item : owned)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (int rc = setup.prepare(streams))
        return {-1, rc};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), environ);
    if (rc != 0)
        return {-1, rc};
    return {pid, 0};
}

bool waitForSuccess(pid_t pid) {
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool waitOrKill(pid_t pid, std::chrono::milliseconds limit) {
    // A process descriptor becomes readable when the child ends, which lets the wait have a limit
    // without a signal handler that could take children away from other waiters in the shell.
    // Called through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // Without process descriptors the only safe wait is an unlimited one.
        (void)waitForSuccess(pid);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{pidfd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) {
            ended = true;
            break;
        }
        if (ready == 0 || errno != EINTR)
            break;
    }
    close(pidfd);
    if (!ended)
        kill(pid, SIGKILL);
    (void)waitForSuccess(pid);
    return ended;
}

} // namespace velmo::speech
