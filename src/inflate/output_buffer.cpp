#include "inflate/output_buffer.h"

#include <cstring>

namespace unqel {

output_buffer_record output_buffer;
alignas(64) uint8_t output_area[OUTPUT_AREA_SIZE];

namespace {
uint8_t* const FIRST_WINDOW = output_area + WINDOW_SIZE;
uint8_t* const LAST_WINDOW_END = output_area + WINDOW_SIZE + OUTPUT_WINDOWS * WINDOW_SIZE;
}  // namespace

// The area's offset o stands for window position o mod 32768: the first
// window starts at 32768, and the move to the front goes back a whole
// number of windows.
void begin_output(const window_sink& sink) {
    output_buffer.sink = sink;
    output_buffer.sink_status = 0;
    output_buffer.moved = false;
    if (sink.window != output_area) std::memcpy(output_area, sink.window, WINDOW_SIZE);
    output_buffer.out = FIRST_WINDOW;
    output_buffer.window_end = FIRST_WINDOW + WINDOW_SIZE;
}

int flush_complete_windows() {
    while (output_buffer.out >= output_buffer.window_end && output_buffer.sink_status == 0) {
        const window_sink& sink = output_buffer.sink;
        output_buffer.sink_status = sink.flush(sink.context, output_buffer.window_end - WINDOW_SIZE, WINDOW_SIZE);
        if (output_buffer.window_end == LAST_WINDOW_END) {
            uint8_t* dictionary = LAST_WINDOW_END - WINDOW_SIZE;
            size_t kept = static_cast<size_t>(output_buffer.out - dictionary);
            std::memmove(output_area, dictionary, kept);
            output_buffer.moved = true;
            output_buffer.out = output_area + kept;
            output_buffer.window_end = FIRST_WINDOW + WINDOW_SIZE;
        } else {
            output_buffer.window_end += WINDOW_SIZE;
        }
    }
    return output_buffer.sink_status;
}

void end_output() {
    size_t end = static_cast<size_t>(output_buffer.out - output_area);
    size_t split = end % WINDOW_SIZE;
    uint8_t* window = output_buffer.sink.window;
    // Below 2 x 32768 the offsets end - 32768 ... 32767 are the front, and
    // hold their own window positions: at the front they are the window's
    // bytes already (whatever moved there or stayed), and elsewhere too when
    // nothing moved (the dictionary copied in is unchanged). Only the bytes
    // past the first window's start are still to go, to positions 0 ... split - 1.
    if (end < 2 * WINDOW_SIZE && (window == output_area || !output_buffer.moved)) {
        std::memcpy(window, FIRST_WINDOW, end - WINDOW_SIZE);
        return;
    }
    // Offsets end - 32768 ... end - 1 hold window positions split ... 32767, 0 ... split - 1.
    std::memmove(window + split, output_area + end - WINDOW_SIZE, WINDOW_SIZE - split);
    std::memmove(window, output_area + end - split, split);
}

int flush_partial_window() {
    uint8_t* start = output_buffer.window_end - WINDOW_SIZE;
    const window_sink& sink = output_buffer.sink;
    if (output_buffer.sink_status == 0)
        output_buffer.sink_status = sink.flush(sink.context, start, static_cast<uint32_t>(output_buffer.out - start));
    return output_buffer.sink_status;
}

void reset_output() {
    output_buffer = output_buffer_record{};
    std::memset(output_area, 0, sizeof output_area);
}

}  // namespace unqel
