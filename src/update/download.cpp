#include "update/download.h"

#include "common/kept_pool.h"
#include "common/os_error.h"
#include "common/utf8_lossy.h"
#include "update/base64.h"
#include "update/installer_name.h"
#include "update/sealed_piece.h"
#include "update/update_dir.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace velmo::update {
namespace {

// O_NONBLOCK keeps a named pipe in the installer's place from holding the main thread; it
// changes nothing for a regular file.
constexpr int kNoFollow = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Writes every byte, repeating interrupted and partial writes. The error text on failure.
Result<Ok> writeWindow(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(osErrorText(errno));
        }
        if (written == 0)
            return fail(std::string(kFailedToWriteWholeBuffer));
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return Ok{};
}

// Writes the piece one window at a time: a piece in a sealed memory file comes into the UI
// process's memory only a window at a time, and goes again once that window is written.
Result<Ok> writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto window = bytes.first(std::min(bytes.size(), kPieceWindow));
        bringInMapped(window);
        auto written = writeWindow(fd, window);
        releaseMapped(window);
        if (!written)
            return written;
        bytes = bytes.subspan(window.size());
    }
    return Ok{};
}

} // namespace

Result<std::string> begin(DownloadSlot& slot, std::string_view filename, std::uint64_t total) {
    auto name = sanitiseInstallerName(filename);
    if (!name)
        return fail(std::move(name).takeError());
    if (!installerKind(*name))
        return fail(std::string(kUnsupportedInstallerKind));

    auto dir = prepareUpdateDirectory();
    if (!dir)
        return fail(std::move(dir).takeError());

    const FileDescriptor file(
        ::openat(dir->dir.get(), name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | kNoFollow, 0666));
    if (file.get() < 0)
        return fail(osErrorText(errno));

    std::string path = dir->path + "/" + *name;
    std::string text = utf8Lossy(path);
    slot.withLock([&](DownloadSlot::Fields& fields) {
        fields.installerPath = std::move(path);
        fields.total = total;
        fields.received = 0;
    });
    return text;
}

namespace {

// The decoded piece goes into a kept buffer: a fresh multi-megabyte one for every piece would be
// faulted in page by page each time.
thread_local KeptPool<ByteBuffer> t_pieces;

} // namespace

Result<std::uint64_t> chunk(AppHandle& app, DownloadSlot& slot, std::string_view data) {
    const auto piece = t_pieces.take();
    std::uint8_t* buffer = piece->reserve(base64DecodedCapacity(data.size()));
    auto decoded = decodeBase64Into(data, buffer);
    if (!decoded)
        return fail(std::move(decoded).takeError());
    return appendPiece(app, slot, {buffer, *decoded});
}

Result<std::uint64_t> appendPiece(AppHandle& app, DownloadSlot& slot,
                                  std::span<const std::uint8_t> piece) {
    struct Counts {
        std::uint64_t received;
        std::uint64_t total;
    };
    auto counts = slot.withLock([&](DownloadSlot::Fields& fields) -> Result<Counts> {
        if (!fields.installerPath)
            return fail(std::string(kNoDownloadInProgress));
        // The directory is checked again for every piece: it is the same few system calls
        // as opening the file by its path, and a directory swapped since the download began
        // is never written into.
        auto dir = openPrivateDirectory(parentOf(*fields.installerPath));
        if (!dir)
            return fail(std::move(dir).takeError());
        const FileDescriptor file(::openat(dir->get(), fileNameOf(*fields.installerPath).c_str(),
                                           O_WRONLY | O_APPEND | kNoFollow));
        if (file.get() < 0)
            return fail(osErrorText(errno));
        if (auto written = writeAll(file.get(), piece); !written)
            return fail(std::move(written).takeError());
        fields.received += piece.size();
        return Counts{fields.received, fields.total};
    });
    if (!counts)
        return fail(std::move(counts).takeError());

    // The event goes out after the lock is released; a page that cannot be reached does not
    // undo a piece that is already on disk.
    (void)app.emit(kProgressEvent, progressPayload(counts->received, counts->total));
    return counts->received;
}

std::int32_t progressPercent(std::uint64_t received, std::uint64_t total) {
    if (total == 0)
        return -1;
    // Divided first, then scaled: the other order rounds differently for some pairs (23 of 40
    // gives 57.49999... this way and 57.5 the other), and the panel's other shells divide first.
    const double percent =
        std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    return percent > 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

std::string progressPayload(std::uint64_t received, std::uint64_t total) {
    return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
           ",\"percent\":" + std::to_string(progressPercent(received, total)) + "}";
}

} // namespace velmo::update
