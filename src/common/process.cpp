#include "common/process.h"

#include "common/file_descriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

extern char** environ;

namespace velmo::process {

namespace {

// -1 while no child mask is set.
std::atomic<int> g_childFileMask{-1};

// The spawn attribute and file-action objects, destroyed on every exit path. Each set-up call
// is checked: a child started with half of its set-up would run with the shell's signal state
// or streams.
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

    // The error number of the first set-up step that failed, or 0.
    int prepare(Streams streams) {
        if (!m_attrOk || !m_actionsOk)
            return ENOMEM;
        // Handlers are reset by exec anyway; an ignored signal or a blocked one would be
        // inherited, so the mask is emptied and every signal set to its default action.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (int rc = posix_spawnattr_setsigmask(&m_attr, &none))
            return rc;
        if (int rc = posix_spawnattr_setsigdefault(&m_attr, &all))
            return rc;
        if (int rc =
                posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
            return rc;
        if (streams == Streams::QuietOutput) {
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

void setChildFileMask(mode_t mask) {
    g_childFileMask = static_cast<int>(mask & 0777);
}

std::optional<mode_t> childFileMask() {
    const int mask = g_childFileMask;
    if (mask < 0)
        return std::nullopt;
    return static_cast<mode_t>(mask);
}

Result<pid_t, int> start(const Command& command) {
    if (command.program.find('\0') != std::string::npos ||
        std::any_of(command.args.begin(), command.args.end(),
                    [](const std::string& arg) { return arg.find('\0') != std::string::npos; }))
        return fail(EINVAL);

    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const std::string& arg : command.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (int rc = setup.prepare(command.streams))
        return fail(rc);
    // posix_spawnp searches the path only for a name without a '/', so a path is started as it
    // stands, and no command interpreter is ever involved.
    // posix_spawn has no attribute for the mask, and the child takes the parent's at the moment
    // it is made, so the mask is swapped for the start. Only this code changes the mask after
    // start-up; a file another thread makes meanwhile gets the mask the user chose, as it would
    // have without the private mask.
    const std::optional<mode_t> childMask = childFileMask();
    const mode_t ownMask = childMask ? ::umask(*childMask) : 0;
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), environ);
    if (childMask)
        ::umask(ownMask);
    if (rc)
        return fail(rc);
    return pid;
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
    const FileDescriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) {
        // Without process descriptors the only safe wait is an unlimited one.
        (void)waitForSuccess(pid);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{pidfd.get(), POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) {
            ended = true;
            break;
        }
        if (ready == 0 || errno != EINTR)
            break;
    }
    if (!ended)
        kill(pid, SIGKILL);
    (void)waitForSuccess(pid);
    return ended;
}

} // namespace velmo::process
