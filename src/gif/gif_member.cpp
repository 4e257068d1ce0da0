#include "gif/gif_member.h"

#include "cli/status.h"

namespace unqel {

// Reassembly is not built yet: no member counts as a GIF member.
int fold_letter(int c) { return c; }
int is_gif_member(const char*) { return 0; }
int assemble_gif() { return STATUS_SEVERE_ERROR; }

}  // namespace unqel
