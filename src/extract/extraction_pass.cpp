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

#include "archive/member_info.h"
#include "archive/records.h"
#include "core/name_selection.h"
#include "core/status.h"
#include "extract/entry_vetting.h"
#include "extract/extraction_run.h"
#include "extract/member_decoding.h"
#include "extract/member_order.h"
#include "extract/name_mapping.h"
#include "extract/output_file.h"
#include "extract/output_sink.h"
#include "extract/used_ranges.h"

namespace unqel {

namespace {

struct pass_state {
    archive_pass& pass;
    archive_reader& reader;
    reporter& events;
    const end_central_record_t& end;
    member_info batch[CENTRAL_BATCH_SIZE];
    zip_central_fields entry;        // the central entry being read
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
    member_order* order = nullptr;   // the workers testing or piping members, or null: the serial pass
    pass_state(archive_pass& p, const end_central_record_t& e) : pass(p), reader(p.reader), events(p.events), end(e) {}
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

// A status set outright replaces what the members before it raised: they
// are told first.
void set_status(pass_state& s, int value) {
    if (s.order != nullptr) {
        settle_members(*s.order);
        if (s.order->stopped) return;
    }
    s.status = value;
}

// A disk-full "n" at a member's turn ended the pass there.
bool pass_stopped(const pass_state& s) { return s.order != nullptr && s.order->stopped; }

// One variable-length field of the central entry; a read that fails
// beyond a warning prints `message` (with the member's name) and ends the
// directory.
// `result` is a field read's; one that fails beyond a warning reports
// `failure` (with the member's name) and ends the directory.
bool central_field_read(pass_state& s, int result, event_code failure) {
    raise_status(s, result);
    if (result <= STATUS_WARNING) return true;
    say(s.events, failure, s.pass.member.name, "central");
    s.remaining = 0;
    return false;
}

// Reads central entries into the batch until it is full or the directory
// ends. A damaged entry ends the reading of the directory (remaining 0).
void gather_batch(pass_state& s) {
    s.batch_count = 0;
    while (s.remaining > 0 && s.batch_count < CENTRAL_BATCH_SIZE) {
        --s.remaining;
        member_info& facts = s.batch[s.batch_count];
        // The number is the entry's place in the batch being gathered.
        if (int found = read_central_signature(s.reader, static_cast<unsigned>(s.batch_count), false);
            found != STATUS_OK) {
            set_status(s, found);
            s.remaining = 0;
            break;
        }
        if (int result = read_central_entry(s.reader, s.entry); result != 0) {
            raise_status(s, result);
            s.remaining = 0;
            break;
        }
        collect_member_facts(s.entry, s.pass.options.lowercase_names, facts);
        char* const member_name = s.pass.member.name;
        if (!central_field_read(s, read_member_name(s.reader, s.entry.entry.name_length, &facts, member_name),
                                event_code::BAD_NAME_LENGTH) ||
            !central_field_read(s, read_extra_field(s.reader, s.entry.entry.extra_length, s.pass.member.extra),
                                event_code::BAD_EXTRA_LENGTH) ||
            !central_field_read(s, skip_field(s.reader, s.entry.comment_length), event_code::BAD_COMMENT_LENGTH))
            break;
        if (!is_selected(s.selection, member_name)) continue;
        if (vet_entry(s.pass, s.entry, facts)) ++s.batch_count;
        else ++s.skipped;
    }
}

void say_seek_before_start(pass_state& s) { say(s.events, event_code::SEEK_BEFORE_ARCHIVE, s.reader.name); }

void say_bad_offset(pass_state& s, const char* what, int64_t offset) {
    say(s.events, event_code::BAD_MEMBER_OFFSET, what, nullptr, s.file_number, offset);
}

// Positions the input at the member's data after its local header
// signature. Archives that were made with a stub in front and then had the
// stub removed (or the other way round) record offsets that the extra-bytes
// correction gets wrong: the first member is then tried without the
// correction, and a later one with it again. Returns 1 when the signature
// was found, 0 for the next member, -1 when the pass ends (status set).
int locate_member(pass_state& s, const member_info& member) {
    archive_reader& archive_input = s.reader;
    const int64_t offset = member.local_header_offset;
    int outcome = seek_archive(archive_input, offset);
    if (outcome == SEEK_BEFORE_START) {
        say_seek_before_start(s);
        if (s.file_number != 0 || archive_input.extra_bytes == 0) {
            set_status(s, STATUS_SEVERE_ERROR);
            return 0;
        }
        say(s.events, event_code::RECOMPENSATING);
        set_status(s, STATUS_FORMAT_ERROR);
        s.saved_correction = archive_input.extra_bytes;
        archive_input.extra_bytes = 0;
        outcome = seek_archive(archive_input, offset);
        if (outcome == SEEK_BEFORE_START) {
            say_seek_before_start(s);
            set_status(s, STATUS_SEVERE_ERROR);
            return 0;
        }
    }
    const int64_t target = static_cast<int64_t>(offset) + archive_input.extra_bytes;
    if (outcome == SEEK_READ_FAILED) {
        say_bad_offset(s, "lseek", target - target % INPUT_BLOCK_SIZE);
        set_status(s, STATUS_SEVERE_ERROR);
        return 0;
    }
    uint8_t signature[4] = {};
    if (read_block(archive_input, signature, 4) == 0) {
        say_bad_offset(s, "EOF", target);
        set_status(s, STATUS_SEVERE_ERROR);
        return 0;
    }
    if (signature_is(signature, LOCAL_SIGNATURE)) return 1;

    say_bad_offset(s, "local header sig", target);
    set_status(s, STATUS_FORMAT_ERROR);
    const bool first_with_correction = s.file_number == 0 && archive_input.extra_bytes != 0;
    const bool correction_dropped = archive_input.extra_bytes == 0 && s.saved_correction != 0;
    if (!first_with_correction && !correction_dropped) return 0;

    say(s.events, event_code::RECOMPENSATING);
    if (archive_input.extra_bytes != 0) {
        s.saved_correction = archive_input.extra_bytes;
        archive_input.extra_bytes = 0;
    } else {
        archive_input.extra_bytes = s.saved_correction;
    }
    outcome = seek_archive(archive_input, offset);
    if (outcome == SEEK_BEFORE_START) {
        say_seek_before_start(s);
        set_status(s, STATUS_SEVERE_ERROR);
        return -1;
    }
    if (outcome == SEEK_READ_FAILED) {
        set_status(s, STATUS_EARLY_EOF);
        return -1;
    }
    if (read_block(archive_input, signature, 4) == 0) {
        say_bad_offset(s, "EOF", target);
        set_status(s, STATUS_SEVERE_ERROR);
        return 0;
    }
    if (!signature_is(signature, LOCAL_SIGNATURE)) {
        say_bad_offset(s, "local header sig", target);
        set_status(s, STATUS_SEVERE_ERROR);
        return 0;
    }
    return 1;
}

// The answer "N", also taken at the end of input: every existing file of
// the rest of the run is kept.
void keep_all_existing(overwrite_answers& answers) {
    answers.never_overwrite = true;
    answers.overwrite_level = 0;
    answers.assume_yes_level = 0;
}

void say_end_of_input(pass_state& s) {
    say(s.events, event_code::END_OF_INPUT_ASSUMING_NONE);
    if (s.status == STATUS_OK) s.status = STATUS_WARNING;
}

// The new name for the answer "r", into member_name (a line of at most
// MEMBER_NAME_MAX characters, one line end removed), asked again while it is
// empty. False when the input ends before a name: the output path still in
// member_name is no name that was typed.
bool read_new_name(pass_state& s) {
    char* const member_name = s.pass.member.name;
    member_name_buffer typed;
    do {
        if (!s.events.ask(question_code::NEW_NAME, nullptr, typed, sizeof typed)) return false;
        std::strcpy(member_name, typed);
    } while (member_name[0] == 0);
    return true;
}

int ask_overwrite(pass_state& s) {
    overwrite_answers& answers = s.pass.run.answers;
    char answer_buffer[ANSWER_SIZE];
    for (;;) {
        if (!s.events.ask(question_code::OVERWRITE, s.pass.member.name, answer_buffer, sizeof answer_buffer)) {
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
            answers.overwrite_level = 1;
            answers.never_overwrite = false;
            return ANSWER_EXTRACT;
        case 'N':
            keep_all_existing(answers);
            return ANSWER_SKIP;
        case 'r':
        case 'R':
            if (read_new_name(s)) return ANSWER_RENAME;
            // No name will ever come: as the end of input at the question.
            say_end_of_input(s);
            keep_all_existing(answers);
            return ANSWER_SKIP;
        default:
            say_number(s.events, event_code::INVALID_RESPONSE, static_cast<unsigned char>(answer_buffer[0]));
            break;
        }
    }
}

// Settles the output name and an existing file of that name. True when the
// member is to be decoded.
bool settle_output_name(pass_state& s) {
    archive_pass& pass = s.pass;
    const overwrite_answers& answers = pass.run.answers;
    char* const member_name = pass.member.name;
    int user_named = 0;
    for (;;) {
        int mapped = mapname(pass.run.names, member_name, pass.member.facts.volume_label, pass.options.quiet_level != 0,
                             user_named);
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
            say(s.events, event_code::VOLUME_LABEL_SKIPPED, member_name);
            return false;
        default:
            raise_status(s, STATUS_FORMAT_ERROR);
            return false;
        }
        // The output name is looked up and made in its directory as the
        // mapping opened it. A link at the name counts as an existing file,
        // even a dangling one. A member out with this name is told first:
        // its file is then there.
        pass.member.directory = pass.run.names.directory;
        if (s.order != nullptr) settle_if_out(*s.order, member_name);
        if (!output_name_exists(pass.found, pass.member.directory, member_name)) return true;
        if (answers.never_overwrite) {
            ++pass.run.kept_files;
            return false;
        }
        if (answers.overwrite_level != 0 || answers.assume_yes_level != 0) return true;
        switch (ask_overwrite(s)) {
        case ANSWER_EXTRACT: return true;
        case ANSWER_SKIP: return false;
        default: user_named = 1; break;
        }
    }
}

// The member steps for the current member. NEXT_MEMBER, or END_PASS when
// the pass is to return its status at once.
int extract_member(pass_state& s, const member_info& facts) {
    if (pass_stopped(s)) return END_PASS;
    int located = locate_member(s, facts);
    if (located < 0 || pass_stopped(s)) return END_PASS;
    if (located == 0) return NEXT_MEMBER;

    archive_pass& pass = s.pass;
    member_in_hand& member = pass.member;
    local_entry_header_t& local_entry_header = member.header;
    char* const member_name = member.name;
    member.facts = facts;
    // The local header's signature was just read: the header starts 4
    // bytes back.
    const int64_t header_start = reader_position(s.reader) - 4;
    if (int result = read_local_header(s.reader, local_entry_header); result != 0) {
        say_number(s.events, event_code::BAD_LOCAL_HEADER, s.file_number);
        set_status(s, result);
        return NEXT_MEMBER;
    }
    member.compressed_left = local_entry_header.compressed_size;
    member.expected_size = local_entry_header.uncompressed_size;
    if (local_entry_header.flags & FLAG_DATA_DESCRIPTOR) {
        // Sizes and CRC follow the data: the central directory's values hold.
        local_entry_header.crc32 = facts.crc32;
        local_entry_header.compressed_size = facts.compressed_size;
        member.compressed_left = local_entry_header.compressed_size;
    }
    const file_range member_data = {header_start, header_start + LOCAL_HEADER_SIZE + local_entry_header.name_length +
                                                      local_entry_header.extra_length +
                                                      local_entry_header.compressed_size};
    int result = read_member_name(s.reader, local_entry_header.name_length, &member.facts, member_name);
    raise_status(s, result);
    if (result > STATUS_WARNING) {
        say(s.events, event_code::BAD_NAME_LENGTH, member_name, "local");
        return NEXT_MEMBER;
    }
    result = read_extra_field(s.reader, local_entry_header.extra_length, member.extra);
    raise_status(s, result);
    if (result > STATUS_WARNING) {
        say(s.events, event_code::BAD_EXTRA_LENGTH, member_name, "local");
        return NEXT_MEMBER;
    }
    // Data that another member of the pass has decoded is never decoded
    // again: not for a second entry of the same header, nor for entries
    // whose data runs over other members.
    if (overlaps_used(s.used, member_data)) {
        say(s.events, event_code::OVERLAPPING_MEMBER, member_name);
        raise_status(s, STATUS_FORMAT_ERROR);
        return NEXT_MEMBER;
    }

    // Testing and piping need no file name and touch nothing on disk.
    const bool extracting = !pass.options.test_only && !pass.options.to_stdout;
    if (extracting && !settle_output_name(s)) return pass_stopped(s) ? END_PASS : NEXT_MEMBER;
    if (pass_stopped(s)) return END_PASS;

    add_used(s.used, member_data);
    if (s.order != nullptr) {
        // A file that is there already is replaced in turn only.
        if ((!extracting || !pass.found.exists) && send_member(*s.order, member, reader_position(s.reader)))
            return pass_stopped(s) ? END_PASS : NEXT_MEMBER;
        settle_members(*s.order);
        if (pass_stopped(s)) return END_PASS;
    }
    pass.disk_full_state = DISK_FULL_NONE;
    raise_status(s, decode_member(pass));
    return pass.disk_full_state == DISK_FULL_STOP ? END_PASS : NEXT_MEMBER;
}

// Where the central directory was left while the batch's members are read.
struct saved_position {
    int64_t block_start = 0;
    long next_offset = 0;
    int16_t count = 0;
};

saved_position save_reader(const archive_reader& archive_input) {
    return {archive_input.block_start, static_cast<long>(archive_input.next - archive_input.block),
            archive_input.count};
}

// The block is read again from its saved file offset, which also leaves the
// file position behind it, where the reader's next refill expects it.
void restore_reader(archive_reader& archive_input, const saved_position& saved) {
    if (saved.block_start >= 0 && archive_input.move_read_position(saved.block_start)) {
        long got = archive_input.read_on(archive_input.block, INPUT_BLOCK_SIZE);
        (void)got;   // the same bytes as before: the saved count still describes them
    }
    archive_input.block_start = saved.block_start;
    archive_input.next = archive_input.block + saved.next_offset;
    archive_input.count = saved.count;
}

// Patterns that selected or removed nothing, then the directory's end.
void finish_pass(pass_state& s) {
    report_unmatched_patterns(s.selection, s.events);

    // An archive that ends here is noted as a missing end signature too.
    int end_status = read_end_signature(s.reader, false);
    if (end_status == STATUS_EARLY_EOF) {
        s.status = STATUS_EARLY_EOF;
        say(s.events, event_code::END_SIGNATURE_MISSING);
    }
    if (end_status != STATUS_OK && s.status == STATUS_OK) s.status = STATUS_WARNING;
}

void print_test_summary(pass_state& s) {
    const unsigned files = s.files;
    const char* const name = s.reader.name;
    if (s.status != STATUS_OK) {
        say(s.events, event_code::ERRORS_DETECTED, name, nullptr, s.status == STATUS_WARNING);
    } else if (files == 0) {
        say(s.events, event_code::ZERO_FILES_TESTED, name);
    } else if (!(s.pass.options.select_all && s.skipped == 0)) {
        say(s.events, event_code::NO_ERRORS_DETECTED, name, nullptr, files);
    }
    if (s.skipped > 0) say_number(s.events, event_code::FILES_SKIPPED, s.skipped);
}

}  // namespace

int extract_entry(extraction_run& run, archive_reader& reader, const end_central_record_t& end,
                  const zip_central_fields& entry, const char* stored_name, unsigned file_number) {
    std::unique_ptr<archive_pass> pass(new (std::nothrow) archive_pass(run, reader));
    std::unique_ptr<pass_state> state(pass ? new (std::nothrow) pass_state(*pass, end) : nullptr);
    if (state == nullptr) return STATUS_NO_MEMORY_PASS;
    pass_state& s = *state;
    if (!make_used_ranges(s.used, 1)) return STATUS_NO_MEMORY_PASS;
    member_info& facts = s.batch[0];
    collect_member_facts(entry, run.options.lowercase_names, facts);
    std::snprintf(pass->member.name, sizeof pass->member.name, "%s", stored_name);
    // A skipped entry (its notice told) did nothing.
    if (!vet_entry(*pass, entry, facts)) return STATUS_NOTHING_MATCHED;
    s.file_number = file_number;
    s.files = 1;
    extract_member(s, facts);
    return s.status;
}

namespace {

// Below this size an archive is tested faster than threads are started
// (unless the user set their number).
constexpr int64_t POOL_MIN_ARCHIVE_BYTES = 1 << 20;

// Workers for a test of this archive, or null for the serial pass. Piping
// takes them only when quiet: its progress lines count the bytes that
// standard output has taken so far, which only the serial pass knows.
std::unique_ptr<member_order> start_workers(extraction_run& run, const archive_reader& reader,
                                            const end_central_record_t& end) {
    const run_options& o = run.options;
    // Extraction takes them when the program can have them stopped: files
    // written ahead are removed again before an interrupt ends the run.
    const bool extracting = !o.test_only && !o.to_stdout && run.deliver == nullptr && run.interrupt_state != nullptr;
    const bool pooled = o.test_only || (o.to_stdout && o.quiet_level != 0 && run.deliver == nullptr) || extracting;
    if (run.threads < 2 || !pooled || end.total_entries < 2) return nullptr;
    if (!run.threads_chosen && reader.length < POOL_MIN_ARCHIVE_BYTES) return nullptr;
    std::unique_ptr<member_order> order(new (std::nothrow) member_order(run));
    if (order == nullptr || !start_member_order(*order, reader, run.threads)) return nullptr;
    return order;
}

// Before the pass ends: every member out is told.
void settle(pass_state& s) {
    if (s.order != nullptr) settle_members(*s.order);
}

// The pass itself, once its objects stand.
int extraction_pass_over(pass_state& s, extraction_run& run, archive_reader& reader) {
    s.selection = make_name_selection(run.options, true, true);
    if (!make_used_ranges(s.used, s.remaining)) return STATUS_NO_MEMORY_PASS;

    while (s.remaining > 0) {
        gather_batch(s);
        const saved_position saved = save_reader(reader);
        for (int i = 0; i < s.batch_count; ++i) {
            s.file_number = s.batch_number * CENTRAL_BATCH_SIZE + static_cast<unsigned>(i);
            s.files = s.file_number + 1;
            if (extract_member(s, s.batch[i]) == END_PASS || pass_stopped(s)) {
                settle(s);
                return s.status;
            }
        }
        if (s.batch_count > 0) restore_reader(reader, saved);
        ++s.batch_number;
    }

    settle(s);
    if (pass_stopped(s)) return s.status;
    finish_pass(s);
    if (run.options.test_only && run.options.quiet_level < 2) print_test_summary(s);

    if (s.files == 0 && s.status <= STATUS_WARNING) return STATUS_NOTHING_MATCHED;
    if (s.skipped > 0 && s.status == STATUS_OK) return STATUS_WARNING;
    return s.status;
}

}  // namespace

int extraction_pass(extraction_run& run, archive_reader& reader, const end_central_record_t& end) {
    std::unique_ptr<member_order> order = start_workers(run, reader, end);
    std::unique_ptr<archive_pass> pass(new (std::nothrow)
                                           archive_pass(run, reader, order ? order->events : run.events));
    std::unique_ptr<pass_state> state(pass ? new (std::nothrow) pass_state(*pass, end) : nullptr);
    if (state == nullptr) return STATUS_NO_MEMORY_PASS;
    pass_state& s = *state;
    s.remaining = end.total_entries;
    // The reader's own findings (a failed read) take their turn too.
    reporter* const reader_events = reader.events;
    if (order != nullptr) {
        s.order = order.get();
        order->status = &s.status;
        reader.events = &order->events;
    }
    const int result = extraction_pass_over(s, run, reader);
    reader.events = reader_events;
    return result;
}

}  // namespace unqel
