#include "inflate/chunk_inflate.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/cpu_features.h"
#include "inflate/deflate_constants.h"

namespace unqel {

namespace {

// Bits from `pos` on: at least 56 of them are the stream's.
inline uint64_t bits_at(const uint8_t* data, uint64_t pos) { return load_le64(data + (pos >> 3)) >> (pos & 7); }

inline uint32_t take(const uint8_t* data, uint64_t& pos, uint32_t n) {
    uint32_t value = static_cast<uint32_t>(bits_at(data, pos) & ((uint64_t{1} << n) - 1));
    pos += n;
    return value;
}

// The Kraft sum of `count` lengths in units of 2^-15: 32768 for a complete code.
uint32_t kraft_sum(const uint16_t* lengths, unsigned count) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < count; ++i)
        if (lengths[i] != 0) sum += 32768u >> lengths[i];
    return sum;
}

// The longest length among `count`.
unsigned longest(const uint16_t* lengths, unsigned count) {
    unsigned most = 0;
    for (unsigned i = 0; i < count; ++i)
        if (lengths[i] > most) most = lengths[i];
    return most;
}

// A code's state as build_decoding_table will judge it, from the lengths
// alone.
table_result judge_code(const uint16_t* lengths, unsigned count) {
    uint32_t sum = kraft_sum(lengths, count);
    if (sum > 32768) return table_result::OVERSUBSCRIBED;
    if (sum == 32768 || longest(lengths, count) == 1) return table_result::COMPLETE;
    return table_result::INCOMPLETE;
}

// A dynamic header from `pos` (after its three header bits): its lengths
// into `lengths`, `pos` past them. False for a header inflate refuses.
// `limit`: the header must end before it.
bool read_dynamic_header(const uint8_t* data, uint64_t& pos, uint64_t limit, chunk_tables& tables,
                         uint32_t& literal_count, uint32_t& distance_count) {
    literal_count = 257 + take(data, pos, 5);
    distance_count = 1 + take(data, pos, 5);
    const uint32_t code_length_count = 4 + take(data, pos, 4);
    uint16_t code_length_lengths[CODE_LENGTH_SYMBOLS] = {};
    for (uint32_t i = 0; i < code_length_count; ++i)
        code_length_lengths[CODE_LENGTH_ORDER[i]] = static_cast<uint16_t>(take(data, pos, 3));
    if (judge_code(code_length_lengths, CODE_LENGTH_SYMBOLS) != table_result::COMPLETE) return false;
    decoding_table table;
    if (build_decoding_table(code_length_lengths, CODE_LENGTH_SYMBOLS, CODE_LENGTH_SYMBOL_ENTRIES.data(),
                             CODE_LENGTH_ROOT_BITS, tables.code_length_storage, CODE_LENGTH_TABLE_ENTRIES,
                             &table) != table_result::COMPLETE)
        return false;
    const uint32_t total = literal_count + distance_count;
    const uint64_t mask = (uint64_t{1} << CODE_LENGTH_ROOT_BITS) - 1;
    uint16_t previous = 0;
    uint32_t i = 0;
    while (i < total) {
        if (pos > limit) return false;
        const uint64_t bits = bits_at(data, pos);
        const uint32_t entry = table.entries[bits & mask];
        if (entry & ENTRY_EXCEPTIONAL) return false;
        pos += entry_drop_bits(entry);
        const uint32_t symbol = entry_value(entry);
        if (symbol < REPEAT_PREVIOUS) {
            previous = static_cast<uint16_t>(symbol);
            tables.lengths[i++] = previous;
            continue;
        }
        uint32_t repeat;
        if (symbol == REPEAT_PREVIOUS) {
            repeat = 3 + take(data, pos, 2);
        } else if (symbol == REPEAT_ZERO_SHORT) {
            repeat = 3 + take(data, pos, 3);
            previous = 0;
        } else {
            repeat = 11 + take(data, pos, 7);
            previous = 0;
        }
        if (repeat > total - i) return false;
        while (repeat-- > 0) tables.lengths[i++] = previous;
    }
    return pos <= limit;
}

// Whether a dynamic header at `pos` would be taken as a block start.
bool dynamic_start_at(const uint8_t* data, uint64_t pos, uint64_t limit, chunk_tables& tables) {
    uint32_t literal_count = 0;
    uint32_t distance_count = 0;
    if (!read_dynamic_header(data, pos, limit, tables, literal_count, distance_count)) return false;
    if (tables.lengths[END_OF_BLOCK_SYMBOL] == 0) return false;
    if (judge_code(tables.lengths, literal_count) != table_result::COMPLETE) return false;
    return judge_code(tables.lengths + literal_count, distance_count) != table_result::OVERSUBSCRIBED;
}

// The header bits after a stored block look like a block that can follow
// one: not type 3, and a dynamic one passes the cheap checks.
bool plausible_next_header(const uint8_t* data, uint64_t pos, uint64_t limit, chunk_tables& tables) {
    if (pos + 3 > limit) return true;   // past what is here: no evidence either way
    const uint32_t header = static_cast<uint32_t>(bits_at(data, pos) & 7);
    const uint32_t type = header >> 1;
    if (type == 3) return false;
    if (type == 2 && pos + 17 + 57 <= limit) return dynamic_start_at(data, pos + 3, limit, tables);
    return true;
}

}  // namespace

uint64_t find_block_start(const uint8_t* data, uint64_t size, uint64_t from, uint64_t until) {
    const uint64_t limit = size * 8;
    if (until > limit) until = limit;
    chunk_tables tables;
    for (uint64_t pos = from; pos < until; ++pos) {
        const uint64_t bits = bits_at(data, pos);
        const uint32_t header = static_cast<uint32_t>(bits & 7);
        if (header == 4) {   // not final, dynamic
            // HLIT <= 29, HDIST <= 29.
            const uint32_t hlit = static_cast<uint32_t>(bits >> 3) & 31;
            const uint32_t hdist = static_cast<uint32_t>(bits >> 8) & 31;
            if (hlit > 29 || hdist > 29) continue;
            if (dynamic_start_at(data, pos + 3, limit, tables)) return pos;
        } else if (header == 0) {   // not final, stored
            uint64_t at = pos + 3;
            const uint32_t pad = static_cast<uint32_t>((8 - (at & 7)) & 7);
            if (pad != 0 && (bits_at(data, at) & ((1u << pad) - 1)) != 0) continue;
            at += pad;
            if (at + 32 > limit) continue;
            const uint32_t length = take(data, at, 16);
            const uint32_t complement = take(data, at, 16);
            if (complement != (~length & 0xFFFF)) continue;
            if (!plausible_next_header(data, at + uint64_t{length} * 8, limit, tables)) continue;
            return pos;
        }
    }
    return NO_BLOCK_START;
}

namespace {

// Room a fast round may write past its match: whole 8- or 16-symbol copies.
constexpr uint32_t SYMBOL_COPY_OVERRUN = 16;

// 8 and 16 symbols, loaded whole before they are stored.
inline void copy_8_symbols(uint16_t* to, const uint16_t* from) {
    uint8_t v[16];
    std::memcpy(v, from, 16);
    std::memcpy(to, v, 16);
}
inline void copy_16_symbols(uint16_t* to, const uint16_t* from) {
    uint8_t v[32];
    std::memcpy(v, from, 32);
    std::memcpy(to, v, 32);
}

// Copies a match of `length` symbols from `distance` back whose source
// holds no marker, with the result of copying one symbol at a time: 16 or
// 8 symbols at a time (past the end by up to SYMBOL_COPY_OVERRUN - 1), every
// load reading only symbols already final.
inline void copy_clean_symbols(uint16_t* to, uint32_t distance, uint32_t length) {
    const uint16_t* from = to - distance;
    uint16_t* const end = to + length;
    if (distance >= 16) {
        copy_16_symbols(to, from);
        if (length > 16) {
            to += 16;
            from += 16;
            do {
                copy_16_symbols(to, from);
                to += 16;
                from += 16;
            } while (to < end);
        }
    } else if (distance >= 8) {
        do {
            copy_8_symbols(to, from);
            to += 8;
            from += 8;
        } while (to < end);
    } else if (distance == 1) {
        const uint64_t v = from[0] * uint64_t{0x0001000100010001};
        do {
            std::memcpy(to, &v, 8);
            std::memcpy(to + 4, &v, 8);
            to += 8;
        } while (to < end);
    } else {
        // A pattern of 2 to 7 symbols: its first 8 one by one, then 8 at a
        // time from a whole number of periods of at least 8 back.
        for (int i = 0; i < 8; ++i) to[i] = from[i];
        if (length > 8) {
            uint32_t period = distance;
            while (period < 8) period += distance;
            to += 8;
            from = to - period;
            do {
                copy_8_symbols(to, from);
                to += 8;
                from += 8;
            } while (to < end);
        }
    }
}

// Copies a match of `length` symbols from `distance` back: 8 at a time
// (past the end by up to 7) when the distance allows,
// else one by one. True when a symbol of the match is a marker.
inline bool copy_symbols(uint16_t* out, uint32_t distance, uint32_t length) {
    const uint16_t* from = out - distance;
    uint64_t seen = 0;
    if (distance >= 8) {
        uint32_t k = 0;
        for (; k + 8 <= length; k += 8) {
            uint64_t low;
            uint64_t high;
            std::memcpy(&low, from + k, 8);
            std::memcpy(&high, from + k + 4, 8);
            std::memcpy(out + k, &low, 8);
            std::memcpy(out + k + 4, &high, 8);
            seen |= low | high;
        }
        if (k < length) {
            // The last few: the lanes past the match do not count.
            const uint32_t left = length - k;
            uint64_t low;
            uint64_t high;
            std::memcpy(&low, from + k, 8);
            std::memcpy(&high, from + k + 4, 8);
            std::memcpy(out + k, &low, 8);
            std::memcpy(out + k + 4, &high, 8);
            const uint64_t low_lanes = left >= 4 ? ~uint64_t{0} : (uint64_t{1} << (16 * left)) - 1;
            const uint64_t high_lanes = left <= 4 ? 0 : (uint64_t{1} << (16 * (left - 4))) - 1;
            seen |= (low & low_lanes) | (high & high_lanes);
        }
        return (seen & 0xFF00FF00FF00FF00u) != 0;
    }
    for (uint32_t k = 0; k < length; ++k) {
        out[k] = from[k];
        seen |= out[k];
    }
    return seen >= CHUNK_MARKER_BASE;
}

// The extra bits of a length or distance, from the bits its entry saw.
inline uint32_t extra_of(uint64_t bits, uint32_t entry) {
    return static_cast<uint32_t>((bits & ((uint64_t{1} << entry_drop_bits(entry)) - 1)) >> entry_code_bits(entry));
}

// The same in the fast rounds; in the BMI2 form one instruction makes the
// mask, which the compiler does not find here by itself.
template <bool BMI2>
[[gnu::always_inline]] inline uint32_t fast_extra_of(uint64_t bits, uint32_t entry) {
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (BMI2) {
        uint64_t low;
        asm("bzhi %2, %1, %0" : "=r"(low) : "r"(bits), "r"(static_cast<uint64_t>(entry)));
        // A shift count keeps 6 bits: the code's bits and the END and LINK
        // flags, which are clear in a length or distance.
        return static_cast<uint32_t>(low >> ((entry >> 8) & 63));
    }
#endif
    return extra_of(bits, entry);
}

// After a match copied to [copy_start, copy_start + length): one that
// made a marker moves markers_end to its end (at most a match's length past
// its last marker, which only delays the end of the 16-bit stage a little).
inline void note_markers(uint16_t* copy_start, uint32_t length, bool saw_marker, uint16_t*& markers_end) {
    if (saw_marker) markers_end = copy_start + length;
}

// How a run of fast rounds ended.
enum class symbols_end { end_of_block, invalid, margin };

// Fast rounds while the bits and the room are far from their ends: the
// stream's bits in a 64-bit buffer refilled a word at a time (at least 56
// bits after each refill), the next entry looked up before the round ends.
// A round takes one or two literals (at most 30 bits), or a length (at most
// 20 bits) and its distance (at most 28), refilling between them only when
// fewer than 28 + 11 bits are left. A round's loads reach at most 11 bytes
// past where it starts (3 for a refill between, 8 at the end), so within
// the input's padding. `pos` and `out` are brought up to where the rounds
// stopped.
template <bool BMI2>
[[gnu::always_inline]] inline symbols_end fast_symbols(chunk_decoding& chunk, uint64_t& pos, uint16_t*& out,
                                                       uint16_t*& markers_end, const decoding_table& literal_table,
                                                       const decoding_table& distance_table, uint64_t bits_end,
                                                       uint16_t* out_end) {
    const uint8_t* const data = chunk.data;
    const uint32_t* const literals = literal_table.entries;
    const uint32_t* const distances = distance_table.entries;
    const uint64_t literal_mask = (uint64_t{1} << literal_table.root_bits) - 1;
    const uint64_t distance_mask = (uint64_t{1} << distance_table.root_bits) - 1;
    uint16_t* const first = chunk.symbols + WINDOW_SIZE;
    // While `in` is at or before this, a round's bits are the stream's.
    const uint8_t* const in_last = data + bits_end / 8;
    const uint8_t* in = data + (pos >> 3);
    uint64_t buffer = 0;
    uint32_t held = 0;
    uint16_t* o = out;
    uint16_t* last_marker = markers_end;
    bool reached = false;
    // Only the low 8 bits of `held` count: a drop subtracts the whole entry
    // (its low byte is the bits to drop), and the count stays below 64.
    auto refill = [&] {
        buffer |= load_le64(in) << (held & 63);
        in += ((held & 63) ^ 63) >> 3;
        held |= 56;
    };
    auto drop = [&](uint32_t entry) {
        buffer >>= (entry & 63);
        held -= entry;
    };
    auto sub_entry = [&](const uint32_t* table, uint32_t entry) {
        return table[entry_value(entry) + (buffer & ((uint64_t{1} << entry_code_bits(entry)) - 1))];
    };
    refill();
    drop(static_cast<uint32_t>(pos & 7));
    if ((held & 0xFF) < 56) refill();
    symbols_end result = symbols_end::margin;
    uint32_t entry = literals[buffer & literal_mask];
    while (in <= in_last && o < out_end) {
        // The entry's bits go at once (a link's are the root bits, an
        // invalid entry has none); `bits` keeps what it saw.
        uint64_t bits = buffer;
        drop(entry);
        if (entry & ENTRY_LITERAL) {
            *o++ = static_cast<uint16_t>(entry_value(entry));
            entry = literals[buffer & literal_mask];
            if (entry & ENTRY_LITERAL) {
                drop(entry);
                *o++ = static_cast<uint16_t>(entry_value(entry));
                entry = literals[buffer & literal_mask];
            }
            refill();
            continue;
        }
        if (entry & ENTRY_EXCEPTIONAL) [[unlikely]] {
            if (entry & ENTRY_LINK) {
                entry = sub_entry(literals, entry);
                bits = buffer;
                drop(entry);
                if (entry & ENTRY_LITERAL) {
                    *o++ = static_cast<uint16_t>(entry_value(entry));
                    entry = literals[buffer & literal_mask];
                    refill();
                    continue;
                }
            }
            if (entry & ENTRY_EXCEPTIONAL) {
                result = (entry & ENTRY_END) ? symbols_end::end_of_block : symbols_end::invalid;
                break;
            }
        }
        const uint32_t length = entry_value(entry) + fast_extra_of<BMI2>(bits, entry);
        // Bits for the distance (at most 28) and the next lookup, so that
        // the lookup need not wait for the refill after it.
        if ((held & 0xFF) < 28 + LITERAL_ROOT_BITS) [[unlikely]]
            refill();
        entry = distances[buffer & distance_mask];
        if (entry & ENTRY_EXCEPTIONAL) [[unlikely]] {
            if (entry & ENTRY_LINK) {
                drop(entry);
                entry = sub_entry(distances, entry);
            }
            if (entry & ENTRY_EXCEPTIONAL) {
                result = symbols_end::invalid;
                break;
            }
        }
        bits = buffer;
        drop(entry);
        const uint32_t distance = entry_value(entry) + fast_extra_of<BMI2>(bits, entry);
        entry = literals[buffer & literal_mask];
        refill();
        const uint16_t* const from = o - distance;
        reached |= from < first;
        // A source wholly past the last marker holds none: no need to look.
        if (from >= last_marker) [[likely]] {
            copy_clean_symbols(o, distance, length);
        } else if (copy_symbols(o, distance, length)) {
            last_marker = o + length;
        }
        o += length;
    }
    pos = static_cast<uint64_t>(in - data) * 8 - (held & 0xFF);
    out = o;
    markers_end = last_marker;
    chunk.reached_before_start |= reached;
    return result;
}

// The symbols of one block with its tables, up to its end of block.
// False at an invalid code or when the bytes or the room run out.
// (decode_block_symbols below keeps the positions in locals, where the
// symbols' stores cannot touch them.)
// `markers_end`: no marker stands at or past it (the chunk's first symbol
// at first, the markers in front of it standing before).
//
// While the bits and the room are far from their ends a round goes without
// checks: one load of at least 56 bits serves two literals (at most 30 bits)
// or a length and its distance (at most 48); near the ends a symbol at a
// time with every check. Both make the same symbols and the same faults.
template <bool BMI2>
[[gnu::always_inline]] inline bool decode_block_symbols_in(chunk_decoding& chunk, uint64_t& pos, uint16_t*& out, uint16_t*& markers_end,
                             const decoding_table& literal_table, const decoding_table& distance_table,
                             chunk_end& fault) {
    const uint8_t* const data = chunk.data;
    const uint64_t limit = chunk.size * 8;
    const uint32_t* const literals = literal_table.entries;
    const uint32_t* const distances = distance_table.entries;
    const uint64_t literal_mask = (uint64_t{1} << literal_table.root_bits) - 1;
    const uint64_t distance_mask = (uint64_t{1} << distance_table.root_bits) - 1;
    uint16_t* const first = chunk.symbols + WINDOW_SIZE;
    uint16_t* const room_end = first + chunk.capacity;
    // The fast rounds' margins: a round takes at most 48 bits and writes at
    // most 258 symbols and the copy's overrun.
    const uint64_t fast_bits_end = limit > 64 ? limit - 64 : 0;
    uint16_t* const fast_out_end =
        chunk.capacity > 258 + SYMBOL_COPY_OVERRUN ? room_end - (258 + SYMBOL_COPY_OVERRUN) : first;
    for (;;) {
        if (pos < fast_bits_end && out < fast_out_end) {
            const symbols_end fast = fast_symbols<BMI2>(chunk, pos, out, markers_end, literal_table, distance_table,
                                                  fast_bits_end, fast_out_end);
            if (fast == symbols_end::end_of_block) return true;
            if (fast == symbols_end::invalid) {
                fault = chunk_end::bad_data;
                return false;
            }
        }
        // Near the ends: one symbol at a time, with every check.
        if (pos > limit) {
            fault = chunk_end::input_short;
            return false;
        }
        uint64_t bits = bits_at(data, pos);
        uint32_t entry = literals[bits & literal_mask];
        if (entry & ENTRY_LINK) {
            pos += entry_drop_bits(entry);
            bits >>= entry_drop_bits(entry);
            entry = literals[entry_value(entry) + (bits & ((uint64_t{1} << entry_code_bits(entry)) - 1))];
        }
        pos += entry_drop_bits(entry);
        if (entry & ENTRY_LITERAL) {
            if (out >= room_end) {
                fault = chunk_end::output_full;
                return false;
            }
            *out++ = static_cast<uint16_t>(entry_value(entry));
            continue;
        }
        if (entry & ENTRY_EXCEPTIONAL) {
            if (entry & ENTRY_END) return true;
            fault = chunk_end::bad_data;
            return false;
        }
        const uint32_t length = entry_value(entry) + extra_of(bits, entry);
        bits = bits_at(data, pos);
        entry = distances[bits & distance_mask];
        if (entry & ENTRY_LINK) {
            pos += entry_drop_bits(entry);
            bits >>= entry_drop_bits(entry);
            entry = distances[entry_value(entry) + (bits & ((uint64_t{1} << entry_code_bits(entry)) - 1))];
        }
        if (entry & ENTRY_EXCEPTIONAL) {
            fault = chunk_end::bad_data;
            return false;
        }
        pos += entry_drop_bits(entry);
        const uint32_t distance = entry_value(entry) + extra_of(bits, entry);
        if (static_cast<uint64_t>(room_end - out) < length) {
            fault = chunk_end::output_full;
            return false;
        }
        if (out - distance < first) chunk.reached_before_start = true;
        const uint16_t* const from = out - distance;
        bool saw_marker = false;
        for (uint32_t k = 0; k < length; ++k) {
            out[k] = from[k];
            saw_marker |= out[k] >= CHUNK_MARKER_BASE;
        }
        note_markers(out, length, saw_marker, markers_end);
        out += length;
    }
}

template <bool BMI2>
[[gnu::always_inline]] inline bool decode_block_symbols_body(chunk_decoding& chunk, uint64_t& pos, uint16_t*& out, uint16_t*& markers_end,
                          const decoding_table& literal_table, const decoding_table& distance_table,
                          chunk_end& fault) {
    uint64_t at = pos;
    uint16_t* to = out;
    uint16_t* last = markers_end;
    chunk_end why = chunk_end::bad_data;
    const bool ended = decode_block_symbols_in<BMI2>(chunk, at, to, last, literal_table, distance_table, why);
    pos = at;
    out = to;
    markers_end = last;
    fault = why;
    return ended;
}

bool decode_block_symbols_plain(chunk_decoding& chunk, uint64_t& pos, uint16_t*& out, uint16_t*& markers_end,
                                const decoding_table& literal_table, const decoding_table& distance_table,
                                chunk_end& fault) {
    return decode_block_symbols_body<false>(chunk, pos, out, markers_end, literal_table, distance_table, fault);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("bmi2")]] bool decode_block_symbols_bmi2(chunk_decoding& chunk, uint64_t& pos, uint16_t*& out,
                                                       uint16_t*& markers_end, const decoding_table& literal_table,
                                                       const decoding_table& distance_table, chunk_end& fault) {
    return decode_block_symbols_body<true>(chunk, pos, out, markers_end, literal_table, distance_table, fault);
}
#endif

// `bmi2`: whether the BMI2 form runs, asked once per chunk.
bool decode_block_symbols(chunk_decoding& chunk, uint64_t& pos, uint16_t*& out, uint16_t*& markers_end,
                          const decoding_table& literal_table, const decoding_table& distance_table, chunk_end& fault,
                          bool bmi2) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (bmi2) return decode_block_symbols_bmi2(chunk, pos, out, markers_end, literal_table, distance_table, fault);
#else
    (void)bmi2;
#endif
    return decode_block_symbols_plain(chunk, pos, out, markers_end, literal_table, distance_table, fault);
}

}  // namespace

void decode_chunk(chunk_decoding& chunk, chunk_tables& tables) {
    for (uint32_t i = 0; i < WINDOW_SIZE; ++i) chunk.symbols[i] = static_cast<uint16_t>(CHUNK_MARKER_BASE + i);
    chunk.reached_before_start = false;
    const uint8_t* const data = chunk.data;
    const uint64_t limit = chunk.size * 8;
    uint16_t* const first = chunk.symbols + WINDOW_SIZE;
    uint16_t* out = first;
    uint16_t* markers_end = first;
    uint64_t pos = chunk.start_bit;
    const bool bmi2 = detected_cpu_features().bmi2;
    auto finish = [&](chunk_end end) {
        chunk.end = end;
        chunk.end_bit = pos;
        chunk.produced = static_cast<uint64_t>(out - first);
        chunk.clean_from = static_cast<uint64_t>(markers_end - first);
    };
    for (;;) {
        if (pos >= chunk.stop_bit && pos != chunk.start_bit) return finish(chunk_end::boundary);
        if (chunk.until_clean && pos != chunk.start_bit && out - markers_end >= WINDOW_SIZE)
            return finish(chunk_end::boundary);
        if (pos + 3 > limit) return finish(chunk_end::input_short);
        const uint32_t header = static_cast<uint32_t>(bits_at(data, pos) & 7);
        if (header & 1) return finish(chunk_end::final_block);
        const uint64_t block_start = pos;
        pos += 3;
        chunk_end fault = chunk_end::bad_data;
        const uint32_t type = header >> 1;
        if (type == 0) {
            pos = (pos + 7) & ~uint64_t{7};
            if (pos + 32 > limit) return finish(chunk_end::input_short);
            const uint32_t length = take(data, pos, 16);
            const uint32_t complement = take(data, pos, 16);
            if (complement != (~length & 0xFFFF)) {
                pos = block_start;
                return finish(chunk_end::bad_data);
            }
            if (pos + uint64_t{length} * 8 > limit) return finish(chunk_end::input_short);
            if (static_cast<uint64_t>(first + chunk.capacity - out) < length) return finish(chunk_end::output_full);
            const uint8_t* from = data + (pos >> 3);
            for (uint32_t k = 0; k < length; ++k) *out++ = from[k];
            pos += uint64_t{length} * 8;
            continue;
        }
        if (type == 1) {
            if (!decode_block_symbols(chunk, pos, out, markers_end, fixed_literal_table(), fixed_distance_table(), fault,
                                      bmi2))
                return finish(fault);
            continue;
        }
        if (type == 3) return finish(chunk_end::bad_data);
        uint32_t literal_count = 0;
        uint32_t distance_count = 0;
        if (!read_dynamic_header(data, pos, limit, tables, literal_count, distance_count)) {
            return finish(pos > limit ? chunk_end::input_short : chunk_end::bad_data);
        }
        decoding_table literal_table;
        if (build_decoding_table(tables.lengths, literal_count, LITERAL_SYMBOL_ENTRIES.data(), LITERAL_ROOT_BITS,
                                 tables.storage.literal, LITERAL_TABLE_ENTRIES, &literal_table) != table_result::COMPLETE)
            return finish(chunk_end::bad_data);
        decoding_table distance_table;
        if (build_decoding_table(tables.lengths + literal_count, distance_count, DISTANCE_SYMBOL_ENTRIES.data(),
                                 DISTANCE_ROOT_BITS, tables.storage.distance, DISTANCE_TABLE_ENTRIES,
                                 &distance_table) == table_result::OVERSUBSCRIBED)
            return finish(chunk_end::bad_data);
        if (!decode_block_symbols(chunk, pos, out, markers_end, literal_table, distance_table, fault, bmi2))
            return finish(fault);
    }
}

uint64_t last_chunk_marker(const uint16_t* symbols, uint64_t n) {
    for (uint64_t k = n; k > 0; --k)
        if (symbols[k - 1] >= CHUNK_MARKER_BASE) return k - 1;
    return n;
}

void resolve_chunk_symbols(const uint16_t* symbols, uint64_t n, const uint8_t* before, uint8_t* bytes) {
    for (uint64_t k = 0; k < n; ++k) {
        const uint16_t s = symbols[k];
        bytes[k] = s < CHUNK_MARKER_BASE ? static_cast<uint8_t>(s) : before[s - CHUNK_MARKER_BASE];
    }
}

}  // namespace unqel
