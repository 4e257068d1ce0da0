#pragma once

namespace unqel {

struct archive_pass;

// Give a completely written file its final state through the open stream's
// handle: the local header's date and time, then the member's attributes,
// then the close. Nothing is done by name, so nothing goes through a link
// that may have appeared at the name. The GIF reassembler runs the two
// halves separately, around the rename of its file to the member's name.
void finish_output_file(archive_pass& pass);
void finish_file_time(archive_pass& pass);
void finish_file_attributes_and_close(archive_pass& pass);

}  // namespace unqel
