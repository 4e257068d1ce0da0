// The resumable decoding: paused at every window and resumed, a member gives
// the same verdict, pieces, bytes, window, input taken and hooks as one
// inflate() call; one resume per window; a failure found while the windows
// before it go out comes after them; a decoding given up after a pause has
// handed over only the windows before it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.h"
#include "memory_seam.h"
#include "support/raw_deflate.h"

namespace {

using namespace inflate_harness;
using test_support::raw_deflate;
using test_support::raw_deflate_flushed;

// Exactly n bytes of text that deflate shrinks well: whole words are added until there are at
// least n bytes, then the surplus is cut off. The 6 in the draw has to match the number of entries
// in WORDS.
std::string words(std::mt19937& rng, size_t n) {
    static const char* const WORDS[] = {"pull ", "read ", "window ", "pause ", "resume ", "\n"};
    std::string s;
    while (s.size() < n) s += WORDS[rng() % 6];
    s.resize(n);
    return s;
}

// One draw per byte, keeping its low 8 bits. Such bytes hardly compress, so they give a stream
// long stretches with few useful matches.
std::string noise(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// What one decoding reported through its hooks. The vector keeps order and repeats, so comparing
// two records also shows a code reported twice or in another place.
struct hook_record {
    int blocks = 0;
    std::vector<int> incomplete;
};
// The context is the pointer stored last in inflate_hooks; it has to be a hook_record that
// outlives the decoding.
void count_block(void* context) { ++static_cast<hook_record*>(context)->blocks; }
void note_incomplete(void* context, int which) { static_cast<hook_record*>(context)->incomplete.push_back(which); }

// Each stream is decoded once in a single call as the reference, then again with a pause after
// each piece. The damaged streams have no expected verdict of their own: what counts is that both
// ways agree.
TEST(InflateResume, PausedAtEveryWindowDecodesAsOneCall) {
    std::mt19937 rng(24);
    // 100000 + 70000 + 98304 = 268304 bytes: eight windows of 32768 and a last piece of 6160. The
    // data changes kind inside a window, not at its edge.
    const std::string mixed = words(rng, 100000) + noise(rng, 70000) + words(rng, 3 * 32768);
    struct resume_case {
        const char* what;
        std::string stream;
    };
    std::vector<resume_case> cases = {
        {"level 6", raw_deflate(mixed, 6)},
        {"level 1, full flushes", raw_deflate_flushed(mixed, 1, 5000)},
        {"stored blocks", raw_deflate(mixed, 0)},
        {"an exact number of windows", raw_deflate(mixed.substr(0, 6 * 32768), 6)},
        {"empty member", raw_deflate("", 6)},
    };
    const std::string good = raw_deflate(mixed, 9);
    cases.push_back({"cut short in the middle", good.substr(0, good.size() / 2)});
    std::string flipped = good;
    // XOR with a nonzero value is sure to change the byte. Whether that breaks the stream or only
    // alters its output is left open.
    flipped[flipped.size() * 2 / 3] = static_cast<char>(flipped[flipped.size() * 2 / 3] ^ 0x21);
    cases.push_back({"a flipped byte", flipped});
    cases.push_back({"stored data cut short", raw_deflate(mixed, 0).substr(0, 150000)});
    {
        // Two whole windows of stored bytes, then a block of type 3: the
        // failure is found while the second window is still to go out.
        bit_writer w;
        // The first block fills one window and leaves 7232 bytes in the next; the 25536 bytes
        // after it bring the total to 65536, exactly two windows.
        w.stored_block(false, mixed.substr(0, 40000));
        w.stored_block(false, mixed.substr(40000, 25536));
        w.block_header(true, 3);
        cases.push_back({"a bad block after two windows", w.finish()});
    }
    memory_seam::window_bytes dictionary;
    // The quotient shifts the pattern a little as it goes on: position 0 holds 0, but position 256
    // holds 1281 modulo 256, which is 1. A copy taken 256 bytes off would therefore show.
    for (size_t i = 0; i < dictionary.size(); ++i) dictionary[i] = static_cast<uint8_t>(i * 5 + i / 253);
    for (const resume_case& c : cases) {
        SCOPED_TRACE(c.what);
        hook_record heard_whole, heard_resumed;
        const memory_seam::decode_result whole = memory_seam::decode(
            c.stream, 2048, dictionary, unqel::inflate_hooks{count_block, note_incomplete, &heard_whole});
        for (size_t piece : {size_t{1}, size_t{2048}, c.stream.size() + 1}) {
            SCOPED_TRACE(testing::Message() << "runs of " << piece);
            // The hooks add to the record, so it must start empty for each run length.
            heard_resumed = hook_record{};
            const memory_seam::decode_result d =
                memory_seam::decode(c.stream, piece, dictionary,
                                    unqel::inflate_hooks{count_block, note_incomplete, &heard_resumed}, SIZE_MAX, true);
            EXPECT_EQ(d.result, whole.result);
            // The sizes are compared one by one, so both ways must cut the output at the same
            // offsets, not merely reach the same total.
            EXPECT_EQ(d.output.pieces, whole.output.pieces);
            EXPECT_TRUE(d.output.bytes == whole.output.bytes);
            EXPECT_EQ(d.taken, whole.taken);
            EXPECT_TRUE(d.window == whole.window);
            EXPECT_EQ(heard_resumed.blocks, heard_whole.blocks);
            EXPECT_EQ(heard_resumed.incomplete, heard_whole.incomplete);
            // One call per piece; a failure takes one more.
            const size_t calls = d.output.pieces.size() + (d.result == unqel::inflate_result::OK ? 0 : 1);
            // The intact 268304 bytes make nine pieces and nine calls. The bad block after two
            // windows makes two pieces and takes three calls.
            EXPECT_EQ(static_cast<size_t>(d.resumes), calls);
        }
    }
}

// The same stream shape as the last case above, but checked against fixed values: the comparison
// there would also pass if both ways of decoding were wrong alike.
TEST(InflateResume, AFailureFoundDuringAPauseComesAfterItsWindows) {
    std::mt19937 rng(7);
    const std::string data = words(rng, 70000);
    bit_writer w;
    w.stored_block(false, data.substr(0, 40000));
    w.stored_block(false, data.substr(40000, 25536));
    w.block_header(true, 3);
    const memory_seam::decode_result d = memory_seam::decode(w.finish(), 2048, {}, {}, SIZE_MAX, true);
    EXPECT_EQ(d.result, unqel::inflate_result::BAD_BLOCK);
    ASSERT_EQ(d.output.pieces, (std::vector<uint32_t>{unqel::WINDOW_SIZE, unqel::WINDOW_SIZE}));
    EXPECT_TRUE(d.output.bytes == data.substr(0, 65536));
}

// The data is seven whole windows and 500 bytes, so pieces 0 to 6 are full and giving up at 6
// stops at the last full one. Level 0 takes the stored path, level 6 the compressed one.
TEST(InflateResume, GivenUpAfterAPauseOnlyTheWindowsBeforeWentOut) {
    std::mt19937 rng(11);
    const std::string data = words(rng, 7 * 32768 + 500);
    for (int level : {0, 6}) {
        for (size_t give_up_at : {size_t{0}, size_t{3}, size_t{6}}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", giving up at piece " << give_up_at);
            const memory_seam::decode_result d =
                memory_seam::decode(raw_deflate(data, level), 4096, {}, {}, give_up_at, true);
            EXPECT_EQ(d.result, unqel::inflate_result::OUTPUT_STOPPED);
            // The piece at which the sink gives up is recorded too, hence the + 1: giving up at 3
            // leaves four pieces, 131072 bytes. A pause also returns OUTPUT_STOPPED, so the counts
            // are what tell the two apart.
            EXPECT_EQ(d.output.pieces.size(), give_up_at + 1);
            EXPECT_EQ(d.output.bytes.size(), (give_up_at + 1) * unqel::WINDOW_SIZE);
            EXPECT_TRUE(d.output.bytes == data.substr(0, d.output.bytes.size()));
        }
    }
}

// Built by hand from the seam's parts, because the decoder must still be at hand after its verdict
// for one more resume.
TEST(InflateResume, AResumeAfterTheEndGivesTheVerdictAgain) {
    std::mt19937 rng(3);
    const std::string data = words(rng, 50000);
    for (const std::string& stream : {raw_deflate(data, 6), raw_deflate(data, 6).substr(0, 900)}) {
        auto decoder = std::make_unique<unqel::inflater>();
        memory_seam::window_bytes window{};
        memory_seam::memory_input m;
        m.end = reinterpret_cast<const uint8_t*>(stream.data()) + stream.size();
        m.piece = stream.size();
        m.source.next = reinterpret_cast<const uint8_t*>(stream.data());
        // The first run is already the whole stream, so a refill is asked for only once these
        // bytes are used up.
        m.source.count = static_cast<int32_t>(stream.size());
        m.source.refill = memory_seam::next_piece;
        m.source.context = &m;
        memory_seam::memory_output out;
        out.pause_every_piece = true;
        // Later calls are given the decoder alone, so the input, window and output named here must
        // stay alive until the last resume.
        unqel::inflate_begin(*decoder, m.source, unqel::window_sink{window.data(), memory_seam::keep_piece, &out}, {});
        unqel::inflate_result result;
        while ((result = unqel::inflate_resume(*decoder)) == unqel::inflate_result::OUTPUT_STOPPED) {
        }
        const size_t pieces = out.pieces.size();
        // The extra call must not hand over the last piece a second time, so the number of pieces
        // is taken before it and compared after.
        EXPECT_EQ(unqel::inflate_resume(*decoder), result);
        EXPECT_EQ(out.pieces.size(), pieces);
        // The cut stream is 900 bytes at most, so a longer one is the intact stream.
        if (stream.size() > 900) {
            EXPECT_EQ(result, unqel::inflate_result::OK);
            EXPECT_TRUE(out.bytes == data);
        } else {
            EXPECT_NE(result, unqel::inflate_result::OK);
        }
    }
}

}  // namespace
