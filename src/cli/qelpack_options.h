#pragma once
// qelpack's command line: options anywhere before "--", short ones grouped
// (-9fq), values attached or in the next argument.
#include <optional>
#include <string>
#include <vector>

#include "core/version.h"
#include "pack/pack_run.h"

namespace qelpack {

constexpr const char* QELPACK_VERSION = unqel::VERSION_TEXT;

// A word of the inputs, in command-line order: a file or directory, or a
// list of names (-T FILE; "-" is standard input) read in its place.
struct input_word {
    std::string text;
    bool list = false;
};

struct pack_command {
    pack_settings settings;       // its inputs are filled in by expand_name_lists
    std::vector<input_word> input_words;
    bool null_separated = false;  // --null: the lists' names end in NUL bytes, not line ends
    bool quiet = false;
    bool show_help = false;
    bool show_version = false;
    std::string error;   // non-empty: the command line is wrong
};

// `source_date_epoch` is the environment's SOURCE_DATE_EPOCH, when set.
pack_command parse_pack_command(const std::vector<std::string>& args,
                                const std::optional<std::string>& source_date_epoch);

// The names of one list: one a line (a carriage return before the line end
// goes with it), or with `null_separated` each ended by a NUL byte; empty
// names are skipped, and the last name needs no end.
std::vector<std::string> split_name_list(const std::string& bytes, bool null_separated);

// The settings' inputs from the input words, each list read (from `standard
// input` for "-") and split in its place. False, with `error` naming the
// list and why, when a list cannot be read.
bool expand_name_lists(pack_command& command, int standard_input, std::string& error);

const char* pack_usage_text();

}  // namespace qelpack
