// The extract and test pass over one archive: the plan that walks the
// central directory and produces member work, in this order:
//   start:   the matched-flag arrays of the include and exclude patterns;
//   batches: while central entries remain,
//     gather   up to CENTRAL_BATCH_SIZE entries that the name lists select
//              and vet_entry accepts, one member_info each, through the
//              central-directory walk (archive/central_walk.h; a damaged
//              central directory ends the reading, not the batch);
//     extract  each gathered member: seek to its local header (switching
//              the extra-bytes correction off or on again when the header
//              is not where the correction says), read the header and name,
//              settle the output name and an existing file (the
//              question), then hand the member to the executor
//              (extract/member_executor.h), which decodes it now (serial)
//              or tells it later in this same order (parallel/);
//     return   to the central directory where it was left (its mark);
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

#include "archive/central_walk.h"
#include "archive/member_location.h"
#include "archive/member_info.h"
#include "archive/records.h"
#include "core/name_selection.h"
#include "core/status.h"
#include "extract/entry_vetting.h"
#include "extract/extraction_run.h"
#include "extract/member_decoding.h"
#include "extract/member_executor.h"
#include "extract/name_mapping.h"
#include "extract/output_file.h"
#include "extract/output_sink.h"
#include "extract/serial_executor.h"
#include "extract/used_ranges.h"

namespace unqel {

namespace {

struct pass_state {
    archive_pass& pass;
    archive_reader& reader;
    reporter& events;
    const zip_end_fields& end;
    member_info batch[CENTRAL_BATCH_SIZE];
    central_walk walk;               // its `remaining`: central entries not yet read
    central_entry entry;             // the central entry being read
    int status = STATUS_OK;
    int batch_count = 0;
    unsigned batch_number = 0;
    // Counts and numbers the user sees are unsigned: an archive holds up to
    // 65535 entries.
    unsigned file_number = 0;        // the member being worked on: batch number x 64 + its place
    unsigned files = 0;              // members gathered so far over the pass
    unsigned skipped = 0;            // selected but refused by vet_entry
    correction_memory correction;    // the extra-bytes correction as the members leave it
    name_selection selection;
    used_ranges used;                // what the members decoded so far took of the file
    member_executor& executor;       // what decodes the members the pass settles
    pass_state(archive_pass& p, const zip_end_fields& e, member_executor& x)
        : pass(p), reader(p.reader), events(p.events), end(e), executor(x) {}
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
    s.executor.settle(s.executor.context);
    if (s.executor.stopped(s.executor.context)) return;
    s.status = value;
}

// A disk-full "n" at a member's turn ended the pass there.
bool pass_stopped(const pass_state& s) { return s.executor.stopped(s.executor.context); }

// What a field's failure tells, with the member's name.
event_code field_failure(central_field field) {
    switch (field) {
    case central_field::NAME: return event_code::BAD_NAME_LENGTH;
    case central_field::EXTRA: return event_code::BAD_EXTRA_LENGTH;
    default: return event_code::BAD_COMMENT_LENGTH;
    }
}

// A step of the walk: its status raised; when it failed in a
// variable-length field, that is told (with the member's name) and the
// directory ends. A failed signature sets the status outright, a failed
// fixed part raises it; either ends the directory too. False when the
// directory has ended.
bool take_step(pass_state& s, const central_step& step) {
    switch (step.failed) {
    case central_field::NONE:
        raise_status(s, step.status);
        return true;
    case central_field::SIGNATURE:
        set_status(s, step.status);
        break;
    case central_field::HEADER:
        raise_status(s, step.status);
        break;
    default:
        raise_status(s, step.status);
        say(s.events, field_failure(step.failed), s.pass.member.name, "central");
        break;
    }
    s.walk.remaining = 0;
    return false;
}

// Reads central entries into the batch until it is full or the directory
// ends. A damaged entry ends the reading of the directory (remaining 0).
void gather_batch(pass_state& s) {
    s.batch_count = 0;
    central_entry& entry = s.entry;
    while (s.walk.remaining > 0 && s.batch_count < CENTRAL_BATCH_SIZE) {
        // The pass names an entry by its place in the batch being gathered.
        s.walk.next_number = static_cast<unsigned>(s.batch_count);
        const central_step head = read_entry_head(s.walk, s.reader, entry);
        tell_reader_findings(s.reader, s.events);
        // The name as read (as far as it was), for the messages and the
        // selection; a failed signature or fixed part read none.
        if (head.failed != central_field::SIGNATURE && head.failed != central_field::HEADER)
            std::strcpy(s.pass.member.name, entry.name);
        if (!take_step(s, head)) break;
        const central_step tail = read_entry_tail(s.walk, s.reader, entry, comment_use::PASS_OVER);
        tell_reader_findings(s.reader, s.events);
        if (!take_step(s, tail)) break;
        if (!is_selected(s.selection, s.pass.member.name)) continue;
        member_info& facts = s.batch[s.batch_count];
        facts = entry.facts;
        if (vet_entry(s.pass, entry.fields, facts)) ++s.batch_count;
        else ++s.skipped;
    }
}

// Positions the input at the member's data after its local header
// signature (archive/member_location.h), telling what the search met in the
// order it arose: an event, then a status set outright. Returns 1 when the
// signature was found, 0 for the next member, -1 when the pass ends.
int locate_member(pass_state& s, const member_info& member) {
    const member_data_place place =
        locate_member_data(s.reader, member.local_header_offset, s.file_number, s.correction);
    // The reader's own findings (a failed read) arose before the search told
    // any of its own.
    tell_reader_findings(s.reader, s.events);
    for (int i = 0; i < place.finding_count; ++i) {
        const data_finding& finding = place.findings[i];
        if (finding.has_event) s.events.report(finding.event);
        if (finding.status >= 0) set_status(s, finding.status);
    }
    switch (place.result) {
    case data_search::FOUND: return 1;
    case data_search::NEXT_MEMBER: return 0;
    default: return -1;
    }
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
        const path_result mapped = mapname(pass.run.names, member_name, pass.member.facts.volume_label, pass.options.quiet_level != 0,
                             user_named);
        switch (mapped) {
        case path_result::OK:
            break;
        case path_result::TRUNCATED:
            raise_status(s, STATUS_WARNING);
            break;
        case path_result::DIR_CREATED:
        case path_result::SKIP:
            return false;
        case path_result::VOLUME_LABEL:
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
        s.executor.settle_name(s.executor.context, member_name);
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
    const int header_status = read_local_header(s.reader, local_entry_header);
    tell_reader_findings(s.reader, s.events);
    if (header_status != 0) {
        say_number(s.events, event_code::BAD_LOCAL_HEADER, s.file_number);
        set_status(s, header_status);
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
    tell_reader_findings(s.reader, s.events);
    raise_status(s, result);
    if (result > STATUS_WARNING) {
        say(s.events, event_code::BAD_NAME_LENGTH, member_name, "local");
        return NEXT_MEMBER;
    }
    result = read_extra_field(s.reader, local_entry_header.extra_length, member.extra);
    tell_reader_findings(s.reader, s.events);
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
    const bool extracting = pass.options.mode == run_mode::extract;
    if (extracting && !settle_output_name(s)) return pass_stopped(s) ? END_PASS : NEXT_MEMBER;
    if (pass_stopped(s)) return END_PASS;

    add_used(s.used, member_data);
    if (s.executor.submit(s.executor.context, pass, reader_position(s.reader), s.status)) return END_PASS;
    return pass_stopped(s) ? END_PASS : NEXT_MEMBER;
}

// Patterns that selected or removed nothing, then the directory's end.
void finish_pass(pass_state& s) {
    report_unmatched_patterns(s.selection, s.events);

    // An archive that ends here is noted as a missing end signature too.
    int end_status = finish_central_walk(s.walk, s.reader);
    tell_reader_findings(s.reader, s.events);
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

int extract_entry(extraction_run& run, archive_reader& reader, const zip_end_fields& end,
                  const zip_central_fields& entry, const char* stored_name, unsigned file_number) {
    member_executor serial = serial_executor();
    std::unique_ptr<archive_pass> pass(new (std::nothrow) archive_pass(run, reader));
    std::unique_ptr<pass_state> state(pass ? new (std::nothrow) pass_state(*pass, end, serial) : nullptr);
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

// Before the pass ends: every member handed over is told.
void settle(pass_state& s) { s.executor.settle(s.executor.context); }

// The pass itself, once its objects stand.
int extraction_pass_over(pass_state& s, extraction_run& run, archive_reader& reader) {
    s.selection = make_name_selection(run.options, true, true);
    if (!make_used_ranges(s.used, s.walk.remaining)) return STATUS_NO_MEMORY_PASS;

    while (s.walk.remaining > 0) {
        gather_batch(s);
        const reader_mark saved = mark_reader(reader);
        for (int i = 0; i < s.batch_count; ++i) {
            s.file_number = s.batch_number * CENTRAL_BATCH_SIZE + static_cast<unsigned>(i);
            s.files = s.file_number + 1;
            if (extract_member(s, s.batch[i]) == END_PASS || pass_stopped(s)) {
                settle(s);
                return s.status;
            }
        }
        if (s.batch_count > 0) return_to_mark(reader, saved);
        ++s.batch_number;
    }

    settle(s);
    if (pass_stopped(s)) return s.status;
    finish_pass(s);
    if (run.options.mode == run_mode::test && run.options.quiet_level < 2) print_test_summary(s);

    if (s.files == 0 && s.status <= STATUS_WARNING) return STATUS_NOTHING_MATCHED;
    if (s.skipped > 0 && s.status == STATUS_OK) return STATUS_WARNING;
    return s.status;
}

}  // namespace

int extraction_pass(extraction_run& run, archive_reader& reader, const zip_end_fields& end,
                    member_executor& executor) {
    reporter& events = executor.events != nullptr ? *executor.events : run.events;
    std::unique_ptr<archive_pass> pass(new (std::nothrow) archive_pass(run, reader, events));
    std::unique_ptr<pass_state> state(pass ? new (std::nothrow) pass_state(*pass, end, executor) : nullptr);
    if (state == nullptr) return STATUS_NO_MEMORY_PASS;
    pass_state& s = *state;
    central_walk_rules rules;
    rules.lowercase_names = run.options.lowercase_names;
    s.walk = begin_central_walk(end.total_entries, rules);
    if (executor.begin_pass != nullptr) executor.begin_pass(executor.context, &s.status);
    return extraction_pass_over(s, run, reader);
}

}  // namespace unqel
