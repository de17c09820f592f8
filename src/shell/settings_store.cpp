#include "shell/settings_store.h"

#include "common/file_descriptor.h"
#include "common/os_error.h"
#include "shell/gobject_ptr.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <glib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmo::shell {

namespace {

// GLib reports a failed write by its own error codes, made from the system's error numbers; the
// number again, for the system error text that the program shows everywhere else.
constexpr auto kFileErrorNumbers = std::to_array<std::pair<GFileError, int>>({
    {G_FILE_ERROR_EXIST, EEXIST}, {G_FILE_ERROR_ISDIR, EISDIR},
    {G_FILE_ERROR_ACCES, EACCES}, {G_FILE_ERROR_NAMETOOLONG, ENAMETOOLONG},
    {G_FILE_ERROR_NOENT, ENOENT}, {G_FILE_ERROR_NOTDIR, ENOTDIR},
    {G_FILE_ERROR_NXIO, ENXIO},   {G_FILE_ERROR_NODEV, ENODEV},
    {G_FILE_ERROR_ROFS, EROFS},   {G_FILE_ERROR_TXTBSY, ETXTBSY},
    {G_FILE_ERROR_FAULT, EFAULT}, {G_FILE_ERROR_LOOP, ELOOP},
    {G_FILE_ERROR_NOSPC, ENOSPC}, {G_FILE_ERROR_NOMEM, ENOMEM},
    {G_FILE_ERROR_MFILE, EMFILE}, {G_FILE_ERROR_NFILE, ENFILE},
    {G_FILE_ERROR_BADF, EBADF},   {G_FILE_ERROR_INVAL, EINVAL},
    {G_FILE_ERROR_PIPE, EPIPE},   {G_FILE_ERROR_AGAIN, EAGAIN},
    {G_FILE_ERROR_INTR, EINTR},   {G_FILE_ERROR_IO, EIO},
    {G_FILE_ERROR_PERM, EPERM},   {G_FILE_ERROR_NOSYS, ENOSYS},
});

std::string errorText(const GError* error) {
    if (error && error->domain == G_FILE_ERROR) {
        for (const auto& [code, number] : kFileErrorNumbers) {
            if (error->code == code) {
                return osErrorText(number);
            }
        }
    }
    return error ? error->message : osErrorText(EIO);
}

} // namespace

std::optional<std::string> readSettingsFile(const std::string& path, std::size_t limit) {
    // Non-blocking, so that a named pipe or a device in the file's place cannot hold the start
    // in open() or read(); no link is followed.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid()) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    // Read up to one byte past the limit: a file that grew since fstat is refused as well.
    std::string text;
    char buffer[1024];
    while (text.size() <= limit) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

Result<Ok> replaceSettingsFile(const std::string& path, std::string_view text) {
    GCharPtr folder(g_path_get_dirname(path.c_str()));
    if (g_mkdir_with_parents(folder.get(), 0700) != 0) {
        return fail(osErrorText(errno));
    }
    // A new file of mode 0600 beside the old one, forced to the disk before it takes the old
    // one's name, so that a crash cannot leave the name on an empty file; a link at `path` is
    // replaced, never followed.
    GErrorPtr error;
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  static_cast<GFileSetContentsFlags>(
                                      G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  0600, out(error))) {
        return fail(errorText(error.get()));
    }
    return Ok{};
}

} // namespace velmo::shell
