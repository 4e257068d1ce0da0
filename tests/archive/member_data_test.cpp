// Finding a member's data from its central entry's offset: the extra-bytes
// correction as the directory gives it, switched off for a first member it
// misleads and on again for a later one, and the findings of offsets that
// lead nowhere, in the order the pass tells them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_open.h"
#include "archive/member_data.h"
#include "core/status.h"
#include "support/archive_builder.h"
#include "support/e2e_runner.h"

using namespace unqel;

namespace {

// The findings and the result as one line: "sig@400 ->2, again, found".
std::string shown(const member_data_place& place) {
    std::string line;
    for (int i = 0; i < place.finding_count; ++i) {
        const data_finding& f = place.findings[i];
        if (f.has_event) {
            switch (f.event.code) {
            case event_code::SEEK_BEFORE_ARCHIVE: line += "before"; break;
            case event_code::RECOMPENSATING: line += "again"; break;
            case event_code::BAD_MEMBER_OFFSET:
                line += std::string(f.event.text[0]) + "#" + std::to_string(f.event.number[0]) + "@" +
                        std::to_string(f.event.number[1]);
                break;
            default: line += "?"; break;
            }
        }
        if (f.status >= 0) line += (f.has_event ? " ->" : "->") + std::to_string(f.status);
        line += ", ";
    }
    switch (place.result) {
    case data_search::FOUND: return line + "found";
    case data_search::NEXT_MEMBER: return line + "next";
    default: return line + "end";
    }
}

test_support::member_spec member(const std::string& name, const std::string& data) {
    test_support::member_spec m;
    m.name = name;
    m.data = data;
    return m;
}

TEST(MemberData, CorrectionAndReCompensation) {
    const std::string stub(400, 'S');
    struct data_case {
        const char* what;
        std::string prefix;
        bool offsets_count_prefix;
        int64_t forced_correction;          // -1: the directory's own
        std::vector<uint32_t> offsets;      // looked for in turn, as members 0, 1, ...
        std::vector<std::string> expected;  // each search's line
    } cases[] = {
        // a.txt's header at 0 (its 3000 bytes behind it), b.txt's at 3035;
        // a stub puts 400 bytes before both.
        {"no stub: each header where its offset says", "", false, -1, {0, 3035}, {"found", "found"}},
        {"a stub the correction covers", stub, false, -1, {0, 3035}, {"found", "found"}},
        {"offsets that count the stub too: the first member switches the correction off", stub, true, 400,
         {400, 3435}, {"local header sig#0@800 ->2, again, found", "found"}},
        {"a later member that needs the correction again", stub, false, 400, {400, 3035},
         {"local header sig#0@800 ->2, again, found", "local header sig#1@3035 ->2, again, found"}},
        {"a later member's wrong offset, no correction to change", "", false, -1, {0, 7},
         {"found", "local header sig#1@7 ->2, next"}},
        {"an offset past the file's end", "", false, -1, {100000}, {"lseek#0@98304 ->3, next"}},
        {"before the file's start: without the correction, then with it again, the pass ends", "", false, -30,
         {10, 5}, {"before, again ->2, local header sig#0@10 ->2, again, before ->3, end", "before, ->3, next"}},
    };
    for (const data_case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::temp_dir dir;
        test_support::archive_spec spec;
        spec.prefix = c.prefix;
        spec.offsets_count_prefix = c.offsets_count_prefix;
        spec.members = {member("a.txt", std::string(3000, 'a')), member("b.txt", "second")};
        const std::string path = dir / "data.qel";
        test_support::write_file(path, test_support::build_archive(spec));
        archive_reader reader;
        reader.name = path.c_str();
        silent_reporter quiet;
        bool executable = false;
        ASSERT_EQ(begin_archive(reader, executable), STATUS_OK);
        zip_end_fields end;
        int64_t end_offset = 0;
        ASSERT_EQ(find_end_record(reader, reader.length, end, end_offset), STATUS_OK);
        bool ready = false;
        locate_central_directory(reader, end, end_offset, false, quiet, STATUS_OK, ready);
        ASSERT_TRUE(ready);
        if (c.forced_correction != -1) reader.extra_bytes = c.forced_correction;
        correction_memory correction;
        std::vector<std::string> got;
        for (size_t i = 0; i < c.offsets.size(); ++i)
            got.push_back(shown(locate_member_data(reader, c.offsets[i], static_cast<unsigned>(i), correction)));
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
