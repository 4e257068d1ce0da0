#include "extract/member_source.h"

#include "archive/archive_input.h"
#include "archive/records.h"

namespace unqel {

namespace {

void commit_run(member_source& m) {
    int32_t taken = static_cast<int32_t>(m.source.next - archive_input.next);
    archive_input.next += taken;
    archive_input.count = static_cast<int16_t>(archive_input.count - taken);
    compressed_left -= taken;
}

void bind_run(member_source& m) {
    int32_t in_block = archive_input.count > 0 ? archive_input.count : 0;
    int32_t in_member = compressed_left > 0 ? compressed_left : 0;
    m.source.next = archive_input.next;
    m.source.count = in_block < in_member ? in_block : in_member;
}

int32_t refill_from_archive(byte_source& source) {
    member_source& m = *static_cast<member_source*>(source.context);
    commit_run(m);
    if (compressed_left <= 0 || m.file_ended) return source.count = 0;
    if (refill_input_block() <= 0) {
        m.file_ended = true;
        return source.count = 0;
    }
    bind_run(m);
    return source.count;
}

}  // namespace

void open_member_source(member_source& m) {
    m = member_source{};
    m.source.refill = refill_from_archive;
    m.source.context = &m;
    bind_run(m);
}

void close_member_source(member_source& m) { commit_run(m); }

}  // namespace unqel
