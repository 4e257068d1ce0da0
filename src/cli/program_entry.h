#pragma once

namespace unqel {

// The program's run, from the title line on: returns the exit status. Every
// module's state is reset first, so a run can be repeated in one process.
int program_entry(int argc, char** argv, char** envp);

// Interrupt and termination end the run at once with status 0; a
// segmentation violation ends it with its message and status 3. Installed
// by main only: a test or fuzz driver that runs the program in its own
// process leaves these signals to its own tooling.
void install_signal_handlers();
void on_signal(int signal_number);

}  // namespace unqel
