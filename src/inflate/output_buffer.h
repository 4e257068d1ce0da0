#pragma once
#include <cstdint>
#include <cstring>

#include "core/window_sink.h"
#include "inflate/match_copy.h"

namespace unqel {

// Where inflate writes a member's bytes: a straight run of memory holding the
// 32 KiB dictionary in front of the bytes being produced, so that every
// distance (at most 32768) reaches back without wrapping, and so that a
// copy may write whole words past its end (nothing ahead of `out` is kept).
//
//   [ dictionary: 32768 | window 1 | window 2 | ... | window N | slack ]
//
// At the member's start the dictionary is the sink's window as it stands (a
// distance reaching before the member's first byte copies whatever the
// window holds there); a window placed at the area's front
// (inflater_dictionary_area) is that dictionary already and is not copied.
// Every 32768 bytes produced are one window and go to the sink's flush as
// soon as they are complete (before the next block starts and before any
// failure return: the same calls, with the same bytes, as when filling the
// window itself). After the last window the last
// 32768 bytes move to the front. At the member's end the sink's window is
// given the state it would have had: the last 32768 bytes in their circular
// places.
constexpr uint32_t OUTPUT_WINDOWS = 4;

// Room past the last window for one fast round's overshoot: the window ends
// during a round of at most two literals or a 258-byte match, whose copy
// may write up to MATCH_COPY_OVERRUN bytes past its end.
constexpr uint32_t OUTPUT_SLACK = 512;
static_assert(OUTPUT_SLACK >= 258 + MATCH_COPY_OVERRUN, "room for a fast round past the window's end");

constexpr uint32_t OUTPUT_AREA_SIZE = WINDOW_SIZE + OUTPUT_WINDOWS * WINDOW_SIZE + OUTPUT_SLACK;

// The area and where the member's output stands in it: one inflater's.
struct output_buffer {
    uint8_t* out = nullptr;         // next byte to write
    uint8_t* window_end = nullptr;  // end of the window being filled
    bool moved = false;             // the dictionary has moved to the front since the start
    window_sink sink;
    int sink_status = 0;            // the first nonzero status of sink.flush: nothing more is flushed
    // Where the member's own bytes begin in the area: a match whose source
    // lies before it reached into the dictionary the member was given.
    // Past the first move to the front every byte of the area is the
    // member's, and the floor is the area's start.
    const uint8_t* member_floor = nullptr;
    bool reached_before_start = false;
    // Window positions 0 ... window_written - 1 hold the member's bytes at
    // its end (WINDOW_SIZE once it made a whole window); set by end_output.
    uint32_t window_written = 0;
    // Only the dictionary is cleared when the buffer is made (a window
    // placed there starts as zeros); every other byte is written by a
    // member before anything reads it.
    alignas(64) uint8_t area[OUTPUT_AREA_SIZE];
    output_buffer() { std::memset(area, 0, WINDOW_SIZE); }
};

void begin_output(output_buffer& output, const window_sink& sink);
// The same for a member taken up `offset` bytes in, `history` the
// WINDOW_SIZE bytes in front of that point (oldest first): the area stands
// as it would have after decoding those bytes here, but for the offsets
// more than WINDOW_SIZE back, which nothing reads.
void begin_output_at(output_buffer& output, const window_sink& sink, uint64_t offset, const uint8_t* history);
// Hands every complete window to the sink; moves the dictionary to the
// front after the last window. Returns output.sink_status: once it is
// nonzero the decoder stops.
int flush_complete_windows(output_buffer& output);
// Gives the sink's window the member's last 32768 bytes in their circular
// places: only the positions the member wrote when the window is at the
// area's front, or when the member made less than a window and nothing
// moved.
void end_output(output_buffer& output);
// The bytes of the window being filled: the final flush of a good member.
int flush_partial_window(output_buffer& output);

}  // namespace unqel
