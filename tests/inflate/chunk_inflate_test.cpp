// The block finder and the chunk decoder against streams zlib made, with
// every block start zlib wrote known: zlib is told to end a block (Z_BLOCK,
// then the flush of the row) often enough that it never ends one on its
// own, and each end's bit position comes from deflatePending. Over a table
// of levels, strategies and flushes:
// - walking the stream block by block with decode_chunk meets exactly
//   zlib's block starts;
// - find_block_start from positions at, before, after and between them
//   finds the next start of a stored or dynamic block that is not the
//   final one, or none where only fixed blocks (and the final one) follow;
//   a position it finds short of that start decodes as the true block does
//   (the zero bits in front of and inside a stored block's header are such
//   positions), never to anything else;
// - a chunk decoded from a block start without the bytes before it and
//   resolved with the true 32 KiB before gives zlib's own output, and it
//   reached before its start exactly when it holds markers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "inflate/chunk_inflate.h"

namespace {

using namespace unqel;

enum data_kind { TEXT, BINARY, MIXED };

std::string make_data(size_t size, data_kind kind, uint32_t seed) {
    static const char* const WORDS[] = {"block ",  "start ", "stored ", "dynamic ", "the ", "of ",
                                        "window ", "chunk ", "marker ", "a ",       "\n",   "length "};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(size + 200);
    while (s.size() < size) {
        const bool noisy = kind == BINARY || (kind == MIXED && s.size() / 20000 % 2 == 1);
        if (!noisy) {
            s += WORDS[rng() % 12];
        } else if (s.size() > 1000 && rng() % 2 == 0) {
            const size_t distance = 1 + rng() % std::min<size_t>(30000, s.size() - 1);
            const size_t length = 3 + rng() % 60;
            const size_t from = s.size() - distance;
            for (size_t k = 0; k < length; ++k) s += s[from + k];
        } else {
            for (uint32_t k = 0, n = 1 + rng() % 12; k < n; ++k) s += static_cast<char>(rng());
        }
    }
    s.resize(size);
    return s;
}

struct block_start {
    uint64_t bit;
    uint64_t offset;   // bytes of output before the block
    bool final;
    unsigned type;     // 0 stored, 1 fixed, 2 dynamic
};

struct marked_stream {
    std::vector<uint8_t> bytes;   // the stream and CHUNK_INPUT_PADDING zeros
    uint64_t size = 0;
    std::vector<block_start> starts;
};

unsigned bit_at(const marked_stream& s, uint64_t bit) { return s.bytes[bit / 8] >> (bit % 8) & 1; }

// zlib's raw deflate of `data`, a block ended (Z_BLOCK, then `flush` unless
// it is Z_BLOCK) after every `every` bytes, with the bit position where
// each block starts.
marked_stream deflate_marked(const std::string& data, int level, int strategy, int flush, size_t every,
                             const std::string& dictionary) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    if (!dictionary.empty()) {
        EXPECT_EQ(deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                       static_cast<uInt>(dictionary.size())),
                  Z_OK);
    }
    marked_stream s;
    s.bytes.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 64 * (data.size() / every + 4));
    z.next_out = s.bytes.data();
    z.avail_out = static_cast<uInt>(s.bytes.size());
    std::vector<std::pair<uint64_t, uint64_t>> marks{{0, 0}};
    auto mark = [&] {
        unsigned pending = 0;
        int bits = 0;
        EXPECT_EQ(deflatePending(&z, &pending, &bits), Z_OK);
        EXPECT_EQ(pending, 0u);
        // total_in counts the dictionary's bytes too.
        marks.emplace_back(uint64_t{z.total_out} * 8 + static_cast<unsigned>(bits), z.total_in - dictionary.size());
    };
    for (size_t at = 0; at < data.size(); at += every) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        z.avail_in = static_cast<uInt>(std::min(every, data.size() - at));
        EXPECT_EQ(deflate(&z, Z_BLOCK), Z_OK);
        EXPECT_EQ(z.avail_in, 0u);
        mark();
        if (flush != Z_BLOCK && at + every < data.size()) {
            EXPECT_EQ(deflate(&z, flush), Z_OK);
            mark();
        }
    }
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    s.size = z.total_out;
    deflateEnd(&z);
    s.bytes.resize(s.size + CHUNK_INPUT_PADDING);
    std::fill(s.bytes.begin() + static_cast<std::ptrdiff_t>(s.size), s.bytes.end(), 0);
    for (const auto& [bit, offset] : marks) {
        if (!s.starts.empty() && s.starts.back().bit == bit) continue;
        s.starts.push_back({bit, offset, bit_at(s, bit) == 1, bit_at(s, bit + 1) | bit_at(s, bit + 2) << 1});
    }
    return s;
}

std::string zlib_inflate(const marked_stream& s, const std::string& dictionary, size_t size) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    if (!dictionary.empty()) {
        EXPECT_EQ(inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                                       static_cast<uInt>(dictionary.size())),
                  Z_OK);
    }
    std::string out(size + 1, '\0');
    z.next_in = const_cast<Bytef*>(s.bytes.data());
    z.avail_in = static_cast<uInt>(s.size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

struct chunk_run {
    std::vector<uint16_t> symbols;
    std::unique_ptr<chunk_tables> tables = std::make_unique<chunk_tables>();
    chunk_decoding d;
    static constexpr uint64_t CAPACITY = uint64_t{1} << 20;
    chunk_run() : symbols(WINDOW_SIZE + CAPACITY) {}
    const chunk_decoding& decode(const marked_stream& s, uint64_t start, uint64_t stop) {
        d = chunk_decoding{};
        d.data = s.bytes.data();
        d.size = s.size;
        d.start_bit = start;
        d.stop_bit = stop;
        d.symbols = symbols.data();
        d.capacity = CAPACITY;
        decode_chunk(d, *tables);
        return d;
    }
    const uint16_t* produced() const { return symbols.data() + WINDOW_SIZE; }
};

struct finder_row {
    const char* name;
    int level;
    int strategy;
    int flush;
    size_t every;
    data_kind kind;
    bool dictionary;
    bool has_starts;   // a stored or dynamic block that is not the final one
};

const finder_row ROWS[] = {
    {"level 6, block ends", 6, Z_DEFAULT_STRATEGY, Z_BLOCK, 6000, TEXT, false, true},
    {"level 1, sync flushes", 1, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 9000, TEXT, false, true},
    {"level 9 filtered, full flushes", 9, Z_FILTERED, Z_FULL_FLUSH, 5000, MIXED, false, true},
    {"Huffman only, block ends", 6, Z_HUFFMAN_ONLY, Z_BLOCK, 4000, BINARY, false, true},
    {"run lengths, sync flushes", 6, Z_RLE, Z_SYNC_FLUSH, 7000, MIXED, false, true},
    {"stored, block ends", 0, Z_DEFAULT_STRATEGY, Z_BLOCK, 7000, BINARY, false, true},
    {"stored, full flushes", 0, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 3000, TEXT, false, true},
    {"fixed blocks only", 6, Z_FIXED, Z_BLOCK, 6000, TEXT, false, false},
    {"fixed blocks only, binary", 9, Z_FIXED, Z_BLOCK, 5000, BINARY, false, false},
    {"fixed blocks, sync flushes", 6, Z_FIXED, Z_SYNC_FLUSH, 6000, MIXED, false, true},
    {"level 6 after a dictionary, block ends", 6, Z_DEFAULT_STRATEGY, Z_BLOCK, 6000, TEXT, true, true},
};

constexpr size_t DATA_SIZE = 400000;

struct finder_case {
    std::string data;
    std::string dictionary;
    marked_stream stream;
    std::string inflated;   // zlib's decoding of the stream
};

finder_case make_case(const finder_row& row, uint32_t seed) {
    finder_case c;
    c.data = make_data(DATA_SIZE, row.kind, seed);
    if (row.dictionary) c.dictionary = c.data.substr(DATA_SIZE / 2, WINDOW_SIZE);
    c.stream = deflate_marked(c.data, row.level, row.strategy, row.flush, row.every, c.dictionary);
    c.inflated = zlib_inflate(c.stream, c.dictionary, c.data.size());
    return c;
}

// The WINDOW_SIZE bytes in front of output offset `offset`: the dictionary's
// (zeros without one) where the stream has made fewer.
std::string bytes_before(const finder_case& c, uint64_t offset) {
    if (offset >= WINDOW_SIZE) return c.inflated.substr(offset - WINDOW_SIZE, WINDOW_SIZE);
    const std::string front = std::string(WINDOW_SIZE, '\0') + c.dictionary + c.inflated.substr(0, offset);
    return front.substr(front.size() - WINDOW_SIZE);
}

TEST(ChunkInflate, WalksExactlyTheBlocksZlibWrote) {
    chunk_run run;
    uint32_t seed = 1;
    for (const finder_row& row : ROWS) {
        const finder_case c = make_case(row, seed++);
        ASSERT_EQ(c.inflated, c.data) << row.name;
        const std::vector<block_start>& starts = c.stream.starts;
        ASSERT_GT(starts.size(), 20u) << row.name;
        ASSERT_TRUE(starts.back().final) << row.name;
        bool found_start = false;
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            ASSERT_FALSE(starts[i].final) << row.name << " block " << i;
            found_start = found_start || starts[i].type == 0 || starts[i].type == 2;
            const chunk_decoding& d = run.decode(c.stream, starts[i].bit, starts[i].bit + 1);
            ASSERT_EQ(d.end, chunk_end::boundary) << row.name << " block " << i;
            ASSERT_EQ(d.end_bit, starts[i + 1].bit) << row.name << " block " << i;
            ASSERT_EQ(d.produced, starts[i + 1].offset - starts[i].offset) << row.name << " block " << i;
        }
        EXPECT_EQ(found_start, row.has_starts) << row.name;
        const chunk_decoding& last = run.decode(c.stream, starts.back().bit, starts.back().bit + 1);
        EXPECT_EQ(last.end, chunk_end::final_block) << row.name;
        EXPECT_EQ(last.end_bit, starts.back().bit) << row.name;
    }
}

// Whether decoding one block from `found` gives what one of zlib's blocks
// gives: it ends where that block ends, with its bytes.
bool decodes_as_a_true_block(chunk_run& run, const finder_case& c, uint64_t found, std::string& why) {
    const std::vector<block_start>& starts = c.stream.starts;
    const chunk_decoding& d = run.decode(c.stream, found, found + 1);
    if (d.end != chunk_end::boundary) {
        why = "does not decode to a block boundary";
        return false;
    }
    auto next = std::find_if(starts.begin(), starts.end(), [&](const block_start& s) { return s.bit == d.end_bit; });
    if (next == starts.end() || next == starts.begin()) {
        why = "ends at " + std::to_string(d.end_bit) + ", where zlib started no block";
        return false;
    }
    const block_start& block = *(next - 1);
    if (d.produced != next->offset - block.offset) {
        why = "makes " + std::to_string(d.produced) + " bytes, the block " + std::to_string(next->offset - block.offset);
        return false;
    }
    // One byte more than made: an empty block still has somewhere to resolve to.
    std::vector<uint8_t> bytes(d.produced + 1);
    const std::string before = bytes_before(c, block.offset);
    resolve_chunk_symbols(run.produced(), d.produced, reinterpret_cast<const uint8_t*>(before.data()), bytes.data());
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(d.produced),
                    c.inflated.begin() + static_cast<std::ptrdiff_t>(block.offset))) {
        why = "makes other bytes than the block ending there";
        return false;
    }
    return true;
}

// Where the stream holds bytes that are not codes (a stored block's, and
// the lengths of the empty stored blocks flushes write) or noise coded
// nearly one symbol per byte, a header may be read where none was written:
// the length and its complement agreeing in them, or a code complete by
// chance. The finder may stop there (a chunk from such a place is never
// counted: the chunk before ends at a true block start); everywhere else
// it must find zlib's block start, or a place that decodes as it.
bool lookalikes_possible(const finder_row& row) { return row.level == 0 || row.kind != TEXT; }

TEST(ChunkInflate, FinderFindsTheNextStoredOrDynamicStart) {
    chunk_run run;
    uint32_t seed = 100;
    for (const finder_row& row : ROWS) {
        const finder_case c = make_case(row, seed++);
        const std::vector<block_start>& starts = c.stream.starts;
        const uint64_t until = c.stream.size * 8;
        std::vector<uint64_t> from;
        for (size_t i = 0; i < starts.size(); ++i) {
            for (int64_t delta : {-9, -1, 0, 1, 5, 11})
                if (static_cast<int64_t>(starts[i].bit) + delta >= 0) from.push_back(starts[i].bit + delta);
            if (i + 1 < starts.size()) from.push_back((starts[i].bit + starts[i + 1].bit) / 2);
        }
        // Each search over the next 10 KiB of the stream (more than a block);
        // one over all of it.
        from.push_back(0);
        unsigned exact = 0;
        for (uint64_t q : from) {
            if (q >= until) continue;
            const uint64_t limit = q == 0 ? until : std::min(until, q + (uint64_t{10} << 13));
            auto next = std::find_if(starts.begin(), starts.end(), [&](const block_start& s) {
                return s.bit >= q && !s.final && (s.type == 0 || s.type == 2);
            });
            const uint64_t expected = next == starts.end() || next->bit >= limit ? NO_BLOCK_START : next->bit;
            const uint64_t found = find_block_start(c.stream.bytes.data(), c.stream.size, q, limit);
            if (found == expected) {
                ++exact;
                continue;
            }
            // Never past a true start, never before the position asked for.
            ASSERT_NE(found, NO_BLOCK_START) << row.name << " from " << q << ": none found, zlib's " << expected;
            ASSERT_GE(found, q) << row.name;
            ASSERT_LT(found, limit) << row.name;
            ASSERT_LT(found, expected) << row.name << " from " << q << ": past the block start " << expected;
            std::string why;
            if (!decodes_as_a_true_block(run, c, found, why)) {
                EXPECT_TRUE(lookalikes_possible(row)) << row.name << " from " << q << ": found " << found
                                                      << " (zlib's next start " << expected << ") " << why;
            }
        }
        EXPECT_GT(exact, 0u) << row.name;
    }
}

TEST(ChunkInflate, ResolvedChunksGiveZlibsOutput) {
    chunk_run run;
    uint32_t seed = 200;
    std::vector<uint8_t> bytes(chunk_run::CAPACITY);
    for (const finder_row& row : ROWS) {
        const finder_case c = make_case(row, seed++);
        const std::vector<block_start>& starts = c.stream.starts;
        const uint64_t span = c.stream.size * 8 / 5;
        unsigned with_markers = 0;
        for (size_t i = 0; i + 1 < starts.size(); i += std::max<size_t>(1, starts.size() / 9)) {
            const block_start& start = starts[i];
            const chunk_decoding& d = run.decode(c.stream, start.bit, start.bit + span);
            auto end = std::find_if(starts.begin(), starts.end(), [&](const block_start& s) { return s.bit == d.end_bit; });
            if (d.end == chunk_end::final_block) {
                ASSERT_EQ(d.end_bit, starts.back().bit) << row.name;
            } else {
                ASSERT_EQ(d.end, chunk_end::boundary) << row.name << " from block " << i;
                ASSERT_GE(d.end_bit, start.bit + span) << row.name;
            }
            ASSERT_NE(end, starts.end()) << row.name << " from block " << i << ": ends where zlib started no block";
            ASSERT_EQ(d.produced, end->offset - start.offset) << row.name << " from block " << i;
            const std::string before = bytes_before(c, start.offset);
            resolve_chunk_symbols(run.produced(), d.produced, reinterpret_cast<const uint8_t*>(before.data()),
                                  bytes.data());
            EXPECT_EQ(std::memcmp(bytes.data(), c.inflated.data() + start.offset, d.produced), 0)
                << row.name << " from block " << i;
            const uint64_t last = last_chunk_marker(run.produced(), d.produced);
            const bool markers = last != d.produced;
            EXPECT_EQ(d.reached_before_start, markers) << row.name << " from block " << i;
            // clean_from: past the last marker, by at most a match's length.
            if (markers) {
                EXPECT_GT(d.clean_from, last) << row.name << " from block " << i;
                EXPECT_LE(d.clean_from, last + 258) << row.name << " from block " << i;
            } else {
                EXPECT_EQ(d.clean_from, 0u) << row.name << " from block " << i;
            }
            // Before the stream's first byte there is only the dictionary, which zlib's
            // stream reaches into only when it was given one.
            if (start.offset == 0 && !row.dictionary) {
                EXPECT_FALSE(d.reached_before_start) << row.name;
            }
            with_markers += markers;
        }
        // Chunks of matches from the start of a full flush on hold no marker.
        if (row.flush == Z_BLOCK && row.level != 0 && row.strategy != Z_HUFFMAN_ONLY) {
            EXPECT_GT(with_markers, 0u) << row.name;
        }
    }
}

}  // namespace
