// The decode stage, for one member, in this order:
//   1. a method other than stored or deflated reads nothing and ends;
//   2. the stored copy or inflate fills request.window a window at a time;
//   3. every completed window (and at the end the rest) is checksummed,
//      held to the output limit and handed to the sink; a sink's stop, or
//      the limit, ends the decoding before another byte is decoded;
//   4. the CRC of what went out is compared with the recorded one.
// Nothing here knows of files, terminals or runs: the owner binds the byte
// source, picks the sink and tells what the result means.
#include "decode/member_data.h"

#include <cstring>

#include "archive/crc32.h"

namespace unqel {

namespace {

constexpr uint16_t METHOD_STORED_DATA = 0;
constexpr uint16_t METHOD_DEFLATED_DATA = 8;

// The stage's own end of the window sink: counts, checksums and limits each
// piece before the sink has it.
struct piece_gate {
    member_sink& sink;
    uint64_t limit;
    uint64_t written = 0;
    uint32_t running_crc = 0xFFFFFFFF;
    bool sink_checksums = false;   // the sink's own CRC is the member's
    bool over_limit = false;
    bool stopped = false;
};

// 0 to go on, 1 once the decoding is to stop.
int hand_piece(void* context, const uint8_t* bytes, uint32_t n) {
    piece_gate& gate = *static_cast<piece_gate*>(context);
    if (n > gate.limit - gate.written) {
        gate.over_limit = true;
        return 1;
    }
    if (!gate.sink_checksums) gate.running_crc = crc32_update(gate.running_crc, bytes, n);
    gate.written += n;
    if (n > 0 && gate.sink.write(bytes, n) == sink_step::stop) {
        gate.stopped = true;
        return 1;
    }
    return 0;
}

// The member's bytes, a window at a time: every full window is handed on,
// then the rest. A window that stands whole in the source's run is handed
// on from where it stands; one that runs across runs is put together in
// `window`. Either way the pieces are those of copying everything through
// `window`, and `window` is left as that would have left it: the window
// handed on from the run is copied in (from where the pieces since have not
// reached) before the run can be replaced, and at the end.
void copy_stored(uint8_t* window, byte_source& source, piece_gate& gate) {
    uint32_t filled = 0;
    const uint8_t* straight = nullptr;
    auto settle_window = [&] {
        if (straight != nullptr) std::memcpy(window + filled, straight + filled, WINDOW_SIZE - filled);
        straight = nullptr;
    };
    for (;;) {
        if (source.count == 0) {
            settle_window();
            if (source.refill(source) == 0) break;
        }
        if (filled == 0 && static_cast<uint32_t>(source.count) >= WINDOW_SIZE) {
            const int stop = hand_piece(&gate, source.next, WINDOW_SIZE);
            straight = source.next;
            source.next += WINDOW_SIZE;
            source.count -= static_cast<int32_t>(WINDOW_SIZE);
            if (stop != 0) break;
        } else {
            uint32_t run = static_cast<uint32_t>(source.count);
            if (run > WINDOW_SIZE - filled) run = WINDOW_SIZE - filled;
            std::memcpy(window + filled, source.next, run);
            source.next += run;
            source.count -= static_cast<int32_t>(run);
            filled += run;
            if (filled < WINDOW_SIZE) continue;
            straight = nullptr;
            filled = 0;
            if (hand_piece(&gate, window, WINDOW_SIZE) != 0) break;
        }
    }
    settle_window();
    if (filled > 0 && !gate.stopped && !gate.over_limit) hand_piece(&gate, window, filled);
}

int hand_counted_piece(void* context, const uint8_t* bytes, uint32_t n, bool checksummed) {
    piece_gate& gate = *static_cast<piece_gate*>(context);
    if (checksummed) {
        if (hand_piece(context, bytes, n) == 0) return PIECE_TAKEN;
        return gate.over_limit ? PIECE_REFUSED : PIECE_TAKEN_STOP;
    }
    if (n > gate.limit - gate.written) {
        gate.over_limit = true;
        return PIECE_REFUSED;
    }
    gate.written += n;
    if (n > 0 && gate.sink.write(bytes, n) == sink_step::stop) {
        gate.stopped = true;
        return PIECE_TAKEN_STOP;
    }
    return PIECE_TAKEN;
}

void add_piece_crc(void* context, uint32_t crc, uint64_t length) {
    piece_gate& gate = *static_cast<piece_gate*>(context);
    gate.running_crc = crc32_combine(gate.running_crc ^ 0xFFFFFFFF, crc, length) ^ 0xFFFFFFFF;
}

void observe_block(void* context) {
    const decode_observer& observer = *static_cast<const decode_observer*>(context);
    if (observer.block_start != nullptr) observer.block_start(observer.context);
}

void observe_incomplete_code(void* context, int which) {
    const decode_observer& observer = *static_cast<const decode_observer*>(context);
    if (observer.incomplete_code != nullptr) observer.incomplete_code(observer.context, which);
}

}  // namespace

decode_result decode_member_data(const member_request& request, byte_source& input, member_sink& sink,
                                 inflater& decoder, const decode_observer& observer) {
    decode_result result;
    if (request.method != METHOD_STORED_DATA && request.method != METHOD_DEFLATED_DATA) {
        result.status = decode_status::unknown_method;
        return result;
    }
    piece_gate gate{sink, request.output_limit};
    gate.sink_checksums = sink.checksums();
    inflate_result inflated = inflate_result::OK;
    if (request.method == METHOD_STORED_DATA) {
        copy_stored(request.window, input, gate);
    } else {
        const window_sink output{request.window, hand_piece, &gate};
        const inflate_hooks hooks{observe_block, observe_incomplete_code, const_cast<decode_observer*>(&observer)};
        bool decoded = false;
        if (request.deflater != nullptr) {
            const member_pieces pieces{hand_counted_piece, add_piece_crc, &gate};
            decoded = request.deflater->decode(request.deflater->context, request, input, output, pieces, decoder,
                                               result.reached_before_start, inflated);
        }
        if (!decoded) {
            inflated = inflate(decoder, input, output, hooks);
            result.reached_before_start = inflater_reached_before_start(decoder);
        }
    }
    result.bytes_written = gate.written;
    result.crc = gate.sink_checksums ? sink.checksum() : gate.running_crc ^ 0xFFFFFFFF;
    if (gate.over_limit) result.status = decode_status::too_long;
    else if (gate.stopped) result.status = decode_status::stopped;
    else if (inflated != inflate_result::OK) result.status = decode_status::bad_data;
    else if (result.crc != request.crc32) result.status = decode_status::bad_crc;
    return result;
}

}  // namespace unqel
