#pragma once

namespace unqel {

// The program's start: returns the exit status.
int program_entry(int argc, char** argv, char** envp);
void on_signal(int signal_number);

}  // namespace unqel
