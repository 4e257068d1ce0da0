#pragma once
#include <cstdio>

namespace unqel {

int parse_options(int& argc, char**& argv);
int show_usage(bool error);
void show_version();

}  // namespace unqel
