// Crafted deflate streams for the block decoder's edge cases: results,
// output (whole windows only after a failure), the incomplete codes the
// hooks hear of, the end of a member that runs past its bytes, and the
// window carried to the next member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bit_writer.h"
#include "inflate/huffman_tables.h"
#include "memory_seam.h"

namespace {

using namespace inflate_harness;
using memory_seam::member_sequence;
using memory_seam::WINDOW_APART;
using memory_seam::WINDOW_IN_DICTIONARY_AREA;
using unqel::INCOMPLETE_DISTANCE_CODE;
using unqel::INCOMPLETE_LITERAL_CODE;
using unqel::inflate_result;

std::string repeated(size_t n, const std::string& pattern) {
    std::string s;
    while (s.size() < n) s += pattern;
    s.resize(n);
    return s;
}

// A literal/length code over `count` symbols (257 to 288) where literals
// take 9 bits and the symbols from 256 on take 6 bits: complete at 288.
std::vector<int> nine_and_six(int count) {
    std::vector<int> l(static_cast<size_t>(count));
    for (int s = 0; s < count; ++s) l[static_cast<size_t>(s)] = s < 256 ? 9 : 6;
    return l;
}

// Symbols 'A' (1 bit), end of block and length 3 (2 bits each): complete.
std::vector<int> tiny_literals() {
    std::vector<int> l(258, 0);
    l['A'] = 1;
    l[256] = 2;
    l[257] = 2;
    return l;
}

// Items giving `n` zero lengths with the long zero repeat.
void zeros(std::vector<length_item>& items, int n) {
    while (n >= 11) {
        int k = n > 138 ? 138 : n;
        items.push_back({18, static_cast<uint32_t>(k - 11)});
        n -= k;
    }
    while (n-- > 0) items.push_back({0});
}

struct stream_case {
    const char* what;
    std::string stream;
    unqel::inflate_result result;
    std::string output;           // what reaches the sink
    std::vector<int> incomplete;  // what the incomplete_code hook hears
};

std::vector<stream_case> stream_cases() {
    std::vector<stream_case> cases;
    const huffman_code& fl = fixed_literal_code();
    const huffman_code& fd = fixed_distance_code();

    {
        bit_writer w;
        w.stored_block(true, "");
        cases.push_back({"one stored block of length 0", w.finish(), inflate_result::OK, "", {}});
    }
    {
        bit_writer w;
        w.stored_block(false, "stored ");
        w.stored_block(true, "twice");
        cases.push_back({"two stored blocks", w.finish(), inflate_result::OK, "stored twice", {}});
    }
    {
        bit_writer w;
        w.block_header(true, 0);
        w.to_byte_boundary();
        w.field(5, 16);
        w.field(0xFFFA ^ 1, 16);
        w.raw_bytes("hello");
        cases.push_back({"stored length and complement disagree", w.finish(), inflate_result::BAD_DATA, "", {}});
    }
    {
        bit_writer w;
        w.block_header(true, 3);
        cases.push_back({"block type 3", w.finish(), inflate_result::BAD_BLOCK, "", {}});
    }
    {
        bit_writer w;
        w.block_header(true, 1);
        block_coder b{w, fl, fd};
        b.literal('a');
        b.match(258, 1);
        b.end();
        cases.push_back({"distance 1, length 258", w.finish(), inflate_result::OK, std::string(259, 'a'), {}});
    }
    {
        bit_writer w;
        w.block_header(true, 1);
        block_coder b{w, fl, fd};
        b.text("0123456789abcdef");
        b.match(16, 16);
        b.match(40, 7);
        b.match(5, 2);
        b.match(11, 9);
        b.end();
        std::string want = "0123456789abcdef0123456789abcdef";
        for (int i = 0; i < 40; ++i) want += want[want.size() - 7];
        for (int i = 0; i < 5; ++i) want += want[want.size() - 2];
        for (int i = 0; i < 11; ++i) want += want[want.size() - 9];
        cases.push_back({"fixed block with overlapping matches", w.finish(), inflate_result::OK, want, {}});
    }
    {
        bit_writer w;
        std::string data = repeated(32768, "window ");
        w.stored_block(false, data);
        w.block_header(true, 1);
        fl.put(w, 256);
        cases.push_back({"exactly one window", w.finish(), inflate_result::OK, data, {}});
    }
    const huffman_code wide(nine_and_six(288));
    const huffman_code two_distances({1, 1});
    const huffman_code tiny(tiny_literals());
    const huffman_code one_distance({1});
    for (int symbol : {286, 287}) {
        bit_writer w;
        dynamic_header(w, true, nine_and_six(288), {1, 1});
        block_coder b{w, wide, two_distances};
        b.literal('A');
        b.literals.put(w, symbol);
        cases.push_back({"288 literal/length lengths: 286 and 287 are invalid", w.finish(), inflate_result::BAD_DATA, "", {}});
    }
    {
        bit_writer w;
        dynamic_header(w, true, nine_and_six(288), {1, 1});
        block_coder b{w, wide, two_distances};
        b.text("AB");
        b.match(4, 2);
        b.end();
        cases.push_back({"288 literal/length lengths decode", w.finish(), inflate_result::OK, "ABABAB", {}});
    }
    {
        bit_writer w;
        std::vector<int> distances = {2, 2, 2};
        dynamic_header(w, true, nine_and_six(288), distances);
        const huffman_code distance_code(distances);
        block_coder b{w, wide, distance_code};
        b.text("ab");
        b.match(3, 2);
        b.match(3, 3);
        b.end();
        cases.push_back({"incomplete distance code: heard of, then decoded", w.finish(), inflate_result::OK, "ababaaba",
                         {INCOMPLETE_DISTANCE_CODE}});
    }
    {
        bit_writer w;
        std::vector<int> distances = {2, 2, 2};
        dynamic_header(w, true, nine_and_six(288), distances);
        const huffman_code distance_code(distances);
        block_coder b{w, wide, distance_code};
        b.text("ab");
        b.literals.put(w, 257);
        w.code(3, 2);   // the distance code no symbol has
        cases.push_back({"incomplete distance code: its free code is invalid", w.finish(), inflate_result::BAD_DATA, "",
                         {INCOMPLETE_DISTANCE_CODE}});
    }
    {
        bit_writer w;
        dynamic_header(w, true, nine_and_six(287), {1, 1});
        cases.push_back({"incomplete literal/length code", w.finish(), inflate_result::BAD_DATA, "", {INCOMPLETE_LITERAL_CODE}});
    }
    {
        bit_writer w;
        std::vector<int> literals = tiny_literals();
        literals['B'] = 1;   // a second one-bit code: one code too many
        dynamic_header(w, true, literals, {1});
        cases.push_back({"over-subscribed literal/length code", w.finish(), inflate_result::BAD_BLOCK, "", {}});
    }
    {
        bit_writer w;
        dynamic_header(w, true, tiny_literals(), {1, 1, 1});
        cases.push_back({"over-subscribed distance code", w.finish(), inflate_result::BAD_BLOCK, "", {}});
    }
    {
        bit_writer w;
        std::vector<int> cl(19, 0);
        cl[0] = 1;
        cl[1] = 1;
        cl[2] = 1;
        dynamic_header(w, true, 257, 1, cl, {});
        cases.push_back({"over-subscribed code-length code", w.finish(), inflate_result::BAD_BLOCK, "", {}});
    }
    {
        bit_writer w;
        std::vector<int> cl(19, 0);
        cl[0] = 2;
        cl[1] = 2;
        cl[18] = 2;
        dynamic_header(w, true, 257, 1, cl, {});
        cases.push_back({"incomplete code-length code: not heard of", w.finish(), inflate_result::BAD_DATA, "", {}});
    }
    {
        bit_writer w;
        dynamic_header(w, true, 257, 1, std::vector<int>(19, 0), {});
        w.ones(16);
        cases.push_back({"code-length code without any code", w.finish(), inflate_result::BAD_DATA, "", {}});
    }
    {
        bit_writer w;
        std::vector<int> cl(19, 0);
        cl[0] = 1;
        dynamic_header(w, true, 257, 1, cl, {{0}, {0}, {0}});
        w.field(1, 1);   // the half of a single one-bit code that no symbol has
        cases.push_back({"single one-bit code-length code: its free half is invalid", w.finish(), inflate_result::BAD_DATA, "",
                         {}});
    }
    {
        // 16 as the first item repeats the previous length, which starts at 0.
        std::vector<length_item> items = {{16, 0}};
        zeros(items, 'A' - 3);
        items.push_back({1});
        zeros(items, 256 - 'A' - 1);
        items.push_back({2});
        items.push_back({2});
        items.push_back({1});
        bit_writer w;
        dynamic_header(w, true, 258, 1, default_code_length_lengths(), items);
        block_coder b{w, tiny, one_distance};
        b.literal('A');
        b.match(3, 1);
        b.end();
        cases.push_back({"repeat code 16 first fills zeros", w.finish(), inflate_result::OK, "AAAA", {}});
    }
    {
        std::vector<length_item> items;
        zeros(items, 250);
        items.push_back({18, 127});   // 138 zeros: 8 past the 258 + 1 lengths
        bit_writer w;
        dynamic_header(w, true, 258, 1, default_code_length_lengths(), items);
        cases.push_back({"repeat past the lengths", w.finish(), inflate_result::BAD_DATA, "", {}});
    }
    {
        std::vector<length_item> items;
        zeros(items, 257);
        items.push_back({1});
        bit_writer w;
        dynamic_header(w, true, 257, 1, default_code_length_lengths(), items);
        w.ones(16);
        cases.push_back({"literal/length lengths all zero", w.finish(), inflate_result::BAD_DATA, "", {}});
    }
    {
        std::vector<length_item> items;
        zeros(items, 257);
        items.push_back({2});
        bit_writer w;
        dynamic_header(w, true, 257, 1, default_code_length_lengths(), items);
        w.ones(16);
        cases.push_back({"literal/length lengths all zero, distance code incomplete", w.finish(), inflate_result::BAD_DATA, "",
                         {INCOMPLETE_DISTANCE_CODE}});
    }
    for (int symbol : {30, 31}) {
        bit_writer w;
        w.block_header(true, 1);
        block_coder b{w, fl, fd};
        b.text("xyz");
        fl.put(w, 257);
        fd.put(w, symbol);
        cases.push_back({"fixed distance symbols 30 and 31 are invalid", w.finish(), inflate_result::BAD_DATA, "", {}});
    }
    {
        bit_writer w;
        std::vector<int> distances(32, 5);
        dynamic_header(w, true, tiny_literals(), distances);
        const huffman_code distance_code(distances);
        block_coder b{w, tiny, distance_code};
        b.literal('A');
        b.literals.put(w, 257);
        b.distances.put(w, 30);
        cases.push_back({"dynamic distance symbol 30 is invalid", w.finish(), inflate_result::BAD_DATA, "", {}});
    }
    {
        bit_writer w;
        dynamic_header(w, true, tiny_literals(), {0});
        block_coder b{w, tiny, one_distance};
        b.literal('A');
        b.literal('A');
        b.end();
        cases.push_back({"no distance code, literals only", w.finish(), inflate_result::OK, "AA", {}});
    }
    {
        bit_writer w;
        dynamic_header(w, true, tiny_literals(), {0});
        block_coder b{w, tiny, one_distance};
        b.literal('A');
        b.literals.put(w, 257);
        w.ones(16);
        cases.push_back({"length symbol without distance codes", w.finish(), inflate_result::BAD_DATA, "", {}});
    }
    return cases;
}

TEST(InflateBlocks, CraftedStreams) {
    for (const stream_case& c : stream_cases()) {
        SCOPED_TRACE(c.what);
        // In one run, and a byte at a time (every read the careful way).
        for (size_t piece : {SIZE_MAX, size_t{1}}) {
            SCOPED_TRACE(testing::Message() << "runs of " << piece);
            std::vector<int> heard;
            memory_seam::feed f;
            f.piece = piece;
            f.hooks.incomplete_code = [](void* context, int which) {
                static_cast<std::vector<int>*>(context)->push_back(which);
            };
            f.hooks.context = &heard;
            member_sequence run(WINDOW_IN_DICTIONARY_AREA);
            memory_seam::decode_result r = run.decode(c.stream, f);
            EXPECT_EQ(r.result, c.result);
            EXPECT_EQ(r.output.bytes.size(), c.output.size());
            EXPECT_TRUE(r.output.bytes == c.output);
            EXPECT_EQ(heard, c.incomplete);
        }
    }
}

// Past its compressed bytes a member reads one bits; more than 4 bytes'
// worth consumed there and the item is not acted on.
TEST(InflateBlocks, MemberOverrunEndsAtTheAllowance) {
    struct overrun_case {
        const char* what;
        std::string stream;
        unqel::inflate_result result;
        std::string output;
    };
    std::vector<overrun_case> cases;
    for (size_t real : {32763u, 32764u}) {
        // Stored block of 32770 bytes of which `real` are there: 4 more
        // bytes read as 0xFF, the fifth is refused.
        bit_writer w;
        w.block_header(true, 0);
        w.to_byte_boundary();
        w.field(32770, 16);
        w.field(~32770u & 0xFFFF, 16);
        std::string data = repeated(real, "stored data ");
        w.raw_bytes(data);
        cases.push_back({"stored data cut short", w.finish(), inflate_result::BAD_DATA,
                         real == 32764 ? data + std::string(4, '\xFF') : std::string()});
    }
    {
        // A fixed block cut after its header: all-one bits are the 9-bit
        // literal 255; the fourth ends 31 bits past the end, the fifth 40.
        bit_writer w;
        std::string data = repeated(32766, "0123456789");
        w.stored_block(false, data);
        w.block_header(true, 1);
        w.ones(5);
        cases.push_back({"fixed block cut short", w.finish(), inflate_result::BAD_DATA, data + "\xFF\xFF"});
    }
    {
        // A whole block, then the next header read from the one bits: last,
        // type 3, as it would be without the allowance.
        bit_writer w;
        w.block_header(false, 1);
        block_coder b{w, fixed_literal_code(), fixed_distance_code()};
        for (int c = 0xF0; c < 0xF6; ++c) b.literal(c);   // 3 + 6 * 9 + 7 bits: ends on a byte
        b.end();
        cases.push_back({"header read past the end", w.finish(), inflate_result::BAD_BLOCK, ""});
    }
    {
        // End of block coded as a single one bit, read past the end (the
        // zero bits padding the last byte are more 'A's).
        std::vector<int> literals(257, 0);
        literals['A'] = 1;
        literals[256] = 1;
        const huffman_code code(literals);
        const huffman_code no_distance({1});
        bit_writer w;
        dynamic_header(w, true, literals, {0});
        block_coder b{w, code, no_distance};
        b.literal('A');
        size_t padding = static_cast<size_t>((8 - w.pending_bits) % 8);
        cases.push_back({"end of block read past the end", w.finish(), inflate_result::OK, std::string(1 + padding, 'A')});
    }
    for (const overrun_case& c : cases) {
        SCOPED_TRACE(c.what);
        memory_seam::decode_result r = memory_seam::decode(c.stream, SIZE_MAX);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.output.bytes.size(), c.output.size());
        EXPECT_TRUE(r.output.bytes == c.output);
    }
}

// A distance reaching before the member's first byte copies what the window
// still holds from the member before.
TEST(InflateBlocks, DistanceBeforeTheMemberReadsTheWindow) {
    bit_writer first;
    first.stored_block(true, repeated(40000, "previous member "));
    bit_writer w;
    w.block_header(true, 1);
    block_coder b{w, fixed_literal_code(), fixed_distance_code()};
    b.match(16, 32768);   // from window position 0 - 32768: the same place, window[0..15]
    b.match(10, 100);     // from position 16 - 100: window[32684..32693]
    b.end();
    for (auto place : {WINDOW_IN_DICTIONARY_AREA, WINDOW_APART}) {
        SCOPED_TRACE(memory_seam::place_name(place));
        member_sequence run(place);
        memory_seam::decode_result a = run.decode(first.finish());
        ASSERT_EQ(a.result, inflate_result::OK);
        memory_seam::decode_result r = run.decode(w.finish());
        ASSERT_EQ(r.result, inflate_result::OK);
        std::string window_then = a.output.bytes.substr(32768) + a.output.bytes.substr(7232, 32768 - 7232);
        // window_then[i] = what window[i] held after the first member.
        std::string want = window_then.substr(0, 16) + window_then.substr(32768 - 84, 10);
        EXPECT_EQ(r.output.bytes, want);
    }
}

// After a failure the window keeps what the member wrote into it, flushed
// or not: the next member's distances before its start see those bytes.
TEST(InflateBlocks, WindowAfterAFailureHoldsTheUnflushedBytes) {
    std::string data = repeated(40000, "0123456789abcdefghijklmnopqrstuvwxyz");
    bit_writer first;
    first.stored_block(false, data);
    first.block_header(true, 3);
    // The window: bytes 32768... of the failed member at 0..7231, its first
    // window's bytes from 7232 on.
    const std::string window_then = data.substr(32768) + data.substr(7232, 32768 - 7232);

    struct reach_case {
        int distance;
        size_t window_index;   // where the copy starts in the window
    };
    for (auto place : {WINDOW_IN_DICTIONARY_AREA, WINDOW_APART}) {
        SCOPED_TRACE(memory_seam::place_name(place));
        member_sequence run(place);
        for (reach_case c : {reach_case{32768, 0}, reach_case{32768 - 7000, 7000}, reach_case{100, 32668}}) {
            memory_seam::decode_result a = run.decode(first.finish());
            ASSERT_EQ(a.result, inflate_result::BAD_BLOCK);
            ASSERT_EQ(a.output.bytes, data.substr(0, 32768));
            EXPECT_TRUE(std::string(a.window.begin(), a.window.end()) == window_then);

            bit_writer w;
            w.block_header(true, 1);
            block_coder b{w, fixed_literal_code(), fixed_distance_code()};
            b.match(20, c.distance);
            b.end();
            memory_seam::decode_result r = run.decode(w.finish());
            ASSERT_EQ(r.result, inflate_result::OK);
            EXPECT_EQ(r.output.bytes, window_then.substr(c.window_index, 20)) << c.distance;
        }
    }
}

}  // namespace
