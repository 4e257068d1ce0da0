#pragma once
#include <array>
#include <cstdint>

#include "inflate/deflate_constants.h"

namespace unqel {

// One decoding-table entry, 32 bits. A table is indexed by the next stream
// bits, least significant first (a code's bits in reverse order); a code of
// k bits in a table of j > k bits fills every 2^k-th entry from its index on.
//
//   bits  0-7   bits to drop for the entry at this level: the code's bits
//               here plus, for a length or distance, its extra bits
//               (a link: the root table's bits)
//   bits  8-11  the code's bits at this level; the extra bits follow them
//               (a link: the bits that index its sub-table)
//   bits 12-15  ENTRY_* flags
//   bits 16-31  the literal byte, the base length, the base distance, the
//               code-length symbol, or for a link the sub-table's offset
//               from the start of the table
//
// A length or distance is therefore
//   (entry >> 16) + ((bits & ((1 << (entry & 0xFF)) - 1)) >> ((entry >> 8) & 0xF))
// where `bits` are the stream bits at the entry's level.
constexpr uint32_t ENTRY_END = 0x1000;          // end of block
constexpr uint32_t ENTRY_LINK = 0x2000;         // leads to a sub-table (also EXCEPTIONAL)
constexpr uint32_t ENTRY_EXCEPTIONAL = 0x4000;  // end, link or invalid
constexpr uint32_t ENTRY_LITERAL = 0x8000;
// No code leads here, or the symbol has no meaning (length symbols 286 and
// 287, distance symbols 30 and 31): decoding it is invalid data.
constexpr uint32_t ENTRY_INVALID = ENTRY_EXCEPTIONAL;

constexpr uint32_t entry_drop_bits(uint32_t entry) { return entry & 0xFF; }
constexpr uint32_t entry_code_bits(uint32_t entry) { return (entry >> 8) & 0xF; }
constexpr uint32_t entry_value(uint32_t entry) { return entry >> 16; }

// What building a table from a code's lengths came to.
enum class table_result : uint8_t {
    COMPLETE,
    INCOMPLETE,       // built; part of the code space has no code
    OVERSUBSCRIBED,   // nothing built
};

// Deflate codes are at most 15 bits long (the code-length alphabet stops at 15).
constexpr unsigned MAX_CODE_BITS = 15;

// Root-table bits. A root of 2^b entries serves every code of up to b bits
// in one lookup; longer codes take one more lookup in a sub-table.
constexpr unsigned LITERAL_ROOT_BITS = 11;
constexpr unsigned DISTANCE_ROOT_BITS = 8;
constexpr unsigned CODE_LENGTH_ROOT_BITS = 7;  // code-length codes are at most 7 bits

// Table capacities. Every sub-table holds at least one code longer than the
// root, so there are at most `symbols` of them, each of at most
// 2^(15 - root bits) entries.
constexpr unsigned table_capacity(unsigned root_bits, unsigned symbols) {
    return (1u << root_bits) + symbols * (1u << (MAX_CODE_BITS - root_bits));
}
constexpr unsigned LITERAL_SYMBOLS = 288;      // 286 and 287 decode as invalid
constexpr unsigned DISTANCE_SYMBOLS = 32;      // 30 and 31 decode as invalid
constexpr unsigned CODE_LENGTH_SYMBOLS = 19;
constexpr unsigned LITERAL_TABLE_ENTRIES = table_capacity(LITERAL_ROOT_BITS, LITERAL_SYMBOLS);
constexpr unsigned DISTANCE_TABLE_ENTRIES = table_capacity(DISTANCE_ROOT_BITS, DISTANCE_SYMBOLS);
constexpr unsigned CODE_LENGTH_TABLE_ENTRIES = 1u << CODE_LENGTH_ROOT_BITS;

// A block's literal/length and distance tables in one run of memory, the
// distance table right after the whole capacity of the literal/length
// table: the fast loop reaches both from one pointer.
struct block_table_storage {
    uint32_t literal[LITERAL_TABLE_ENTRIES];
    uint32_t distance[DISTANCE_TABLE_ENTRIES];
};
constexpr unsigned DISTANCE_TABLE_OFFSET = LITERAL_TABLE_ENTRIES;

// A built table. Its root always has the requested bits (short codes fill
// it by repetition), so the decoder's masks are constants. A code set
// without any code (all lengths 0) decodes nothing: every entry is invalid.
struct decoding_table {
    const uint32_t* entries = nullptr;
    unsigned root_bits = 0;
};

// Entries for each symbol before its code is known: the value, the flags and,
// in bits 0-7, the symbol's extra bits. The builder adds the code's bits.
constexpr std::array<uint32_t, LITERAL_SYMBOLS> make_literal_symbol_entries() {
    std::array<uint32_t, LITERAL_SYMBOLS> entries{};
    for (uint32_t s = 0; s < 256; ++s) entries[s] = (s << 16) | ENTRY_LITERAL;
    entries[END_OF_BLOCK_SYMBOL] = ENTRY_EXCEPTIONAL | ENTRY_END;
    for (uint32_t i = 0; i < LENGTH_SYMBOLS; ++i)
        entries[FIRST_LENGTH_SYMBOL + i] = (uint32_t{LENGTH_BASES[i]} << 16) | LENGTH_EXTRA_BITS[i];
    for (uint32_t s = FIRST_LENGTH_SYMBOL + LENGTH_SYMBOLS; s < LITERAL_SYMBOLS; ++s)
        entries[s] = ENTRY_INVALID;
    return entries;
}
constexpr std::array<uint32_t, DISTANCE_SYMBOLS> make_distance_symbol_entries() {
    std::array<uint32_t, DISTANCE_SYMBOLS> entries{};
    for (uint32_t i = 0; i < MEANINGFUL_DISTANCES; ++i)
        entries[i] = (uint32_t{DISTANCE_BASES[i]} << 16) | DISTANCE_EXTRA_BITS[i];
    for (uint32_t s = MEANINGFUL_DISTANCES; s < DISTANCE_SYMBOLS; ++s) entries[s] = ENTRY_INVALID;
    return entries;
}
constexpr std::array<uint32_t, CODE_LENGTH_SYMBOLS> make_code_length_symbol_entries() {
    std::array<uint32_t, CODE_LENGTH_SYMBOLS> entries{};
    for (uint32_t s = 0; s < CODE_LENGTH_SYMBOLS; ++s) entries[s] = s << 16;
    return entries;
}
inline constexpr auto LITERAL_SYMBOL_ENTRIES = make_literal_symbol_entries();
inline constexpr auto DISTANCE_SYMBOL_ENTRIES = make_distance_symbol_entries();
inline constexpr auto CODE_LENGTH_SYMBOL_ENTRIES = make_code_length_symbol_entries();

// Build the table for `count` code lengths (0: no code, else 1 to 15) into
// `storage` (`capacity` entries) with a root of `requested_bits`. Returns table_result::COMPLETE,
// table_result::INCOMPLETE or table_result::OVERSUBSCRIBED (then `built` is unchanged). An
// incomplete code whose longest length is 1 (a single one-bit code) counts as
// complete; its free half decodes as invalid like any unassigned space.
table_result build_decoding_table(const uint16_t* lengths, unsigned count, const uint32_t* symbol_entries,
                         unsigned requested_bits, uint32_t* storage, unsigned capacity,
                         decoding_table* built);

// The fixed-code tables (RFC 1951 section 3.2.6), built at compile time:
// read-only, shared by every inflater. Their longest literal/length code is
// 9 bits and every distance code 5, so the roots hold them all; the
// literal/length root is followed by the room of a whole literal/length
// table so that the distance root stands at DISTANCE_TABLE_OFFSET from it,
// where the fast loop looks for it (27 KiB of read-only data, most of it
// never touched).
struct fixed_table_storage {
    uint32_t literal[LITERAL_TABLE_ENTRIES];
    uint32_t distance[1u << DISTANCE_ROOT_BITS];
};
extern const fixed_table_storage fixed_tables;
// (Built tables over them are made where they are used: an object holding
// their addresses would need relocating, which puts it among the writable
// data.)
inline decoding_table fixed_literal_table() { return {fixed_tables.literal, LITERAL_ROOT_BITS}; }
inline decoding_table fixed_distance_table() { return {fixed_tables.distance, DISTANCE_ROOT_BITS}; }

}  // namespace unqel
