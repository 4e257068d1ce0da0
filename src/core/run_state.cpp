/*
 * Defines the storage for the state that several subsystems share, reads a line of answer into it,
 * and puts all of it back to start values.
 */
#include "core/run_state.h"

#include <cstring>

namespace unqel {

run_options_record run_options;
namespace {
uint8_t window_storage[WINDOW_SIZE];
}  // namespace
uint8_t* window = window_storage;
std::FILE* output_stream = nullptr;
char answer_buffer[ANSWER_SIZE];
char* text_buffer = nullptr;

bool read_answer_line() {
    if (std::fgets(answer_buffer, ANSWER_SIZE, stdin) == nullptr) {
        answer_buffer[0] = 0;
        return false;
    }
    return true;
}

namespace {
char DEFAULT_PATTERN[] = "*";
}
char* DEFAULT_INCLUDE_LIST[2] = {DEFAULT_PATTERN, nullptr};
char* EMPTY_NAME_LIST[1] = {nullptr};

void reset_run_state() {
    run_options = run_options_record{};
    // The fresh record has null list pointers, so both must be pointed at terminated lists again
    // after the assignment.
    run_options.include_names = DEFAULT_INCLUDE_LIST;
    run_options.exclude_names = EMPTY_NAME_LIST;
    std::memset(window, 0, WINDOW_SIZE);
    output_stream = nullptr;
    std::memset(answer_buffer, 0, sizeof answer_buffer);
    text_buffer = nullptr;
}

}  // namespace unqel
