#include "extract/member_source.h"

#include "archive/archive_reader.h"
#include "core/window_sink.h"

namespace unqel {

namespace {

void commit_run(member_source& m) {
    archive_reader& archive_input = *m.reader;
    int64_t& compressed_left = *m.compressed_left;
    int32_t taken = static_cast<int32_t>(m.source.next - m.run_start);
    if (m.in_pieces) {
        m.taken_from_pieces += taken;
    } else {
        archive_input.next += taken;
        archive_input.count = static_cast<int16_t>(archive_input.count - taken);
    }
    compressed_left -= taken;
    m.taken += taken;
    m.run_start = m.source.next;
}

void bind_run(member_source& m, const uint8_t* start, int32_t available) {
    const int64_t compressed_left = *m.compressed_left;
    const int64_t in_member = compressed_left > 0 ? compressed_left : 0;
    m.source.next = start;
    m.source.count = available < in_member ? available : static_cast<int32_t>(in_member);
    m.run_start = start;
}

// The run is used up (it was bounded by compressed_left, so while bytes of
// the member are left, so is the block or the piece it stood in).
int32_t refill_from_archive(byte_source& source) {
    member_source& m = *static_cast<member_source*>(source.context);
    commit_run(m);
    const int64_t compressed_left = *m.compressed_left;
    if (compressed_left <= 0 || m.file_ended) return source.count = 0;
    if (!m.in_pieces) {
        begin_bulk_input(*m.reader);
        m.in_pieces = true;
    }
    // Pieces end on the member's window boundaries, so that the stored
    // copy finds its windows whole in them.
    int32_t wanted = BULK_PIECE_SIZE - static_cast<int32_t>(m.taken % WINDOW_SIZE);
    if (wanted > compressed_left) wanted = static_cast<int32_t>(compressed_left);
    int32_t got = read_bulk_piece(*m.reader, wanted);
    if (got == 0) {
        m.file_ended = true;
        return source.count = 0;
    }
    bind_run(m, m.reader->bulk.piece, got);
    return source.count;
}

}  // namespace

void open_member_source(member_source& m, archive_reader& reader, int64_t& compressed_left) {
    m = member_source{};
    m.reader = &reader;
    m.compressed_left = &compressed_left;
    m.source.refill = refill_from_archive;
    m.source.context = &m;
    bind_run(m, reader.next, reader.count > 0 ? reader.count : 0);
}

void close_member_source(member_source& m) {
    commit_run(m);
    if (m.in_pieces) end_bulk_input(*m.reader, m.taken_from_pieces);
}

}  // namespace unqel
