/*
 * Blocks on each adopted pid in turn and gathers the wait statuses; the destructor runs the same
 * wait.
 */
#include "tests/support/reaper.h"

#include <cerrno>
#include <sys/wait.h>

namespace velmo::test_support {

CollectingReaper::~CollectingReaper() {
    waitAll();
}

std::vector<int> CollectingReaper::waitAll() {
    std::vector<int> statuses;
    for (pid_t pid : m_pending) {
        int status = 0;
        pid_t ended;
        while ((ended = ::waitpid(pid, &status, 0)) == -1 && errno == EINTR) {
        }
        // A pid that waitpid() refuses adds no status, so the result can be shorter than the
        // pending list.
        if (ended == pid)
            statuses.push_back(status);
    }
    m_pending.clear();
    return statuses;
}

} // namespace velmo::test_support
