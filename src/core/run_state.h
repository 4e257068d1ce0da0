#pragma once
// The state of the run that more than one subsystem shares: the switches and
// member selection, the output window and stream, the answer buffer of the
// questions, and the text buffer. Every other module keeps its own state
// beside its functions, each with a reset of its own.
#include <cstdint>
#include <cstdio>

#include "core/window_sink.h"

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

// The one 32 KiB output buffer: the stored copy and inflate fill it (inflate
// also uses it as its sliding dictionary, carried from member to member);
// the output sink checksums and writes it. WINDOW_SIZE bytes at `window`:
// its own storage here, until start-up places it where the deflate decoder
// keeps its dictionary, which spares the decoder copying it in and out at
// every member.
extern uint8_t* window;

// The program's current output stream: the member's file opened for update,
// standard output in pipe mode, or null in test mode. The GIF reassembler
// installs its temporary file here while it writes it.
extern std::FILE* output_stream;

// One line of at most 8 characters from standard input, shared by every
// question; only its first character counts.
constexpr int ANSWER_SIZE = 9;
extern char answer_buffer[ANSWER_SIZE];
bool read_answer_line();   // false at end of input (answer_buffer then empty)

// The start-up buffer through which archive comments are shown: 65408 bytes
// of data (64 KiB less 128) and a terminator; a longer comment is shown in
// pieces. Allocated at start-up, released at the end of the run.
constexpr int TEXT_BUFFER_DATA = 65408;
extern char* text_buffer;

// Puts the records declared here back to their start state (options and
// selection, window, output stream, answer buffer; text_buffer to null, its
// block being released by its owner), so that a test or a fuzz run can
// repeat a whole run in one process. The other modules' states have resets
// of their own.
void reset_run_state();

}  // namespace unqel
