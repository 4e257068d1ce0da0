// unqel's inflate against zlib's on many streams zlib made: every shape of
// data, level, strategy and flush pattern must decode to the same bytes;
// damaged and cut-short streams must end (a result, never a hang or a
// fault), and whatever zlib accepts must decode the same here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "memory_seam.h"

namespace {

using namespace inflate_harness;
using memory_seam::member_sequence;
using memory_seam::WINDOW_APART;
using memory_seam::WINDOW_IN_DICTIONARY_AREA;

enum data_kind { RANDOM_BYTES, TEXT_LIKE, RUNS, RECORDS, MOSTLY_ZERO };

std::string make_data(std::mt19937& rng, size_t size, data_kind kind) {
    static const char* const WORDS[] = {"the ", "deflate ", "window ", "of ", "a ", "member ", "archive ",
                                        "and ", "code ", "length ", "distance ", "\n", "GIF ", "stored "};
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        switch (kind) {
            case RANDOM_BYTES: s.push_back(static_cast<char>(rng())); break;
            case TEXT_LIKE: s += WORDS[rng() % 14]; break;
            case RUNS: s.append(1 + rng() % 300, static_cast<char>('a' + rng() % 3)); break;
            case RECORDS: {
                // Fixed-width records with counters and a little noise.
                uint32_t n = static_cast<uint32_t>(s.size() / 16);
                char rec[16] = {'R', 'E', 'C', static_cast<char>(n), static_cast<char>(n >> 8), 0, 0, 0,
                                static_cast<char>(rng() % 4), 1, 2, 3, 4, 5, 6, static_cast<char>(rng())};
                s.append(rec, 16);
                break;
            }
            case MOSTLY_ZERO:
                s.append(rng() % 5000, '\0');
                s.push_back(static_cast<char>(rng()));
                break;
        }
    }
    s.resize(size);
    return s;
}

struct deflate_setup {
    int level;
    int strategy;
    int flush;             // Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH
    size_t flush_every;    // bytes of input between flushes
    int window_bits = 15;
    int mem_level = 8;
};

std::string deflate_raw(const std::string& in, const deflate_setup& d) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, d.level, Z_DEFLATED, -d.window_bits, d.mem_level, d.strategy), Z_OK);
    std::string out;
    std::vector<unsigned char> buffer(1 << 16);
    size_t at = 0;
    for (;;) {
        size_t piece = in.size() - at;
        if (d.flush != Z_NO_FLUSH && piece > d.flush_every) piece = d.flush_every;
        bool final_piece = at + piece == in.size();
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
        z.avail_in = static_cast<uInt>(piece);
        int mode = final_piece ? Z_FINISH : d.flush;
        int rc;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            rc = deflate(&z, mode);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
        at += piece;
        if (final_piece) break;
    }
    deflateEnd(&z);
    return out;
}

// zlib's verdict: true with the output when the stream ends properly.
bool zlib_inflate(const std::string& stream, std::string& out) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    std::vector<unsigned char> buffer(1 << 16);
    int rc;
    do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

const int STRATEGIES[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
const int FLUSHES[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH};

// One inflater for every stream, as the program keeps one for its members,
// fed in runs of every kind of size.
TEST(InflateDifferential, AgreesWithZlibOnValidStreams) {
    std::mt19937 rng(20261222);
    member_sequence run(WINDOW_IN_DICTIONARY_AREA);
    for (int round = 0; round < 90; ++round) {
        data_kind kind = static_cast<data_kind>(round % 5);
        size_t size = round % 9 == 0 ? (1u << 20) + rng() % (2u << 20) : rng() % (round % 3 == 0 ? 200000 : 20000);
        std::string data = make_data(rng, size, kind);
        deflate_setup d{static_cast<int>(rng() % 10), STRATEGIES[rng() % 5], FLUSHES[rng() % 5],
                        1 + rng() % (round % 2 ? 3000 : 100000)};
        if (round % 7 == 0) {
            d.window_bits = 9 + static_cast<int>(rng() % 7);
            d.mem_level = 1 + static_cast<int>(rng() % 9);
        }
        std::string stream = deflate_raw(data, d);
        const size_t pieces[] = {SIZE_MAX, 2048, 262144, 1 + rng() % 5000};
        memory_seam::feed f;
        f.piece = pieces[round % 4];
        f.first = 1 + rng() % 4100;
        memory_seam::decode_result r = run.decode(stream, f);
        SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind << " size " << size << " level "
                                        << d.level << " strategy " << d.strategy << " flush " << d.flush << " every "
                                        << d.flush_every << " runs " << f.first << ", then " << f.piece);
        ASSERT_EQ(r.result, unqel::inflate_result::OK);
        ASSERT_EQ(r.output.bytes.size(), data.size());
        EXPECT_TRUE(r.output.bytes == data);
    }
}

// The same member with the runs meeting it at every phase: a first run of
// every length up to two 2048-byte runs and a little more, then runs of
// 2048 (as the archive reader's blocks meet a member at any offset).
TEST(InflateDifferential, EveryPhaseOfTheInputRuns) {
    std::mt19937 rng(7);
    std::string data = make_data(rng, 6000, TEXT_LIKE) + make_data(rng, 3000, RANDOM_BYTES);
    std::string stream = deflate_raw(data, {6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 1500});
    member_sequence run(WINDOW_IN_DICTIONARY_AREA);
    for (size_t first = 1; first <= 2 * 2048 + 16; ++first) {
        memory_seam::feed f;
        f.piece = 2048;
        f.first = first;
        memory_seam::decode_result r = run.decode(stream, f);
        ASSERT_EQ(r.result, unqel::inflate_result::OK) << "first run " << first;
        ASSERT_TRUE(r.output.bytes == data) << "first run " << first;
    }
}

// Outputs ending at, just before and just after the 32768-byte windows and
// the points where the decoder moves its dictionary (every four windows),
// with matches running across them. The window is left holding the last
// 32768 bytes in their circular places: a next member reaching 32768 back
// from its first byte reads window position 0 on.
TEST(InflateDifferential, OutputsAroundWindowBoundaries) {
    std::mt19937 rng(11);
    std::string text = make_data(rng, 6 * 32768 + 64, TEXT_LIKE);
    bit_writer reach;
    reach.block_header(true, 1);
    block_coder b{reach, fixed_literal_code(), fixed_distance_code()};
    b.match(258, 32768);
    b.match(200, 300);
    b.end();
    const std::string reach_back = reach.finish();
    for (auto place : {WINDOW_IN_DICTIONARY_AREA, WINDOW_APART}) {
        SCOPED_TRACE(memory_seam::place_name(place));
        member_sequence run(place);
        for (size_t windows : {1u, 2u, 4u, 5u}) {
            for (int delta : {-259, -1, 0, 1, 258}) {
                size_t size = windows * 32768 + static_cast<size_t>(static_cast<long>(delta));
                std::string data = text.substr(0, size);
                for (int level : {1, 9}) {
                    std::string stream = deflate_raw(data, {level, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0});
                    memory_seam::decode_result r = run.decode(stream);
                    ASSERT_EQ(r.result, unqel::inflate_result::OK) << size;
                    ASSERT_EQ(r.output.bytes.size(), data.size()) << size;
                    EXPECT_TRUE(r.output.bytes == data) << size << " level " << level;

                    if (size < 32768) continue;   // the window still holds older bytes too
                    std::string window_then(32768, '\0');
                    for (size_t k = size - 32768; k < size; ++k) window_then[k % 32768] = data[k];
                    EXPECT_TRUE(std::string(r.window.begin(), r.window.end()) == window_then) << size;
                    memory_seam::decode_result next = run.decode(reach_back);
                    ASSERT_EQ(next.result, unqel::inflate_result::OK);
                    EXPECT_EQ(next.output.bytes, window_then.substr(0, 258) + window_then.substr(32768 - 42, 42) +
                                                     next.output.bytes.substr(0, 158))
                        << size;
                }
            }
        }
    }
}

// Flipped bytes and cut-short members: each run ends; after a failure only
// whole windows have reached the output; when zlib accepts the damaged
// stream, the decode here is the same.
TEST(InflateDifferential, DamagedStreamsEnd) {
    std::mt19937 rng(99);
    int zlib_accepted = 0;
    member_sequence run(WINDOW_IN_DICTIONARY_AREA);
    for (int round = 0; round < 700; ++round) {
        data_kind kind = static_cast<data_kind>(round % 5);
        std::string data = make_data(rng, 1000 + rng() % 90000, kind);
        deflate_setup d{static_cast<int>(rng() % 10), STRATEGIES[rng() % 5], FLUSHES[rng() % 5], 1 + rng() % 20000};
        std::string stream = deflate_raw(data, d);
        std::string damaged = stream;
        if (round % 3 == 0) {
            damaged.resize(rng() % stream.size());
        } else {
            int flips = 1 + static_cast<int>(rng() % 3);
            for (int f = 0; f < flips; ++f) {
                size_t at = round % 2 ? rng() % std::min<size_t>(damaged.size(), 200) : rng() % damaged.size();
                damaged[at] = static_cast<char>(damaged[at] ^ (1 + rng() % 255));
            }
        }
        memory_seam::decode_result r = run.decode(damaged);
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_TRUE(r.result == unqel::inflate_result::OK || r.result == unqel::inflate_result::BAD_DATA ||
                    r.result == unqel::inflate_result::BAD_BLOCK);
        if (r.result != unqel::inflate_result::OK) {
            EXPECT_EQ(r.output.bytes.size() % 32768, 0u);
        }
        std::string z;
        if (zlib_inflate(damaged, z)) {
            ++zlib_accepted;
            ASSERT_EQ(r.result, unqel::inflate_result::OK);
            EXPECT_TRUE(r.output.bytes == z);
        }
    }
    EXPECT_GT(zlib_accepted, 0);
}

}  // namespace
