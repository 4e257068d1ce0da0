// decode_member's stored copy: what it takes from the archive input (bounded
// by compressed_left), and how it hands the window to the sink: one write of
// 32768 bytes per full window, then the rest. Then member decoding's reading
// in large pieces against reading a 2048-byte block at a time, for stored
// and deflated members: the same output, window, reader and counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/crc32.h"
#include "archive/member_info.h"
#include "archive/records.h"
#include "cli/console_reporter.h"
#include "core/status.h"
#include "extract/extraction_run.h"
#include "extract/member_decoding.h"
#include "extract/output_sink.h"
#include "inflate/inflate.h"
#include "support/archive_builder.h"
#include "support/e2e_runner.h"
#include "support/raw_deflate.h"

using namespace unqel;

namespace {

using test_support::raw_deflate;

// The objects member decoding works on, made afresh by each test: the
// options, the run (with the window), the reader and the pass over it.
struct pass_objects {
    run_options options;
    console_reporter events;
    std::unique_ptr<extraction_run> run;
    archive_reader reader;
    std::unique_ptr<archive_pass> pass;
    pass_objects() {
        run = std::make_unique<extraction_run>(options, events);
        pass = std::make_unique<archive_pass>(*run, reader);
    }
};
pass_objects* current_objects = nullptr;

archive_reader& the_reader() { return current_objects->reader; }
archive_pass& the_pass() { return *current_objects->pass; }
run_options& the_options() { return current_objects->options; }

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
        archive_reader& reader = the_reader();
        reader.adopt_handle(open((dir / "member").c_str(), O_RDONLY));
        reader.block_start = -1;
        reader.extra_bytes = 0;
        reader.count = 0;
        reader.next = reader.block;
        seek_archive(reader, start);
    }
    ~input_over_file() { close_archive(the_reader()); }
};

// Standard output replaced by a packet socket while the member is piped:
// each write the sink makes arrives as one packet, taken as it comes.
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
    writes_seen seen;
    std::thread reader([&] {
        std::vector<char> packet(1 << 17);
        for (;;) {
            ssize_t n = recv(pair[1], packet.data(), packet.size(), 0);
            if (n <= 0) break;
            seen.sizes.push_back(static_cast<size_t>(n));
            seen.bytes.append(packet.data(), static_cast<size_t>(n));
        }
    });
    std::fflush(stdout);
    int saved = dup(1);
    dup2(pair[0], 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(pair[0]);   // the last end of the writing side: the reader sees the end
    reader.join();
    close(pair[1]);
    return seen;
}

class StoredCopy : public ::testing::Test {
protected:
    std::unique_ptr<pass_objects> objects;
    void SetUp() override {
        objects = std::make_unique<pass_objects>();
        current_objects = objects.get();
        the_options().mode = run_mode::pipe;
        the_options().quiet_level = 1;
        std::snprintf(the_pass().member.name, sizeof the_pass().member.name, "%s", "member");
        the_pass().member.header.method = 0;
    }
    void TearDown() override {
        current_objects = nullptr;
        objects.reset();
    }
};

struct copy_case {
    size_t data_size;        // bytes of the member in the file, after `start` filler bytes
    int32_t start;           // where the member begins in the file
    int32_t compressed;      // the_pass().member.compressed_left as the header gave it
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
        the_pass().member.compressed_left = c.compressed;
        the_pass().member.expected_size = static_cast<uint32_t>(c.data_size);
        the_pass().member.header.crc32 = test_support::crc32_of(data.substr(0, c.copied));
        int result = -1;
        writes_seen seen = piped_writes([&] { result = decode_member(the_pass()); });
        EXPECT_EQ(result, STATUS_OK);
        EXPECT_EQ(seen.sizes, c.writes);
        EXPECT_TRUE(seen.bytes == data.substr(0, c.copied));
        EXPECT_EQ(the_pass().member.compressed_left, c.compressed > 0 ? c.compressed - static_cast<int32_t>(c.copied) : c.compressed);
        EXPECT_EQ(the_pass().output_position, c.copied);
        EXPECT_EQ(the_pass().output_stream, nullptr);
    }
}

TEST_F(StoredCopy, TestModeWritesNothingAndStillChecks) {
    std::string data = random_bytes(50000);
    the_options().mode = run_mode::test;
    for (bool good : {true, false}) {
        input_over_file input(data, 0);
        the_pass().member.compressed_left = static_cast<int32_t>(data.size());
        the_pass().member.header.crc32 = test_support::crc32_of(data) ^ (good ? 0 : 1);
        int result = -1;
        writes_seen seen = piped_writes([&] { result = decode_member(the_pass()); });
        EXPECT_EQ(result, good ? STATUS_OK : STATUS_FORMAT_ERROR);
        EXPECT_TRUE(seen.sizes.empty());
        EXPECT_EQ(the_pass().member.compressed_left, 0);
    }
}

// The member's bytes taken through the reader's block, refilled a block at
// a time by the reader's own refill: the way member decoding read before it
// read in large pieces, kept here as the yardstick.
struct block_source {
    unqel::byte_source source;
    bool file_ended = false;
};

void commit_block_run(block_source& b) {
    int32_t taken = static_cast<int32_t>(b.source.next - the_reader().next);
    the_reader().next += taken;
    the_reader().count = static_cast<int16_t>(the_reader().count - taken);
    the_pass().member.compressed_left -= taken;
}

void bind_block_run(block_source& b) {
    int32_t in_block = the_reader().count > 0 ? the_reader().count : 0;
    int32_t in_member = the_pass().member.compressed_left > 0 ? the_pass().member.compressed_left : 0;
    b.source.next = the_reader().next;
    b.source.count = in_block < in_member ? in_block : in_member;
}

int32_t refill_block_source(unqel::byte_source& source) {
    block_source& b = *static_cast<block_source*>(source.context);
    commit_block_run(b);
    if (the_pass().member.compressed_left <= 0 || b.file_ended) return source.count = 0;
    if (refill_input_block(the_reader()) <= 0) {
        b.file_ended = true;
        return source.count = 0;
    }
    bind_block_run(b);
    return source.count;
}

struct flushes {
    std::string bytes;
    std::vector<size_t> sizes;
};

int keep_flush(void* context, const uint8_t* bytes, uint32_t n) {
    flushes& f = *static_cast<flushes*>(context);
    f.bytes.append(reinterpret_cast<const char*>(bytes), n);
    if (n > 0) f.sizes.push_back(n);
    return 0;
}

// The stored copy through `window`, a block at a time.
flushes copy_stored_by_blocks() {
    flushes f;
    uint32_t filled = 0;
    while (the_pass().member.compressed_left > 0) {
        if (the_reader().count <= 0) {
            int byte = read_next_byte(the_reader());
            if (byte < 0) break;
            --the_pass().member.compressed_left;
            the_pass().run.window[filled++] = static_cast<uint8_t>(byte);
        } else {
            uint32_t run = static_cast<uint32_t>(the_reader().count);
            if (run > static_cast<uint32_t>(the_pass().member.compressed_left)) run = static_cast<uint32_t>(the_pass().member.compressed_left);
            if (run > WINDOW_SIZE - filled) run = WINDOW_SIZE - filled;
            std::memcpy(the_pass().run.window + filled, the_reader().next, run);
            the_reader().next += run;
            the_reader().count = static_cast<int16_t>(the_reader().count - static_cast<int16_t>(run));
            the_pass().member.compressed_left -= static_cast<int32_t>(run);
            filled += run;
        }
        if (filled == WINDOW_SIZE) {
            keep_flush(&f, the_pass().run.window, filled);
            filled = 0;
        }
    }
    if (filled > 0) keep_flush(&f, the_pass().run.window, filled);
    return f;
}

// inflate over the block source, counting the byte asked for past the
// file's end as the byte-at-a-time reader did.
flushes inflate_by_blocks(unqel::inflate_result& result) {
    flushes f;
    block_source b;
    b.source.refill = refill_block_source;
    b.source.context = &b;
    bind_block_run(b);
    const unqel::window_sink sink{the_pass().run.window, keep_flush, &f};
    result = unqel::inflate(the_pass().run.decoder, b.source, sink, unqel::inflate_hooks{});
    commit_block_run(b);
    if (b.file_ended) --the_pass().member.compressed_left;
    return f;
}

// Everything a member leaves behind for the next one.
struct member_trace {
    unqel::inflate_result result = unqel::inflate_result::OK;
    flushes out;
    std::array<uint8_t, WINDOW_SIZE> window_after{};
    int32_t block_start = 0;
    long next_offset = 0;
    int16_t count = 0;
    std::string block_bytes;   // the block up to the end of what it holds
    off_t file_position = 0;
    int32_t compressed_left_after = 0;
};

bool operator==(const member_trace& a, const member_trace& b) {
    return a.result == b.result && a.out.bytes == b.out.bytes && a.out.sizes == b.out.sizes &&
           a.window_after == b.window_after && a.block_start == b.block_start && a.next_offset == b.next_offset &&
           a.count == b.count && a.block_bytes == b.block_bytes && a.file_position == b.file_position &&
           a.compressed_left_after == b.compressed_left_after;
}

std::ostream& operator<<(std::ostream& o, const member_trace& t) {
    return o << "result " << static_cast<int>(t.result) << ", " << t.out.bytes.size() << " bytes in " << t.out.sizes.size()
             << " flushes, block_start " << t.block_start << ", next at " << t.next_offset << ", count " << t.count
             << ", file at " << t.file_position << ", the_pass().member.compressed_left " << t.compressed_left_after;
}

void note_reader(member_trace& t) {
    std::memcpy(t.window_after.data(), the_pass().run.window, WINDOW_SIZE);
    t.block_start = the_reader().block_start;
    t.next_offset = static_cast<long>(the_reader().next - the_reader().block);
    t.count = the_reader().count;
    t.block_bytes.assign(reinterpret_cast<const char*>(the_reader().block),
                         static_cast<size_t>(t.next_offset + (t.count > 0 ? t.count : 0)));
    t.file_position = the_reader().read_position();
    t.compressed_left_after = the_pass().member.compressed_left;
}

struct piece_case {
    const char* what;
    size_t data_size;     // bytes of the member in the file
    int32_t start;        // where it begins
    int64_t compressed;   // the_pass().member.compressed_left as the header gave it; -1: data_size
    size_t trailing;      // archive bytes after the member
};

// Runs one member both ways from the same window and reader position.
template <typename New, typename Old>
void compare_ways(const std::string& file_bytes, const piece_case& c, int32_t compressed, New new_way, Old old_way) {
    std::array<uint8_t, WINDOW_SIZE> window_before;
    for (size_t i = 0; i < WINDOW_SIZE; ++i) window_before[i] = static_cast<uint8_t>(i * 7 + 3);
    member_trace traces[2];
    for (int way = 0; way < 2; ++way) {
        input_over_file input(file_bytes, c.start);
        std::memcpy(the_pass().run.window, window_before.data(), WINDOW_SIZE);
        the_pass().member.compressed_left = compressed;
        the_pass().output_position = 0;
        if (way == 0) {
            new_way(traces[way]);
        } else {
            old_way(traces[way]);
        }
        note_reader(traces[way]);
    }
    EXPECT_EQ(traces[0], traces[1]);
}

std::vector<piece_case> piece_cases() {
    const size_t piece = BULK_PIECE_SIZE;
    return {
        {"within the block", 2000, 10, -1, 100},
        {"a few windows", 70000, 1, -1, 3},
        {"ends on a the_pass().run.window boundary", 20 * WINDOW_SIZE, 100, -1, 50},
        {"across pieces, the archive goes on", 600000, 100, -1, 5000},
        {"the member ends the archive", 600000, 2047, -1, 0},
        {"the member ends the archive on a block boundary", 2048 * 300 - 5000, 5000, -1, 0},
        {"ends where the first piece ends", piece - 100 + 2048, 1948, -1, 300000},
        {"ends a byte past the first piece", piece + 1, 2048, -1, 300000},
        {"the count ends it in a piece", 700000, 5, 400000, 1000},
        {"the file ends first", 600000, 2048, 700000, 0},
        {"the file ends 3 bytes short", 1000000, 777, 1000003, 0},
        {"the file ends at the member's start", 0, 4096, 10, 0},
        {"a count past 2 GB copies nothing", 300000, 100, 0x80000000LL, 10},
    };
}

TEST_F(StoredCopy, LargePiecesLeaveWhatBlockReadsLeave) {
    for (const piece_case& c : piece_cases()) {
        SCOPED_TRACE(c.what);
        const std::string data = random_bytes(c.data_size);
        const std::string file_bytes = std::string(static_cast<size_t>(c.start), 'F') + data + std::string(c.trailing, 'T');
        const int32_t compressed = static_cast<int32_t>(c.compressed < 0 ? static_cast<int64_t>(c.data_size) : c.compressed);
        compare_ways(
            file_bytes, c, compressed,
            [&](member_trace& t) {
                the_pass().member.header.crc32 = 0;   // the CRC message goes to standard error; the copy is the point
                writes_seen seen;
                testing::internal::CaptureStderr();
                seen = piped_writes([&] { decode_member(the_pass()); });
                testing::internal::GetCapturedStderr();
                t.out.bytes = seen.bytes;
                t.out.sizes = seen.sizes;
            },
            [&](member_trace& t) { t.out = copy_stored_by_blocks(); });
    }
}

TEST_F(StoredCopy, InflateFromLargePiecesLeavesWhatBlockReadsLeave) {
    std::mt19937 rng(31);
    std::string text;
    while (text.size() < 3000000) text += std::to_string(rng() % 100000) + (rng() % 9 == 0 ? "\n" : " ");
    const std::string streams[] = {raw_deflate(text, 6), raw_deflate(random_bytes(700000), 1)};
    for (const std::string& stream : streams) {
        // The stream's own size for data_size; the cases cut it or pad it.
        const piece_case cases[] = {
            {"exact", stream.size(), 100, -1, 4000},
            {"the member ends the archive", stream.size(), 2047, -1, 0},
            {"a count too large, the archive goes on", stream.size(), 3, static_cast<int64_t>(stream.size()) + 500000,
             600000},
            {"the file ends first", stream.size() / 2, 2048, static_cast<int64_t>(stream.size()), 0},
            {"the count cuts the stream", stream.size(), 1, static_cast<int64_t>(stream.size()) - 70000, 9000},
        };
        for (const piece_case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", stream of " << stream.size());
            const std::string file_bytes = std::string(static_cast<size_t>(c.start), 'F') +
                                           stream.substr(0, c.data_size) + std::string(c.trailing, '\0');
            const int32_t compressed =
                static_cast<int32_t>(c.compressed < 0 ? static_cast<int64_t>(c.data_size) : c.compressed);
            compare_ways(
                file_bytes, c, compressed,
                [&](member_trace& t) {
                    writes_seen seen = piped_writes([&] {
                        the_pass().output_stream = stdout;
                        t.result = inflate_archive_member(the_pass());
                        the_pass().output_stream = nullptr;
                    });
                    t.out.bytes = seen.bytes;
                    t.out.sizes = seen.sizes;
                },
                [&](member_trace& t) { t.out = inflate_by_blocks(t.result); });
        }
    }
}

}  // namespace
