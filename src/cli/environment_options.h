#pragma once

namespace unqel {

void take_tilde_arguments(int& argc, char**& argv, char** envp);
void apply_environment_options(int& argc, char**& argv, const char* first_name, const char* second_name);
int count_words(const char* text);

}  // namespace unqel
