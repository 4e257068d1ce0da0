#include "extract/file_finish.h"

#include <cstdio>

#include "dosfs/dos_services.h"
#include "extract/extraction_run.h"

namespace unqel {

void finish_file_time(archive_pass& pass) {
    if (pass.output_stream == nullptr) return;
    // Anything still buffered goes out first: after the time is set the
    // close must write nothing more.
    std::fflush(pass.output_stream);
    set_file_date_time(fileno(pass.output_stream), pass.member.header.mod_time, pass.member.header.mod_date);
}

void finish_file_attributes_and_close(archive_pass& pass) {
    if (pass.output_stream == nullptr) return;
    const int failed = set_file_attributes(fileno(pass.output_stream), pass.member.facts.attributes);
    std::fclose(pass.output_stream);
    pass.output_stream = nullptr;
    if (failed != 0) say(pass.events, event_code::ATTRIBUTES_NOT_SET);
}

void finish_output_file(archive_pass& pass) {
    finish_file_time(pass);
    finish_file_attributes_and_close(pass);
}

}  // namespace unqel
