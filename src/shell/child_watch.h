#pragma once

#include "common/child_reaper.h"
#include "common/main_thread.h"

namespace velmo::shell {

// Collects released children from the main loop when they end, so none lingers as a defunct
// process, while nobody waits for them.
class MainLoopReaper final : public ChildReaper {
public:
    void adopt(pid_t pid) override;
};

// Runs posted work on the main loop, from whichever thread posts it.
class MainLoopThread final : public MainThread {
public:
    void post(std::function<void()> task) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
};

} // namespace velmo::shell
