#include "report/vistrel_report.h"

#include <cstdio>

#include "cli/status.h"

namespace unqel {

// Vistrel mode is not built yet: say so and fail.
int parse_report_options(int&, char**&) {
    std::fprintf(stderr, "error:  Vistrel mode is not available in this build\n");
    return STATUS_BAD_OPTIONS;
}
int print_report_header() { return STATUS_OK; }
int report_pass() { return STATUS_SEVERE_ERROR; }

}  // namespace unqel
