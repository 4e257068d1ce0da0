/*
 * Rebuilds argc and argv from the environment before the options are parsed. Tilde entries can
 * replace the whole argument list, and the words of an option variable are then inserted into
 * whichever list is current. The new lists hold pointers, not copies of the arguments, and
 * argument_blocks owns the allocated memory, so it must outlive every use of argv.
 */
#include "cli/environment_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/status.h"

namespace unqel {

// Only a space separates words, the same rule the splitting loop below uses; the list is sized by
// this count, so the two must agree.
int count_words(const char* text) {
    int words = 0;
    bool in_word = false;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ') {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++words;
        }
    }
    return words;
}

// Takes only the unbroken run of '~' entries at the start of envp. The first of them becomes
// argv[0], and with none, or without memory, the arguments stay as they were.
void take_tilde_arguments(argument_blocks& blocks, int& argc, char**& argv, char** envp) {
    if (envp == nullptr || argv == nullptr) return;
    int count = 0;
    while (envp[count] && envp[count][0] == '~') ++count;
    if (count == 0) return;
    char** list = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<size_t>(count + 1)));
    if (list == nullptr) return;
    for (int i = 0; i < count; ++i) list[i] = envp[i] + 1;
    list[count] = nullptr;
    blocks.tilde_list.reset(list);
    argc = count;
    argv = list;
}

int apply_environment_options(argument_blocks& blocks, int& argc, char**& argv, const char* first_name,
                              const char* second_name) {
    const char* value = std::getenv(first_name);
    if (value == nullptr || *value == 0) value = std::getenv(second_name);
    if (value == nullptr || *value == 0) return STATUS_OK;

    int words = count_words(value);
    // The copy and the new list live for the whole run: the member lists
    // point into them.
    char* copy = static_cast<char*>(std::malloc(std::strlen(value) + 1));
    // For " -q  -o" and an argc of 3 this is 2 + 3 + 1 = 6 slots: the program name, two words, two
    // arguments and the closing null.
    char** list = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<size_t>(words + argc + 1)));
    if (copy == nullptr || list == nullptr) {
        std::perror("not enought memory for arguments");
        std::free(copy);
        std::free(list);
        return STATUS_FORMAT_ERROR;
    }
    std::strcpy(copy, value);

    int n = 0;
    list[n++] = argv[0];
    char* p = copy;
    while (*p == ' ') ++p;
    while (*p) {
        list[n++] = p;
        while (*p && *p != ' ') ++p;
        if (*p == ' ') {
            *p++ = 0;
            while (*p == ' ') ++p;
        }
    }
    // The command line follows the variable's words, so its options are applied later and can undo
    // them.
    for (int i = 1; i < argc; ++i) list[n++] = argv[i];
    list[n] = nullptr;
    // The reset frees any list held before, so it waits until the old argv has been copied.
    blocks.option_list.reset(list);
    blocks.option_words.reset(copy);
    argc += words;
    argv = list;
    return STATUS_OK;
}

}  // namespace unqel
