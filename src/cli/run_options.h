#pragma once
#include <cstdint>

namespace unqel {

// Every switch of the run, the derived mode flags and the member selection.
// Changed only by the option parsers, the start-up split of the name
// arguments, and the answers to the extraction pass's questions.
struct run_options_record {
    int16_t quiet_level = 0;
    int16_t verbose_level = 0;
    bool test_only = false;
    bool to_stdout = false;
    bool never_overwrite = false;
    int16_t overwrite_level = 0;
    int16_t assume_yes_level = 0;
    int16_t comment_level = 0;
    bool lowercase_names = false;
    bool extract_to_disk = false;
    bool report_mode = false;

    // Member selection, filled from the arguments left after the options.
    const char* archive_spec = nullptr;
    char** include_names = nullptr;   // null-terminated; DEFAULT_INCLUDE_LIST when none given
    int16_t include_count = 0;        // patterns the pass reports on when unmatched
    char** exclude_names = nullptr;   // null-terminated
    int16_t exclude_count = 0;
    bool select_all = true;

    // Vistrel mode: header and totals lines.
    bool report_header_on = false;
    bool report_totals_on = false;
};

extern run_options_record run_options;

// The pattern list used when no include name is given: "*" alone.
extern char* DEFAULT_INCLUDE_LIST[2];
extern char* EMPTY_NAME_LIST[1];

// Puts run_options and every other program-wide record back to its start
// state, so that a test or a fuzz run can repeat a whole run in one process.
void reset_run_state();

}  // namespace unqel
