#pragma once

// The reaper of a test: it keeps the children handed to it, so that the test can look at which
// are still unreaped and wait for them when it needs their end. Whatever is still unreaped when
// the object goes is waited for then, so that no test leaves a defunct child behind.

#include "common/child_reaper.h"

#include <sys/types.h>
#include <vector>

namespace velmo::test_support {

class CollectingReaper : public ChildReaper {
public:
    ~CollectingReaper() override;
    void adopt(pid_t pid) override { m_pending.push_back(pid); }

    // The children adopted and not waited for yet, in the order they came.
    const std::vector<pid_t>& pending() const { return m_pending; }

    // Waits for every pending child; their wait statuses, in the same order.
    std::vector<int> waitAll();

private:
    std::vector<pid_t> m_pending;
};

} // namespace velmo::test_support
