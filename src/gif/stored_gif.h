#pragma once
// The stored-GIF stream held by .gif members: a fixed 1040-byte header with
// the screen description and the global colour table, then tagged records.
// Multi-byte numbers are little-endian. Each record's layout is given once,
// by its decoder (the extractor's) and its encoder (the packer's) side by
// side.
#include <array>
#include <cstdint>

namespace unqel {

constexpr int COLOUR_TABLE_ENTRIES = 256;
constexpr int COLOUR_ENTRY_BYTES = 4;   // red, green, blue, one unused byte
constexpr int COLOUR_TABLE_BYTES = COLOUR_TABLE_ENTRIES * COLOUR_ENTRY_BYTES;
using colour_table = std::array<uint8_t, COLOUR_TABLE_BYTES>;

constexpr int STORED_SIGNATURE_SIZE = 6;
constexpr char STORED_GIF_SIGNATURE[] = "QEL000";

// 6 signature bytes, five 16-bit fields, the 1024-byte global table.
constexpr int STORED_GIF_HEADER_SIZE = STORED_SIGNATURE_SIZE + 5 * 2 + COLOUR_TABLE_BYTES;
static_assert(STORED_GIF_HEADER_SIZE == 1040);

struct stored_gif_header {
    std::array<uint8_t, STORED_SIGNATURE_SIZE> signature{};
    uint16_t screen_width = 0;
    uint16_t screen_height = 0;
    uint16_t colour_resolution = 0;   // bits, 1 to 8 in well-formed streams
    uint16_t background = 0;          // background colour index
    int16_t colour_count = 0;         // entries of the global table in use
    colour_table global_table{};
    bool operator==(const stored_gif_header&) const = default;
};

// Seven 16-bit fields, then the 1024-byte local table.
constexpr int STORED_IMAGE_HEADER_SIZE = 7 * 2 + COLOUR_TABLE_BYTES;
static_assert(STORED_IMAGE_HEADER_SIZE == 1038);

struct stored_image_header {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t interlace = 0;           // bit 0 used
    uint16_t bits_per_pixel = 0;
    uint16_t has_local_table = 0;     // non-zero: the local table is written
    colour_table local_table{};
    bool operator==(const stored_image_header&) const = default;
};

// A 32-bit signed length, then that many bytes: the extension's label and
// its data sub-blocks with their terminator (all of it after the '!').
constexpr int STORED_EXTENSION_HEADER_SIZE = 4;

struct stored_extension_header {
    int32_t length = 0;
    bool operator==(const stored_extension_header&) const = default;
};

// Record tags, one byte in front of each record. Any other byte between
// records is a stray byte.
constexpr int RECORD_PAD = 0;         // nothing follows; skipped
constexpr int RECORD_IMAGE = 1;       // image header, then width x height pixel bytes
constexpr int RECORD_EXTENSION = 2;   // extension header, then its bytes
constexpr int RECORD_TRAILER = 3;     // end of the stream
constexpr int RECORD_TAG_SIZE = 1;

// Whole records in the stream, tag included, for the packer's limits
// before anything is written.
constexpr uint64_t stored_image_record_size(uint16_t width, uint16_t height) {
    return RECORD_TAG_SIZE + STORED_IMAGE_HEADER_SIZE + static_cast<uint64_t>(width) * height;
}
constexpr uint64_t stored_extension_record_size(uint32_t extension_bytes) {
    return RECORD_TAG_SIZE + STORED_EXTENSION_HEADER_SIZE + uint64_t{extension_bytes};
}

// Each reads or writes exactly the record's size (STORED_GIF_HEADER_SIZE,
// STORED_IMAGE_HEADER_SIZE, STORED_EXTENSION_HEADER_SIZE) at `bytes`.
stored_gif_header decode_stored_gif_header(const uint8_t* bytes);
void encode_stored_gif_header(const stored_gif_header& header, uint8_t* bytes);
stored_image_header decode_stored_image_header(const uint8_t* bytes);
void encode_stored_image_header(const stored_image_header& header, uint8_t* bytes);
stored_extension_header decode_stored_extension_header(const uint8_t* bytes);
void encode_stored_extension_header(const stored_extension_header& header, uint8_t* bytes);

// Size bits of a GIF colour table for `colour_count` colours: 1 to 8.
int colour_count_bits(int colour_count);

// Whether a member of this output name holds a stored-GIF stream: 1 or 0
// (the suffix rule of core/dos_name_rules).
int is_gif_member(const char* name);

}  // namespace unqel
