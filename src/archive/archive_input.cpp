#include "archive/archive_input.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace unqel {

archive_input_record archive_input;

namespace {

// Read up to one block at the file's current position; <0 on a read error.
ssize_t read_whole_block() {
    ssize_t got;
    do {
        got = ::read(archive_input.handle, archive_input.block, INPUT_BLOCK_SIZE);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

int open_archive() {
    archive_input.handle = ::open(archive_input.name, O_RDONLY);
    if (archive_input.handle < 0) {
        std::fprintf(stderr, "error:  can't open zipfile [ %s ]\n", archive_input.name);
        return 1;
    }
    return 0;
}

void close_archive() {
    if (archive_input.handle >= 0) ::close(archive_input.handle);
    archive_input.handle = -1;
}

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
        uint16_t piece = wanted < archive_input.count ? wanted : static_cast<uint16_t>(archive_input.count);
        for (uint16_t i = 0; i < piece; ++i) destination[i] = archive_input.next[i];
        destination += piece;
        archive_input.next += piece;
        archive_input.count = static_cast<int16_t>(archive_input.count - piece);
        wanted = static_cast<uint16_t>(wanted - piece);
    }
    return n;
}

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

int seek_archive(int32_t archive_offset) {
    int64_t target = static_cast<int64_t>(archive_offset) + archive_input.extra_bytes;
    if (target < 0) return SEEK_BEFORE_START;
    int64_t base = target - target % INPUT_BLOCK_SIZE;
    int16_t within = static_cast<int16_t>(target % INPUT_BLOCK_SIZE);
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
        archive_input.block_start = static_cast<int32_t>(at);
        archive_input.next = archive_input.block + within;
        archive_input.count = static_cast<int16_t>(got - within);
        return SEEK_OK;
    }
    int held = archive_input.count + static_cast<int>(archive_input.next - archive_input.block);
    archive_input.count = static_cast<int16_t>(held - within);
    archive_input.next = archive_input.block + within;
    return SEEK_OK;
}


}  // namespace unqel
