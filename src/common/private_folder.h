#pragma once

// The folders the program keeps its own things in, made and checked before anything is put
// into them. A folder that cannot be used is reported with its path and the system's reason,
// before WebKit starts: WebKit's sandbox binds these folders into every web process, and a file
// where a folder should be makes it abort without a word of its own.

#include "common/file_descriptor.h"
#include "common/result.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace velmo {

// A folder that cannot be used: its path and the error number.
struct FolderError {
    std::string path;
    int error = 0;

    // "<path>: <system error text>".
    std::string text() const;
};

// TMPDIR as it stands when it is set, "/tmp" otherwise; read anew at every call.
std::string temporaryDirectory();

// Makes the folder `path` when it is missing: its missing parents with the default mode, the
// folder itself with `mode`. Whatever already stands at `path` is left as it is, for the caller
// to open and check; the error number when a part of the path cannot be made.
Result<Ok, int> makeFolder(const std::string& path, mode_t mode);

// Makes `path` when it is missing (mode 0700) and checks that it is a folder this process can
// open. A link in its place is followed, so that a user may keep the folder elsewhere. Nothing
// else is changed.
Result<FileDescriptor, FolderError> prepareFolder(const std::string& path);

// As prepareFolder, and the folder is left private to its owner: group and others lose every
// permission on it. When that cannot be done (another owner), the folder is refused with the
// error of the change, unless it is private already. A folder on a read-only file system is
// taken as it stands: nothing can be written into it for others to read.
Result<FileDescriptor, FolderError> preparePrivateFolder(const std::string& path);

// Opens an existing folder without following a link and checks that it is this user's own and
// that nobody else may write to it: "Too many levels of symbolic links" for a link, "Not a
// directory", "Permission denied" for another owner or a folder others may write. The checks run
// on the open descriptor, so the folder cannot be swapped between them and its use.
Result<FileDescriptor, int> openOwnFolder(const std::string& path);

// As openOwnFolder, after making the folder (mode 0700) when it is missing; a folder of this
// user's that others may reach is narrowed to its owner first.
Result<FileDescriptor, FolderError> prepareOwnFolder(const std::string& path);

// Takes every permission of group and others from each file and folder inside the open folder
// `folder`, at every depth, without following links. What cannot be changed is left as it is:
// the folder itself, private already, keeps everybody else out of it.
void narrowContents(int folder);

// Where the user's folders lie, by the XDG base directory rules as the toolkit reads them.
struct FolderBases {
    std::string dataHome;
    std::string cacheHome;
    std::string runtime;
    std::string temporary;
};

// The program's folders, made and checked.
struct AppFolders {
    // The web view's site data: private to the user, everything inside it too.
    std::string data;
    FileDescriptor dataFolder;
    // The web view's caches: private to the user.
    std::string cache;
    // The program's own folder in the runtime folder, for the one-copy lock and socket: a
    // folder of this user's, no link, private.
    std::string instance;
    // The data and cache folders that lie on a read-only file system: the program runs, and
    // keeps nothing of the panel's (its session, its stored data) from one start to the next.
    std::vector<FolderError> readOnly;
};

// Makes and checks, in this order, the data folder and the cache folder named `identifier`, the
// runtime folder and the program's folder in it, and the temporary directory that holds the
// update directory; the first that cannot be used, and why.
Result<AppFolders, FolderError> prepareAppFolders(const FolderBases& bases,
                                                  const std::string& identifier);

// From here on, every file and folder this process and the processes it starts create is its
// owner's alone (a file-creation mask of 077), except for the programs started through
// process::start, which get the mask the program was started with back.
void keepNewFilesPrivate();

} // namespace velmo
