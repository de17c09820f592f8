#pragma once

// An update piece that the web process hands to the UI process in a memory file of its own, so
// that its bytes are written into the installer file straight from that file rather than first
// copied into the message and out of it again. The web process cannot be trusted to leave the
// file alone once it has sent it: the UI process reads it only when it is sealed against every
// change, and only when it holds exactly the number of bytes the message states.

#include "common/file_descriptor.h"
#include "common/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <span>

namespace velmo::update {

// A smaller piece travels inside the message, as every other call's body does. Making, sealing,
// passing and mapping a memory file costs a fixed few tens of microseconds, which the copies it
// saves earn back from about this size on: the two ways cost the same from 16 to 32 KiB, and
// the file is ahead by a sixth at 48 KiB and by a third at 64 KiB.
inline constexpr std::size_t kSealedPieceMinimum = 32 * 1024;

constexpr bool travelsSealed(std::size_t size) {
    return size >= kSealedPieceMinimum;
}

// The seals without which the web process could still shrink the file under the UI process's
// mapping (a fault there would end the program), grow it, write into it after the size was
// checked, or take a seal off again.
inline constexpr int kPieceSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// The piece's length as the message states it, beside the file: eight bytes, least significant
// first.
using StatedLength = std::array<std::uint8_t, 8>;
StatedLength statedLength(std::uint64_t length);
// The length that `bytes` state, or nothing when they are not eight bytes.
std::optional<std::uint64_t> readStatedLength(std::span<const std::uint8_t> bytes);

// A new memory file that holds `bytes`, sealed with every seal above and closed on exec. The
// system error text when the system gives none (a sandbox may refuse memfd_create); the caller
// then sends the piece inside the message.
Result<FileDescriptor> sealPiece(std::span<const std::uint8_t> bytes);

// A sealed piece mapped for reading, unmapped when it goes. The mapping holds no page of the
// piece by itself: a piece may be larger than the UI process should ever hold, so its pages come
// in and go again window by window as it is written out (see the two functions below).
class MappedPiece {
public:
    MappedPiece() = default;
    MappedPiece(MappedPiece&& other) noexcept;
    MappedPiece& operator=(MappedPiece&& other) noexcept;
    MappedPiece(const MappedPiece&) = delete;
    MappedPiece& operator=(const MappedPiece&) = delete;
    ~MappedPiece();

    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }

private:
    friend Result<MappedPiece> mapSealedPiece(const FileDescriptor& file, std::uint64_t stated);
    MappedPiece(const std::uint8_t* data, std::size_t size);
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// How much of a mapped piece is brought in at a time: the UI process's memory grows by about
// this much for a piece of any size.
inline constexpr std::size_t kPieceWindow = 8 * 1024 * 1024;

// Brings the pages of `window` in with one call into the kernel, rather than a fault for each,
// when `window` lies in a piece mapped now; any other bytes are left as they are.
void bringInMapped(std::span<const std::uint8_t> window);
// Lets go of the pages of `window`, once it is written, when it lies in a piece mapped now; the
// piece's file keeps its bytes. Any other bytes are left as they are.
void releaseMapped(std::span<const std::uint8_t> window);

// Why a piece's file was refused; the UI process answers every one of them as a malformed call.
inline constexpr char kPieceNotSealed[] = "piece file not sealed";
inline constexpr char kPieceSizeDiffers[] = "piece file size differs";
inline constexpr char kPieceNotMapped[] = "piece file not mapped";

// The bytes of the piece in `file`, once it carries every seal of kPieceSeals and holds exactly
// `stated` bytes. The mapping stays valid after `file` is closed.
Result<MappedPiece> mapSealedPiece(const FileDescriptor& file, std::uint64_t stated);

} // namespace velmo::update
