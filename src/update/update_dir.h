#pragma once

// The update directory "velmo-update" in the temporary directory. The temporary directory is
// usually shared with other local users, and a file placed here is later executed, so the
// directory is created private to this user and is refused unless it still is: a real
// directory, not a symbolic link, owned by this user and writable by nobody else.
//
// Any fixed name can be taken first by another user of a shared temporary directory, so the
// names are tried in turn: "velmo-update", then "velmo-update-<uid>", then a directory of a
// random name made for this process, "velmo-update-<uid>-XXXXXX", which the process keeps
// using while it stays private.

#include "common/file_descriptor.h"
#include "common/result.h"

#include <string>
#include <string_view>

namespace velmo::update {

inline constexpr std::string_view kUpdateDirName = "velmo-update";

// TMPDIR as it stands when it is set, "/tmp" otherwise; read anew at every call.
std::string temporaryDirectory();

struct UpdateDirectory {
    std::string path;
    FileDescriptor dir;
};

// Makes the update directory when it is missing (mode 0700, missing parents with the default
// mode) and opens it. A name that another user holds, whatever stands there, is passed over for
// the next; a directory of this user's own that fails the checks is refused with the reason, as
// openPrivateDirectory gives it, and so is a temporary directory that cannot hold one.
Result<UpdateDirectory> prepareUpdateDirectory();

// Opens the directory without following a symbolic link and checks that it is private to this
// user; the system error text otherwise ("Too many levels of symbolic links" for a link, "Not a
// directory", "Permission denied" for another owner or a directory that others may write).
// The checks run on the open descriptor, so the directory cannot be swapped between them and
// its use.
Result<FileDescriptor> openPrivateDirectory(const std::string& path);

// The directory part and the file name of an installer path.
std::string parentOf(std::string_view path);
std::string fileNameOf(std::string_view path);

} // namespace velmo::update
