/*
 * Reads an archive through one block held in memory, from a descriptor or from a caller's
 * positional read function. The block's file offset, the next unread byte and the count of bytes
 * left describe what is held, while a separate read position says where the next read starts; the
 * two must move together, or later reads take bytes from the wrong place. Bulk input bypasses the
 * block for large pieces and rebuilds it at the end. Problems met on the way are kept as findings
 * in the reader until a caller tells them to a reporter or drops them.
 */
#include "archive/archive_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace unqel {

namespace {

// One read of up to one block at the read position; <0 on a read error.
long read_whole_block(archive_reader& reader) { return reader.read_on(reader.block, INPUT_BLOCK_SIZE); }

}  // namespace

void note_finding(archive_reader& reader, event_code code, int64_t number, const char* text) {
    reader_findings& findings = reader.findings;
    // The list has a fixed size: once it is full, later findings are dropped and the earliest ones
    // stay.
    if (findings.count >= MOST_READER_FINDINGS) return;
    reader_finding& f = findings.held[findings.count++];
    f.code = code;
    f.number = number;
    f.text_kind = text != nullptr ? finding_text::HELD : finding_text::NONE;
    f.text[0] = 0;
    if (text != nullptr) {
        // The text is copied, cut at FINDING_TEXT_MAX bytes, so the caller's string need not
        // outlive the call. The field needs one byte more for the ending zero.
        const size_t n = strnlen(text, FINDING_TEXT_MAX);
        std::memcpy(f.text, text, n);
        f.text[n] = 0;
    }
}

void note_archive_finding(archive_reader& reader, event_code code) {
    note_finding(reader, code);
    reader.findings.held[reader.findings.count - 1].text_kind = finding_text::ARCHIVE_NAME;
}

void tell_reader_findings(archive_reader& reader, reporter& to) {
    reader_findings& findings = reader.findings;
    const int count = findings.count;
    // Emptied before the telling, so a second call does not repeat these findings.
    findings.count = 0;
    for (int i = 0; i < count; ++i) {
        const reader_finding& f = findings.held[i];
        report_event event;
        event.code = f.code;
        event.number[0] = f.number;
        // The archive's name is looked up only now, so reader.name must still name the archive
        // that the finding was about.
        if (f.text_kind == finding_text::ARCHIVE_NAME) event.text[0] = reader.name;
        else if (f.text_kind == finding_text::HELD) event.text[0] = f.text;
        to.report(event);
    }
}

void drop_reader_findings(archive_reader& reader) { reader.findings.count = 0; }

archive_reader::~archive_reader() { close_archive(*this); }

// From here on the reader closes the handle itself. The old input is closed first, so the handle
// passed in must not be the one already held. A negative handle is accepted and leaves the reader
// without a file.
void archive_reader::adopt_handle(int handle) {
    close_archive(*this);
    handle_ = handle;
    read_position_ = 0;
}

void archive_reader::share_handle(int handle) {
    close_archive(*this);
    handle_ = handle;
    // Cleared only after close_archive, which needs the old value to decide whether the previous
    // handle is to be closed. The shared handle stays the caller's to close and must remain open
    // while this reader uses it.
    owns_handle_ = false;
    read_position_ = 0;
}

void archive_reader::use_input(const positional_input& input) {
    close_archive(*this);
    // Set after close_archive, which clears input_. While read_at is set, it takes the place of
    // the descriptor in every read.
    input_ = input;
    read_position_ = 0;
}

// Only notes the offset; no file access happens here. An offset past the end is accepted, and the
// next read then finds no data.
bool archive_reader::move_read_position(int64_t offset) {
    if (offset < 0) return false;
    read_position_ = offset;
    return true;
}

// Reads at the reader's own position and leaves the descriptor's file offset alone, so readers
// sharing a handle do not disturb each other. It may return fewer bytes than asked; 0 is the end
// and a negative value an error, and neither moves the position.
long archive_reader::read_on(uint8_t* into, size_t n) {
    ssize_t got;
    if (input_.read_at != nullptr) {
        got = input_.read_at(input_.context, into, n, read_position_);
    } else {
        do {
            got = ::pread(handle_, into, n, static_cast<off_t>(read_position_));
        } while (got < 0 && errno == EINTR);
    }
    if (got > 0) read_position_ += got;
    // The read function returns its error number negated: -5 becomes 5 in read_errno. For pread
    // the number comes from errno.
    if (got < 0) read_errno = input_.read_at != nullptr ? static_cast<int>(-got) : errno;
    return static_cast<long>(got);
}

int open_archive(archive_reader& reader) {
    reader.adopt_handle(::open(reader.name, O_RDONLY));
    if (reader.handle() < 0) {
        note_archive_finding(reader, event_code::CANT_OPEN_ARCHIVE);
        return 1;
    }
    return 0;
}

void close_archive(archive_reader& reader) {
    // Handle and ownership are read before release_handle() gives them up. Clearing input_ as well
    // sends later reads back to the descriptor.
    const int handle = reader.handle();
    const bool owned = reader.owns_handle_;
    reader.release_handle();
    reader.input_ = positional_input{};
    if (handle >= 0 && owned) ::close(handle);
}

// Returns n when all bytes were read and fewer at the end of the file. A read error gives 0, even
// if some bytes had already reached the destination.
uint16_t read_block(archive_reader& reader, uint8_t* destination, uint16_t n) {
    uint16_t wanted = n;
    while (wanted > 0) {
        if (reader.count <= 0) {
            long got = read_whole_block(reader);
            if (got == 0) return static_cast<uint16_t>(n - wanted);
            if (got < 0) {
                note_finding(reader, event_code::ARCHIVE_READ_ERROR);
                reader.count = 0;
                return 0;
            }
            reader.count = static_cast<int16_t>(got);
            reader.block_start += INPUT_BLOCK_SIZE;
            reader.next = reader.block;
        }
        // With 4 bytes held and 10 wanted, the first round copies 4, the next one refills the
        // block and copies the other 6.
        uint16_t piece = wanted < reader.count ? wanted : static_cast<uint16_t>(reader.count);
        for (uint16_t i = 0; i < piece; ++i) destination[i] = reader.next[i];
        destination += piece;
        reader.next += piece;
        reader.count = static_cast<int16_t>(reader.count - piece);
        wanted = static_cast<uint16_t>(wanted - piece);
    }
    return n;
}

bool read_stored(archive_reader& reader, size_t n, std::string& into) {
    into.assign(n, '\0');
    size_t got = 0;
    while (got < n) {
        // read_block takes a 16-bit count, so longer data goes in pieces: 70000 bytes are read as
        // 65535 and 4465. After a failure the string keeps its full length, with zeros where
        // nothing was read.
        const uint16_t piece = static_cast<uint16_t>(n - got > 0xFFFF ? 0xFFFF : n - got);
        if (read_block(reader, reinterpret_cast<uint8_t*>(into.data() + got), piece) != piece) return false;
        got += piece;
    }
    return true;
}

// Replaces the held block, so bytes still unread in it are lost. End of file and read error both
// return 0, and unlike read_block it notes no finding for the error.
int refill_input_block(archive_reader& reader) {
    long got = read_whole_block(reader);
    if (got <= 0) {
        // At the end the count stays at "used up" rather than running down
        // (and wrapping) with every further call.
        reader.count = 0;
        return 0;
    }
    reader.block_start += INPUT_BLOCK_SIZE;
    reader.next = reader.block;
    reader.count = static_cast<int16_t>(got);
    return static_cast<int>(got);
}

// For use when the block is used up: it refills first and then takes one byte. The -1 cannot be
// confused with a byte, which is 0 to 255.
int read_next_byte(archive_reader& reader) {
    if (refill_input_block(reader) == 0) return -1;
    --reader.count;
    return *reader.next++;
}

void begin_bulk_input(archive_reader& reader) {
    bulk_input_record& bulk_input = reader.bulk;
    bulk_input = bulk_input_record{};
    bulk_input.piece = reader.bulk_storage.get();
    // The pieces continue at the read position, which must lie just behind the held block;
    // end_bulk_input works out its offsets from this origin.
    bulk_input.origin = reader.block_start;
    bulk_input.active = true;
}

// Each piece overwrites the one before, so the caller must be done with that first. Short reads
// are joined until the piece is full; at the end or on an error a partial piece is still returned,
// and later calls give 0.
int32_t read_bulk_piece(archive_reader& reader, int32_t wanted) {
    bulk_input_record& bulk_input = reader.bulk;
    uint8_t* const bulk_piece_buffer = reader.bulk_storage.get();
    if (bulk_input.ended || wanted <= 0) return 0;
    const int32_t size = wanted < BULK_PIECE_SIZE ? wanted : BULK_PIECE_SIZE;
    int32_t got = 0;
    while (got < size) {
        long r = reader.read_on(bulk_piece_buffer + got, static_cast<size_t>(size - got));
        if (r <= 0) {
            bulk_input.ended = true;
            break;
        }
        got += static_cast<int32_t>(r);
    }
    if (got == 0) return 0;
    // The counts change only when bytes arrived, so before plus filled stays the total read in
    // bulk, which end_bulk_input relies on.
    bulk_input.before += bulk_input.filled;
    bulk_input.filled = got;
    return got;
}

void end_bulk_input(archive_reader& reader, int64_t taken) {
    bulk_input_record& bulk_input = reader.bulk;
    if (!bulk_input.active) return;
    bulk_input.active = false;
    if (taken <= 0) {
        // Nothing taken: the first piece found the end, as a failed block
        // read would have.
        reader.count = 0;
        return;
    }
    // The block that holds the last byte taken, as an offset in the pieces;
    // the blocks up to it are the ones a block-at-a-time reader read.
    const int64_t last = (taken - 1) / INPUT_BLOCK_SIZE * INPUT_BLOCK_SIZE;
    const int64_t read_so_far = bulk_input.before + bulk_input.filled;
    long got = -1;
    // Goes back to the block with the last byte taken. If blocks were 100 bytes, with 600 read and
    // 250 taken, last is 200 and the position moves back 400. With exactly 200 taken, last is 100
    // and that block counts as used up.
    if (reader.move_read_position(reader.read_position() - (read_so_far - last))) got = read_whole_block(reader);
    if (got < 0) got = 0;
    const int32_t within = static_cast<int32_t>(taken - last);
    reader.block_start = bulk_input.origin + last + INPUT_BLOCK_SIZE;
    reader.next = reader.block + within;
    reader.count = static_cast<int16_t>(got - within);
}

seek_result seek_archive(archive_reader& reader, int64_t archive_offset) {
    // Offsets recorded in the archive do not count bytes in front of it; extra_bytes turns them
    // into file offsets. It can be negative when bytes are missing, hence the check below.
    int64_t target = archive_offset + reader.extra_bytes;
    if (target < 0) return seek_result::BEFORE_START;
    int64_t base = target - target % INPUT_BLOCK_SIZE;
    int16_t within = static_cast<int16_t>(target % INPUT_BLOCK_SIZE);
    // Blocks start at multiples of the block size, so equal bases mean the wanted block is already
    // held and no read is needed.
    if (base != reader.block_start) {
        const bool placed = reader.move_read_position(base);
        long got = placed ? read_whole_block(reader) : -1;
        if (got <= 0) {
            // Nothing is held now: no later seek may take the block for valid.
            reader.block_start = -1;
            reader.next = reader.block;
            reader.count = 0;
            return seek_result::READ_FAILED;
        }
        reader.block_start = base;
        reader.next = reader.block + within;
        reader.count = static_cast<int16_t>(got - within);
        return seek_result::OK;
    }
    // Unread plus consumed bytes give the block's whole content. With 70 unread and 30 consumed, a
    // seek to 80 leaves 20. A target past the content makes the count negative, which read_block
    // treats as used up.
    int held = reader.count + static_cast<int>(reader.next - reader.block);
    reader.count = static_cast<int16_t>(held - within);
    reader.next = reader.block + within;
    return seek_result::OK;
}

// Saves only positions, not the bytes, so the same input must still be open when the mark is used.
reader_mark mark_reader(const archive_reader& reader) {
    return {reader.block_start, static_cast<int32_t>(reader.next - reader.block), reader.count};
}

void return_to_mark(archive_reader& reader, const reader_mark& mark) {
    if (mark.block_start >= 0 && reader.move_read_position(mark.block_start)) {
        // The same bytes as before: the mark's count still describes them.
        (void)read_whole_block(reader);
    }
    reader.block_start = mark.block_start;
    reader.next = reader.block + mark.next_offset;
    reader.count = mark.count;
}

}  // namespace unqel
