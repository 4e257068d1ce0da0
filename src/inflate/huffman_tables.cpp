#include "inflate/huffman_tables.h"

#include <algorithm>
#include <cstddef>

namespace unqel {

namespace {

// The builder, usable at compile time (for the fixed tables) as at run time.
constexpr table_result build_table(const uint16_t* lengths, unsigned count, const uint32_t* symbol_entries,
                          unsigned requested_bits, uint32_t* storage, unsigned capacity, decoding_table* built) {
    unsigned length_count[MAX_CODE_BITS + 1] = {};
    for (unsigned v = 0; v < count; ++v) ++length_count[lengths[v]];

    unsigned min_bits = 1;
    while (min_bits <= MAX_CODE_BITS && length_count[min_bits] == 0) ++min_bits;
    unsigned root_bits = requested_bits;
    unsigned root_size = 1u << root_bits;
    if (min_bits > MAX_CODE_BITS) {
        for (unsigned i = 0; i < root_size; ++i) storage[i] = ENTRY_INVALID;
        built->entries = storage;
        built->root_bits = root_bits;
        return table_result::COMPLETE;
    }
    unsigned max_bits = MAX_CODE_BITS;
    while (length_count[max_bits] == 0) --max_bits;

    // Code space left over after the codes of each length (Kraft sum).
    int32_t left = 1;
    for (unsigned bits = 1; bits <= max_bits; ++bits) {
        left = 2 * left - static_cast<int32_t>(length_count[bits]);
        if (left < 0) return table_result::OVERSUBSCRIBED;
    }
    bool incomplete = left != 0;

    // The values sorted by code length (then by value).
    uint16_t sorted_values[LITERAL_SYMBOLS];
    unsigned offset[MAX_CODE_BITS + 2];
    offset[1] = 0;
    for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) offset[bits + 1] = offset[bits] + length_count[bits];
    for (unsigned v = 0; v < count; ++v)
        if (lengths[v] != 0) sorted_values[offset[lengths[v]]++] = static_cast<uint16_t>(v);

    // The root is built from its front: the codes of each length go into
    // the first 2^length entries, one entry each, and before the next length
    // those entries are doubled (copied behind themselves), which gives each
    // code every 2^length-th entry of the root in the end. A code space left
    // over starts invalid and is doubled the same way.
    unsigned root_filled = 1u << (min_bits < root_bits ? min_bits : root_bits);
    if (incomplete)
        for (unsigned i = 0; i < root_filled; ++i) storage[i] = ENTRY_INVALID;
    auto grow_root = [&](unsigned size) {
        for (; root_filled < size; root_filled *= 2)
            std::copy_n(storage, root_filled, storage + root_filled);
    };

    unsigned next_free = root_size;
    unsigned remaining[MAX_CODE_BITS + 1];
    for (unsigned bits = 0; bits <= MAX_CODE_BITS; ++bits) remaining[bits] = length_count[bits];

    // c is the current code with its bits reversed (stream order); codes of
    // one length are consecutive, and moving on to a longer length keeps c
    // (the canonical code is shifted left, which a reversed code shows as
    // zeros in its new high bits).
    uint32_t c = 0;
    uint32_t current_prefix = ~0u;
    uint32_t* subtable = nullptr;
    unsigned subtable_bits = 0;
    unsigned position = 0;
    for (unsigned bits = min_bits; bits <= max_bits; ++bits) {
        grow_root(bits <= root_bits ? 1u << bits : root_size);
        for (unsigned n = length_count[bits]; n > 0; --n) {
            uint32_t entry = symbol_entries[sorted_values[position++]];
            if (bits <= root_bits) {
                storage[c] = entry + (bits | (bits << 8));
            } else {
                uint32_t prefix = c & (root_size - 1);
                if (prefix != current_prefix) {
                    // The sub-table is as large as the codes still to place
                    // under this prefix need: their space runs out at the
                    // length where the remainder drops to zero (or, for an
                    // incomplete code, at the longest length).
                    subtable_bits = bits - root_bits;
                    int32_t space = 1 << subtable_bits;
                    for (;;) {
                        space -= static_cast<int32_t>(remaining[root_bits + subtable_bits]);
                        if (space <= 0 || root_bits + subtable_bits == max_bits) break;
                        ++subtable_bits;
                        space *= 2;
                    }
                    unsigned size = 1u << subtable_bits;
                    if (next_free + size > capacity) return table_result::OVERSUBSCRIBED;  // cannot happen: see table_capacity
                    subtable = storage + next_free;
                    if (incomplete)
                        for (unsigned i = 0; i < size; ++i) subtable[i] = ENTRY_INVALID;
                    storage[prefix] = (next_free << 16) | ENTRY_EXCEPTIONAL | ENTRY_LINK |
                                      (subtable_bits << 8) | root_bits;
                    next_free += size;
                    current_prefix = prefix;
                }
                unsigned here = bits - root_bits;
                entry += here | (here << 8);
                for (uint32_t i = c >> root_bits; i < (1u << subtable_bits); i += 1u << here) subtable[i] = entry;
            }
            --remaining[bits];
            // Next code of this length, counting in reversed bit order.
            uint32_t bit = 1u << (bits - 1);
            while (c & bit) {
                c ^= bit;
                bit >>= 1;
            }
            c |= bit;
        }
    }

    grow_root(root_size);
    built->entries = storage;
    built->root_bits = root_bits;
    return incomplete && max_bits != 1 ? table_result::INCOMPLETE : table_result::COMPLETE;
}

constexpr fixed_table_storage build_fixed_storage() {
    fixed_table_storage tables{};
    decoding_table built;
    uint16_t lengths[LITERAL_SYMBOLS];
    unsigned v = 0;
    for (; v < 144; ++v) lengths[v] = 8;
    for (; v < 256; ++v) lengths[v] = 9;
    for (; v < 280; ++v) lengths[v] = 7;
    for (; v < LITERAL_SYMBOLS; ++v) lengths[v] = 8;
    build_table(lengths, LITERAL_SYMBOLS, LITERAL_SYMBOL_ENTRIES.data(), LITERAL_ROOT_BITS, tables.literal,
                1u << LITERAL_ROOT_BITS, &built);
    // Thirty 5-bit distance codes: codes 30 and 31 stay unassigned (invalid).
    for (v = 0; v < MEANINGFUL_DISTANCES; ++v) lengths[v] = 5;
    build_table(lengths, MEANINGFUL_DISTANCES, DISTANCE_SYMBOL_ENTRIES.data(), DISTANCE_ROOT_BITS, tables.distance,
                1u << DISTANCE_ROOT_BITS, &built);
    return tables;
}

static_assert(offsetof(fixed_table_storage, distance) == DISTANCE_TABLE_OFFSET * sizeof(uint32_t));

}  // namespace

constexpr fixed_table_storage fixed_tables = build_fixed_storage();

table_result build_decoding_table(const uint16_t* lengths, unsigned count, const uint32_t* symbol_entries,
                         unsigned requested_bits, uint32_t* storage, unsigned capacity,
                         decoding_table* built) {
    return build_table(lengths, count, symbol_entries, requested_bits, storage, capacity, built);
}

}  // namespace unqel
