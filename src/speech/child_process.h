#pragma once

// Starting outside programs by name through the search path, with an argument vector and never a
// command interpreter, and waiting for the short-lived ones.

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace velmo::speech {

enum class ChildStreams {
    // Standard input, output and error are the shell's own.
    Inherit,
    // Standard input is the shell's; output and error go to the null device.
    QuietOutput,
};

struct StartedChild {
    pid_t pid = -1;
    // The error number that prevented the start; 0 when the child runs.
    int error = 0;
};

// Starts `program`, looked up through PATH, with `args` after the program name. An argument that
// holds a NUL byte cannot be passed to a process and is refused with EINVAL.
StartedChild startChild(std::string_view program, const std::vector<std::string>& args,
                        ChildStreams streams);

// Waits for a child started by startChild and tells whether it exited normally with status 0.
// A child that was killed by a signal, or that cannot be waited for, counts as a failure.
bool waitForSuccess(pid_t pid);

// Waits at most `limit` for a child; one that is still running then is killed and collected, so
// that no process outlives the call. Tells whether the child ended by itself in time.
bool waitOrKill(pid_t pid, std::chrono::milliseconds limit);

} // namespace velmo::speech
