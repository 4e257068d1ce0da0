// Feeds one input as the extracted content of a .gif member to the
// reassembler, in a directory of its own, quietly. Whatever the bytes, the
// assembly must end, stay inside its buffers, leave no stream open, and
// leave the member's name holding either the input or a GIF.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "archive/records.h"
#include "core/run_state.h"
#include "archive/member_info.h"
#include "extract/output_sink.h"
#include "extract/gif_member.h"

namespace {

const std::string& work_directory() {
    static const std::string path = [] {
        char name[] = "/tmp/unqel-gif-fuzz-XXXXXX";
        const char* made = mkdtemp(name);
        // The program's own messages would only slow the run down.
        if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
        if (!std::freopen("/dev/null", "w", stderr)) std::perror("stderr");
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& directory = work_directory();
    const std::string member_path = directory + "/member.gif";

    // As member decoding leaves it: open for update, written through the descriptor.
    std::FILE* stream = std::fopen(member_path.c_str(), "w+b");
    if (stream == nullptr) return 0;
    if (size > 0 && ::write(fileno(stream), data, size) != static_cast<ssize_t>(size)) {
        std::fclose(stream);
        return 0;
    }
    unqel::reset_run_state();
    unqel::run_options.quiet_level = 2;
    unqel::member_info member{};
    member.attributes = 0x20;
    unqel::current_member = &member;
    unqel::local_entry_header.mod_time = 0x4800;
    unqel::local_entry_header.mod_date = 0x1E6E;
    unqel::expected_size = static_cast<uint32_t>(size);
    unqel::output_stream = stream;
    std::strcpy(unqel::member_name, member_path.c_str());

    int status = unqel::assemble_gif();
    if (status != 0 && status != 3 && status != 51) std::abort();
    if (unqel::output_stream != nullptr || unqel::gif_input != nullptr || unqel::gif_output != nullptr) std::abort();
    if (status == 0 && size < 1040) std::abort();   // no header, no GIF

    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        std::filesystem::remove(entry.path(), ignored);
    unqel::current_member = nullptr;
    return 0;
}
