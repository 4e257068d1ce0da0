/*
 * Declares the option parser, which may end the run by setting argc to -1, and its two screens.
 */
#pragma once
#include <cstdio>

namespace unqel {

struct run_options;

int parse_options(run_options& options, int& argc, char**& argv);
int show_usage(bool error);
void show_version(const run_options& options);

}  // namespace unqel
