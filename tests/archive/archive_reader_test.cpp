#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/records.h"
#include "core/status.h"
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

// What a reporter was told: code, first text ("-" for none), first number.
struct told_findings final : reporter {
    std::vector<std::string> lines;
    void report(const report_event& e) override {
        lines.push_back(std::to_string(static_cast<int>(e.code)) + "|" + (e.text[0] ? e.text[0] : "-") + "|" +
                        std::to_string(e.number[0]));
    }
    bool ask(question_code, const char*, char* answer, size_t) override {
        answer[0] = 0;
        return false;
    }
    void flush_text() override {}
};

std::string told(event_code code, const std::string& text = "-", int64_t number = 0) {
    return std::to_string(static_cast<int>(code)) + "|" + text + "|" + std::to_string(number);
}

// Bytes 'n' in the first block, a read error for the second, and from the
// third's start "PK\x01\x03", a signature of neither kind.
long names_then_error(void*, uint8_t* into, size_t n, int64_t offset) {
    if (offset >= 2 * INPUT_BLOCK_SIZE) {
        if (offset != 2 * INPUT_BLOCK_SIZE) return 0;
        const size_t k = n < 4 ? n : 4;
        std::memcpy(into, "PK\x01\x03", k);
        return static_cast<long>(k);
    }
    if (offset >= INPUT_BLOCK_SIZE) return -EIO;
    const size_t k = n < static_cast<size_t>(INPUT_BLOCK_SIZE - offset) ? n : INPUT_BLOCK_SIZE - offset;
    std::memset(into, 'n', k);
    return static_cast<long>(k);
}

// The reader tells nobody: what its reads meet waits, in the order it
// arose, for the caller to tell; told once, it is gone.
TEST(ArchiveInput, FindingsWaitForTheCallerInOrder) {
    archive_reader reader;
    reader.use_input({names_then_error, nullptr});
    reader.block_start = -1;
    member_name_buffer name = {};
    // A name cut to length within the block: the cut, then the name kept.
    ASSERT_EQ(seek_archive(reader, 0), seek_result::OK);
    EXPECT_EQ(read_member_name(reader, 1100, nullptr, name), STATUS_WARNING);
    // A name cut to length that runs into the read error: the cut first.
    ASSERT_EQ(seek_archive(reader, 1500), seek_result::OK);
    EXPECT_EQ(read_member_name(reader, 1500, nullptr, name), STATUS_EARLY_EOF);
    // Signatures that are not the ones expected.
    ASSERT_EQ(seek_archive(reader, 2 * INPUT_BLOCK_SIZE), seek_result::OK);
    EXPECT_EQ(read_central_signature(reader, 7, false), STATUS_SEVERE_ERROR);
    ASSERT_EQ(seek_archive(reader, 2 * INPUT_BLOCK_SIZE), seek_result::OK);
    EXPECT_EQ(read_end_signature(reader, false), STATUS_WARNING);

    told_findings to;
    tell_reader_findings(reader, to);
    const std::vector<std::string> expected = {
        told(event_code::NAME_TOO_LONG),
        told(event_code::NAME_TOO_LONG_SHOWN, std::string(MEMBER_NAME_MAX, 'n')),
        told(event_code::NAME_TOO_LONG),
        told(event_code::ARCHIVE_READ_ERROR),
        told(event_code::CENTRAL_SIGNATURE_MISSING, "-", 7),
        told(event_code::END_SIGNATURE_MISSING),
    };
    EXPECT_EQ(to.lines, expected);
    tell_reader_findings(reader, to);
    EXPECT_EQ(to.lines.size(), expected.size()) << "told once";

    // Dropped untold.
    ASSERT_EQ(seek_archive(reader, 2 * INPUT_BLOCK_SIZE), seek_result::OK);
    EXPECT_EQ(read_end_signature(reader, false), STATUS_WARNING);
    drop_reader_findings(reader);
    tell_reader_findings(reader, to);
    EXPECT_EQ(to.lines.size(), expected.size());

    // An archive that cannot be opened is named as the reader names it.
    archive_reader missing;
    missing.name = "no/such/archive.qel";
    EXPECT_EQ(open_archive(missing), 1);
    tell_reader_findings(missing, to);
    ASSERT_EQ(to.lines.size(), expected.size() + 1);
    EXPECT_EQ(to.lines.back(), told(event_code::CANT_OPEN_ARCHIVE, "no/such/archive.qel"));
}

}  // namespace
