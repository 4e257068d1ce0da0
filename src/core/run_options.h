#pragma once
// The switches of a run and its member selection: made by the option
// parsers and the split of the name arguments at start-up, then read, never
// changed, by every pass. What the answers to questions change for the rest
// of a run is the run's own (extract/extraction_run.h).
#include <cstdint>

namespace unqel {

// The pattern list used when no include name is given: "*" alone.
inline constexpr const char* const DEFAULT_INCLUDE_LIST[2] = {"*", nullptr};
inline constexpr const char* const EMPTY_NAME_LIST[1] = {nullptr};

struct run_options {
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
