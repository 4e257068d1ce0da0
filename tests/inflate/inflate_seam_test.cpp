// inflate through its seam alone: whatever runs the byte source hands out,
// the decoder takes the same bytes, gives the same output and leaves the
// same window as with the whole stream in one run, wherever the window is
// placed; a sink that refuses a window stops it; the hooks hear of every
// block and of incomplete codes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "memory_seam.h"
#include "support/raw_deflate.h"

namespace {

using test_support::raw_deflate;
using test_support::raw_deflate_flushed;

using namespace inflate_harness;
using memory_seam::member_sequence;

// Compressible text of exactly n bytes, the last word cut where needed. The 7 in the draw has to
// stay equal to the number of entries in WORDS, or some are never picked or the index runs past
// the end.
std::string text(std::mt19937& rng, size_t n) {
    static const char* const WORDS[] = {"block ", "window ", "source ", "sink ", "run ", "\n", "piece "};
    std::string s;
    while (s.size() < n) s += WORDS[rng() % 7];
    s.resize(n);
    return s;
}

// Bytes with almost no repeats, so zlib codes them mostly without matches or stores them.
std::string noise(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// The decoding of the whole stream in one run is the yardstick for the others. Intact streams are
// also checked against their source data; for damaged ones only agreement is asked, since their
// verdict depends on where the damage falls.
TEST(InflateSeam, RunsOfAnySizeDecodeAsOneRunDoes) {
    std::mt19937 rng(2026);
    struct stream_case {
        const char* what;
        std::string stream;
        const std::string* intact = nullptr;   // what a good stream decodes to
    };
    std::vector<stream_case> cases;
    // 180000 bytes, five whole windows and 16160 more, so the window wraps several times and the
    // last piece is a partial one.
    const std::string mixed = text(rng, 90000) + noise(rng, 50000) + text(rng, 40000);
    // The cases hold pointers to their expected data, so the empty member needs a named empty
    // string that lives as long as they do.
    const std::string nothing;
    cases.push_back({"level 6", raw_deflate(mixed, 6), &mixed});
    cases.push_back({"level 1, full flushes", raw_deflate_flushed(mixed, 1, 7000), &mixed});
    cases.push_back({"stored blocks", raw_deflate(mixed, 0), &mixed});
    cases.push_back({"empty member", raw_deflate("", 6), &nothing});
    std::string good = raw_deflate(mixed, 9);
    cases.push_back({"cut short in the middle", good.substr(0, good.size() / 2)});
    // Here the input runs out close to the proper end, where a decoder that reads ahead has few
    // bytes left to take.
    cases.push_back({"cut short by 3 bytes", good.substr(0, good.size() - 3)});
    std::string flipped = good;
    // Flips a single bit, so the byte is sure to differ while the stream keeps its length.
    flipped[flipped.size() / 3] = static_cast<char>(flipped[flipped.size() / 3] ^ 0x10);
    cases.push_back({"a flipped byte", flipped});
    std::string stored = raw_deflate(mixed, 0);
    cases.push_back({"stored data cut short", stored.substr(0, 100000)});

    // A dictionary with something in it: the damaged streams may reach it.
    memory_seam::window_bytes dictionary;
    // Multiplying by 7 alone would repeat every 256 bytes; the quotient breaks that, so that
    // position 256 holds 1 where position 0 holds 0, and a copy from the wrong place is visible.
    for (size_t i = 0; i < dictionary.size(); ++i) dictionary[i] = static_cast<uint8_t>(i * 7 + i / 251);
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.what);
        const memory_seam::decode_result whole = memory_seam::decode(c.stream, SIZE_MAX, dictionary);
        EXPECT_LE(whole.taken, c.stream.size());
        // The single run already holds everything, so at most one refill can follow, the one that
        // finds the end.
        EXPECT_LE(whole.refills, 1);
        if (c.intact != nullptr) {
            EXPECT_EQ(whole.result, unqel::inflate_result::OK);
            EXPECT_TRUE(whole.output.bytes == *c.intact);
        }

        // Runs of 1 and 7 bytes split codes and block headers between refills; the last size is
        // longer than the stream. The refill bound below divides rounding down: 100 bytes taken in
        // runs of 7 allow 14 + 1 refills, and the longest run allows 0 + 1.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{2048}, size_t{65536}, c.stream.size() + 1}) {
            SCOPED_TRACE(testing::Message() << "runs of " << piece);
            memory_seam::decode_result d = memory_seam::decode(c.stream, piece, dictionary);
            EXPECT_EQ(d.result, whole.result);
            EXPECT_EQ(d.output.bytes.size(), whole.output.bytes.size());
            EXPECT_TRUE(d.output.bytes == whole.output.bytes);
            EXPECT_EQ(d.output.pieces, whole.output.pieces);
            EXPECT_EQ(d.taken, whole.taken);
            EXPECT_TRUE(d.window == whole.window);
            // One refill per run, and one more for the end at most.
            EXPECT_LE(static_cast<size_t>(d.refills), d.taken / piece + 1);
        }
        // The window in the decoder's own dictionary area: the same again.
        member_sequence run(memory_seam::WINDOW_IN_DICTIONARY_AREA);
        // The window must be filled before decoding starts, with the same bytes the other
        // decodings got, or a damaged stream reaching back before its first byte would give other
        // output.
        std::memcpy(run.window, dictionary.data(), dictionary.size());
        memory_seam::feed f;
        f.piece = 2048;
        memory_seam::decode_result placed = run.decode(c.stream, f);
        EXPECT_EQ(placed.result, whole.result);
        EXPECT_TRUE(placed.output.bytes == whole.output.bytes);
        EXPECT_EQ(placed.taken, whole.taken);
        EXPECT_TRUE(placed.window == whole.window);
    }
}

// 164840 bytes make pieces 0 to 4 of a whole window each and piece 5 of 1000 bytes. Refusing piece
// 5 shows that a refusal of the very last flush is reported as well, and not hidden by the good
// end of the stream.
TEST(InflateSeam, ARefusedWindowStopsTheDecoder) {
    std::mt19937 rng(5);
    const std::string data = text(rng, 5 * 32768 + 1000);
    for (int level : {0, 6}) {
        const std::string stream = raw_deflate(data, level);
        for (size_t refuse_at : {size_t{0}, size_t{2}, size_t{5}}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", refusing piece " << refuse_at);
            memory_seam::decode_result d = memory_seam::decode(stream, 2048, {}, {}, refuse_at);
            EXPECT_EQ(d.result, unqel::inflate_result::OUTPUT_STOPPED);
            // The refused piece is recorded before the stop, so refusing piece 2 leaves three.
            // This is an ASSERT because back() below needs at least one piece.
            ASSERT_EQ(d.output.pieces.size(), refuse_at + 1);
            EXPECT_TRUE(d.output.bytes == data.substr(0, d.output.bytes.size()));
            // The last piece, 1000 bytes, is the good end's flush.
            EXPECT_EQ(d.output.pieces.back(), refuse_at == 5 ? 1000u : unqel::WINDOW_SIZE);
        }
    }
}

// Filled through the hooks' context pointer; the incomplete codes are kept in the order they were
// reported.
struct hook_record {
    int blocks = 0;
    std::vector<int> incomplete;
};

void count_block(void* context) { ++static_cast<hook_record*>(context)->blocks; }
void note_incomplete(void* context, int which) { static_cast<hook_record*>(context)->incomplete.push_back(which); }

// Each case states its verdict, its number of blocks and the exact list of incomplete codes, so a
// report for a complete code fails the test as much as a missing one.
TEST(InflateSeam, HooksHearOfEveryBlockAndOfIncompleteCodes) {
    struct hook_case {
        const char* what;
        std::string stream;
        unqel::inflate_result result;
        int blocks;
        std::vector<int> incomplete;
    };
    std::vector<hook_case> cases;
    {
        bit_writer w;
        w.stored_block(false, "one ");
        w.stored_block(false, "two ");
        w.block_header(true, 1);
        // Symbol 256 ends the block, so this last block adds no output. It must still be counted,
        // and its fixed codes must not be reported as incomplete.
        fixed_literal_code().put(w, 256);
        cases.push_back({"three blocks", w.finish(), unqel::inflate_result::OK, 3, {}});
    }
    {
        std::vector<int> literals(288, 0);
        // A complete code: 256 symbols of 9 bits take 256/512 and 32 symbols of 6 bits take 32/64
        // of the code space, together exactly 1.
        for (int s = 0; s < 288; ++s) literals[static_cast<size_t>(s)] = s < 256 ? 9 : 6;
        // Three codes of 2 bits fill only 3/4 of the space. The member still decodes, as its block
        // holds literals and no match.
        std::vector<int> distances = {2, 2, 2};
        bit_writer w;
        w.stored_block(false, "before ");
        dynamic_header(w, true, literals, distances);
        const huffman_code literal_code(literals);
        const huffman_code distance_code(distances);
        block_coder b{w, literal_code, distance_code};
        b.text("ab");
        b.end();
        cases.push_back({"incomplete distance code", w.finish(), unqel::inflate_result::OK, 2,
                         {unqel::INCOMPLETE_DISTANCE_CODE}});
        // Dropping one 6-bit symbol leaves 63/64 of the space filled, while the distance code {1,
        // 1} is complete. The vector is shared, so this has to come after the case above is
        // written.
        literals.pop_back();
        bit_writer l;
        dynamic_header(l, true, literals, {1, 1});
        // The block is counted although its header already fails: the block hook is expected
        // before the verdict on the codes.
        cases.push_back({"incomplete literal/length code", l.finish(), unqel::inflate_result::BAD_DATA, 1,
                         {unqel::INCOMPLETE_LITERAL_CODE}});
    }
    for (const hook_case& c : cases) {
        SCOPED_TRACE(c.what);
        hook_record seen;
        const unqel::inflate_hooks hooks{count_block, note_incomplete, &seen};
        // Runs of 3 bytes spread the dynamic headers over several refills.
        memory_seam::decode_result d = memory_seam::decode(c.stream, 3, {}, hooks);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(seen.blocks, c.blocks);
        EXPECT_EQ(seen.incomplete, c.incomplete);
        // Without hooks: the same decoding.
        memory_seam::decode_result quiet = memory_seam::decode(c.stream, 3);
        EXPECT_EQ(quiet.result, c.result);
        EXPECT_TRUE(quiet.output.bytes == d.output.bytes);
    }
}

}  // namespace
