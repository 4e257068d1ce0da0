#include "cli/program_entry.h"

#include <cstdio>

namespace unqel {

// Start-up is being written; this keeps the program linkable meanwhile.
int program_entry(int, char**, char**) {
    std::printf("UNQEL v0.1 [.GIF UnArchiver]\n\n");
    return 0;
}
void on_signal(int) {}

}  // namespace unqel
