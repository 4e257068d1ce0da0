// qelpack: makes QEL archives. The command line goes to the option parser,
// the settings to the packer, whose events the one reporter prints; the
// exit status is the packer's.
#include <cstdlib>
#include <malloc.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/qelpack_options.h"
#include "cli/qelpack_reporter.h"
#include "pack/pack_run.h"
#include "pack/pack_status.h"

int main(int argc, char** argv) {
    // The members' buffers (hundreds of KiB to MiB) come from the heap and
    // go back to it, instead of a mapping made and unmapped for each: in a
    // process of several threads every unmapping stops them all.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> epoch;
    if (const char* value = std::getenv("SOURCE_DATE_EPOCH")) epoch = value;
    qelpack::pack_command command = qelpack::parse_pack_command(args, epoch);
    qelpack::console_pack_reporter events;
    if (!command.error.empty()) {
        events.tell_usage_error(command.error);
        return qelpack::exit_status(qelpack::pack_status::BAD_OPTIONS);
    }
    if (command.show_help) {
        events.show_text(qelpack::pack_usage_text());
        return qelpack::exit_status(qelpack::pack_status::OK);
    }
    if (command.show_version) {
        events.show_version(qelpack::QELPACK_VERSION);
        return qelpack::exit_status(qelpack::pack_status::OK);
    }
    // An archive's bytes are no text for a terminal.
    if (command.settings.to_standard_output && ::isatty(STDOUT_FILENO) == 1) {
        events.tell_refusal("will not write the archive to a terminal; nothing written");
        return qelpack::exit_status(qelpack::pack_status::BAD_OPTIONS);
    }
    std::string list_error;
    if (!qelpack::expand_name_lists(command, STDIN_FILENO, list_error)) {
        events.tell_refusal(list_error + "; nothing written");
        return qelpack::exit_status(qelpack::pack_status::BAD_OPTIONS);
    }
    if (const char* directory = std::getenv("TMPDIR"); directory != nullptr && *directory != '\0')
        command.settings.temp_directory = directory;
    command.settings.progress = !command.quiet && ::isatty(STDERR_FILENO) == 1;
    return qelpack::exit_status(qelpack::run_pack(command.settings, events));
}
