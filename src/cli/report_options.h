#pragma once

namespace unqel {

// Vistrel mode's option parser: -Z (in any group) and nothing else. Leaves
// argv at the archive name and argc at the count of names after it; sets
// the header and totals lines. On an error or a missing archive name it
// shows the usage screen and sets argc to -1.
struct run_options;

int parse_report_options(run_options& options, int& argc, char**& argv);

}  // namespace unqel
