#pragma once

#include <sys/types.h>

namespace velmo {

// Takes over a child process that nobody waits for, and collects it when it ends so that it
// never lingers as a defunct process. The shell implements it on its main loop.
class ChildReaper {
public:
    virtual ~ChildReaper() = default;
    virtual void adopt(pid_t pid) = 0;
};

} // namespace velmo
