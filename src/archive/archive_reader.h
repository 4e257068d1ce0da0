#pragma once
#include <cstdint>

#include <memory>
#include <new>

#include "core/byte_order.h"

namespace unqel {

// The one buffered reader of the archive file. Invariant: the file offset of
// the byte at `next` is block_start + (next - block); an archive offset X (as
// the records give them) is the file offset X + extra_bytes. Lengths,
// positions and the correction are 64-bit: an archive may pass 2 and 4 GiB
// (with bytes in front, or members that end there), and none of them is
// ever taken modulo 2^32.
constexpr int INPUT_BLOCK_SIZE = 2048;   // one DOS-friendly read
constexpr int HOLD_BYTES = 4;            // behind the block: 3 bytes of the following block
                                         // during the backward end-record search

struct reporter;

// A member's data read ahead in large pieces. Once the reader's block is
// used up, the data that follows is read a piece of up to BULK_PIECE_SIZE
// bytes at a time instead of a block at a time, from where the next block
// would have been read. end_bulk_input() then leaves the reader exactly as
// reading the bytes taken a block at a time would have: it reads again the
// block that holds the last byte taken, which gives the block, its offset,
// the count behind that byte and the file position behind the block.
constexpr int32_t BULK_PIECE_SIZE = 256 * 1024;

struct bulk_input_record {
    const uint8_t* piece = nullptr;   // the piece read last; a read puts the next one in its place
    int32_t filled = 0;               // its bytes
    int64_t before = 0;               // bytes of the pieces before it
    int64_t origin = 0;               // block_start of the used-up block the pieces follow
    bool ended = false;               // a read found the file's end (or failed)
    bool active = false;
};

// One open archive file and everything its reading keeps: the block, the
// pieces, the correction for bytes in front. Several readers may be open at
// once (each on its own thread); a reader is not shared between threads.
struct archive_reader {
    const char* name = nullptr;   // archive file name as the caller gave it
    int handle = -1;
    int64_t length = 0;
    // INPUT_BLOCK_SIZE + HOLD_BYTES bytes and the BULK_PIECE_SIZE piece
    // buffer, owned by the reader; null when memory ran out (is_usable).
    std::unique_ptr<uint8_t[]> block_storage{new (std::nothrow) uint8_t[INPUT_BLOCK_SIZE + HOLD_BYTES]()};
    std::unique_ptr<uint8_t[]> bulk_storage{new (std::nothrow) uint8_t[BULK_PIECE_SIZE]};
    uint8_t* block = block_storage.get();
    uint8_t* next = block;        // next byte to deliver
    int16_t count = 0;            // bytes from `next` on; 0 or less: used up
    int64_t block_start = 0;      // file offset of block[0]
    int64_t extra_bytes = 0;      // bytes in front of the archive (negative: missing)
    bulk_input_record bulk;
    // Where findings made in the middle of a read go (a read error), or null.
    reporter* events = nullptr;

    archive_reader() = default;
    archive_reader(const archive_reader&) = delete;
    archive_reader& operator=(const archive_reader&) = delete;
    ~archive_reader();
    bool is_usable() const { return block_storage != nullptr && bulk_storage != nullptr; }
};

constexpr int SEEK_OK = 0;
constexpr int SEEK_BEFORE_START = 1;
constexpr int SEEK_READ_FAILED = 2;

// Opens reader.name: 0, or 1 after "can't open" was reported.
int open_archive(archive_reader& reader);
void close_archive(archive_reader& reader);
uint16_t read_block(archive_reader& reader, uint8_t* destination, uint16_t n);
// The next block at the file's position, once the one held is used up: the
// bytes read, or 0 at the file's end or a read error (the count then 0).
int refill_input_block(archive_reader& reader);
// The same, and its first byte taken; -1 at the end.
int read_next_byte(archive_reader& reader);
int seek_archive(archive_reader& reader, int64_t archive_offset);

// The reader's block is used up: the pieces follow it.
void begin_bulk_input(archive_reader& reader);
// The next piece: `wanted` bytes, at most BULK_PIECE_SIZE (fewer at the
// file's end), read into the piece buffer from its start. The bytes read,
// or 0 at the file's end or a read error (the piece before then stays as
// it was).
int32_t read_bulk_piece(archive_reader& reader, int32_t wanted);
// `taken` bytes of the pieces were consumed: the reader is left as above.
void end_bulk_input(archive_reader& reader, int64_t taken);

// In-line next byte for the member decoders: the block while it lasts,
// read_next_byte() (which refills it) when it is used up; -1 at the end.
inline int next_archive_byte(archive_reader& reader) {
    if (--reader.count >= 0) return *reader.next++;
    return read_next_byte(reader);
}

// The file offset of the next byte to deliver.
inline int64_t reader_position(const archive_reader& reader) {
    return reader.block_start + (reader.next - reader.block);
}

}  // namespace unqel
