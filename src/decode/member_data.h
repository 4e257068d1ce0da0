#pragma once
// The decode stage: one member's data, from a byte source into a sink.
#include <cstdint>

#include "core/byte_source.h"
#include "decode/member_sink.h"
#include "inflate/inflate.h"

namespace unqel {

// What is known of the member before its data is read. The byte source the
// stage is given is already bounded to the member's compressed bytes.
struct member_request {
    uint16_t method = 0;                // 0 stored, 8 deflated; anything else is not decoded
    uint32_t expected_size = 0;         // the recorded uncompressed size
    uint32_t crc32 = 0;                 // the recorded CRC-32
    // WINDOW_SIZE bytes: the dictionary a deflated member may reach back
    // into, which the member leaves holding its own last bytes (the next
    // member's dictionary). The stored copy fills it too.
    uint8_t* window = nullptr;
    // Output past this many bytes is never handed to the sink: the decoding
    // stops there as `too_long`. The library's reads hold a member to its
    // recorded size; the extractor sets no limit.
    uint64_t output_limit = UINT64_MAX;
};

// What the owner hears besides the output: before each deflate block, and
// a dynamic code that leaves part of its space unused. Either may be null.
struct decode_observer {
    void (*block_start)(void* context) = nullptr;
    void (*incomplete_code)(void* context, int which) = nullptr;   // INCOMPLETE_*_CODE
    void* context = nullptr;
};

enum class decode_status {
    ok,               // every byte decoded and handed over; the CRC matched
    bad_crc,          // every byte decoded and handed over; the CRC did not match
    bad_data,         // the deflated data is invalid (the pieces before it went out)
    stopped,          // the sink said stop
    too_long,         // the output would have gone past output_limit
    unknown_method,   // neither stored nor deflated: nothing was read
};

struct decode_result {
    decode_status status = decode_status::ok;
    // A deflated member copied from before its own first byte (out of the
    // dictionary it was given).
    bool reached_before_start = false;
    uint64_t bytes_written = 0;   // handed to the sink
    uint32_t crc = 0;             // CRC-32 of those bytes (the sink's own when it checksums them)
};

decode_result decode_member_data(const member_request& request, byte_source& input, member_sink& sink,
                                 inflater& decoder, const decode_observer& observer);

}  // namespace unqel
