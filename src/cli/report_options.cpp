#include "cli/report_options.h"

#include "cli/options.h"
#include "unqel/run_options.hpp"
#include "core/status.h"

namespace unqel {

int parse_report_options(run_options& o, int& argc, char**& argv) {
    // The mode letter Z is the only one there is; a lone "-" is harmless.
    bool error = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i)
        for (const char* p = argv[i] + 1; *p; ++p)
            if (*p != 'Z') error = true;

    if (error || i >= argc) {
        argc = -1;
        return show_usage(error);
    }
    o.mode = run_mode::report;
    argv += i;
    argc -= i + 1;
    // Member names (or -x, -d words) after the archive name turn the header
    // and totals off.
    o.report_header_on = argc == 0;
    o.report_totals_on = argc == 0;
    return STATUS_OK;
}

}  // namespace unqel
