/*
 * Reads the central directory one entry at a time, in a head and a tail between which the caller
 * decides about the comment. Each step passes the status of its reads through take(), which keeps
 * the worst and marks the field that failed. The walk holds only rules and counters while the
 * position lives in the reader, so an entry's tail must run before the next head.
 */
#include "archive/central_walk.h"

#include "core/status.h"

namespace unqel {

namespace {

// A field read's status taken into the step: false when it failed.
bool take(central_step& step, int status, central_field field) {
    // The status only rises: a warning of 1 from the name stays 1 when the extra field then
    // returns 0.
    if (status > step.status) step.status = status;
    if (status <= STATUS_WARNING) return true;
    step.failed = field;
    return false;
}

}  // namespace

central_walk begin_central_walk(uint16_t entries, const central_walk_rules& rules) {
    central_walk walk;
    walk.rules = rules;
    walk.remaining = entries;
    return walk;
}

central_step read_entry_head(central_walk& walk, archive_reader& reader, central_entry& entry) {
    const central_walk_rules& rules = walk.rules;
    central_step step;
    // Called at 0, this 16-bit count would wrap to 65535.
    --walk.remaining;
    entry.number = walk.next_number++;
    // The entry object is reused, so an early return would otherwise leave the previous entry's
    // strings in it.
    entry.stored_name.clear();
    entry.stored_extra.clear();
    entry.stored_comment.clear();
    if (!take(step, read_central_signature(reader, entry.number, rules.whole_signatures), central_field::SIGNATURE) ||
        !take(step, read_central_entry(reader, entry.fields), central_field::HEADER))
        return step;
    // Must precede read_member_name(), which is given these facts.
    collect_member_facts(entry.fields, rules.lowercase_names, entry.facts);
    const zip_entry_fields& fields = entry.fields.entry;
    if (rules.stored_fields) {
        if (!read_stored(reader, fields.name_length, entry.stored_name))
            take(step, STATUS_EARLY_EOF, central_field::NAME);
        else if (!read_stored(reader, fields.extra_length, entry.stored_extra))
            take(step, STATUS_EARLY_EOF, central_field::EXTRA);
        return step;
    }
    if (!take(step, read_member_name(reader, fields.name_length, &entry.facts, entry.name), central_field::NAME))
        return step;
    if (rules.extra_in_head) take(step, read_extra_field(reader, fields.extra_length, entry.extra), central_field::EXTRA);
    else entry.extra.reset();
    return step;
}

central_step read_entry_tail(central_walk& walk, archive_reader& reader, central_entry& entry, comment_use use,
                             reporter* shown_to) {
    const central_walk_rules& rules = walk.rules;
    central_step step;
    // Under either rule the head has already consumed the extra field; skipping it again would run
    // into the comment.
    if (!rules.stored_fields && !rules.extra_in_head &&
        !take(step, skip_field(reader, entry.fields.entry.extra_length), central_field::EXTRA))
        return step;
    const uint16_t length = entry.fields.comment_length;
    switch (use) {
    case comment_use::SHOW:
        if (shown_to != nullptr) {
            take(step, read_comment(reader, length, *shown_to), central_field::COMMENT);
            break;
        }
        // Without a reporter the comment must still be passed, or the next signature would be read
        // from inside it.
        [[fallthrough]];
    case comment_use::PASS_OVER:
        take(step, skip_field(reader, length), central_field::COMMENT);
        break;
    case comment_use::KEEP:
        if (!read_stored(reader, length, entry.stored_comment)) take(step, STATUS_EARLY_EOF, central_field::COMMENT);
        break;
    }
    return step;
}

int finish_central_walk(const central_walk& walk, archive_reader& reader) {
    return read_end_signature(reader, walk.rules.whole_signatures);
}

}  // namespace unqel
