#pragma once

// One running copy of the program per data folder. Two copies that share the web view's site
// data lose what either writes to local storage, so a second start hands over to the first.
// The lock is a POSIX record lock on a file in the data folder: it needs no session bus, it is
// released by the system when the holder ends however it ends, and whoever fails to take it can
// ask the system which process holds it.

#include "common/file_descriptor.h"
#include "common/result.h"

#include <string>
#include <sys/types.h>
#include <variant>

namespace velmo {

class InstanceLock {
public:
    // This process holds the lock for as long as the returned object lives.
    struct Held {
        FileDescriptor file;
    };
    // Another running process holds it; its pid, or 0 when the system cannot say (a holder in
    // another pid namespace).
    struct HeldElsewhere {
        pid_t holder;
    };

    // Takes the lock on the file `path`, creating it (mode 0600) and its folder when missing.
    // A file system without record locks counts as holding no copy at all, so that the program
    // still starts there. The system error text when the file cannot be opened.
    static Result<std::variant<Held, HeldElsewhere>> acquire(const std::string& path);
};

} // namespace velmo
