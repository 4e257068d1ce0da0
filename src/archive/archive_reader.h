#pragma once
#include <cstdint>

#include <memory>
#include <string>
#include <new>

#include "core/byte_order.h"
#include "unqel/reporter.hpp"

namespace unqel {

// The one buffered reader of the archive file. It reads by position
// (pread) and never moves the descriptor's own offset: readers that share a
// descriptor (the workers of one archive, two library objects opened from
// one descriptor, the caller holding it) never disturb each other.
//
// Invariants:
//   - the file offset of the byte at `next` is block_start + (next - block);
//   - read_position() is where the next sequential read begins: behind the
//     last block or piece read (for the block, block_start + the bytes its
//     read got), where the offset of a descriptor read with read() would
//     stand. A refill reads there and takes the bytes for the block at
//     block_start + INPUT_BLOCK_SIZE: the same offset, since only a block
//     at the file's end is read short;
//   - block_start -1: no block is held (a failed seek), so no later seek
//     may take the block for valid;
//   - an archive offset X (as the records give them) is the file offset
//     X + extra_bytes.
// Lengths, positions and the correction are 64-bit: an archive may pass 2
// and 4 GiB (with bytes in front, or members that end there), and none of
// them is ever taken modulo 2^32.
constexpr int INPUT_BLOCK_SIZE = 2048;   // one DOS-friendly read
constexpr int HOLD_BYTES = 4;            // behind the block: 3 bytes of the following block
                                         // during the backward end-record search

// What the reader met in the middle of a read, kept for its caller to
// tell: the archive that cannot be opened, a read error, a name cut to
// length (and the name shown after the cut), an extra field without
// memory, a signature that is not the one expected. Nobody hears of them
// from here: the caller takes them into its own reporter right after the
// call that read (tell_reader_findings), before it says anything of its
// own, so that they come in the order they arose. One call meets at most a
// few; what a caller leaves untaken beyond MOST_READER_FINDINGS is dropped.
constexpr int MOST_READER_FINDINGS = 8;
constexpr int FINDING_TEXT_MAX = 1024;   // a name as read: at most MEMBER_NAME_MAX bytes

// Which text a finding's event carries.
enum class finding_text : uint8_t {
    NONE,
    ARCHIVE_NAME,   // the reader's name, as it stands when the finding is told
    HELD,           // the finding's own copy
};

struct reader_finding {
    event_code code{};
    finding_text text_kind = finding_text::NONE;
    int64_t number = 0;
    char text[FINDING_TEXT_MAX + 1] = {};
};

struct reader_findings {
    reader_finding held[MOST_READER_FINDINGS];
    int count = 0;
};

// Reads by position from somewhere other than a descriptor (memory, the
// library caller's own function): up to `n` bytes at `offset` into `into`,
// the bytes read, 0 at the end, <0 on an error (its errno, negated, or -1).
// Reading never changes anything another read depends on, so any number of
// readers may use one at once.
struct positional_input {
    long (*read_at)(void* context, uint8_t* into, size_t n, int64_t offset) = nullptr;
    void* context = nullptr;
    // The same bytes standing in memory for as long as the input is read
    // (an archive opened from memory), or null: a member's data is then
    // taken where it stands instead of copied out by read_at. `size` bytes
    // from `bytes` on, as read_at gives them.
    const uint8_t* bytes = nullptr;
    int64_t size = 0;
};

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
    // The errno of the last read that failed (0: none has), for messages
    // that give the system's reason.
    int read_errno = 0;
    // What the reads met, for the caller to take (see reader_findings).
    reader_findings findings;

    archive_reader() = default;
    archive_reader(const archive_reader&) = delete;
    archive_reader& operator=(const archive_reader&) = delete;
    ~archive_reader();
    bool is_usable() const { return block_storage != nullptr && bulk_storage != nullptr; }

    // The descriptor read, or -1.
    int handle() const { return handle_; }
    // Takes `handle` as the reader's descriptor, to close it (the one it
    // held is closed first), and begins reading at the file's start.
    void adopt_handle(int handle);
    // Reads `handle`, which its owner keeps open for as long as the reader
    // reads and closes (the archive's descriptor, shared by the readers of
    // the workers: reading by position, they need no descriptor of their
    // own), and begins reading at the file's start.
    void share_handle(int handle);
    // Reads through `input` instead of a descriptor (there is then none:
    // handle() is -1), and begins reading at the file's start.
    void use_input(const positional_input& input);
    const positional_input& input() const { return input_; }
    // Gives the descriptor up without closing it (its owner closes it).
    void release_handle() {
        handle_ = -1;
        owns_handle_ = true;
    }
    // Where the next sequential read begins (see the invariants above).
    int64_t read_position() const { return read_position_; }
    // The next sequential read begins at `offset` (not negative).
    bool move_read_position(int64_t offset);
    // One read of at most `n` bytes at read_position(), which then stands
    // behind them: the bytes read, 0 at the file's end, <0 on a read error.
    long read_on(uint8_t* into, size_t n);

  private:
    friend void close_archive(archive_reader& reader);
    int handle_ = -1;
    positional_input input_;
    bool owns_handle_ = true;   // close_archive() closes it
    int64_t read_position_ = 0;
};

// A finding kept for the caller: `code`, with `number`, and `text` copied
// (cut to FINDING_TEXT_MAX bytes) when given.
void note_finding(archive_reader& reader, event_code code, int64_t number = 0, const char* text = nullptr);
// The same, naming the archive (the reader's name).
void note_archive_finding(archive_reader& reader, event_code code);
// The findings kept, told to `to` in the order they arose, and forgotten.
void tell_reader_findings(archive_reader& reader, reporter& to);
// The findings kept, forgotten untold.
void drop_reader_findings(archive_reader& reader);

// What a seek_archive() came to: there, before the file's start (the offset
// less the bytes in front is negative), or the block there could not be read.
enum class seek_result : uint8_t { OK, BEFORE_START, READ_FAILED };

// Opens reader.name: 0, or 1 with "can't open" among the findings.
int open_archive(archive_reader& reader);
void close_archive(archive_reader& reader);
uint16_t read_block(archive_reader& reader, uint8_t* destination, uint16_t n);
// `n` stored bytes (a name, an extra field, a comment) at the reader's
// position into `into`, through read_block: true when all were there.
bool read_stored(archive_reader& reader, size_t n, std::string& into);
// The next block at the file's position, once the one held is used up: the
// bytes read, or 0 at the file's end or a read error (the count then 0).
int refill_input_block(archive_reader& reader);
// The same, and its first byte taken; -1 at the end.
int read_next_byte(archive_reader& reader);
seek_result seek_archive(archive_reader& reader, int64_t archive_offset);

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

// Where the reader stands, to come back to after reading elsewhere in the
// file (the central directory left for a batch of members' data).
struct reader_mark {
    int64_t block_start = 0;
    int32_t next_offset = 0;   // next - block
    int16_t count = 0;
};
reader_mark mark_reader(const archive_reader& reader);
// The block is read again from its offset, which also leaves the read
// position behind it, where the reader's next refill expects it.
void return_to_mark(archive_reader& reader, const reader_mark& mark);

}  // namespace unqel
