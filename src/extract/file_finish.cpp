#include "extract/file_finish.h"

#include <cstdio>

#include "archive/member_info.h"
#include "archive/records.h"
#include "dosfs/dos_services.h"
#include "extract/output_sink.h"

namespace unqel {

void finish_file_time() {
    if (output_stream == nullptr) return;
    // Anything still buffered goes out first: after the time is set the
    // close must write nothing more.
    std::fflush(output_stream);
    set_file_date_time(fileno(output_stream), local_entry_header.mod_time, local_entry_header.mod_date);
}

void finish_file_attributes_and_close() {
    if (output_stream == nullptr) return;
    const int failed = set_file_attributes(fileno(output_stream), current_member->attributes);
    std::fclose(output_stream);
    output_stream = nullptr;
    if (failed != 0) std::fprintf(stderr, "\nwarning:  file attributes may not be correct\n");
}

void finish_output_file() {
    finish_file_time();
    finish_file_attributes_and_close();
}

}  // namespace unqel
