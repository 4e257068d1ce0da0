#pragma once
// The one walk over the central directory, an entry at a time, for every
// reader of it: the listing, the Vistrel report, the library's opening and
// the extraction pass. Each entry is read in two steps, in this order:
//   head   its signature, its fixed fields, its name (and, by the walk's
//          rules, its extra field);
//   tail   what the head left: the extra field when the head passed it by,
//          then the comment, passed over, shown or kept.
// Between the two the caller looks at the entry (selects it, prints its
// line) and chooses what becomes of the comment. The walk leaves the reader
// behind the entry; a caller that reads elsewhere in between (the pass
// reading a batch's members) returns with mark_reader() / return_to_mark().
// After the last entry, finish_central_walk() reads the end record's
// signature.
//
// The steps return their findings instead of ending anything: the worst
// status met and the field at which the reading failed, for the caller to
// tell in its own words. A step with `failed` set has a status above
// STATUS_WARNING and leaves the entry half read; the walk cannot go on. A
// name cut to MEMBER_NAME_MAX and an extra field without memory are
// warnings (status 1) that let it go on; they, a signature that is not a
// central header's and a read error are among the reader's findings, for
// the caller to tell (tell_reader_findings) before the step's own.
#include <cstdint>
#include <memory>
#include <string>

#include "archive/archive_reader.h"
#include "archive/member_info.h"
#include "archive/records.h"
#include "archive/zip_layout.h"

namespace unqel {

// How the walk reads the variable-length fields. Set before the first entry.
struct central_walk_rules {
    // Fewer than four signature bytes count as the archive's end (the
    // Vistrel report); otherwise only none do (the rest compare as zero).
    bool whole_signatures = false;
    // Names, extra fields and comments as stored, every byte of each (a
    // field that ends early fails), into the entry's stored_* strings: the
    // library's entries. Otherwise names as the program shows them: cut at
    // MEMBER_NAME_MAX, read by the facts' rules, into `name`.
    bool stored_fields = false;
    // For shown names: the facts fold names of upper-case-only hosts (-U).
    bool lowercase_names = false;
    // For shown names: the head reads the extra field into `extra`;
    // otherwise the tail passes it over.
    bool extra_in_head = true;
};

enum class central_field : uint8_t { NONE, SIGNATURE, HEADER, NAME, EXTRA, COMMENT };

// What a step met: the worst status (0, 1, or the failure's), and where the
// reading failed (NONE: it did not).
struct central_step {
    int status = 0;
    central_field failed = central_field::NONE;
    bool ended() const { return failed != central_field::NONE; }
};

struct central_walk {
    central_walk_rules rules;
    uint16_t remaining = 0;     // entries not yet read (the end record's count to begin with)
    unsigned next_number = 0;   // the next entry's number, from 0 (the signature finding names it)
};

// The entry in hand; one object serves the whole walk.
struct central_entry {
    unsigned number = 0;
    zip_central_fields fields;
    member_info facts;                   // the name-reading rules of its fields
    member_name_buffer name = {};        // shown names: the name as read
    std::unique_ptr<uint8_t[]> extra;    // shown names: the extra field (null when empty or passed over)
    std::string stored_name;             // stored fields: each as stored; on a failure
    std::string stored_extra;            //   the bytes read so far, zeros behind them
    std::string stored_comment;
};

// The walk over `entries` entries from the reader's position (the first
// central header's signature).
central_walk begin_central_walk(uint16_t entries, const central_walk_rules& rules);

// The next entry's head. Call only while walk.remaining > 0; it counts the
// entry as read whatever the step meets.
central_step read_entry_head(central_walk& walk, archive_reader& reader, central_entry& entry);

// What the tail does with the comment.
enum class comment_use : uint8_t {
    PASS_OVER,
    SHOW,   // handed to `shown_to` as read_comment() does
    KEEP,   // stored fields: into stored_comment
};
central_step read_entry_tail(central_walk& walk, archive_reader& reader, central_entry& entry, comment_use use,
                             reporter* shown_to = nullptr);

// After the last entry: the end record's signature, as read_end_signature()
// by the walk's signature rule.
int finish_central_walk(const central_walk& walk, archive_reader& reader);

}  // namespace unqel
