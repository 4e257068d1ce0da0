// decode_member's stored copy: what it takes from the archive input (bounded
// by compressed_left, refilled block by block), and how it hands the window
// to the sink: one write of 32768 bytes per full window, then the rest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_input.h"
#include "archive/crc32.h"
#include "archive/member_info.h"
#include "archive/records.h"
#include "core/run_state.h"
#include "core/status.h"
#include "extract/member_decoding.h"
#include "extract/output_sink.h"
#include "support/archive_builder.h"
#include "support/e2e_runner.h"

using namespace unqel;

namespace {

std::string random_bytes(size_t n) {
    std::string bytes(n, '\0');
    uint32_t state = static_cast<uint32_t>(n) * 2654435761u + 1;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The archive input over a file that holds `bytes`, positioned at `start`.
struct input_over_file {
    test_support::temp_dir dir;
    input_over_file(const std::string& bytes, int32_t start) {
        test_support::write_file(dir / "member", bytes);
        archive_input.block = static_cast<uint8_t*>(std::malloc(INPUT_BLOCK_SIZE + HOLD_BYTES));
        archive_input.handle = open((dir / "member").c_str(), O_RDONLY);
        archive_input.block_start = -1;
        archive_input.extra_bytes = 0;
        archive_input.count = 0;
        archive_input.next = archive_input.block;
        seek_archive(start);
    }
    ~input_over_file() {
        close(archive_input.handle);
        archive_input.handle = -1;
        std::free(archive_input.block);
        archive_input.block = nullptr;
    }
};

// Standard output replaced by a packet socket while the member is piped:
// each write the sink makes arrives as one packet.
struct writes_seen {
    std::vector<size_t> sizes;
    std::string bytes;
};

template <typename Body>
writes_seen piped_writes(Body body) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    int big = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    std::fflush(stdout);
    int saved = dup(1);
    dup2(pair[0], 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(pair[0]);
    writes_seen seen;
    std::vector<char> packet(1 << 17);
    for (;;) {
        ssize_t n = recv(pair[1], packet.data(), packet.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        seen.sizes.push_back(static_cast<size_t>(n));
        seen.bytes.append(packet.data(), static_cast<size_t>(n));
    }
    close(pair[1]);
    return seen;
}

class StoredCopy : public ::testing::Test {
protected:
    member_info member{};
    void SetUp() override {
        reset_run_state();
        run_options.to_stdout = true;
        run_options.quiet_level = 1;
        current_member = &member;
        std::snprintf(member_name, sizeof member_name, "%s", "member");
        local_entry_header = local_entry_header_t{};
        local_entry_header.method = 0;
        disk_full_state = DISK_FULL_NONE;
    }
    void TearDown() override {
        current_member = nullptr;
        reset_run_state();
    }
};

struct copy_case {
    size_t data_size;        // bytes of the member in the file, after `start` filler bytes
    int32_t start;           // where the member begins in the file
    int32_t compressed;      // compressed_left as the header gave it
    size_t copied;           // bytes that must come out
    std::vector<size_t> writes;
};

TEST_F(StoredCopy, WindowsAndTheByteSource) {
    const copy_case cases[] = {
        {0, 0, 0, 0, {}},
        {1, 0, 1, 1, {1}},
        {32767, 0, 32767, 32767, {32767}},
        {32768, 0, 32768, 32768, {32768}},
        {32769, 0, 32769, 32769, {32768, 1}},
        {70000, 2047, 70000, 70000, {32768, 32768, 4464}},
        {70000, 1, 70000, 70000, {32768, 32768, 4464}},
        {5000, 2048, 4000, 4000, {4000}},                // the count ends the copy, not the data
        {5000, 100, -1, 0, {}},                         // a negative count: no byte
        {5000, 100, INT32_MIN, 0, {}},
        {3000, 10, 10000, 3000, {3000}},                // the file ends first
        {40000, 3000, 0x7FFFFFFF, 40000, {32768, 7232}},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data_size << " at " << c.start << " counted " << c.compressed);
        std::string data = random_bytes(c.data_size);
        input_over_file input(std::string(static_cast<size_t>(c.start), 'F') + data, c.start);
        compressed_left = c.compressed;
        expected_size = static_cast<uint32_t>(c.data_size);
        local_entry_header.crc32 = test_support::crc32_of(data.substr(0, c.copied));
        int result = -1;
        writes_seen seen = piped_writes([&] { result = decode_member(); });
        EXPECT_EQ(result, STATUS_OK);
        EXPECT_EQ(seen.sizes, c.writes);
        EXPECT_TRUE(seen.bytes == data.substr(0, c.copied));
        EXPECT_EQ(compressed_left, c.compressed > 0 ? c.compressed - static_cast<int32_t>(c.copied) : c.compressed);
        EXPECT_EQ(output_position, c.copied);
        EXPECT_EQ(output_stream, nullptr);
    }
}

TEST_F(StoredCopy, TestModeWritesNothingAndStillChecks) {
    std::string data = random_bytes(50000);
    run_options.test_only = true;
    for (bool good : {true, false}) {
        input_over_file input(data, 0);
        compressed_left = static_cast<int32_t>(data.size());
        local_entry_header.crc32 = test_support::crc32_of(data) ^ (good ? 0 : 1);
        int result = -1;
        writes_seen seen = piped_writes([&] { result = decode_member(); });
        EXPECT_EQ(result, good ? STATUS_OK : STATUS_FORMAT_ERROR);
        EXPECT_TRUE(seen.sizes.empty());
        EXPECT_EQ(compressed_left, 0);
    }
}

}  // namespace
