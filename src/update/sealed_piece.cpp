#include "update/sealed_piece.h"

#include "common/os_error.h"

#include <cerrno>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmo::update {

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

MappedPiece::~MappedPiece() {
    if (m_data && m_size > 0)
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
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
    // The pages are faulted in at once: the piece is read from end to end right after, and one
    // call into the kernel costs less than a fault for every page.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, file.get(), 0);
    if (data == MAP_FAILED)
        return fail(std::string(kPieceNotMapped));
    return MappedPiece(static_cast<const std::uint8_t*>(data), size);
}

} // namespace velmo::update
