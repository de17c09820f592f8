#pragma once

// Starting outside programs. Every child of the system starts here: an argument vector and never
// a command interpreter, a checked set-up, and a clean signal state, because the toolkit may have
// blocked or ignored signals in the shell that a speech client or an installer must still obey.

#include "common/result.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmo::process {

enum class Streams {
    // Standard input, output and error are the shell's own.
    Inherit,
    // Standard input is the shell's; output and error go to the null device.
    QuietOutput,
};

struct Command {
    // A name, looked up through the executable search path, or a path, which holds a '/' and is
    // started as it stands.
    std::string program;
    // The arguments after the program's own name.
    std::vector<std::string> args;
    Streams streams = Streams::Inherit;
};

// The file-creation mask that the programs started here get instead of the shell's own, when
// one is set: the shell keeps its own files private (keepNewFilesPrivate), and an installer or a
// speech client must create its files as the user's other programs do.
void setChildFileMask(mode_t mask);
std::optional<mode_t> childFileMask();

// Starts `command` with the shell's environment and working directory, no signal blocked and
// every signal at its default action, and the child file-creation mask when one is set. The child's
// pid, or the error number that prevented the start: EINVAL for an argument that holds a NUL byte,
// which a C argument vector would cut short.
Result<pid_t, int> start(const Command& command);

// Waits for a started child and tells whether it exited normally with status 0. A child that was
// killed by a signal, or that cannot be waited for, counts as a failure.
bool waitForSuccess(pid_t pid);

// Waits at most `limit` for a child; one that is still running then is killed and collected, so
// that no process outlives the call. Tells whether the child ended by itself in time.
bool waitOrKill(pid_t pid, std::chrono::milliseconds limit);

} // namespace velmo::process
