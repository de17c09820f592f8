#pragma once

#include <chrono>
#include <functional>

namespace velmo {

// Runs work on the thread that serves page calls. A command whose work happens on a thread of
// its own hands its outcome back through this, so that page calls and their answers stay on one
// thread. The shell implements it on its main loop; `post` may be called from any thread.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> task) = 0;
    // Runs `task` on that thread once `delay` has passed, so that a wait on another thread can
    // be given up in time.
    virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

} // namespace velmo
