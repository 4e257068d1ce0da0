#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "support/e2e_runner.h"

using namespace unqel;

namespace {

// A reader over a file of `size` bytes whose byte i is i % 251.
struct input_fixture {
    test_support::temp_dir dir;
    archive_reader archive_input;
    explicit input_fixture(size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
        test_support::write_file(dir / "a", bytes);
        archive_input.adopt_handle(::open((dir / "a").c_str(), O_RDONLY));
        archive_input.block_start = -1;
    }
};

TEST(ArchiveInput, ReadBlockAcrossBlocksAndAtTheEnd) {
    input_fixture f(5000);
    ASSERT_EQ(seek_archive(f.archive_input, 4990), seek_result::OK);
    uint8_t out[16];
    EXPECT_EQ(read_block(f.archive_input, out, 10), 10);
    EXPECT_EQ(out[0], 4990 % 251);
    EXPECT_EQ(read_block(f.archive_input, out, 10), 0) << "nothing left";

    ASSERT_EQ(seek_archive(f.archive_input, 4996), seek_result::OK);
    EXPECT_EQ(read_block(f.archive_input, out, 10), 4) << "4 of 10 delivered";

    ASSERT_EQ(seek_archive(f.archive_input, 2040), seek_result::OK);
    uint8_t across[20];
    EXPECT_EQ(read_block(f.archive_input, across, 20), 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(across[i], (2040 + i) % 251);
    EXPECT_EQ(f.archive_input.block_start, 2048);
}

TEST(ArchiveInput, SeekInsideTheHeldBlockNeedsNoRead) {
    input_fixture f(5000);
    ASSERT_EQ(seek_archive(f.archive_input, 100), seek_result::OK);
    // With the file closed, only a seek within the held block can succeed.
    int handle = f.archive_input.handle();
    f.archive_input.release_handle();
    EXPECT_EQ(seek_archive(f.archive_input, 2000), seek_result::OK);
    EXPECT_EQ(*f.archive_input.next, 2000 % 251);
    EXPECT_EQ(f.archive_input.count, 48);
    EXPECT_EQ(seek_archive(f.archive_input, 2048), seek_result::READ_FAILED);
    f.archive_input.adopt_handle(handle);
}

TEST(ArchiveInput, SeekLimitsAndNextByte) {
    input_fixture f(3000);
    f.archive_input.extra_bytes = -10;
    EXPECT_EQ(seek_archive(f.archive_input, 0), seek_result::BEFORE_START);
    f.archive_input.extra_bytes = 0;
    EXPECT_EQ(seek_archive(f.archive_input, 10000), seek_result::READ_FAILED);

    ASSERT_EQ(seek_archive(f.archive_input, 2990), seek_result::OK);
    int got = 0;
    while (next_archive_byte(f.archive_input) >= 0) ++got;
    EXPECT_EQ(got, 10);
    // Past the end every further byte is the end, however often asked.
    for (int i = 0; i < 70000; ++i) ASSERT_EQ(next_archive_byte(f.archive_input), -1);
}

}  // namespace

namespace {

// Readers read by position: two over one descriptor, read in turn, each
// get their own bytes, and the descriptor's offset stays where it was.
TEST(ArchiveInput, ReadersSharingADescriptorReadByPosition) {
    input_fixture f(600000);
    constexpr off_t OWN_OFFSET = 77;
    ASSERT_EQ(::lseek(f.archive_input.handle(), OWN_OFFSET, SEEK_SET), OWN_OFFSET);
    archive_reader other;
    other.share_handle(f.archive_input.handle());
    other.block_start = -1;
    ASSERT_EQ(seek_archive(f.archive_input, 10), seek_result::OK);
    ASSERT_EQ(seek_archive(other, 300000), seek_result::OK);
    bool same = true;
    for (int64_t i = 0; i < 5000 && same; ++i) {
        same = next_archive_byte(f.archive_input) == (10 + i) % 251 && next_archive_byte(other) == (300000 + i) % 251;
    }
    EXPECT_TRUE(same);
    // The pieces of member data follow the used-up block; the reader then
    // stands behind the bytes taken of them.
    int64_t at = 305000;
    while (other.count > 0) {
        ASSERT_EQ(next_archive_byte(other), at % 251);
        ++at;
    }
    begin_bulk_input(other);
    ASSERT_EQ(read_bulk_piece(other, 100000), 100000);
    EXPECT_EQ(other.bulk.piece[0], at % 251);
    EXPECT_EQ(next_archive_byte(f.archive_input), 5010 % 251);
    end_bulk_input(other, 3);
    EXPECT_EQ(next_archive_byte(other), (at + 3) % 251);
    EXPECT_EQ(next_archive_byte(f.archive_input), 5011 % 251);
    EXPECT_EQ(::lseek(f.archive_input.handle(), 0, SEEK_CUR), OWN_OFFSET);
    // The sharing reader leaves the descriptor open.
    close_archive(other);
    EXPECT_EQ(::lseek(f.archive_input.handle(), 0, SEEK_CUR), OWN_OFFSET);
}

}  // namespace
