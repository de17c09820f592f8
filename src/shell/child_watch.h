#pragma once

#include "common/child_reaper.h"

namespace velmo::shell {

// Collects released children from the main loop when they end, so none lingers as a defunct
// process, while nobody waits for them.
class MainLoopReaper final : public ChildReaper {
public:
    void adopt(pid_t pid) override;
};

} // namespace velmo::shell
