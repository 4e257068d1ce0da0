/*
 * Holds the run's options record and resets it so that both name lists are null-terminated arrays,
 * not null pointers.
 */
#include "cli/run_options.h"

namespace unqel {

run_options_record run_options;

namespace {
char DEFAULT_PATTERN[] = "*";
}
char* DEFAULT_INCLUDE_LIST[2] = {DEFAULT_PATTERN, nullptr};
char* EMPTY_NAME_LIST[1] = {nullptr};

void reset_run_state() {
    run_options = run_options_record{};
    run_options.include_names = DEFAULT_INCLUDE_LIST;
    run_options.exclude_names = EMPTY_NAME_LIST;
}

}  // namespace unqel
