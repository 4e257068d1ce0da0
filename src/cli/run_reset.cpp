/*
 * Brings the program to its start state by calling each subsystem's own reset in turn, so that one
 * process can do several runs.
 */
#include "cli/run_reset.h"

#include "archive/records.h"
#include "core/run_state.h"
#include "dosfs/archive_names.h"
#include "dosfs/dos_services.h"
#include "extract/gif_member.h"
#include "extract/name_mapping.h"
#include "extract/output_file.h"
#include "extract/output_sink.h"
#include "inflate/inflate.h"

namespace unqel {

void reset_program_state() {
    // The window lives where the deflate decoder keeps its dictionary.
    window = inflate_dictionary_area();
    reset_inflate_state();
    // Replaces the whole options record, so options must be parsed after this call.
    reset_run_state();
    reset_archive_records();
    reset_archive_names();
    reset_output_sink();
    reset_name_mapping();
    reset_gif_assembly();
    reset_output_file();
    reset_dos_services();
}

}  // namespace unqel
