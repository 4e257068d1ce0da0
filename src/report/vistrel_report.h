#pragma once

namespace unqel {

struct archive_reader;
struct zip_end_fields;
struct reporter;
struct run_options;

// Vistrel mode: the header line and the one-line-per-entry pass.
int print_report_header(const run_options& options, const archive_reader& reader, const zip_end_fields& end,
                        reporter& to);
int report_pass(const run_options& options, archive_reader& reader, const zip_end_fields& end, reporter& to);

}  // namespace unqel
