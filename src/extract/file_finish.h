#pragma once

namespace unqel {

// Give a completely written file its final state: the local header's date
// and time through the open stream's handle, close it, then the member's
// attributes by name. The GIF reassembler runs the two halves separately.
void finish_output_file();
void finish_file_time_and_close();
void finish_file_attributes();

}  // namespace unqel
