#pragma once
// The decode stage: one member's data, from a byte source into a sink.
#include <cstdint>

#include "core/byte_source.h"
#include "decode/member_sink.h"
#include "inflate/inflate.h"

namespace unqel {

struct deflate_hook;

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
    // The member's compressed bytes (what the byte source holds), 0 when
    // not known; and another way to decode a deflated member (on several
    // threads), or null.
    uint64_t compressed_size = 0;
    const deflate_hook* deflater = nullptr;
};

// The stage's hand-over of a member's pieces to a decoder other than
// inflate: the same checks and counts as inflate's pieces get.
constexpr int PIECE_TAKEN = 0;
constexpr int PIECE_TAKEN_STOP = 1;   // counted as handed over; the decoding stops
constexpr int PIECE_REFUSED = 2;      // past the output limit: not handed over; the decoding stops
struct member_pieces {
    // `checksummed` false: the caller accounts the bytes' CRC with add_crc.
    int (*hand)(void* context, const uint8_t* bytes, uint32_t n, bool checksummed) = nullptr;
    // The CRC-32 (final form) of `length` bytes handed unchecksummed, in
    // their order among the pieces.
    void (*add_crc)(void* context, uint32_t crc, uint64_t length) = nullptr;
    void* context = nullptr;
};

// A deflated member's decoding by a floor above: given what inflate is
// given (`output` hands inflate's pieces, checksummed), it hands the same
// bytes in the same pieces, leaves the same window and gives inflate's
// result in `verdict`: true, or false having read nothing (then inflate
// decodes the member).
struct deflate_hook {
    bool (*decode)(void* context, const member_request& request, byte_source& input, const window_sink& output,
                   const member_pieces& pieces, inflater& decoder, bool& reached_before_start,
                   inflate_result& verdict) = nullptr;
    void* context = nullptr;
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
