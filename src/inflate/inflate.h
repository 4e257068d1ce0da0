#pragma once
#include <cstdint>

#include "core/byte_source.h"
#include "core/window_sink.h"

namespace unqel {

constexpr int INFLATE_OK = 0;
constexpr int INFLATE_BAD_DATA = 1;
constexpr int INFLATE_BAD_BLOCK = 2;
constexpr int INFLATE_OUTPUT_STOPPED = 4;   // the sink's flush returned a nonzero status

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

// Decodes one deflated member from `input` into `output`: every full window
// goes to output.flush as soon as it is complete, and a good end hands over
// the rest; a failure returns at once, with the windows completed before it
// flushed and no other. Either way output.window is left as the member's
// output left it, and input.next stands behind the last byte taken (bytes
// read ahead into the bit buffer count as taken).
int inflate(byte_source& input, const window_sink& output, const inflate_hooks& hooks);

// Where the decoder keeps the dictionary in front of its output: a window
// of WINDOW_SIZE bytes placed here (output.window) is the dictionary
// already, so a member's start copies nothing in and its end copies out only
// the bytes the member made (for members shorter than two windows).
uint8_t* inflate_dictionary_area();

// Puts the decoder's own state back as it stands at the start of a run:
// the output area, the bit reader and the dynamic-code tables are cleared.
// Nothing outlives a member but the dictionary; this is for repeated runs in
// one process (tests, fuzzing) that want no trace of the runs before.
void reset_inflate_state();

}  // namespace unqel
