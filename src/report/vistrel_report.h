#pragma once

namespace unqel {

// Vistrel mode: its option parser, the header line and the one-line-per-entry pass.
int parse_report_options(int& argc, char**& argv);
int print_report_header();
int report_pass();

}  // namespace unqel
