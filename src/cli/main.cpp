#include "cli/program_entry.h"

int main(int argc, char** argv, char** envp) { return unqel::program_entry(argc, argv, envp); }
