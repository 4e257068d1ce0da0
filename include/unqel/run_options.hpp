#pragma once
// The switches of a run and its member selection: made by the caller (the
// program's option parsers and the split of its name arguments) before the
// run starts, then read, never changed, by every pass. What the answers to
// questions change for the rest of a run is the run's own (unqel/program.hpp).
#include <cstdint>

namespace unqel {

// The pattern list used when no include name is given: "*" alone.
inline constexpr const char* const DEFAULT_INCLUDE_LIST[2] = {"*", nullptr};
inline constexpr const char* const EMPTY_NAME_LIST[1] = {nullptr};

// What a run does with each archive it opens: one value, settled once by the
// option parsing (or by the library's call) from the mode letters.
enum class run_mode : uint8_t {
    extract,   // files are written: neither -c, -t nor -v
    list,      // -v: the listing instead of an extraction
    test,      // -t: decode and check, write nothing
    pipe,      // -c: the members' data to standard output
    report,    // the Vistrel report instead of the extractor's modes
};

struct run_options {
    run_mode mode = run_mode::extract;
    // Levels count repeated options; the command line's negation lowers them.
    int16_t quiet_level = 0;        // -q: fewer texts at each level (-qq)
    bool never_overwrite = false;   // -n: an existing file is kept without asking
    int16_t overwrite_level = 0;    // -o: an existing file is replaced without asking
    int16_t assume_yes_level = 0;   // -o too: the overwrite and VMS questions are not asked
    int16_t comment_level = 0;      // -z: the archive comment alone; below 0, no comment
    bool lowercase_names = false;   // names of hosts that keep upper case only, folded

    // Member selection, filled from the arguments left after the options.
    const char* archive_spec = nullptr;                         // the archive argument (a name or pattern)
    const char* const* include_names = DEFAULT_INCLUDE_LIST;   // null-terminated
    int16_t include_count = 0;        // patterns the pass reports on when unmatched
    const char* const* exclude_names = EMPTY_NAME_LIST;        // null-terminated
    int16_t exclude_count = 0;
    bool select_all = true;

    // Vistrel mode: header and totals lines.
    bool report_header_on = false;
    bool report_totals_on = false;
};

}  // namespace unqel
