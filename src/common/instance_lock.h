#pragma once

// One running copy of the program per data folder. Two copies that share the web view's site
// data lose what either writes to local storage, so a second start hands over to the first.
// The lock is a POSIX record lock on a file in the data folder: it needs no session bus, it is
// released by the system when the holder ends however it ends, and whoever fails to take it can
// ask the system which process holds it. Where the data folder cannot hold a lock file (a
// read-only folder, a folder in its place that cannot be removed), a second lock in the user's
// runtime folder, named after the data folder, stands in for it; a start that can take neither
// does not run, rather than open a second window on the same data.

#include "common/file_descriptor.h"
#include "common/private_folder.h"
#include "common/result.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace velmo {

// Where the locks of one data folder live, and where its running copy listens for a second
// start.
struct InstancePlaces {
    // "instance.lock" in the data folder.
    std::string dataLock;
    // The lock in the runtime folder that stands in for the data folder's, and the running
    // copy's socket beside it; absent without a usable runtime folder.
    std::optional<std::string> runtimeLock;
    std::optional<std::string> socket;
};

// The places for the data folder open as `dataFolder` at `dataPath`, with `runtimeFolder` the
// program's own folder in the runtime folder, if there is one. The names in the runtime folder
// come from the data folder's device and inode numbers, so that each data folder has its own
// however its path is spelt.
InstancePlaces instancePlaces(const std::string& dataPath, int dataFolder,
                              const std::optional<std::string>& runtimeFolder);

// The places for the data folder named `identifier` under `bases` as a running copy made them,
// found without making or changing anything: nothing when the data folder cannot be opened (no
// copy has run on it), and no runtime places when the program's runtime folder is not a folder of
// this user's alone.
std::optional<InstancePlaces> existingInstancePlaces(const FolderBases& bases,
                                                     const std::string& identifier);

class InstanceLock {
public:
    // This process is the running copy for as long as the returned object lives: the locks it
    // holds.
    struct Held {
        std::vector<FileDescriptor> files;
    };
    // Another running process holds a lock: its pid, or 0 when the system cannot say (a holder
    // in another pid namespace), and the lock file's path.
    struct HeldElsewhere {
        pid_t holder;
        std::string path;
    };

    // Takes the locks. A lock file is never followed through a link; whatever stands at its
    // place that is not a regular file of this user's (a link, a folder, a file of another
    // owner or one that cannot be opened) is removed and made again, mode 0600. A lock file
    // that can be read but not written (a read-only data folder) still tells who holds it, and
    // is held for reading so that later starts see this one. The failure text, naming both
    // places, when neither lock can be taken.
    static Result<std::variant<Held, HeldElsewhere>> acquire(const InstancePlaces& places);

    // Who holds a lock of `places`, found without taking one, changing anything or following a
    // link: the runtime lock's holder first, as acquire() finds them. Nothing when neither lock
    // is held, or when a lock file cannot tell (missing, not a regular file of this user's):
    // acquire() then has the last word.
    static std::optional<HeldElsewhere> holder(const InstancePlaces& places);
};

} // namespace velmo
