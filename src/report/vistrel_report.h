#pragma once

namespace unqel {

// Vistrel mode: the header line and the one-line-per-entry pass.
int print_report_header();
int report_pass();

}  // namespace unqel
