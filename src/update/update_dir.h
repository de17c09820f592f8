#pragma once

// The update directory "velmo-update" in the temporary directory. The temporary directory is
// usually shared with other local users, and a file placed here is later executed, so the
// directory is created private to this user and is refused unless it still is: a real
// directory, not a symbolic link, owned by this user and writable by nobody else.

#include "common/file_descriptor.h"
#include "common/result.h"

#include <string>
#include <string_view>

namespace velmo::update {

inline constexpr std::string_view kUpdateDirName = "velmo-update";

// TMPDIR as it stands when it is set, "/tmp" otherwise; read anew at every call.
std::string temporaryDirectory();

// The temporary directory joined with "velmo-update"; or, when that name already belongs to
// another user (the temporary directory is shared, and the first user's private directory would
// otherwise block every other user's updates), "velmo-update-<uid>" beside it, which is created
// and checked the same way.
std::string updateDirectoryPath();

// Creates the update directory (mode 0700, missing parents with the default mode) when it is
// missing.
Result<Ok> createUpdateDirectory(const std::string& path);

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
