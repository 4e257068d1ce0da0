#pragma once

namespace unqel {

void take_tilde_arguments(int& argc, char**& argv, char** envp);
// 0, or 2 when there is no memory for the longer list (the run then ends).
int apply_environment_options(int& argc, char**& argv, const char* first_name, const char* second_name);
int count_words(const char* text);

}  // namespace unqel
