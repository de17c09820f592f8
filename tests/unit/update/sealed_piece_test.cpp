// The sealed memory file in which a large update piece goes from the web process to the UI
// process: what the UI process accepts, and every file it must refuse because the web process
// could still change it, or because it holds another number of bytes than the message states.

#include "update/sealed_piece.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace velmo::update {
namespace {

std::vector<std::uint8_t> someBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
    return bytes;
}

// A memory file with `bytes` in it and exactly the seals `seals`.
FileDescriptor memoryFile(const std::vector<std::uint8_t>& bytes, unsigned flags, int seals) {
    FileDescriptor file(::memfd_create("sealed-piece-test", MFD_CLOEXEC | flags));
    EXPECT_TRUE(file.valid());
    EXPECT_EQ(::write(file.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (seals != 0) {
        EXPECT_EQ(::fcntl(file.get(), F_ADD_SEALS, seals), 0);
    }
    return file;
}

TEST(SealedPiece, SealedPieceIsReadBackWholeAndOutlivesItsDescriptor) {
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20, (std::size_t{1} << 20) + 3}) {
        SCOPED_TRACE(size);
        const auto bytes = someBytes(size);
        auto file = sealPiece(bytes);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_EQ(::fcntl(file->get(), F_GET_SEALS) & kPieceSeals, kPieceSeals);
        // Closed on exec, so that no child of the web process inherits it.
        EXPECT_NE(::fcntl(file->get(), F_GETFD) & FD_CLOEXEC, 0);
        auto piece = mapSealedPiece(*file, size);
        ASSERT_TRUE(piece.ok()) << piece.error();
        file->reset();
        const auto read = piece->bytes();
        EXPECT_EQ(std::vector<std::uint8_t>(read.begin(), read.end()), bytes);
    }
}

TEST(SealedPiece, EmptyPieceGivesNoBytes) {
    auto file = sealPiece({});
    ASSERT_TRUE(file.ok()) << file.error();
    auto piece = mapSealedPiece(*file, 0);
    ASSERT_TRUE(piece.ok()) << piece.error();
    EXPECT_TRUE(piece->bytes().empty());
}

TEST(SealedPiece, FileTheWebProcessCouldStillChangeIsRefused) {
    const auto bytes = someBytes(8192);
    struct Case {
        const char* name;
        unsigned flags;
        int seals;
    };
    const Case cases[] = {
        // Made without sealing: no seal can ever be added.
        {"unsealable", 0, 0},
        {"no seals", MFD_ALLOW_SEALING, 0},
        {"writable", MFD_ALLOW_SEALING, kPieceSeals & ~F_SEAL_WRITE},
        // A later write still goes through a mapping that existed before this seal.
        {"future writes only", MFD_ALLOW_SEALING,
         (kPieceSeals & ~F_SEAL_WRITE) | F_SEAL_FUTURE_WRITE},
        {"shrinkable", MFD_ALLOW_SEALING, kPieceSeals & ~F_SEAL_SHRINK},
        {"growable", MFD_ALLOW_SEALING, kPieceSeals & ~F_SEAL_GROW},
        {"seals can be taken off", MFD_ALLOW_SEALING, kPieceSeals & ~F_SEAL_SEAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = memoryFile(bytes, c.flags, c.seals);
        auto piece = mapSealedPiece(file, bytes.size());
        ASSERT_FALSE(piece.ok());
        EXPECT_EQ(piece.error(), kPieceNotSealed);
    }
}

TEST(SealedPiece, DescriptorThatIsNoMemoryFileIsRefused) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    const FileDescriptor reading(ends[0]);
    const FileDescriptor writing(ends[1]);
    FILE* temporary = std::tmpfile();
    ASSERT_NE(temporary, nullptr);
    const FileDescriptor regular(::dup(::fileno(temporary)));
    std::fclose(temporary);
    ASSERT_EQ(::write(regular.get(), "abcd", 4), 4);
    for (const FileDescriptor* file : {&reading, &regular, &writing}) {
        auto piece = mapSealedPiece(*file, 4);
        ASSERT_FALSE(piece.ok());
        EXPECT_EQ(piece.error(), kPieceNotSealed);
    }
    EXPECT_FALSE(mapSealedPiece(FileDescriptor(), 0).ok());
}

TEST(SealedPiece, SizeOtherThanTheStatedLengthIsRefused) {
    const auto bytes = someBytes(5000);
    auto file = sealPiece(bytes);
    ASSERT_TRUE(file.ok()) << file.error();
    for (const std::uint64_t stated : {std::uint64_t{0}, std::uint64_t{4999}, std::uint64_t{5001},
                                       std::uint64_t{5000} << 32, ~std::uint64_t{0}}) {
        SCOPED_TRACE(stated);
        auto piece = mapSealedPiece(*file, stated);
        ASSERT_FALSE(piece.ok());
        EXPECT_EQ(piece.error(), kPieceSizeDiffers);
    }
    EXPECT_TRUE(mapSealedPiece(*file, 5000).ok());
}

TEST(SealedPiece, StatedLengthIsEightBytesLeastSignificantFirst) {
    for (const std::uint64_t length : {std::uint64_t{0}, std::uint64_t{65536},
                                       std::uint64_t{0x0102030405060708}, ~std::uint64_t{0}}) {
        const auto stated = statedLength(length);
        EXPECT_EQ(readStatedLength(stated), length);
    }
    EXPECT_EQ(statedLength(0x0102030405060708)[0], 0x08);
    const std::uint8_t nine[9] = {};
    EXPECT_EQ(readStatedLength(std::span(nine, 7)), std::nullopt);
    EXPECT_EQ(readStatedLength(std::span(nine, 9)), std::nullopt);
    EXPECT_EQ(readStatedLength({}), std::nullopt);
}

} // namespace
} // namespace velmo::update
