// A member pulled, in this order on each read:
//   1. the rest of the piece in hand is served;
//   2. while the caller's buffer has room and the member is not over, the
//      next window is decoded (inflate resumed, or the next stored window
//      taken from the source): the gate checksums it and holds it to the
//      output limit, and copies what fits into the caller's buffer, the
//      rest into the piece;
//   3. once the decoding is over and everything was served, the verdict is
//      made as decode_member_data() makes it, and the read returns 0.
#include "decode/member_stream.h"

#include <cstring>
#include <new>

#include "archive/crc32.h"

namespace unqel {

namespace {

constexpr uint16_t METHOD_STORED_DATA = 0;
constexpr uint16_t METHOD_DEFLATED_DATA = 8;

// The window sink's flush, and the stored copy's: 1 always (a pause, or
// the end past the limit).
int take_piece(void* context, const uint8_t* bytes, uint32_t n) {
    member_stream& s = *static_cast<member_stream*>(context);
    if (n > s.request.output_limit - s.written) {
        s.over_limit = true;
        return 1;
    }
    s.running_crc = crc32_update(s.running_crc, bytes, n);
    s.written += n;
    size_t straight = s.target_room - s.target_filled;
    if (straight > n) straight = n;
    std::memcpy(s.target + s.target_filled, bytes, straight);
    s.target_filled += straight;
    s.piece_size = n - static_cast<uint32_t>(straight);
    s.served = 0;
    std::memcpy(s.piece.get(), bytes + straight, s.piece_size);
    return 1;
}

// The window handed over from the source's run, put in the request's window.
void settle_window(member_stream& s) {
    if (s.straight != nullptr) std::memcpy(s.request.window, s.straight, WINDOW_SIZE);
    s.straight = nullptr;
}

// The next stored window (or the member's last, shorter piece) from the
// source: handed over from where it stands when the run holds it whole,
// else put together in the request's window. Either way the window is left
// holding the member's last window, as the stored copy of the push stage
// leaves it (see settle_window). False at the end.
bool copy_stored_window(member_stream& s) {
    byte_source& source = *s.input;
    uint8_t* const window = s.request.window;
    if (source.count == 0) {
        settle_window(s);
        if (source.refill(source) == 0) return false;
    }
    if (static_cast<uint32_t>(source.count) >= WINDOW_SIZE) {
        s.straight = source.next;
        source.next += WINDOW_SIZE;
        source.count -= static_cast<int32_t>(WINDOW_SIZE);
        take_piece(&s, s.straight, WINDOW_SIZE);
        return true;
    }
    settle_window(s);
    uint32_t filled = 0;
    while (filled < WINDOW_SIZE) {
        if (source.count == 0 && source.refill(source) == 0) break;
        uint32_t run = static_cast<uint32_t>(source.count);
        if (run > WINDOW_SIZE - filled) run = WINDOW_SIZE - filled;
        std::memcpy(window + filled, source.next, run);
        source.next += run;
        source.count -= static_cast<int32_t>(run);
        filled += run;
    }
    if (filled == 0) return false;
    take_piece(&s, window, filled);
    return filled == WINDOW_SIZE;
}

void observe_block(void* context) {
    const decode_observer& observer = *static_cast<const decode_observer*>(context);
    if (observer.block_start != nullptr) observer.block_start(observer.context);
}

void observe_incomplete_code(void* context, int which) {
    const decode_observer& observer = *static_cast<const decode_observer*>(context);
    if (observer.incomplete_code != nullptr) observer.incomplete_code(observer.context, which);
}

// One more window decoded into the caller's buffer and the piece.
void decode_next(member_stream& s) {
    if (s.request.method == METHOD_STORED_DATA) {
        if (!copy_stored_window(s) || s.over_limit) {
            s.decoded = true;
            settle_window(s);
        }
        return;
    }
    if (!s.started) {
        s.started = true;
        const window_sink output{s.request.window, take_piece, &s};
        const inflate_hooks hooks{observe_block, observe_incomplete_code, &s.observer};
        inflate_begin(*s.decoder, *s.input, output, hooks);
    }
    s.inflated = inflate_resume(*s.decoder);
    if (s.inflated != inflate_result::OUTPUT_STOPPED || s.over_limit) s.decoded = true;
}

void make_verdict(member_stream& s) {
    decode_result& result = s.result;
    result.bytes_written = s.written;
    result.crc = s.running_crc ^ 0xFFFFFFFF;
    if (s.request.method == METHOD_DEFLATED_DATA) result.reached_before_start = inflater_reached_before_start(*s.decoder);
    if (s.over_limit) result.status = decode_status::too_long;
    else if (s.inflated != inflate_result::OK) result.status = decode_status::bad_data;
    else if (result.crc != s.request.crc32) result.status = decode_status::bad_crc;
    s.ended = true;
}

}  // namespace

bool begin_member_stream(member_stream& s, const member_request& request, byte_source& input, inflater& decoder,
                         const decode_observer& observer) {
    s = member_stream{};
    s.request = request;
    s.input = &input;
    s.decoder = &decoder;
    s.observer = observer;
    if (request.method != METHOD_STORED_DATA && request.method != METHOD_DEFLATED_DATA) {
        s.result.status = decode_status::unknown_method;
        s.ended = true;
        return true;
    }
    s.piece.reset(new (std::nothrow) uint8_t[WINDOW_SIZE]);
    return s.piece != nullptr;
}

size_t read_member_stream(member_stream& s, uint8_t* into, size_t n) {
    size_t filled = 0;
    if (s.served < s.piece_size) {
        size_t part = s.piece_size - s.served;
        if (part > n) part = n;
        std::memcpy(into, s.piece.get() + s.served, part);
        s.served += static_cast<uint32_t>(part);
        filled = part;
    }
    s.target = into;
    s.target_room = n;
    s.target_filled = filled;
    while (s.target_filled < n && !s.decoded && !s.ended) decode_next(s);
    filled = s.target_filled;
    s.target = nullptr;
    s.target_room = s.target_filled = 0;
    if (filled == 0 && s.decoded && !s.ended && s.served == s.piece_size) make_verdict(s);
    return filled;
}

}  // namespace unqel
