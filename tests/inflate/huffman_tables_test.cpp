/*
 * Checks the decoding-table builder against a slow model of the same Huffman code. Random or
 * hand-picked code lengths go through build() into caller-owned storage;
 * expect_decodes_every_input() then works out from the lengths alone which symbol owns each 15-bit
 * input and compares that with what look_up() finds in the table. The Kraft sum of the lengths
 * tells the random tests which result to expect. The compile-time fixed tables go through the same
 * comparison.
 */
#include "inflate/huffman_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bit_writer.h"

namespace {

using namespace unqel;

struct lookup_result {
    // As stored in the table, so its own code bits count just the level it was found at.
    uint32_t entry;
    unsigned code_bits;   // bits of the code itself, over both levels
};

// Walks a built table for the stream bits `bits` (next bit is bit 0).
lookup_result look_up(const decoding_table& t, uint32_t bits) {
    // The low root_bits bits of the input pick the root entry. Codes shorter than that must
    // therefore fill all the slots that share their low bits.
    uint32_t entry = t.entries[bits & ((1u << t.root_bits) - 1)];
    unsigned used = 0;
    if (entry & ENTRY_LINK) {
        used = entry_drop_bits(entry);
        EXPECT_EQ(used, t.root_bits);
        // In a link the value is the sub-table's offset from t.entries and the code bits are the
        // width of its index, taken from the input just above the root bits.
        entry = t.entries[entry_value(entry) + ((bits >> used) & ((1u << entry_code_bits(entry)) - 1))];
        EXPECT_FALSE(entry & ENTRY_LINK) << "a sub-table entry links on";
    }
    return {entry, used + entry_code_bits(entry)};
}

// Canonical codes are written with their first stream bit on top, while lookups take the first
// stream bit as bit 0. Code 110 of length 3 becomes 011.
uint32_t reversed(uint32_t code, int length) {
    uint32_t r = 0;
    for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// Every 15-bit input must decode as the code whose bits it starts with, or
// as invalid when no code does.
void expect_decodes_every_input(const decoding_table& t, const std::vector<int>& lengths,
                                const uint32_t* symbol_entries) {
    std::vector<uint32_t> codes = inflate_harness::canonical_codes(lengths);
    // Symbol that owns each input, or -1 where no code matches.
    std::vector<int> owner(1u << 15, -1);
    for (size_t s = 0; s < lengths.size(); ++s) {
        int l = lengths[s];
        if (l == 0) continue;
        // The bits above the code are free, so a code of length 13 owns 4 inputs. Owners don't
        // collide as long as the lengths are not over-subscribed, which callers must ensure.
        for (uint32_t high = 0; high < (1u << (15 - l)); ++high)
            owner[reversed(codes[s], l) | (high << l)] = static_cast<int>(s);
    }
    for (uint32_t bits = 0; bits < (1u << 15); ++bits) {
        lookup_result got = look_up(t, bits);
        int s = owner[bits];
        if (s < 0) {
            ASSERT_EQ(got.entry, ENTRY_INVALID) << "input " << bits;
            continue;
        }
        uint32_t want = symbol_entries[s];
        // The low 12 bits are masked off because they depend on the code's length and table level;
        // the checks below cover them.
        ASSERT_EQ(got.entry & ~0xFFFu, want & ~0xFFFu) << "input " << bits << " symbol " << s;
        ASSERT_EQ(got.code_bits, static_cast<unsigned>(lengths[static_cast<size_t>(s)])) << "symbol " << s;
        if (!(want & ENTRY_EXCEPTIONAL)) {
            // Drop bits at the entry's level = its code bits there + extra bits.
            ASSERT_EQ(entry_drop_bits(got.entry) - entry_code_bits(got.entry), want & 0xFF) << "symbol " << s;
        }
    }
}

// A random prefix code: split random leaves of a binary tree (depth at most
// 15) until it has `codes` leaves, then give the depths to random symbols.
std::vector<int> random_complete_lengths(std::mt19937& rng, unsigned symbols, unsigned codes) {
    std::vector<int> depths = {0};
    // Splitting a leaf of depth d leaves two of depth d + 1, which keeps the code complete: {0},
    // {1, 1}, {2, 1, 2}. With `codes` at 1 nothing is split, and the lone depth 0 means no code at
    // all.
    while (depths.size() < codes) {
        size_t i = rng() % depths.size();
        if (depths[i] == 15) continue;
        ++depths[i];
        depths.push_back(depths[i]);
    }
    std::vector<int> lengths(symbols, 0);
    std::vector<unsigned> order(symbols);
    for (unsigned s = 0; s < symbols; ++s) order[s] = s;
    std::shuffle(order.begin(), order.end(), rng);
    // Needs `codes` to be no more than `symbols`, or `order` is read past its end.
    for (size_t i = 0; i < depths.size(); ++i) lengths[order[i]] = depths[i];
    return lengths;
}

// Counts in units of 2^-15, so a complete code gives 32768: lengths {1, 2, 2} add 16384 + 8192 +
// 8192. More than that is over-subscribed, less is incomplete.
int64_t kraft_sum(const std::vector<int>& lengths) {
    int64_t sum = 0;
    for (int l : lengths)
        if (l != 0) sum += int64_t{1} << (15 - l);
    return sum;
}

table_result build(const std::vector<int>& lengths, const uint32_t* symbol_entries, unsigned root_bits,
          std::vector<uint32_t>& storage, decoding_table* t) {
    std::vector<uint16_t> l(lengths.begin(), lengths.end());
    return build_decoding_table(l.data(), static_cast<unsigned>(l.size()), symbol_entries, root_bits, storage.data(),
                                static_cast<unsigned>(storage.size()), t);
}

struct alphabet {
    const char* what;
    unsigned symbols;
    const uint32_t* entries;
    unsigned root_bits;
    unsigned capacity;
};
const alphabet ALPHABETS[] = {
    {"literal/length", LITERAL_SYMBOLS, LITERAL_SYMBOL_ENTRIES.data(), LITERAL_ROOT_BITS, LITERAL_TABLE_ENTRIES},
    {"distance", DISTANCE_SYMBOLS, DISTANCE_SYMBOL_ENTRIES.data(), DISTANCE_ROOT_BITS, DISTANCE_TABLE_ENTRIES},
    {"code-length", CODE_LENGTH_SYMBOLS, CODE_LENGTH_SYMBOL_ENTRIES.data(), CODE_LENGTH_ROOT_BITS,
     CODE_LENGTH_TABLE_ENTRIES},
};

TEST(HuffmanTables, RandomCodesDecodeEveryInputAndAreClassified) {
    std::mt19937 rng(4242);
    for (const alphabet& a : ALPHABETS) {
        SCOPED_TRACE(a.what);
        for (int round = 0; round < 60; ++round) {
            unsigned codes = 1 + rng() % a.symbols;
            std::vector<int> lengths = random_complete_lengths(rng, a.symbols, codes);
            if (a.symbols == CODE_LENGTH_SYMBOLS)
                for (int& l : lengths) l = l > 7 ? 0 : l;   // code-length codes stop at 7 bits
            // Zeroing lengths can only lower the Kraft sum, so these rounds give incomplete codes
            // but never over-subscribed ones.
            bool drop_some = round % 3 == 0;
            if (drop_some) {
                for (int& l : lengths) {
                    if (rng() % 4 == 0) l = 0;
                }
            }
            int max_length = 0;
            for (int l : lengths) max_length = std::max(max_length, l);
            int64_t kraft = kraft_sum(lengths);
            // Judged from the lengths left after the removals. Besides a full sum, two short ones
            // count as complete: one-bit codes alone, even a single one (16384), and no code at
            // all.
            const bool complete = kraft == (1 << 15) || (kraft != 0 && max_length == 1) || kraft == 0;
            table_result want = complete ? table_result::COMPLETE : table_result::INCOMPLETE;
            std::vector<uint32_t> storage(a.capacity);
            decoding_table t;
            ASSERT_EQ(build(lengths, a.entries, a.root_bits, storage, &t), want) << "round " << round;
            // A fatal assertion in there leaves just the helper, so the remaining rounds still
            // run.
            expect_decodes_every_input(t, lengths, a.entries);
            EXPECT_EQ(t.root_bits, a.root_bits);
        }
    }
}

TEST(HuffmanTables, OversubscribedCodesBuildNothing) {
    std::mt19937 rng(77);
    int seen = 0;
    for (int round = 0; round < 400 && seen < 40; ++round) {
        std::vector<int> lengths(30);
        for (int& l : lengths) l = static_cast<int>(rng() % 7);
        if (kraft_sum(lengths) <= (1 << 15)) continue;
        ++seen;
        std::vector<uint32_t> storage(DISTANCE_TABLE_ENTRIES);
        decoding_table t;
        // A marker value: a refused build must leave root_bits as it was.
        t.root_bits = 99;
        EXPECT_EQ(build(lengths, DISTANCE_SYMBOL_ENTRIES.data(), DISTANCE_ROOT_BITS, storage, &t),
                  table_result::OVERSUBSCRIBED);
        EXPECT_EQ(t.entries, nullptr);
        EXPECT_EQ(t.root_bits, 99u);
    }
    // Without this the test could pass by skipping nearly all rounds.
    EXPECT_GE(seen, 40);
}

TEST(HuffmanTables, EdgeShapes) {
    struct edge_case {
        const char* what;
        std::vector<int> lengths;
        table_result result;
    };
    std::vector<int> thirty_fives(30, 5);
    std::vector<int> thirty_two_fives(32, 5);
    std::vector<int> one_then_fifteen(32, 0);
    one_then_fifteen[3] = 15;
    // In Kraft units, {1, 1, 2} gives 40960, thirty 5-bit codes 30720, thirty-two of them exactly
    // 32768, and the single 15-bit code 1.
    const edge_case cases[] = {
        {"all lengths zero: no code, every entry invalid", std::vector<int>(32, 0), table_result::COMPLETE},
        {"a single one-bit code counts as complete", {0, 1}, table_result::COMPLETE},
        {"two one-bit codes", {1, 1}, table_result::COMPLETE},
        {"two one-bit codes and a two-bit code", {1, 1, 2}, table_result::OVERSUBSCRIBED},
        {"thirty 5-bit codes: 30 and 31 unassigned", thirty_fives, table_result::INCOMPLETE},
        {"thirty-two 5-bit codes: 30 and 31 meaningless", thirty_two_fives, table_result::COMPLETE},
        {"a single 15-bit code", one_then_fifteen, table_result::INCOMPLETE},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> lengths = c.lengths;
        // Pads the short lists with unused symbols up to the full distance alphabet.
        lengths.resize(DISTANCE_SYMBOLS, 0);
        std::vector<uint32_t> storage(DISTANCE_TABLE_ENTRIES);
        decoding_table t;
        ASSERT_EQ(build(lengths, DISTANCE_SYMBOL_ENTRIES.data(), DISTANCE_ROOT_BITS, storage, &t), c.result);
        // No table was built, so there is nothing to walk.
        if (c.result == table_result::OVERSUBSCRIBED) continue;
        EXPECT_EQ(t.root_bits, DISTANCE_ROOT_BITS);
        expect_decodes_every_input(t, lengths, DISTANCE_SYMBOL_ENTRIES.data());
    }
}

TEST(HuffmanTables, NoCodeAndSingleCodeLookups) {
    std::vector<uint32_t> storage(LITERAL_TABLE_ENTRIES);
    decoding_table t;
    ASSERT_EQ(build(std::vector<int>(288, 0), LITERAL_SYMBOL_ENTRIES.data(), LITERAL_ROOT_BITS, storage, &t),
              table_result::COMPLETE);
    ASSERT_NE(t.entries, nullptr);
    EXPECT_EQ(t.root_bits, LITERAL_ROOT_BITS);
    for (unsigned i = 0; i < (1u << LITERAL_ROOT_BITS); ++i) ASSERT_EQ(t.entries[i], ENTRY_INVALID) << i;

    // Storage and table are reused, so this build has to replace the invalid entries left by the
    // one before.
    std::vector<int> only_end(288, 0);
    only_end[256] = 1;
    ASSERT_EQ(build(only_end, LITERAL_SYMBOL_ENTRIES.data(), LITERAL_ROOT_BITS, storage, &t), table_result::COMPLETE);
    // The single code is the bit 0; an input starting with 1 belongs to no symbol and must stay
    // invalid.
    EXPECT_EQ(look_up(t, 0).entry & ~0xFFFu, ENTRY_EXCEPTIONAL | ENTRY_END);
    EXPECT_EQ(look_up(t, 1).entry, ENTRY_INVALID);
}

// The fixed tables are made at compile time: every input decodes as the
// fixed code says, and the distance root stands where the fast loop looks
// for it, DISTANCE_TABLE_OFFSET entries behind the literal/length root.
TEST(HuffmanTables, FixedTablesDecodeTheFixedCode) {
    const decoding_table literal = fixed_literal_table();
    const decoding_table distance = fixed_distance_table();
    EXPECT_EQ(literal.root_bits, LITERAL_ROOT_BITS);
    EXPECT_EQ(distance.root_bits, DISTANCE_ROOT_BITS);
    EXPECT_EQ(distance.entries, literal.entries + DISTANCE_TABLE_OFFSET);

    std::vector<int> literal_lengths(inflate_harness::fixed_literal_code().lengths);
    expect_decodes_every_input(literal, literal_lengths, LITERAL_SYMBOL_ENTRIES.data());
    // With 30 lengths, inputs starting with 5-bit codes 30 and 31 have no owner and must come out
    // as ENTRY_INVALID.
    std::vector<int> distance_lengths(30, 5);
    expect_decodes_every_input(distance, distance_lengths, DISTANCE_SYMBOL_ENTRIES.data());

    // The same as the builder makes at run time.
    std::vector<uint32_t> storage(LITERAL_TABLE_ENTRIES);
    decoding_table t;
    ASSERT_EQ(build(literal_lengths, LITERAL_SYMBOL_ENTRIES.data(), LITERAL_ROOT_BITS, storage, &t), table_result::COMPLETE);
    // Compares the root level alone.
    EXPECT_TRUE(std::equal(t.entries, t.entries + (1u << LITERAL_ROOT_BITS), literal.entries));
}

}  // namespace
