#include "inflate/inflate.h"

#include <cstddef>
#include <cstring>

#include "core/cpu_features.h"
#include "inflate/bit_input.h"
#include "inflate/deflate_constants.h"
#include "inflate/huffman_tables.h"
#include "inflate/match_copy.h"
#include "inflate/output_buffer.h"

namespace unqel {

// One member: inflate() starts the inflater's bit reader and output area
// (output_buffer.h), then for each block tells the owner that a block
// starts and decodes the block (stored, fixed or dynamic codes) until the
// block marked last. A good end hands the rest of the window to the sink; a
// failure returns at once, with the windows completed before it flushed and
// no other. Either way the sink's window is left as the member's output
// left it. A sink that refuses a window stops the decoding there.
//
// A member never makes the decoder run on without end: past the member's
// compressed bytes the input reads as one bits, and as soon as a block
// header, a stored byte, a code-length header, a literal, an end of block or
// a match has consumed more than PAST_END_ALLOWANCE_BITS bits beyond the
// member's last byte it is not acted on: the data is invalid.

namespace {

static_assert(offsetof(block_table_storage, distance) == DISTANCE_TABLE_OFFSET * sizeof(uint32_t));

// What a step of the blocks' decoding came to: done, invalid data or an
// invalid block, a pause (the sink's flush returned nonzero: a window has
// just gone), or the end of the block marked last.
// A stretch's decoding also ends AT_STOP: before a block header at or past
// its stop bit.
enum class block_step : uint8_t { OK, BAD_DATA, BAD_BLOCK, PAUSED, ENDED, AT_STOP };

// Every way out for malformed data goes through these two.
constexpr block_step bad_data() { return block_step::BAD_DATA; }
constexpr block_step bad_block() { return block_step::BAD_BLOCK; }

// A step's verdict as the inflater's callers hear it.
constexpr inflate_result result_of(block_step step) {
    switch (step) {
    case block_step::BAD_DATA: return inflate_result::BAD_DATA;
    case block_step::BAD_BLOCK: return inflate_result::BAD_BLOCK;
    case block_step::PAUSED: return inflate_result::OUTPUT_STOPPED;
    case block_step::AT_STOP: return inflate_result::AT_STOP;
    default: return inflate_result::OK;
    }
}

// How the symbols of a block ended.
enum class symbols_end : uint8_t {
    END_OF_BLOCK,
    INVALID,     // a code no symbol has, or a symbol without meaning
    FAST_LEFT,   // the fast loop's margins ran out: go on carefully
};

// The extra bits of a length or distance, from the bits its entry saw.
inline uint32_t extra_value(uint64_t bits, uint32_t entry) {
    return static_cast<uint32_t>((bits & ((uint64_t{1} << entry_drop_bits(entry)) - 1)) >> entry_code_bits(entry));
}

// The fast loop runs while at least FAST_INPUT_MARGIN bytes can be taken
// straight from the input run and while the window being filled is not
// complete; a round writes at most a match past it (into the next window
// or the slack). Its refills load whole words: a round's loads reach at most
// 11 bytes past where it starts (a refill between a length and its
// distance comes with at least 36 bits held and takes at most 3 bytes; the
// one at the round's end loads 8), and the refill before the first round
// takes at most 7. So it never loads past the run, never asks the source
// for the next one and never meets the member's end: no check for the end
// is needed.
constexpr int32_t FAST_INPUT_MARGIN = 24;
static_assert(FAST_INPUT_MARGIN >= 7 + 3 + 8, "the first round's loads stay in the run");

// The most bits a distance takes: a 15-bit code and 13 extra bits.
constexpr uint32_t MAX_DISTANCE_BITS = MAX_CODE_BITS + MAX_DISTANCE_EXTRA_BITS;

// The fast loop's body; compiled twice, for plain x86-64 and for CPUs with
// the BMI2 shifts and bit extraction, chosen once at run time.
// `tables`: the literal/length table of a block_table_storage.
template <bool BMI2>
[[gnu::always_inline]] inline symbols_end decode_fast_body(inflater& state, const uint32_t* tables) {
    bit_reader& r = state.input;
    output_buffer& output = state.output;
    if (r.direct < FAST_INPUT_MARGIN || output.out >= output.window_end) return symbols_end::FAST_LEFT;
    const uint32_t* const literals = tables;
    const uint32_t* const distances = tables + DISTANCE_TABLE_OFFSET;
    constexpr uint64_t literal_mask = (uint64_t{1} << LITERAL_ROOT_BITS) - 1;
    constexpr uint64_t distance_mask = (uint64_t{1} << DISTANCE_ROOT_BITS) - 1;
    uint64_t buffer = r.buffer;
    uint32_t held = r.held;
    const uint8_t* in = r.next;
    const uint8_t* const in_last = r.next + (r.direct - FAST_INPUT_MARGIN);
    uint8_t* out = output.out;
    uint8_t* const out_end = output.window_end;
    // A match from before the member's first byte is noted, not refused:
    // the owner decides what the dictionary was worth.
    const uint8_t* const floor = output.member_floor;
    bool reached = false;
    symbols_end result = symbols_end::FAST_LEFT;

    // In this loop only the low 8 bits of `held` count: a drop subtracts
    // the whole entry (its low byte is the bits to drop; what it does to
    // the upper bits does not matter), and the count is below 64, so the
    // shifts need no masking either.
    auto refill = [&] {
        buffer |= load_le64(in) << (held & 63);
        in += ((held & 63) ^ 63) >> 3;
        held |= REFILL_BITS;
    };
    auto drop = [&](uint32_t entry) {
        buffer >>= (entry & 63);
        held -= entry;
    };
    // The extra bits of a length or distance (the low byte of the entry is
    // the bits to clear above).
    auto extra = [](uint64_t bits, uint32_t entry) {
#if defined(__x86_64__) && defined(__GNUC__)
        if constexpr (BMI2) {
            // One instruction for the mask, which the compiler does not
            // find here by itself.
            uint64_t low;
            asm("bzhi %2, %1, %0" : "=r"(low) : "r"(bits), "r"(static_cast<uint64_t>(entry)));
            // A shift count keeps 6 bits: bits 8 to 13 of the entry, the
            // code's bits and the END and LINK flags, which are clear in a
            // length or distance. No mask is needed.
            return static_cast<uint32_t>(low >> ((entry >> 8) & 63));
        }
#endif
        return extra_value(bits, entry);
    };
    // A link's sub-table entry, its root bits dropped already; and with the
    // drop.
    auto sub_entry = [&](const uint32_t* table, uint32_t entry) {
        return table[entry_value(entry) + (buffer & ((uint64_t{1} << entry_code_bits(entry)) - 1))];
    };
    auto follow = [&](const uint32_t* table, uint32_t entry) {
        drop(entry);
        return sub_entry(table, entry);
    };

    // Each round starts with at least REFILL_BITS bits and the literal/length
    // entry for them already looked up. A literal round takes one or two
    // literals (at most 30 bits, leaving 26 for the next lookup); a match
    // round takes a length (at most 20 bits) and a distance (at most 28),
    // refilling between them when fewer than 28 + 11 bits are left for the
    // distance and the next lookup. So a round refills at most twice.
    refill();
    uint32_t entry = literals[buffer & literal_mask];
    do {
        // The entry's bits go at once, whatever it is (a link's are the root
        // bits, an invalid entry has none); `bits` keeps what it saw, for a
        // length's extra bits.
        uint64_t bits = buffer;
        drop(entry);
        if (entry & ENTRY_LITERAL) {
            *out++ = static_cast<uint8_t>(entry_value(entry));
            entry = literals[buffer & literal_mask];
            if (entry & ENTRY_LITERAL) {
                drop(entry);
                *out++ = static_cast<uint8_t>(entry_value(entry));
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
                    *out++ = static_cast<uint8_t>(entry_value(entry));
                    entry = literals[buffer & literal_mask];
                    refill();
                    continue;
                }
            }
            if (entry & ENTRY_EXCEPTIONAL) {
                result = (entry & ENTRY_END) ? symbols_end::END_OF_BLOCK : symbols_end::INVALID;
                break;
            }
        }
        uint32_t length = entry_value(entry) + extra(bits, entry);

        // Enough bits for the distance and then the next lookup, so that
        // the lookup need not wait for the refill after it; short of them
        // (a long length code with extra bits) only now and then.
        if ((held & 0xFF) < MAX_DISTANCE_BITS + LITERAL_ROOT_BITS) [[unlikely]]
            refill();
        entry = distances[buffer & distance_mask];
        if (entry & ENTRY_EXCEPTIONAL) [[unlikely]] {
            if (entry & ENTRY_LINK) entry = follow(distances, entry);
            if (entry & ENTRY_EXCEPTIONAL) {
                result = symbols_end::INVALID;
                break;
            }
        }
        bits = buffer;
        drop(entry);
        uint32_t distance = entry_value(entry) + extra(bits, entry);
        entry = literals[buffer & literal_mask];
        refill();
        reached |= out - distance < floor;
        copy_match(out, distance, length);
        out += length;
    } while (in <= in_last && out < out_end);

    r.buffer = buffer;
    r.held = held & 0xFF;
    r.direct -= static_cast<int32_t>(in - r.next);
    r.next = in;
    output.out = out;
    output.reached_before_start |= reached;
    return result;
}

symbols_end decode_fast_plain(inflater& state, const uint32_t* tables) { return decode_fast_body<false>(state, tables); }

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("bmi2")]] symbols_end decode_fast_bmi2(inflater& state, const uint32_t* tables) {
    return decode_fast_body<true>(state, tables);
}
#endif

bool cpu_has_bmi2() { return detected_cpu_features().bmi2; }

// `bmi2`: cpu_has_bmi2(), asked once per block by the caller, since near
// the end of an input run this is called for every symbol.
symbols_end decode_fast(inflater& state, const uint32_t* tables, bool bmi2) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (bmi2) return decode_fast_bmi2(state, tables);
#else
    (void)bmi2;
#endif
    return decode_fast_plain(state, tables);
}

// The entry for the next code, its bits consumed; `bits` gets the stream
// bits its own level saw (for the extra bits).
inline uint32_t lookup_entry(const uint32_t* table, uint64_t mask, bit_reader& r, uint64_t& bits) {
    uint32_t entry = table[r.buffer & mask];
    if (entry & ENTRY_LINK) {
        drop_bits(r, entry_drop_bits(entry));
        entry = table[entry_value(entry) + (r.buffer & ((uint64_t{1} << entry_code_bits(entry)) - 1))];
    }
    bits = r.buffer;
    drop_bits(r, entry_drop_bits(entry));
    return entry;
}

// Literals, lengths and distances up to the end of the block:
// symbols_end::END_OF_BLOCK, or symbols_end::INVALID for an invalid code or a member
// overrun. The two tables stand in one block_table_storage.
symbols_end decode_symbols_through(inflater& state, const decoding_table& literal_table,
                           const decoding_table& distance_table) {
    bit_reader& r = state.input;
    output_buffer& output = state.output;
    const uint32_t* literals = literal_table.entries;
    const uint32_t* distances = distance_table.entries;
    const uint64_t literal_mask = (uint64_t{1} << literal_table.root_bits) - 1;
    const uint64_t distance_mask = (uint64_t{1} << distance_table.root_bits) - 1;
    const bool bmi2 = cpu_has_bmi2();
    for (;;) {
        const symbols_end fast = decode_fast(state, literals, bmi2);
        if (fast != symbols_end::FAST_LEFT) return fast;
        if (flush_complete_windows(output) != 0) return symbols_end::INVALID;

        // Near the end of the input run or of the member: one symbol at a
        // time, with every check.
        refill(r);
        uint64_t bits;
        uint32_t entry = lookup_entry(literals, literal_mask, r, bits);
        if (entry & ENTRY_LITERAL) {
            if (overran_member(r)) return symbols_end::INVALID;
            *output.out++ = static_cast<uint8_t>(entry_value(entry));
            continue;
        }
        if (entry & ENTRY_EXCEPTIONAL) {
            return (entry & ENTRY_END) && !overran_member(r) ? symbols_end::END_OF_BLOCK : symbols_end::INVALID;
        }
        uint32_t length = entry_value(entry) + extra_value(bits, entry);
        entry = lookup_entry(distances, distance_mask, r, bits);
        if ((entry & ENTRY_EXCEPTIONAL) || overran_member(r)) return symbols_end::INVALID;
        const uint32_t distance = entry_value(entry) + extra_value(bits, entry);
        if (output.out - distance < output.member_floor) output.reached_before_start = true;
        copy_match(output.out, distance, length);
        output.out += length;
    }
}

// How a step of the resumable decoding ends, besides a failure's code.

// The stored block's bytes after its header, state.progress.stored_left of
// them; a pause leaves the count where it stands, to go on from there.
block_step copy_stored_block(inflater& state) {
    bit_reader& r = state.input;
    output_buffer& output = state.output;
    uint32_t& length = state.progress.stored_left;
    // First the whole bytes still in the bit buffer.
    while (length > 0 && r.held >= 8) {
        uint8_t value = static_cast<uint8_t>(r.buffer);
        drop_bits(r, 8);
        if (overran_member(r)) return bad_data();
        *output.out++ = value;
        --length;
        if (flush_complete_windows(output) != 0) return block_step::PAUSED;
    }
    if (length == 0) return block_step::OK;
    // The buffer is empty; what may sit above `held` are the bytes about to
    // be copied straight, which a later refill must not meet again.
    r.buffer = 0;
    while (length > 0) {
        if (r.direct > 0) {
            uint32_t chunk = length;
            uint32_t room = static_cast<uint32_t>(output.window_end - output.out);
            if (chunk > static_cast<uint32_t>(r.direct)) chunk = static_cast<uint32_t>(r.direct);
            if (chunk > room) chunk = room;
            std::memcpy(output.out, r.next, chunk);
            r.next += chunk;
            r.direct -= static_cast<int32_t>(chunk);
            output.out += chunk;
            length -= chunk;
        } else {
            int value = fetch_member_byte(r);
            if (value < 0) {
                ++r.bytes_past_end;
                if (overran_member(r)) return bad_data();
                value = 0xFF;
            }
            *output.out++ = static_cast<uint8_t>(value);
            --length;
        }
        if (flush_complete_windows(output) != 0) return block_step::PAUSED;
    }
    return block_step::OK;
}

block_step read_stored_header(inflater& state) {
    bit_reader& r = state.input;
    drop_bits(r, r.held % 8);
    uint32_t length = take_bits(r, 16);
    uint32_t complement = take_bits(r, 16);
    if (overran_member(r)) return bad_data();
    if (complement != (~length & 0xFFFF)) return bad_data();
    state.progress.stored_left = length;
    return block_step::OK;
}

// Reads the code lengths of a dynamic header into state.header_lengths through
// the code-length code. Returns OK, or BAD_DATA for a code-length symbol
// that no code leads to (also when the code-length code has no code at all)
// or a repeat running past the lengths.
block_step read_code_lengths(inflater& state, const decoding_table& code_length_table, uint32_t total) {
    bit_reader& r = state.input;
    uint16_t* const header_lengths = state.header_lengths;
    const uint64_t mask = (uint64_t{1} << code_length_table.root_bits) - 1;
    uint16_t previous = 0;
    uint32_t i = 0;
    while (i < total) {
        if (r.held < CODE_LENGTH_ROOT_BITS + 7) refill(r);
        uint32_t entry = code_length_table.entries[r.buffer & mask];
        if (entry & ENTRY_EXCEPTIONAL) return bad_data();
        drop_bits(r, entry_drop_bits(entry));
        uint32_t symbol = entry_value(entry);
        if (symbol < REPEAT_PREVIOUS) {
            previous = static_cast<uint16_t>(symbol);
            header_lengths[i++] = previous;
            continue;
        }
        uint32_t repeat;
        if (symbol == REPEAT_PREVIOUS) {
            repeat = 3 + take_bits(r, 2);
        } else if (symbol == REPEAT_ZERO_SHORT) {
            repeat = 3 + take_bits(r, 3);
            previous = 0;
        } else {
            repeat = 11 + take_bits(r, 7);
            previous = 0;
        }
        if (repeat > total - i) return bad_data();
        while (repeat-- > 0) header_lengths[i++] = previous;
    }
    return block_step::OK;
}

// A dynamic block's header: its tables built into the inflater's storage
// and named in state.progress.
block_step read_dynamic_header(inflater& state) {
    bit_reader& r = state.input;
    const inflate_hooks& hooks = state.hooks;
    uint32_t literal_count = 257 + take_bits(r, 5);
    uint32_t distance_count = 1 + take_bits(r, 5);
    uint32_t code_length_count = 4 + take_bits(r, 4);
    uint16_t code_length_lengths[CODE_LENGTH_SYMBOLS] = {};
    for (uint32_t i = 0; i < code_length_count; ++i)
        code_length_lengths[CODE_LENGTH_ORDER[i]] = static_cast<uint16_t>(take_bits(r, 3));
    if (overran_member(r)) return bad_data();

    decoding_table code_length_table;
    table_result built = build_decoding_table(code_length_lengths, CODE_LENGTH_SYMBOLS, CODE_LENGTH_SYMBOL_ENTRIES.data(),
                                     CODE_LENGTH_ROOT_BITS, state.code_length_storage, CODE_LENGTH_TABLE_ENTRIES,
                                     &code_length_table);
    if (built == table_result::OVERSUBSCRIBED) return bad_block();
    if (built == table_result::INCOMPLETE) return bad_data();
    if (read_code_lengths(state, code_length_table, literal_count + distance_count) != block_step::OK) return bad_data();
    if (overran_member(r)) return bad_data();

    inflate_progress& progress = state.progress;
    built = build_decoding_table(state.header_lengths, literal_count, LITERAL_SYMBOL_ENTRIES.data(), LITERAL_ROOT_BITS,
                                 state.block_storage.literal, LITERAL_TABLE_ENTRIES, &progress.literal_table);
    if (built == table_result::OVERSUBSCRIBED) return bad_block();
    if (built == table_result::INCOMPLETE) {
        if (hooks.incomplete_code != nullptr) hooks.incomplete_code(hooks.context, INCOMPLETE_LITERAL_CODE);
        return bad_data();
    }
    built = build_decoding_table(state.header_lengths + literal_count, distance_count, DISTANCE_SYMBOL_ENTRIES.data(),
                                 DISTANCE_ROOT_BITS, state.block_storage.distance, DISTANCE_TABLE_ENTRIES,
                                 &progress.distance_table);
    if (built == table_result::OVERSUBSCRIBED) return bad_block();
    // An incomplete distance code is used as it is: its free codes are invalid.
    if (built == table_result::INCOMPLETE && hooks.incomplete_code != nullptr)
        hooks.incomplete_code(hooks.context, INCOMPLETE_DISTANCE_CODE);
    return block_step::OK;
}

// The next block's header: the hook told, the last-block bit and the type
// read, the stored length or the tables in hand, the phase set.
block_step read_block_header(inflater& state) {
    bit_reader& r = state.input;
    inflate_progress& progress = state.progress;
    if (state.hooks.block_start != nullptr) state.hooks.block_start(state.hooks.context);
    progress.last = take_bits(r, 1) != 0;
    uint32_t type = take_bits(r, 2);
    if (overran_member(r)) return bad_data();
    block_step result = block_step::OK;
    switch (type) {
        case 0:
            result = read_stored_header(state);
            progress.phase = inflate_phase::IN_STORED;
            break;
        case 1:
            progress.literal_table = fixed_literal_table();
            progress.distance_table = fixed_distance_table();
            progress.phase = inflate_phase::IN_CODES;
            break;
        case 2:
            result = read_dynamic_header(state);
            progress.phase = inflate_phase::IN_CODES;
            break;
        default: return bad_block();
    }
    return result;
}

// Where a decoding with a stop stands in the member, in bits.
uint64_t stop_position(const inflater& state) {
    const bit_reader& r = state.input;
    const run_position& run = *state.stop_position;
    return (run.offset + static_cast<uint64_t>(r.next - run.start) + r.bytes_past_end) * 8 - r.held;
}

// The blocks from where the decoding stands: ENDED after the last, PAUSED
// when a flush returned nonzero, or the failure. Every
// window completed before a failure has gone to the sink by then (a failure
// found while the last of them pauses is kept for the next call).
block_step run_blocks(inflater& state) {
    inflate_progress& progress = state.progress;
    for (;;) {
        switch (progress.phase) {
            case inflate_phase::AT_BLOCK: {
                if (progress.last) return block_step::ENDED;
                if (state.stop_bit != UINT64_MAX) {
                    if (stop_position(state) >= state.stop_bit) return block_step::AT_STOP;
                    if (state.stop_before_final) {
                        bit_reader& r = state.input;
                        if (r.held < 1) refill(r);
                        if (peek_bits(r, 1) != 0 && !overran_member(r)) return block_step::AT_STOP;
                    }
                }
                const block_step result = read_block_header(state);
                if (result != block_step::OK) return result;
                break;
            }
            case inflate_phase::IN_STORED: {
                const block_step result = copy_stored_block(state);
                if (result != block_step::OK) return result;
                progress.phase = inflate_phase::AT_BLOCK;
                break;
            }
            case inflate_phase::IN_CODES: {
                const symbols_end result = decode_symbols_through(state, progress.literal_table, progress.distance_table);
                // A flush in the loop stops it only between symbols.
                if (state.output.sink_status != 0) return block_step::PAUSED;
                const bool good = result == symbols_end::END_OF_BLOCK;
                progress.phase = good ? inflate_phase::AT_BLOCK : inflate_phase::FAILED;
                progress.failure = good ? inflate_result::OK : inflate_result::BAD_DATA;
                if (flush_complete_windows(state.output) != 0) return block_step::PAUSED;
                if (!good) return bad_data();
                break;
            }
            case inflate_phase::FAILED:
                return progress.failure == inflate_result::BAD_BLOCK ? bad_block() : bad_data();
            default: return block_step::ENDED;
        }
    }
}

// The member is over: the source brought up to the bytes taken, the sink's
// window given its state, the last piece flushed after a good end.
void finish_member(inflater& state, bool good) {
    commit_input(state.input);
    end_output(state.output);
    if (good) flush_partial_window(state.output);
    state.input.source = nullptr;
    state.hooks = inflate_hooks{};
    state.progress.phase = inflate_phase::DONE;
}

// A stretch's windows go straight to its memory while there is room.
struct stretch_output {
    inflate_stretch* stretch;
    bool full = false;
};

int take_stretch_window(void* context, const uint8_t* bytes, uint32_t n) {
    stretch_output& o = *static_cast<stretch_output*>(context);
    inflate_stretch& s = *o.stretch;
    if (s.capacity - s.produced < n) {
        o.full = true;
        return 1;
    }
    std::memcpy(s.out + s.produced, bytes, n);
    s.produced += n;
    return 0;
}

int32_t no_more_input(byte_source& source) {
    source.count = 0;
    return 0;
}

// The owner's flush, the bytes it took counted: where a decoding with a
// stop stands in the member's output.
struct counted_output {
    window_sink sink;
    uint64_t flushed = 0;
};

int count_and_flush(void* context, const uint8_t* bytes, uint32_t n) {
    counted_output& c = *static_cast<counted_output*>(context);
    const int status = c.sink.flush(c.sink.context, bytes, n);
    c.flushed += n;
    return status;
}

inflate_result decode_from(inflater& state, byte_source& input, const window_sink& output, const inflate_hooks& hooks,
                           const inflate_resume_point& point) {
    state.input = bit_reader{};
    state.hooks = hooks;
    state.progress = inflate_progress{};
    attach_input(state.input, input);
    if (point.skip_bits != 0) take_bits(state.input, point.skip_bits);
    counted_output counted{output};
    const bool stops = point.stop_bit != UINT64_MAX && point.position != nullptr;
    begin_output_at(state.output, stops ? window_sink{output.window, count_and_flush, &counted} : output,
                    point.output_offset, point.history);
    state.output.reached_before_start = point.reached_before_start;
    if (stops) {
        state.stop_position = point.position;
        state.stop_bit = point.stop_bit;
        state.stop_before_final = point.stop_before_final;
    }
    inflate_result result = inflate_resume(state);
    if (stops) state.stopped_bit = stop_position(state);
    state.stop_position = nullptr;
    state.stop_bit = UINT64_MAX;
    state.stop_before_final = false;
    if (result == inflate_result::AT_STOP) {
        // Not the member's end: the output stays in the area as it stands.
        const output_buffer& o = state.output;
        state.stopped_offset = point.output_offset - point.output_offset % WINDOW_SIZE + counted.flushed +
                               static_cast<uint64_t>(o.out - (o.window_end - WINDOW_SIZE));
        commit_input(state.input);
        state.output.sink = output;
        state.progress.phase = inflate_phase::DONE;
        state.progress.failure = inflate_result::AT_STOP;
        return result;
    }
    state.output.sink = output;
    // As for inflate(): a stop is the end.
    if (result == inflate_result::OUTPUT_STOPPED) finish_member(state, false);
    if (state.output.sink_status != 0) return inflate_result::OUTPUT_STOPPED;
    return result;
}

}  // namespace

void inflate_stretch_decode(inflater& state, inflate_stretch& s) {
    s.at_boundary = false;
    s.produced = 0;
    s.reached_before_start = false;
    s.end_bit = s.start_bit;
    const uint64_t first_byte = s.start_bit / 8;
    if (first_byte >= s.size || s.size - first_byte > static_cast<uint64_t>(INT32_MAX)) return;
    byte_source source;
    source.next = s.data + first_byte;
    source.count = static_cast<int32_t>(s.size - first_byte);
    source.refill = no_more_input;
    const run_position position{source.next, first_byte};
    stretch_output taken{&s};
    inflate_resume_point point;
    point.skip_bits = static_cast<uint32_t>(s.start_bit % 8);
    point.history = s.history;
    point.stop_bit = s.stop_bit;
    point.stop_before_final = s.stop_before_final;
    point.position = &position;
    // The area's own dictionary stands in for the sink's window: nothing
    // outside the inflater is written.
    const inflate_result result =
        decode_from(state, source, window_sink{state.output.area, take_stretch_window, &taken}, inflate_hooks{}, point);
    s.reached_before_start = state.output.reached_before_start;
    if (result != inflate_result::AT_STOP || state.input.bytes_past_end != 0 || taken.full) return;
    const output_buffer& output = state.output;
    const uint8_t* partial = output.window_end - WINDOW_SIZE;
    const uint64_t rest = static_cast<uint64_t>(output.out - partial);
    if (s.capacity - s.produced < rest) return;
    std::memcpy(s.out + s.produced, partial, rest);
    s.produced += rest;
    s.end_bit = state.stopped_bit;
    s.at_boundary = s.end_bit <= s.size * 8;
}

inflate_stop_point inflater_stopped_at(const inflater& state, uint8_t* history) {
    std::memcpy(history, state.output.out - WINDOW_SIZE, WINDOW_SIZE);
    return inflate_stop_point{state.stopped_bit, state.stopped_offset};
}

void inflate_begin(inflater& state, byte_source& input, const window_sink& output, const inflate_hooks& hooks) {
    state.input = bit_reader{};
    state.hooks = hooks;
    state.progress = inflate_progress{};
    attach_input(state.input, input);
    begin_output(state.output, output);
}

inflate_result inflate_resume(inflater& state) {
    inflate_progress& progress = state.progress;
    if (progress.phase == inflate_phase::DONE) return progress.failure;
    // The window the pause was for has gone: the sink is asked again.
    state.output.sink_status = 0;
    const block_step step = run_blocks(state);
    if (step == block_step::PAUSED) return inflate_result::OUTPUT_STOPPED;
    if (step == block_step::AT_STOP) return inflate_result::AT_STOP;
    finish_member(state, step == block_step::ENDED);
    progress.failure = result_of(step);
    return progress.failure;
}

inflate_result inflate(inflater& state, byte_source& input, const window_sink& output, const inflate_hooks& hooks) {
    inflate_begin(state, input, output, hooks);
    const inflate_result result = inflate_resume(state);
    // Here a stop is the end: the member is left where it stopped.
    if (result == inflate_result::OUTPUT_STOPPED) finish_member(state, false);
    if (state.output.sink_status != 0) return inflate_result::OUTPUT_STOPPED;
    return result;
}

inflate_result inflate_from(inflater& state, byte_source& input, const window_sink& output, const inflate_hooks& hooks,
                 const inflate_resume_point& point) {
    return decode_from(state, input, output, hooks, point);
}

uint8_t* inflater_dictionary_area(inflater& state) { return state.output.area; }

bool inflater_reached_before_start(const inflater& state) { return state.output.reached_before_start; }

uint32_t inflater_window_written(const inflater& state) { return state.output.window_written; }

bool inflate_uses_bmi2() { return cpu_has_bmi2(); }

}  // namespace unqel
