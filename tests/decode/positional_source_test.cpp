// A positional source over bytes in memory against one over a read
// function on the same bytes: the same runs (taken where the bytes stand,
// not copied), the same end of the file for a member that runs past it,
// and through the decode stage the same pieces, stop, window and verdict,
// a deflated member after a stored one reaching back into its window.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/member_data.h"
#include "decode/positional_source.h"
#include "support/archive_builder.h"
#include "support/raw_deflate.h"

namespace {

using namespace unqel;

// The seed is taken by value and advanced here, so equal seeds repeat the same bytes and different
// seeds give the tests unrelated stretches.
std::string bytes_of(size_t n, uint32_t x) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>((x = x * 69069 + 1) >> 24);
    return s;
}

// Follows the habits of a positional read: a short count near the end, 0 at the end or past it.
// The offset is tested before the subtraction, which would otherwise wrap round as an unsigned
// value.
long read_string(void* context, uint8_t* into, size_t n, int64_t offset) {
    const std::string& bytes = *static_cast<const std::string*>(context);
    if (offset < 0 || static_cast<uint64_t>(offset) >= bytes.size()) return 0;
    const size_t take = std::min(n, bytes.size() - static_cast<size_t>(offset));
    std::memcpy(into, bytes.data() + offset, take);
    return static_cast<long>(take);
}

// The context field is not const, hence the cast; read_string turns it back into a const string
// and writes nothing through it. The input keeps a pointer to the string, so the string must
// outlive any source opened on it.
positional_input read_input(const std::string& bytes) {
    return positional_input{read_string, const_cast<std::string*>(&bytes)};
}

// Keeps the read function and adds the address and size of the same bytes, so the two inputs
// differ in nothing but whether the bytes can be reached directly.
positional_input memory_input(const std::string& bytes) {
    positional_input input = read_input(bytes);
    input.bytes = reinterpret_cast<const uint8_t*>(bytes.data());
    input.size = static_cast<int64_t>(bytes.size());
    return input;
}

struct taken_runs {
    std::vector<int32_t> sizes;
    std::string bytes;
    bool in_place = true;   // every run stood where the bytes are
};

// Drains a source the way a consumer does: refill gives a run in next and count, and the run is
// used up by moving next on and setting count to 0 before the next refill. The sizes are recorded
// as well as the bytes, so a different cutting into runs shows even when the joined bytes agree.
taken_runs take_all(positional_source& p, const std::string& file) {
    taken_runs runs;
    const auto* base = reinterpret_cast<const uint8_t*>(file.data());
    while (p.source.refill(p.source) > 0) {
        runs.sizes.push_back(p.source.count);
        runs.bytes.append(reinterpret_cast<const char*>(p.source.next), static_cast<size_t>(p.source.count));
        // A run counts as in place when it lies wholly between the first byte of the file string
        // and its end; one run outside is enough to clear the flag.
        if (p.source.next < base || p.source.next + p.source.count > base + file.size()) runs.in_place = false;
        p.source.next += p.source.count;
        p.source.count = 0;
    }
    return runs;
}

TEST(PositionalSource, BytesInMemoryAreTakenWhereTheyStandInTheReadsRuns) {
    const std::string file = bytes_of(3 * POSITIONAL_PIECE_SIZE + 5000, 7);
    const int64_t size = static_cast<int64_t>(file.size());
    // ends_short says whether start + length passes the end of the file. With start size - 70000
    // and length 70001, 70000 bytes are there and one is missing, so it is true; the case that
    // stops exactly at the end has it false.
    const struct {
        const char* what;
        int64_t start;
        int64_t length;
        bool ends_short;
    } cases[] = {
        {"inside, under a piece", 100, 20000, false},
        {"several pieces", 3, 2 * POSITIONAL_PIECE_SIZE + 77, false},
        {"at the very end of the file", size - POSITIONAL_PIECE_SIZE - 10, POSITIONAL_PIECE_SIZE + 10, false},
        {"past the end by a byte", size - 70000, 70001, true},
        {"past the end by pieces", 9, size + 2 * POSITIONAL_PIECE_SIZE, true},
        {"starting at the end", size, 10, true},
        {"starting past the end", size + 5, 10, true},
        {"nothing", 50, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        positional_source read;
        positional_source in_memory;
        ASSERT_TRUE(open_positional_source(read, read_input(file), c.start, c.length));
        ASSERT_TRUE(open_positional_source(in_memory, memory_input(file), c.start, c.length));
        // With the bytes at hand the source has no buffer of its own after opening.
        EXPECT_EQ(in_memory.buffer, nullptr);
        const taken_runs want = take_all(read, file);
        const taken_runs got = take_all(in_memory, file);
        // Runs that were read stand outside the file string, so in_place turns false with the
        // first of them. Where no run came at all, it keeps its initial true, and sizes is empty:
        // both sides agree in either case.
        EXPECT_EQ(want.in_place, want.sizes.empty());
        EXPECT_TRUE(got.in_place);
        EXPECT_EQ(got.sizes, want.sizes);
        EXPECT_TRUE(got.bytes == want.bytes);
        EXPECT_EQ(in_memory.read_failed, read.read_failed);
        EXPECT_EQ(in_memory.read_failed, c.ends_short);
        // Coming to the end of the file too early sets read_failed but leaves no error number.
        EXPECT_EQ(in_memory.read_errno, 0);
        EXPECT_EQ(in_memory.left, read.left);
        EXPECT_EQ(in_memory.offset, read.offset);
        // At the end the run stays empty.
        EXPECT_EQ(in_memory.source.refill(in_memory.source), 0);
    }
}

// The count is compared after the piece is added, so stop_at counts from 1 and the piece that
// answers stop is itself kept. A stop_at of 0 can never match.
struct piece_sink final : member_sink {
    std::vector<std::string> pieces;
    size_t stop_at = 0;   // the piece that answers stop (0: none)
    sink_step write(const uint8_t* bytes, uint32_t n) override {
        pieces.emplace_back(reinterpret_cast<const char*>(bytes), n);
        return pieces.size() == stop_at ? sink_step::stop : sink_step::go_on;
    }
};

struct decoded {
    decode_status status;
    uint64_t written;
    std::vector<std::string> pieces;
};

// One member at `start` in `file` through the decode stage, `window` the
// dictionary it is given and leaves.
decoded decode_at(const positional_input& input, int64_t start, int64_t length, uint16_t method, uint32_t crc,
                  std::vector<uint8_t>& window, size_t stop_at) {
    positional_source source;
    // A fatal ASSERT needs a function returning void, so this helper uses EXPECT.
    EXPECT_TRUE(open_positional_source(source, input, start, length));
    auto decoder = std::make_unique<inflater>();
    // The decoder's dictionary area serves as the window itself: it is filled from the caller's
    // copy first, and request.window points at it, so a stored copy leaves its bytes where a
    // deflated member looks for them.
    std::memcpy(inflater_dictionary_area(*decoder), window.data(), WINDOW_SIZE);
    member_request request;
    request.method = method;
    request.crc32 = crc;
    request.window = inflater_dictionary_area(*decoder);
    piece_sink sink;
    sink.stop_at = stop_at;
    const decode_result result = decode_member_data(request, source.source, sink, *decoder, {});
    // Taken out before the decoder is destroyed on return; this copy is what carries the
    // dictionary from one member to the next call.
    std::memcpy(window.data(), inflater_dictionary_area(*decoder), WINDOW_SIZE);
    return {result.status, result.bytes_written, sink.pieces};
}

TEST(PositionalSource, TheStoredCopyFromMemoryHandsAndLeavesWhatItDoesFromReads) {
    // A stored member of several pieces (whole windows, so that its last
    // window stands in order), then a deflated one that copies from the
    // stored member's last bytes, then the end of the file.
    const std::string stored = bytes_of(2 * POSITIONAL_PIECE_SIZE + 3 * WINDOW_SIZE, 3);
    // The first 3000 bytes repeat what stands 20000 back in the stored member, within deflate's
    // reach of 32768, so they can be coded as copies out of the earlier window. The last 8000 come
    // from 52000 back by then (9000 + 3000 + 40000), beyond that reach.
    const std::string tail = stored.substr(stored.size() - 20000, 3000) + bytes_of(40000, 5) +
                             stored.substr(stored.size() - 9000, 8000);
    const std::string deflated = test_support::raw_deflate_after(stored, tail, 6);
    const std::string file = "head" + stored + deflated;
    const int64_t stored_at = 4;
    const int64_t deflated_at = stored_at + static_cast<int64_t>(stored.size());
    const uint32_t stored_crc = test_support::crc32_of(stored);
    const uint32_t tail_crc = test_support::crc32_of(tail);
    // The labels count the source's pieces of POSITIONAL_PIECE_SIZE, while stop_at counts writes
    // to the sink: 3 stops at the third write, which still falls in the source's first piece.
    const struct {
        const char* what;
        size_t stop_at;
        int64_t stored_length;   // past the file's end: cut short
    } cases[] = {
        {"whole", 0, static_cast<int64_t>(stored.size())},
        {"a stop in the first piece", 3, static_cast<int64_t>(stored.size())},
        {"a stop in the third piece", 17, static_cast<int64_t>(stored.size())},
        {"running past the end", 0, static_cast<int64_t>(file.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> read_window(WINDOW_SIZE, 0);
        std::vector<uint8_t> memory_window(WINDOW_SIZE, 0);
        const decoded want = decode_at(read_input(file), stored_at, c.stored_length, 0, stored_crc, read_window,
                                       c.stop_at);
        const decoded got = decode_at(memory_input(file), stored_at, c.stored_length, 0, stored_crc, memory_window,
                                      c.stop_at);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.written, want.written);
        EXPECT_EQ(got.pieces, want.pieces);
        EXPECT_TRUE(read_window == memory_window);
        if (c.stop_at != 0) {
            EXPECT_EQ(got.status, decode_status::stopped);
            EXPECT_EQ(got.pieces.size(), c.stop_at);
        }
        // The length is file.size() but the member starts at 4, so it asks for 4 bytes more than
        // there are. The copy runs on through the deflated bytes to the end of the file, hence the
        // count written, and the CRC of the stored bytes alone no longer fits. The window then
        // ends with deflated data, no dictionary for the next member, so the rest is skipped.
        if (c.stored_length > static_cast<int64_t>(stored.size())) {
            EXPECT_EQ(got.status, decode_status::bad_crc);
            EXPECT_EQ(got.written, file.size() - static_cast<size_t>(stored_at));
            continue;
        }
        // The deflated member reaches into the window the stored one left.
        const int64_t deflated_length = static_cast<int64_t>(deflated.size());
        const decoded after_read = decode_at(read_input(file), deflated_at, deflated_length, 8, tail_crc, read_window, 0);
        const decoded after_memory =
            decode_at(memory_input(file), deflated_at, deflated_length, 8, tail_crc, memory_window, 0);
        // After a stop the window is not the one the deflated member was made against, so the two
        // inputs just have to agree here; success and the right bytes are asked for when the
        // stored member was copied whole.
        EXPECT_EQ(after_memory.status, after_read.status);
        EXPECT_EQ(after_memory.pieces, after_read.pieces);
        if (c.stop_at == 0) {
            EXPECT_EQ(after_memory.status, decode_status::ok);
            std::string joined;
            for (const std::string& piece : after_memory.pieces) joined += piece;
            EXPECT_TRUE(joined == tail);
        }
    }
}

}  // namespace
