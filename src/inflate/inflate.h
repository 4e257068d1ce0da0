#pragma once
#include <cstdint>

#include "core/byte_source.h"
#include "core/window_sink.h"
#include "inflate/bit_input.h"
#include "inflate/deflate_constants.h"
#include "inflate/huffman_tables.h"
#include "inflate/output_buffer.h"

namespace unqel {

// What a member's decoding came to.
enum class inflate_result : uint8_t {
    OK,
    BAD_DATA,
    BAD_BLOCK,
    OUTPUT_STOPPED,   // the sink's flush returned a nonzero status
    AT_STOP,          // inflate_from given a stop: before the first block header at or past it
};

// Which code of a dynamic header leaves part of its code space unused.
constexpr int INCOMPLETE_LITERAL_CODE = 0;    // the member's data is then invalid
constexpr int INCOMPLETE_DISTANCE_CODE = 1;   // decoded as it is: its free codes are invalid

// What the owner hears of a member's decoding besides its output, once per
// block at most. Either function may be null.
struct inflate_hooks {
    void (*block_start)(void* context) = nullptr;                   // before each block's header
    void (*incomplete_code)(void* context, int which) = nullptr;    // INCOMPLETE_*_CODE
    void* context = nullptr;
};

// Where a member's decoding stands between two calls of inflate_resume():
// before a block's header, inside a stored block (its bytes still to copy),
// inside a block of codes (its tables), after a failure found while the
// windows before it were still being handed over, or done.
enum class inflate_phase : uint8_t { AT_BLOCK, IN_STORED, IN_CODES, FAILED, DONE };
struct inflate_progress {
    inflate_phase phase = inflate_phase::AT_BLOCK;
    bool last = false;              // the block in hand is marked last
    uint32_t stored_left = 0;       // IN_STORED: bytes of the block still to copy
    inflate_result failure = inflate_result::OK;   // FAILED and DONE: the verdict
    decoding_table literal_table;   // IN_CODES: the fixed tables or those in block_storage
    decoding_table distance_table;
};

// One deflate decoder: everything a member's decoding changes. Several may
// exist at once and run on different threads; they share only the fixed-code
// tables, which are read-only. About 205 KiB: hold it on the heap
// (std::make_unique<inflater>()). Making one clears only its dictionary
// area (zeros, until a window placed there says otherwise); the tables and
// the rest of the output area are written by a member before they are read,
// so nothing carries over from one member to the next but the dictionary.
struct inflater {
    output_buffer output;
    bit_reader input;
    inflate_hooks hooks;
    // The lengths given by the current dynamic header and the tables built
    // from them: part of the inflater, so a member never allocates.
    uint16_t header_lengths[MAX_HEADER_LENGTHS];
    block_table_storage block_storage;
    uint32_t code_length_storage[CODE_LENGTH_TABLE_ENTRIES];
    inflate_progress progress;
    // A decoding taken up with a stop (inflate_resume_point::stop_bit) ends
    // before the first block header at or past it; others set none.
    const struct run_position* stop_position = nullptr;
    uint64_t stop_bit = UINT64_MAX;
    bool stop_before_final = false;   // also before the header of the block marked last
    uint64_t stopped_bit = 0;         // AT_STOP: where it ended, and the member's bytes made by then
    uint64_t stopped_offset = 0;
    inflater() {}
};

// Decodes one deflated member from `input` into `output`: every full window
// goes to output.flush as soon as it is complete, and a good end hands over
// the rest; a failure returns at once, with the windows completed before it
// flushed and no other. Either way output.window is left as the member's
// output left it, and input.next stands behind the last byte taken (bytes
// read ahead into the bit buffer count as taken).
inflate_result inflate(inflater& state, byte_source& input, const window_sink& output, const inflate_hooks& hooks);

// The same decoding, resumable: inflate_begin() binds the input and the
// output as inflate() does, and each inflate_resume() decodes on until the
// member ends or the sink's flush returns nonzero. Here a nonzero flush is
// a pause at that window, not an end: the flush has the window's bytes
// (which move once it returns, so it takes them then), and inflate_resume()
// returns OUTPUT_STOPPED; the next call goes on from the symbol
// after the window's last byte, with the same pieces, bytes and hooks as one
// inflate() call would have given. The member's end returns OK
// (its last piece has gone to the flush in that call, whatever the flush
// returned), a failure its code; input and output are then left as inflate()
// leaves them, and a further call returns the same verdict. Between calls
// the input's run (source.next ... + count as attached or last refilled)
// must stay in place; a decoding given up after a pause needs no call.
void inflate_begin(inflater& state, byte_source& input, const window_sink& output, const inflate_hooks& hooks);
inflate_result inflate_resume(inflater& state);

// Where a member's decoding is taken up at a block boundary inside it,
// with everything before decoded already (by another decoder, into the
// same sink): from there on the sink gets the pieces, the window and the
// status that decoding the whole member here would have given.
//
// Given a stop, the decoding ends before the first block header at or past
// stop_bit of the member (AT_STOP), unless the member ends or fails first:
// the windows completed by then have gone to the sink, the rest of the
// last one has not, and inflater_stopped_at() tells where it stands. The
// source's owner then keeps `position` up to date at every refill.
struct run_position {
    const uint8_t* start = nullptr;      // the first byte of the source's current run
    uint64_t offset = 0;                 // its offset in the member
};
struct inflate_resume_point {
    uint32_t skip_bits = 0;              // bits of the source's next byte already decoded (0 to 7)
    uint64_t output_offset = 0;          // the member's bytes made before the point
    // The WINDOW_SIZE bytes in front of the point, oldest first (the
    // dictionary's last ones where the member has made fewer).
    const uint8_t* history = nullptr;
    bool reached_before_start = false;   // a match before the point did
    uint64_t stop_bit = UINT64_MAX;
    // With a stop, also end (AT_STOP) before the header of the block marked
    // last, wherever it stands: the member's end stays for a later decoding.
    bool stop_before_final = false;
    const run_position* position = nullptr;
};
inflate_result inflate_from(inflater& state, byte_source& input, const window_sink& output, const inflate_hooks& hooks,
                 const inflate_resume_point& point);

// After AT_STOP: the member's bit where the decoding stopped, the member's
// bytes made by then, and the WINDOW_SIZE bytes in front of that point
// (oldest first; the offset's last offset % WINDOW_SIZE of them have not
// gone to the sink).
struct inflate_stop_point {
    uint64_t bit = 0;
    uint64_t output_offset = 0;
};
inflate_stop_point inflater_stopped_at(const inflater& state, uint8_t* history);

// A stretch of a member decoded straight into memory with the in-order
// decoder: from a block start inside `data` (all of the member's bytes the
// stretch may need, in one piece), with the WINDOW_SIZE bytes in front of
// it known, to the first block boundary at or past stop_bit. Nothing is
// reported and no sink is asked: a stretch that does not end at such a
// boundary (a fault, the block marked last, the bytes or the room ran out)
// says so, and its owner decodes that part again the member's way.
struct inflate_stretch {
    const uint8_t* data = nullptr;
    uint64_t size = 0;                   // bytes at `data`
    uint64_t start_bit = 0;              // a block header stands here
    uint64_t stop_bit = 0;
    // Also end, at_boundary, before the header of the block marked last
    // (past everything with a stop_bit beyond the data).
    bool stop_before_final = false;
    const uint8_t* history = nullptr;    // WINDOW_SIZE bytes before the start, oldest first
    uint8_t* out = nullptr;              // room for `capacity` bytes
    uint64_t capacity = 0;
    // Results.
    bool at_boundary = false;            // ended at a block boundary at or past stop_bit
    uint64_t end_bit = 0;                // that boundary
    uint64_t produced = 0;               // bytes at `out`
    bool reached_before_start = false;   // a match reached into `history`
};
void inflate_stretch_decode(inflater& state, inflate_stretch& stretch);

// Where the inflater keeps the dictionary in front of its output: a window
// of WINDOW_SIZE bytes placed here (output.window) is the dictionary
// already, so a member's start copies nothing in and its end copies out only
// the bytes the member made (for members shorter than two windows).
uint8_t* inflater_dictionary_area(inflater& state);

// Whether the member last decoded copied a match from before its own first
// byte, out of the dictionary it was given. A member that did not made
// the same bytes whatever the dictionary held; one that did needs the
// dictionary its predecessor really left. Set on failure too, for the
// matches copied before it.
bool inflater_reached_before_start(const inflater& state);

// How much of the window the member last decoded wrote: positions 0 ...
// n - 1 hold its bytes (n = its output, under WINDOW_SIZE), or all of them
// (WINDOW_SIZE) once it made a whole window. The other positions are the
// dictionary as it was given.
uint32_t inflater_window_written(const inflater& state);

// Whether the fast loop takes its BMI2 form: the CPU has BMI2 and
// UNQEL_DISABLE_CPU_FEATURES was not set to a nonempty value other than 0
// when the process first asked. Fixed for the process.
bool inflate_uses_bmi2();

}  // namespace unqel
