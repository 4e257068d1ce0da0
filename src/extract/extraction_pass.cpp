// The extract and test pass over one archive, in this order:
//   start:   the matched-flag arrays of the include and exclude patterns;
//   batches: while central entries remain,
//     gather   up to CENTRAL_BATCH_SIZE entries that the name lists select
//              and vet_entry accepts, one member_info each (a damaged
//              central directory ends the reading, not the batch);
//     extract  each gathered member: seek to its local header (switching
//              the extra-bytes correction off or on again when the header
//              is not where the correction says), read the header and name,
//              settle the output name and an existing file, decode;
//     return   to the central directory where it was left;
//   end:     unmatched patterns, the end-record signature after the
//            directory, the test summary, the pass status.
// A disk-full stop ends the pass at once, and so does a re-compensation
// that finds no data; neither prints the end report.
#include "extract/extraction_pass.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#include "archive/archive_input.h"
#include "archive/member_info.h"
#include "archive/records.h"
#include "core/name_selection.h"
#include "core/run_state.h"
#include "core/status.h"
#include "extract/entry_vetting.h"
#include "extract/member_decoding.h"
#include "extract/name_mapping.h"
#include "extract/output_file.h"
#include "extract/output_sink.h"
#include "extract/used_ranges.h"

namespace unqel {

namespace {

member_info batch[CENTRAL_BATCH_SIZE];

struct pass_state {
    int status = STATUS_OK;
    uint16_t remaining = 0;          // central entries not yet read
    int batch_count = 0;
    unsigned batch_number = 0;
    // Counts and numbers the user sees are unsigned: an archive holds up to
    // 65535 entries.
    unsigned file_number = 0;        // the member being worked on: batch number x 64 + its place
    unsigned files = 0;              // members gathered so far over the pass
    unsigned skipped = 0;            // selected but refused by vet_entry
    int64_t saved_correction = 0;    // extra_bytes while the correction is switched off
    name_selection selection;
    used_ranges used;                // what the members decoded so far took of the file
};

// What a member step leaves the pass to do.
constexpr int NEXT_MEMBER = 0;
constexpr int END_PASS = 1;

// Answers of the overwrite question.
constexpr int ANSWER_EXTRACT = 0;
constexpr int ANSWER_SKIP = 1;
constexpr int ANSWER_RENAME = 2;

void raise_status(pass_state& s, int value) {
    if (value > s.status) s.status = value;
}

// One variable-length field of the central entry; a read that fails
// beyond a warning prints `message` (with the member's name) and ends the
// directory.
bool read_central_field(pass_state& s, uint16_t length, int mode, const char* message, const char* which) {
    int result = read_string(length, mode);
    raise_status(s, result);
    if (result <= STATUS_WARNING) return true;
    std::fprintf(stderr, message, shown_name(member_name).c_str(), which);
    s.remaining = 0;
    return false;
}

// Reads central entries into the batch until it is full or the directory
// ends. A damaged entry ends the reading of the directory (remaining 0).
void gather_batch(pass_state& s) {
    s.batch_count = 0;
    while (s.remaining > 0 && s.batch_count < CENTRAL_BATCH_SIZE) {
        --s.remaining;
        current_member = &batch[s.batch_count];
        // The number is the entry's place in the batch being gathered.
        if (int found = read_central_signature(static_cast<unsigned>(s.batch_count), false); found != STATUS_OK) {
            s.status = found;
            s.remaining = 0;
            break;
        }
        if (int result = collect_member_facts(); result != 0) {
            raise_status(s, result);
            s.remaining = 0;
            break;
        }
        if (!read_central_field(s, central_entry.name_length, STRING_NAME, "%s:  bad filename length (%s)\n",
                                "central") ||
            !read_central_field(s, central_entry.extra_length, STRING_EXTRA, "%s:  bad extra field length (%s)\n",
                                "central") ||
            // This message names no record: the unused argument is ignored.
            !read_central_field(s, central_entry.comment_length, STRING_SKIP, "\n%s:  bad file comment length\n",
                                ""))
            break;
        if (!is_selected(s.selection, member_name)) continue;
        if (vet_entry()) ++s.batch_count;
        else ++s.skipped;
    }
}

void say_seek_before_start() {
    std::fprintf(stderr, "Error: %s  attempt to seek before beginning of zipfile\n", shown_name(archive_input.name).c_str());
}

void say_bad_offset(const pass_state& s, const char* what, int64_t offset) {
    std::fprintf(stderr, "file #%u:  bad zipfile offset (%s):  %ld\n", s.file_number, what,
                 static_cast<long>(offset));
}

// Positions the input at the member's data after its local header
// signature. Archives that were made with a stub in front and then had the
// stub removed (or the other way round) record offsets that the extra-bytes
// correction gets wrong: the first member is then tried without the
// correction, and a later one with it again. Returns 1 when the signature
// was found, 0 for the next member, -1 when the pass ends (status set).
int locate_member(pass_state& s) {
    const int64_t offset = current_member->local_header_offset;
    int outcome = seek_archive(offset);
    if (outcome == SEEK_BEFORE_START) {
        say_seek_before_start();
        if (s.file_number != 0 || archive_input.extra_bytes == 0) {
            s.status = STATUS_SEVERE_ERROR;
            return 0;
        }
        std::fprintf(stderr, "  (attempting to re-compensate)\n");
        s.status = STATUS_FORMAT_ERROR;
        s.saved_correction = archive_input.extra_bytes;
        archive_input.extra_bytes = 0;
        outcome = seek_archive(offset);
        if (outcome == SEEK_BEFORE_START) {
            say_seek_before_start();
            s.status = STATUS_SEVERE_ERROR;
            return 0;
        }
    }
    const int64_t target = static_cast<int64_t>(offset) + archive_input.extra_bytes;
    if (outcome == SEEK_READ_FAILED) {
        say_bad_offset(s, "lseek", target - target % INPUT_BLOCK_SIZE);
        s.status = STATUS_SEVERE_ERROR;
        return 0;
    }
    uint8_t signature[4] = {};
    if (read_block(signature, 4) == 0) {
        say_bad_offset(s, "EOF", target);
        s.status = STATUS_SEVERE_ERROR;
        return 0;
    }
    if (signature_is(signature, LOCAL_SIGNATURE)) return 1;

    say_bad_offset(s, "local header sig", target);
    s.status = STATUS_FORMAT_ERROR;
    const bool first_with_correction = s.file_number == 0 && archive_input.extra_bytes != 0;
    const bool correction_dropped = archive_input.extra_bytes == 0 && s.saved_correction != 0;
    if (!first_with_correction && !correction_dropped) return 0;

    std::fprintf(stderr, "  (attempting to re-compensate)\n");
    if (archive_input.extra_bytes != 0) {
        s.saved_correction = archive_input.extra_bytes;
        archive_input.extra_bytes = 0;
    } else {
        archive_input.extra_bytes = s.saved_correction;
    }
    outcome = seek_archive(offset);
    if (outcome == SEEK_BEFORE_START) {
        say_seek_before_start();
        s.status = STATUS_SEVERE_ERROR;
        return -1;
    }
    if (outcome == SEEK_READ_FAILED) {
        s.status = STATUS_EARLY_EOF;
        return -1;
    }
    if (read_block(signature, 4) == 0) {
        say_bad_offset(s, "EOF", target);
        s.status = STATUS_SEVERE_ERROR;
        return 0;
    }
    if (!signature_is(signature, LOCAL_SIGNATURE)) {
        say_bad_offset(s, "local header sig", target);
        s.status = STATUS_SEVERE_ERROR;
        return 0;
    }
    return 1;
}

// The answer "N", also taken at the end of input: every existing file of
// the rest of the run is kept.
void keep_all_existing() {
    run_options.never_overwrite = true;
    run_options.overwrite_level = 0;
    run_options.assume_yes_level = 0;
}

void say_end_of_input(pass_state& s) {
    std::fprintf(stderr, " NULL\n(assuming [N]one)\n");
    std::fflush(stderr);
    if (s.status == STATUS_OK) s.status = STATUS_WARNING;
}

// The new name for the answer "r", into member_name (a line of at most
// MEMBER_NAME_MAX characters, one line end removed), asked again while it is
// empty. False when the input ends before a name: the output path still in
// member_name is no name that was typed.
bool read_new_name() {
    do {
        std::fprintf(stderr, "new name: ");
        std::fflush(stderr);
        if (std::fgets(member_name, MEMBER_NAME_MAX + 1, stdin) == nullptr) return false;
        size_t length = std::strlen(member_name);
        if (length > 0 && member_name[length - 1] == '\n') member_name[length - 1] = 0;
    } while (member_name[0] == 0);
    return true;
}

int ask_overwrite(pass_state& s) {
    for (;;) {
        std::fprintf(stderr, "Warning: %s already exist overwrite (y/n/A/N/r)?", shown_name(member_name).c_str());
        std::fflush(stderr);
        if (!read_answer_line()) {
            say_end_of_input(s);
            std::strcpy(answer_buffer, "N");
        }
        switch (answer_buffer[0]) {
        case 'y':
        case 'Y':
            return ANSWER_EXTRACT;
        case 'n':
            return ANSWER_SKIP;
        case 'A':
            run_options.overwrite_level = 1;
            run_options.never_overwrite = false;
            return ANSWER_EXTRACT;
        case 'N':
            keep_all_existing();
            return ANSWER_SKIP;
        case 'r':
        case 'R':
            if (read_new_name()) return ANSWER_RENAME;
            // No name will ever come: as the end of input at the question.
            say_end_of_input(s);
            keep_all_existing();
            return ANSWER_SKIP;
        default:
            std::fprintf(stderr, "error:  invalid response [%c]\n", answer_buffer[0]);
            break;
        }
    }
}

// Settles the output name and an existing file of that name. True when the
// member is to be decoded.
bool settle_output_name(pass_state& s) {
    int user_named = 0;
    for (;;) {
        int mapped = mapname(user_named);
        switch (mapped) {
        case PATH_OK:
            break;
        case PATH_TRUNCATED:
            raise_status(s, STATUS_WARNING);
            break;
        case PATH_DIR_CREATED:
        case PATH_SKIP:
            return false;
        case PATH_VOLUME_LABEL:
            std::fprintf(stderr, "   skipping: %-22s  volume label\n", shown_name(member_name).c_str());
            return false;
        default:
            raise_status(s, STATUS_FORMAT_ERROR);
            return false;
        }
        // A link at the name counts as an existing file, even a dangling one.
        if (!output_name_exists(member_name)) return true;
        if (run_options.never_overwrite) return false;
        if (run_options.overwrite_level != 0 || run_options.assume_yes_level != 0) return true;
        switch (ask_overwrite(s)) {
        case ANSWER_EXTRACT: return true;
        case ANSWER_SKIP: return false;
        default: user_named = 1; break;
        }
    }
}

// The member steps for the current member. NEXT_MEMBER, or END_PASS when
// the pass is to return its status at once.
int extract_member(pass_state& s) {
    int located = locate_member(s);
    if (located < 0) return END_PASS;
    if (located == 0) return NEXT_MEMBER;

    // The local header's signature was just read: the header starts 4
    // bytes back.
    const int64_t header_start = archive_input.block_start + (archive_input.next - archive_input.block) - 4;
    if (int result = read_local_header(); result != 0) {
        std::fprintf(stderr, "\nfile #%u:  bad local header\n", s.file_number);
        s.status = result;
        return NEXT_MEMBER;
    }
    const file_range member_data = {header_start, header_start + LOCAL_HEADER_SIZE + local_entry_header.name_length +
                                                      local_entry_header.extra_length +
                                                      local_entry_header.compressed_size};
    int result = read_string(local_entry_header.name_length, STRING_NAME);
    raise_status(s, result);
    if (result > STATUS_WARNING) {
        std::fprintf(stderr, "%s:  bad filename length (%s)\n", shown_name(member_name).c_str(), "local");
        return NEXT_MEMBER;
    }
    release_extra_field();
    result = read_string(local_entry_header.extra_length, STRING_EXTRA);
    raise_status(s, result);
    if (result > STATUS_WARNING) {
        std::fprintf(stderr, "%s:  bad extra field length (%s)\n", shown_name(member_name).c_str(), "local");
        return NEXT_MEMBER;
    }
    // Data that another member of the pass has decoded is never decoded
    // again: not for a second entry of the same header, nor for entries
    // whose data runs over other members.
    if (overlaps_used(s.used, member_data)) {
        std::fprintf(stderr, "   skipping: %-22s  overlaps data of another member\n", shown_name(member_name).c_str());
        raise_status(s, STATUS_FORMAT_ERROR);
        return NEXT_MEMBER;
    }

    // Testing and piping need no file name and touch nothing on disk.
    if (!run_options.test_only && !run_options.to_stdout && !settle_output_name(s)) return NEXT_MEMBER;

    add_used(s.used, member_data);
    disk_full_state = DISK_FULL_NONE;
    raise_status(s, decode_member());
    return disk_full_state == DISK_FULL_STOP ? END_PASS : NEXT_MEMBER;
}

// Where the central directory was left while the batch's members are read.
struct reader_position {
    int64_t block_start = 0;
    long next_offset = 0;
    int16_t count = 0;
};

reader_position save_reader() {
    return {archive_input.block_start, static_cast<long>(archive_input.next - archive_input.block),
            archive_input.count};
}

// The block is read again from its saved file offset, which also leaves the
// file position behind it, where the reader's next refill expects it.
void restore_reader(const reader_position& saved) {
    if (saved.block_start >= 0 && ::lseek(archive_input.handle, static_cast<off_t>(saved.block_start), SEEK_SET) >= 0) {
        ssize_t got = ::read(archive_input.handle, archive_input.block, INPUT_BLOCK_SIZE);
        (void)got;   // the same bytes as before: the saved count still describes them
    }
    archive_input.block_start = saved.block_start;
    archive_input.next = archive_input.block + saved.next_offset;
    archive_input.count = saved.count;
}

// Patterns that selected or removed nothing, then the directory's end.
void finish_pass(pass_state& s) {
    report_unmatched_patterns(s.selection);

    // An archive that ends here is noted as a missing end signature too.
    int end_status = read_end_signature(false);
    if (end_status == STATUS_EARLY_EOF) {
        s.status = STATUS_EARLY_EOF;
        say_end_signature_missing();
    }
    if (end_status != STATUS_OK && s.status == STATUS_OK) s.status = STATUS_WARNING;
}

void print_test_summary(const pass_state& s) {
    const unsigned files = s.files;
    const shown_text name = shown_name(archive_input.name);
    if (s.status != STATUS_OK) {
        std::printf("At least one %serror was detected in %s.\n", s.status == STATUS_WARNING ? "warning-" : "",
                    name.c_str());
    } else if (files == 0) {
        std::printf("Caution:  zero files tested in %s.\n", name.c_str());
    } else if (!(run_options.select_all && s.skipped == 0)) {
        std::printf("No errors detected in %s for the %u file%s tested.\n", name.c_str(), files,
                    files == 1 ? "" : "s");
    }
    if (s.skipped > 0)
        std::printf("%u file%s skipped because of unsupported compression or encoding.\n", s.skipped,
                    s.skipped == 1 ? "" : "s");
}

}  // namespace

int extraction_pass() {
    pass_state s;
    current_member = &batch[0];
    s.remaining = end_central_record.total_entries;

    s.selection = make_name_selection(run_options, true, true);
    if (!make_used_ranges(s.used, s.remaining)) return STATUS_NO_MEMORY_PASS;

    while (s.remaining > 0) {
        gather_batch(s);
        const reader_position saved = save_reader();
        for (int i = 0; i < s.batch_count; ++i) {
            s.file_number = s.batch_number * CENTRAL_BATCH_SIZE + static_cast<unsigned>(i);
            s.files = s.file_number + 1;
            current_member = &batch[i];
            if (extract_member(s) == END_PASS) return s.status;
        }
        if (s.batch_count > 0) restore_reader(saved);
        ++s.batch_number;
    }

    finish_pass(s);
    if (run_options.test_only && run_options.quiet_level < 2) print_test_summary(s);

    if (s.files == 0 && s.status <= STATUS_WARNING) return STATUS_NOTHING_MATCHED;
    if (s.skipped > 0 && s.status == STATUS_OK) return STATUS_WARNING;
    return s.status;
}

}  // namespace unqel
