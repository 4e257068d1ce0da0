/*
 * Installs the signal handlers before the run starts and returns its status.
 */
#include "cli/program_entry.h"

int main(int argc, char** argv, char** envp) {
    unqel::install_signal_handlers();
    return unqel::program_entry(argc, argv, envp);
}
