/*
 * Reads the archive through one global block buffer, with a second path that reads member data in
 * large pieces. Sequential reads and seeks share the handle, the block, next, count and
 * block_start in archive_input, so they must agree on where the file stands. A bulk read borrows
 * the same handle: begin_bulk_input starts it once the block is used up, read_bulk_piece advances
 * it, and end_bulk_input puts the block state back before ordinary reading goes on.
 */
#include "archive/archive_input.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/shown_name.h"

namespace unqel {

archive_input_record archive_input;

namespace {

// Read up to one block at the file's current position; <0 on a read error.
ssize_t read_whole_block() {
    ssize_t got;
    do {
        // A signal may interrupt the read before any byte arrives; that is no error, so it is
        // tried again. The callers update count, next and block_start themselves.
        got = ::read(archive_input.handle, archive_input.block, INPUT_BLOCK_SIZE);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

int open_archive() {
    archive_input.handle = ::open(archive_input.name, O_RDONLY);
    if (archive_input.handle < 0) {
        std::fprintf(stderr, "error:  can't open zipfile [ %s ]\n", shown_name(archive_input.name).c_str());
        return 1;
    }
    return 0;
}

// Resetting the handle makes a second call do nothing, rather than close a descriptor number that
// may by then belong to another file.
void close_archive() {
    if (archive_input.handle >= 0) ::close(archive_input.handle);
    archive_input.handle = -1;
}

// Returns n when all was copied, fewer at the end of the file, and 0 on a read error even if some
// bytes had already reached destination. A caller that needs a full record must compare the result
// with n.
uint16_t read_block(uint8_t* destination, uint16_t n) {
    uint16_t wanted = n;
    while (wanted > 0) {
        if (archive_input.count <= 0) {
            ssize_t got = read_whole_block();
            if (got == 0) return static_cast<uint16_t>(n - wanted);
            if (got < 0) {
                std::fprintf(stderr, "error:  zipfile read error\n");
                archive_input.count = 0;
                return 0;
            }
            archive_input.count = static_cast<int16_t>(got);
            archive_input.block_start += INPUT_BLOCK_SIZE;
            archive_input.next = archive_input.block;
        }
        // count is above zero here, so the cast cannot turn a negative count into a huge piece.
        uint16_t piece = wanted < archive_input.count ? wanted : static_cast<uint16_t>(archive_input.count);
        for (uint16_t i = 0; i < piece; ++i) destination[i] = archive_input.next[i];
        destination += piece;
        archive_input.next += piece;
        archive_input.count = static_cast<int16_t>(archive_input.count - piece);
        wanted = static_cast<uint16_t>(wanted - piece);
    }
    return n;
}

// Overwrites the block without looking at count, so bytes still unread in it would be lost. The
// end of the file and a read error both give 0.
int refill_input_block() {
    ssize_t got = read_whole_block();
    if (got <= 0) {
        // At the end the count stays at "used up" rather than running down
        // (and wrapping) with every further call.
        archive_input.count = 0;
        return 0;
    }
    archive_input.block_start += INPUT_BLOCK_SIZE;
    archive_input.next = archive_input.block;
    archive_input.count = static_cast<int16_t>(got);
    return static_cast<int>(got);
}

int read_next_byte() {
    if (refill_input_block() == 0) return -1;
    --archive_input.count;
    return *archive_input.next++;
}

bulk_input_record bulk_input;

namespace {
// One buffer for all pieces: a piece must be consumed before the next read_bulk_piece call
// overwrites it.
alignas(64) uint8_t bulk_piece_buffer[BULK_PIECE_SIZE];
}  // namespace

// Moves nothing in the file. The pieces start at the current file position, which has to lie
// directly behind the used-up block for origin to be right.
void begin_bulk_input() {
    bulk_input = bulk_input_record{};
    bulk_input.piece = bulk_piece_buffer;
    bulk_input.origin = archive_input.block_start;
    bulk_input.active = true;
}

int32_t read_bulk_piece(int32_t wanted) {
    if (bulk_input.ended || wanted <= 0) return 0;
    const int32_t size = wanted < BULK_PIECE_SIZE ? wanted : BULK_PIECE_SIZE;
    int32_t got = 0;
    while (got < size) {
        ssize_t r = ::read(archive_input.handle, bulk_piece_buffer + got, static_cast<size_t>(size - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // Stays set until the next begin_bulk_input, so later calls return 0 without touching
            // the file. Bytes gathered before the end are still delivered as a short piece.
            bulk_input.ended = true;
            break;
        }
        got += static_cast<int32_t>(r);
    }
    if (got == 0) return 0;
    bulk_input.before += bulk_input.filled;
    bulk_input.filled = got;
    return got;
}

void end_bulk_input(int64_t taken) {
    // Without a bulk read under way the block state is already right and must not be rebuilt.
    if (!bulk_input.active) return;
    bulk_input.active = false;
    if (taken <= 0) {
        // Nothing taken: the first piece found the end, as a failed block
        // read would have.
        archive_input.count = 0;
        return;
    }
    // The block that holds the last byte taken, as an offset in the pieces;
    // the blocks up to it are the ones a block-at-a-time reader read.
    const int64_t last = (taken - 1) / INPUT_BLOCK_SIZE * INPUT_BLOCK_SIZE;
    const int64_t read_so_far = bulk_input.before + bulk_input.filled;
    ssize_t got = -1;
    // The file stands behind everything read, not behind what was taken, so the step back is
    // counted from read_so_far.
    if (::lseek(archive_input.handle, -(read_so_far - last), SEEK_CUR) >= 0) got = read_whole_block();
    if (got < 0) got = 0;
    const int32_t within = static_cast<int32_t>(taken - last);
    archive_input.block_start = bulk_input.origin + last + INPUT_BLOCK_SIZE;
    archive_input.next = archive_input.block + within;
    archive_input.count = static_cast<int16_t>(got - within);
}

// Offsets are relative to the archive, and extra_bytes turns them into file offsets. A negative
// target is refused before any state changes.
int seek_archive(int64_t archive_offset) {
    int64_t target = archive_offset + archive_input.extra_bytes;
    if (target < 0) return SEEK_BEFORE_START;
    int64_t base = target - target % INPUT_BLOCK_SIZE;
    int16_t within = static_cast<int16_t>(target % INPUT_BLOCK_SIZE);
    // A target in the block already held costs no read; only next and count move.
    if (base != archive_input.block_start) {
        off_t at = ::lseek(archive_input.handle, static_cast<off_t>(base), SEEK_SET);
        ssize_t got = at < 0 ? -1 : read_whole_block();
        if (got <= 0) {
            // Nothing is held now: no later seek may take the block for valid.
            archive_input.block_start = -1;
            archive_input.next = archive_input.block;
            archive_input.count = 0;
            return SEEK_READ_FAILED;
        }
        archive_input.block_start = static_cast<int64_t>(at);
        archive_input.next = archive_input.block + within;
        archive_input.count = static_cast<int16_t>(got - within);
        return SEEK_OK;
    }
    // Unread plus delivered bytes give the size of the block held, whichever way next has to move.
    // With 1000 unread and 1048 delivered, 2048 are held, and going to byte 904 leaves a count of
    // 1144.
    int held = archive_input.count + static_cast<int>(archive_input.next - archive_input.block);
    archive_input.count = static_cast<int16_t>(held - within);
    archive_input.next = archive_input.block + within;
    return SEEK_OK;
}


}  // namespace unqel
