#include "update/sealed_piece.h"

#include "common/os_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Older kernel headers lack it; a kernel that lacks it refuses it, and the pages then come in
// as they are read.
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace velmo::update {

namespace {

struct Mapping {
    const std::uint8_t* data;
    std::size_t size;
};

// The pieces mapped now. A piece is mapped, written out and unmapped on the main thread, within
// one call.
thread_local std::vector<Mapping> t_mapped;

// The page-aligned part of `window`, when it lies in a mapped piece: its end is the piece's end
// when it reaches it, since the mapping holds the whole last page.
std::optional<std::pair<void*, std::size_t>> mappedPages(std::span<const std::uint8_t> window) {
    if (window.empty()) {
        return std::nullopt;
    }
    for (const Mapping& mapping : t_mapped) {
        const std::uint8_t* end = mapping.data + mapping.size;
        if (window.data() < mapping.data || window.data() + window.size() > end) {
            continue;
        }
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto from = reinterpret_cast<std::uintptr_t>(window.data()) & ~(page - 1);
        auto to = reinterpret_cast<std::uintptr_t>(window.data() + window.size());
        if (window.data() + window.size() == end) {
            to = (to + page - 1) & ~(page - 1);
        } else {
            to &= ~(page - 1);
        }
        if (to <= from) {
            return std::nullopt;
        }
        return std::pair{reinterpret_cast<void*>(from), static_cast<std::size_t>(to - from)};
    }
    return std::nullopt;
}

} // namespace

void bringInMapped(std::span<const std::uint8_t> window) {
    if (auto pages = mappedPages(window)) {
        (void)::madvise(pages->first, pages->second, MADV_POPULATE_READ);
    }
}

void releaseMapped(std::span<const std::uint8_t> window) {
    // The mapping is shared: dropping its pages here leaves them in the file, and a later read
    // would bring them in again.
    if (auto pages = mappedPages(window)) {
        (void)::madvise(pages->first, pages->second, MADV_DONTNEED);
    }
}

StatedLength statedLength(std::uint64_t length) {
    StatedLength out{};
    for (auto& byte : out) {
        byte = static_cast<std::uint8_t>(length & 0xFF);
        length >>= 8;
    }
    return out;
}

std::optional<std::uint64_t> readStatedLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != StatedLength().size())
        return std::nullopt;
    std::uint64_t length = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        length = (length << 8) | bytes[i];
    return length;
}

Result<FileDescriptor> sealPiece(std::span<const std::uint8_t> bytes) {
    FileDescriptor file(::memfd_create("velmo-update-piece", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.valid())
        return fail(osErrorText(errno));
    // Sized first, so that the writes below fill pages the file has already.
    if (::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0)
        return fail(osErrorText(errno));
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t written =
            ::pwrite(file.get(), bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return fail(osErrorText(written < 0 ? errno : EIO));
        at += static_cast<std::size_t>(written);
    }
    if (::fcntl(file.get(), F_ADD_SEALS, kPieceSeals) != 0)
        return fail(osErrorText(errno));
    return file;
}

MappedPiece::MappedPiece(MappedPiece&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

MappedPiece& MappedPiece::operator=(MappedPiece&& other) noexcept {
    if (this != &other) {
        MappedPiece gone(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedPiece::MappedPiece(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {
    t_mapped.push_back({data, size});
}

MappedPiece::~MappedPiece() {
    if (m_data && m_size > 0) {
        std::erase_if(t_mapped, [this](const Mapping& mapping) { return mapping.data == m_data; });
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
    }
}

Result<MappedPiece> mapSealedPiece(const FileDescriptor& file, std::uint64_t stated) {
    // A file that is no memory file, or one made without sealing, has no seals to add and fails
    // here too.
    const int seals = ::fcntl(file.get(), F_GET_SEALS);
    if (seals < 0 || (seals & kPieceSeals) != kPieceSeals)
        return fail(std::string(kPieceNotSealed));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) != stated)
        return fail(std::string(kPieceSizeDiffers));
    if (stated == 0)
        return MappedPiece();
    if (stated > SIZE_MAX)
        return fail(std::string(kPieceNotMapped));
    const auto size = static_cast<std::size_t>(stated);
    // Nothing is brought in yet: the piece is written out window by window, each brought in
    // and let go of in turn.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0);
    if (data == MAP_FAILED)
        return fail(std::string(kPieceNotMapped));
    return MappedPiece(static_cast<const std::uint8_t*>(data), size);
}

} // namespace velmo::update
