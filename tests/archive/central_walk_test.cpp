// The walk over the central directory: an entry's head and tail by the
// walk's rules (names as shown or every field as stored, the comment passed
// over, shown or kept), the findings a damaged directory gives, and a walk
// that reads elsewhere between its entries and comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_open.h"
#include "archive/central_walk.h"
#include "core/status.h"
#include "support/archive_builder.h"
#include "support/e2e_runner.h"

using namespace unqel;

namespace {

// Keeps what the walk reports so a test can compare it afterwards. The three vectors grow
// together, so one index describes one event in all of them.
struct kept_events final : reporter {
    std::vector<event_code> codes;
    std::vector<std::string> texts;   // each event's first text, "-" for none
    std::vector<int64_t> numbers;     // and its first number
    std::string comment_text;
    void report(const report_event& event) override {
        codes.push_back(event.code);
        texts.push_back(event.text[0] != nullptr ? event.text[0] : "-");
        numbers.push_back(event.number[0]);
        // Appending lets a comment arrive in any number of pieces and still compare as one text.
        if (event.code == event_code::COMMENT_TEXT) comment_text += event.text[0];
    }
    // The answer is made an empty string, so the buffer must hold at least one byte.
    bool ask(question_code, const char*, char* answer, size_t) override {
        answer[0] = 0;
        return false;
    }
    void flush_text() override {}
};

// An archive opened up to its first central header.
struct opened_archive {
    // Members are destroyed in reverse order, so the reader goes before the path and the directory
    // it was opened on.
    test_support::temp_dir dir;
    std::string path;
    archive_reader reader;
    zip_end_fields end;
    kept_events events;
    explicit opened_archive(const test_support::archive_spec& spec) {
        path = dir / "walk.qel";
        test_support::write_file(path, test_support::build_archive(spec));
        reader.name = path.c_str();
        bool executable = false;
        // The checks are EXPECT, since gtest's ASSERT returns from the function and cannot be used
        // in a constructor. A failure here is therefore recorded, but the test goes on.
        EXPECT_EQ(begin_archive(reader, executable), STATUS_OK);
        int64_t end_offset = 0;
        EXPECT_EQ(find_end_record(reader, reader.length, end, end_offset), STATUS_OK);
        bool ready = false;
        // A warning is let through; whether the reader stands ready for the first header is told
        // by the flag alone.
        EXPECT_LE(locate_central_directory(reader, end, end_offset, false, events, STATUS_OK, ready), STATUS_WARNING);
        EXPECT_TRUE(ready);
        tell_reader_findings(reader, events);
        // The findings of the opening are drained first and must be none, so whatever the events
        // hold later comes from the walk itself.
        EXPECT_TRUE(events.codes.empty());
    }
};

test_support::member_spec member(const std::string& name, const std::string& data) {
    test_support::member_spec m;
    m.name = name;
    m.data = data;
    return m;
}

// Longer than MEMBER_NAME_MAX, so it is cut when names are shown and whole only when they are kept
// as stored.
const std::string LONG_NAME(1500, 'n');

test_support::archive_spec three_entries() {
    test_support::archive_spec spec;
    test_support::member_spec first = member("a.txt", "first");
    // An extra field block: the two id bytes, the length 2 in little-endian order, two data bytes.
    // The size 6 is given because of the zero byte inside, and the literal is split because
    // "\x00ab" would be read as one hex escape.
    first.central_extra = std::string("XY\x02\x00" "ab", 6);
    first.comment = "one's comment";
    spec.members = {first, member(LONG_NAME, "long"), member("c/", "")};
    return spec;
}

// What one entry gave.
struct seen_entry {
    std::string name, extra, comment;
    int head = 0, tail = 0;
    // Lets a test compare whole vectors of entries with one EXPECT_EQ.
    bool operator==(const seen_entry&) const = default;
};

// Used by gtest when a comparison fails. It prints the length and first 12 characters of a name,
// and only the size of the extra field, which is binary.
std::ostream& operator<<(std::ostream& o, const seen_entry& e) {
    return o << "{" << e.name.size() << "-byte name '" << e.name.substr(0, 12) << "', extra " << e.extra.size()
             << ", comment '" << e.comment << "', head " << e.head << ", tail " << e.tail << "}";
}

// The whole walk: the entries, the step that ended it (or none), the end
// record's signature.
struct walk_result {
    std::vector<seen_entry> entries;
    central_step ended;
    // Stays -1 when a step ended the walk early, since the end record is then not looked at.
    int finish = -1;
};

// Reads each entry as a head followed by its tail and tells the waiting findings after each step,
// which keeps the events in the order they arose. An entry whose head ends the walk is not listed;
// one whose tail ends it is.
walk_result walk_all(opened_archive& a, const central_walk_rules& rules, comment_use use) {
    walk_result r;
    central_walk walk = begin_central_walk(a.end.total_entries, rules);
    // One entry is reused for the whole walk, so its fields are copied into `seen` before the next
    // head is read.
    central_entry entry;
    while (walk.remaining > 0) {
        seen_entry seen;
        const central_step head = read_entry_head(walk, a.reader, entry);
        tell_reader_findings(a.reader, a.events);
        seen.head = head.status;
        if (head.ended()) {
            r.ended = head;
            return r;
        }
        // The reporter is handed in for a comment that is to be shown; findings wait in the reader
        // instead and are told by the next line.
        const central_step tail = read_entry_tail(walk, a.reader, entry, use, &a.events);
        tell_reader_findings(a.reader, a.events);
        seen.tail = tail.status;
        if (rules.stored_fields) {
            seen.name = entry.stored_name;
            seen.extra = entry.stored_extra;
            seen.comment = entry.stored_comment;
        } else {
            seen.name = entry.name;
            // Without an extra field the text stays empty. The length comes from the header, as
            // the bytes may contain zeros.
            if (entry.extra) seen.extra.assign(reinterpret_cast<const char*>(entry.extra.get()),
                                               entry.fields.entry.extra_length);
        }
        r.entries.push_back(seen);
        if (tail.ended()) {
            r.ended = tail;
            return r;
        }
    }
    r.finish = finish_central_walk(walk, a.reader);
    tell_reader_findings(a.reader, a.events);
    return r;
}

TEST(CentralWalk, EntriesByTheWalksRules) {
    const std::string cut_name(MEMBER_NAME_MAX, 'n');
    const std::string extra("XY\x02\x00" "ab", 6);
    central_walk_rules shown;
    central_walk_rules stored;
    stored.stored_fields = true;
    central_walk_rules tail_extra;
    // The comment lies behind the extra field, so its text comes out right only if the tail skips
    // exactly those 6 bytes.
    tail_extra.extra_in_head = false;
    struct walk_case {
        const char* what;
        central_walk_rules rules;
        comment_use use;
        std::vector<seen_entry> expected;
        // The text given to the reporter; an entry's own comment is filled only under the stored
        // rules.
        std::string shown_comment;
    } cases[] = {
        {"names as shown, the long one cut with a warning", shown, comment_use::PASS_OVER,
         {{"a.txt", extra, "", 0, 0}, {cut_name, "", "", 1, 0}, {"c/", "", "", 0, 0}}, ""},
        {"every field as stored", stored, comment_use::KEEP,
         {{"a.txt", extra, "one's comment", 0, 0}, {LONG_NAME, "", "", 0, 0}, {"c/", "", "", 0, 0}}, ""},
        {"the extra field passed over with the tail, the comment shown", tail_extra, comment_use::SHOW,
         {{"a.txt", "", "", 0, 0}, {cut_name, "", "", 1, 0}, {"c/", "", "", 0, 0}}, "one's comment"},
    };
    for (const walk_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened anew for each case, because a walk moves the reader on and the events pile up.
        opened_archive a(three_entries());
        const walk_result r = walk_all(a, c.rules, c.use);
        EXPECT_EQ(r.entries, c.expected);
        EXPECT_FALSE(r.ended.ended());
        EXPECT_EQ(r.finish, STATUS_OK);
        EXPECT_EQ(a.events.comment_text, c.shown_comment);
    }
}

TEST(CentralWalk, FindingsOfADamagedDirectory) {
    central_walk_rules shown;
    central_walk_rules stored;
    stored.stored_fields = true;
    struct damage_case {
        const char* what;
        // Changes the specification before the archive is built. The opening must still succeed
        // without findings, so only damage that the walk is first to meet fits here.
        void (*damage)(test_support::archive_spec&);
        central_walk_rules rules;
        size_t entries_read;
        central_field failed;
        int status;
        // The reader's findings told on the way, as code, first text and
        // first number each.
        std::vector<event_code> codes;
        std::vector<std::string> texts;
        std::vector<int64_t> numbers;
    } cases[] = {
        {"the second header's signature is another", [](test_support::archive_spec& s) {
             // The signature comes before the name, so the long name of this entry gives no
             // finding. The number 1 is the entry's index, counted from 0.
             s.members[1].central_signature = std::string("PK\x01\x03", 4);
         }, shown, 1, central_field::SIGNATURE, STATUS_SEVERE_ERROR,
         {event_code::CENTRAL_SIGNATURE_MISSING}, {"-"}, {1}},
        {"the last name runs past the file's end, shown", [](test_support::archive_spec& s) {
             // The first two events belong to the second entry, whose long name is cut as in an
             // undamaged walk; the last two belong to the damaged one.
             s.members[2].name_length = 60000;
         }, shown, 2, central_field::NAME, STATUS_EARLY_EOF,
         // The last name is shown as far as the file goes: the end record's
         // signature and its zero disk numbers behind it.
         {event_code::NAME_TOO_LONG, event_code::NAME_TOO_LONG_SHOWN, event_code::NAME_TOO_LONG,
          event_code::NAME_TOO_LONG_SHOWN},
         {"-", std::string(MEMBER_NAME_MAX, 'n'), "-", "c/PK\x05\x06"}, {0, 0, 0, 0}},
        {"the last name runs past the file's end, stored", [](test_support::archive_spec& s) {
             // Stored names are not cut, so nothing is told at all and the failure shows only in
             // the returned step.
             s.members[2].name_length = 60000;
         }, stored, 2, central_field::NAME, STATUS_EARLY_EOF, {}, {}, {}},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::archive_spec spec = three_entries();
        c.damage(spec);
        opened_archive a(spec);
        const walk_result r = walk_all(a, c.rules, comment_use::PASS_OVER);
        EXPECT_EQ(r.entries.size(), c.entries_read);
        EXPECT_EQ(r.ended.failed, c.failed);
        EXPECT_EQ(r.ended.status, c.status);
        EXPECT_EQ(a.events.codes, c.codes);
        EXPECT_EQ(a.events.texts, c.texts);
        EXPECT_EQ(a.events.numbers, c.numbers);
    }
}

// The pass reads a batch of members between entries: the walk goes on where
// it was left once the reader returns to its mark.
TEST(CentralWalk, GoesOnAfterReadingElsewhere) {
    opened_archive a(three_entries());
    central_walk_rules rules;
    central_walk walk = begin_central_walk(a.end.total_entries, rules);
    central_entry entry;
    ASSERT_FALSE(read_entry_head(walk, a.reader, entry).ended());
    ASSERT_FALSE(read_entry_tail(walk, a.reader, entry, comment_use::PASS_OVER).ended());
    // Taken after the tail, so the mark stands at the second entry's header.
    const reader_mark mark = mark_reader(a.reader);
    ASSERT_EQ(seek_archive(a.reader, 0), seek_result::OK);
    uint8_t signature[4];
    ASSERT_EQ(read_block(a.reader, signature, 4), 4);
    // Proves that the reader really left the directory: offset 0 holds the first member's local
    // header.
    EXPECT_TRUE(signature_is(signature, LOCAL_SIGNATURE));
    return_to_mark(a.reader, mark);
    // The warning comes from cutting the long name, which only the second entry has.
    ASSERT_EQ(read_entry_head(walk, a.reader, entry).status, STATUS_WARNING);
    EXPECT_EQ(std::string(entry.name), std::string(MEMBER_NAME_MAX, 'n'));
    // The count goes on from the first entry, as reading elsewhere does not touch the walk.
    EXPECT_EQ(entry.number, 1u);
}

}  // namespace
