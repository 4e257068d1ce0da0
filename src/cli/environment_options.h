#pragma once
#include <cstdlib>
#include <memory>

namespace unqel {

// The rebuilt argument lists and the copy of the variable's words: the
// member lists point into them, so the run that made them owns them for as
// long as it lasts.
struct free_block {
    void operator()(void* block) const { std::free(block); }
};
struct argument_blocks {
    std::unique_ptr<char*[], free_block> tilde_list;
    std::unique_ptr<char*[], free_block> option_list;
    std::unique_ptr<char[], free_block> option_words;
};

void take_tilde_arguments(argument_blocks& blocks, int& argc, char**& argv, char** envp);
// 0, or 2 when there is no memory for the longer list (the run then ends).
int apply_environment_options(argument_blocks& blocks, int& argc, char**& argv, const char* first_name,
                              const char* second_name);
int count_words(const char* text);

}  // namespace unqel
