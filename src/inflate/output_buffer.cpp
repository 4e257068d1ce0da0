#include "inflate/output_buffer.h"

#include <cstring>

namespace unqel {

namespace {
uint8_t* first_window(output_buffer& output) { return output.area + WINDOW_SIZE; }
uint8_t* last_window_end(output_buffer& output) { return output.area + WINDOW_SIZE + OUTPUT_WINDOWS * WINDOW_SIZE; }
}  // namespace

// The area's offset o stands for window position o mod 32768: the first
// window starts at 32768, and the move to the front goes back a whole
// number of windows.
void begin_output(output_buffer& output, const window_sink& sink) {
    output.sink = sink;
    output.sink_status = 0;
    output.moved = false;
    output.reached_before_start = false;
    output.window_written = 0;
    if (sink.window != output.area) std::memcpy(output.area, sink.window, WINDOW_SIZE);
    output.out = first_window(output);
    output.window_end = first_window(output) + WINDOW_SIZE;
    output.member_floor = output.out;
}

// Offset o of the member stands at the area's W + (o mod W) + (whole
// windows back): the point's partial window at the first window, its
// history in the WINDOW_SIZE bytes in front of it. Past the first window the
// sink's window is the member's only, as after a move to the front.
void begin_output_at(output_buffer& output, const window_sink& sink, uint64_t offset, const uint8_t* history) {
    output.sink = sink;
    output.sink_status = 0;
    output.reached_before_start = false;
    output.window_written = 0;
    const uint32_t within = static_cast<uint32_t>(offset % WINDOW_SIZE);
    std::memmove(output.area + within, history, WINDOW_SIZE);
    output.out = first_window(output) + within;
    output.window_end = first_window(output) + WINDOW_SIZE;
    output.moved = offset >= WINDOW_SIZE;
    output.member_floor = offset >= WINDOW_SIZE ? output.area : first_window(output);
}

int flush_complete_windows(output_buffer& output) {
    while (output.out >= output.window_end && output.sink_status == 0) {
        const window_sink& sink = output.sink;
        output.sink_status = sink.flush(sink.context, output.window_end - WINDOW_SIZE, WINDOW_SIZE);
        if (output.window_end == last_window_end(output)) {
            uint8_t* dictionary = last_window_end(output) - WINDOW_SIZE;
            size_t kept = static_cast<size_t>(output.out - dictionary);
            std::memmove(output.area, dictionary, kept);
            output.moved = true;
            output.member_floor = output.area;
            output.out = output.area + kept;
            output.window_end = first_window(output) + WINDOW_SIZE;
        } else {
            output.window_end += WINDOW_SIZE;
        }
    }
    return output.sink_status;
}

void end_output(output_buffer& output) {
    size_t end = static_cast<size_t>(output.out - output.area);
    size_t split = end % WINDOW_SIZE;
    uint8_t* window = output.sink.window;
    output.window_written =
        output.moved || end >= 2 * WINDOW_SIZE ? WINDOW_SIZE : static_cast<uint32_t>(end - WINDOW_SIZE);
    // Below 2 x 32768 the offsets end - 32768 ... 32767 are the front, and
    // hold their own window positions: at the front they are the window's
    // bytes already (whatever moved there or stayed), and elsewhere too when
    // nothing moved (the dictionary copied in is unchanged). Only the bytes
    // past the first window's start are still to go, to positions 0 ... split - 1.
    if (end < 2 * WINDOW_SIZE && (window == output.area || !output.moved)) {
        std::memcpy(window, first_window(output), end - WINDOW_SIZE);
        return;
    }
    // Offsets end - 32768 ... end - 1 hold window positions split ... 32767, 0 ... split - 1.
    std::memmove(window + split, output.area + end - WINDOW_SIZE, WINDOW_SIZE - split);
    std::memmove(window, output.area + end - split, split);
}

int flush_partial_window(output_buffer& output) {
    uint8_t* start = output.window_end - WINDOW_SIZE;
    const window_sink& sink = output.sink;
    if (output.sink_status == 0)
        output.sink_status = sink.flush(sink.context, start, static_cast<uint32_t>(output.out - start));
    return output.sink_status;
}

}  // namespace unqel
