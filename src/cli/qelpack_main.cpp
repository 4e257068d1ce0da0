// qelpack: makes QEL archives. The command line goes to the option parser,
// the settings to the packer; the exit status is the packer's.
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/qelpack_options.h"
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
    if (!command.error.empty()) {
        std::fprintf(stderr, "qelpack: %s\nTry 'qelpack --help'.\n", command.error.c_str());
        return qelpack::PACK_BAD_OPTIONS;
    }
    if (command.show_help) {
        std::fputs(qelpack::pack_usage_text(), stdout);
        return qelpack::PACK_OK;
    }
    if (command.show_version) {
        std::printf("qelpack %s\n", qelpack::QELPACK_VERSION);
        return qelpack::PACK_OK;
    }
    command.settings.progress = !command.quiet && ::isatty(STDERR_FILENO) == 1;
    return qelpack::run_pack(command.settings);
}
