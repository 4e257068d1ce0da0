// Feeds one input as the extracted content of a .gif member to the
// reassembler, in a directory of its own, quietly. Whatever the bytes, the
// assembly must end, stay inside its buffers, leave no stream open, and
// leave the member's name holding either the input or a GIF. Every input
// starts from objects of its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <memory>

#include "extract/extraction_run.h"
#include "extract/gif_member.h"
#include "extract/root_directory.h"
#include "program_state.h"

namespace {

// The harness's scratch directory, which goes when the process ends.
const std::string& work_directory() {
    static const fuzz_support::scratch_directory scratch("unqel-gif-fuzz");
    static const std::string path = [] {
        // Standard output carries nothing the checks need. The messages stay
        // on the error stream, which also carries the sanitizer's reports and
        // libFuzzer's counts (the fuzz runner has libFuzzer discard the
        // program's own output there, keeping its own and the reports).
        if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
        if (scratch.path.empty()) {
            std::perror("scratch directory");
            std::abort();
        }
        return scratch.path;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& directory = work_directory();
    const std::string member_path = directory + "/member.gif";

    // The member's directory, held as the name mapper holds it.
    int error = 0;
    const unqel::directory_ref member_directory = unqel::open_directory_path(directory.c_str(), error);
    const int descriptors_before = fuzz_support::open_descriptor_count();
    // As member decoding leaves it: open for update, written through the descriptor.
    std::FILE* stream = std::fopen(member_path.c_str(), "w+b");
    if (stream == nullptr) return 0;
    if (size > 0 && ::write(fileno(stream), data, size) != static_cast<ssize_t>(size)) {
        std::fclose(stream);
        return 0;
    }
    unqel::run_options options;
    options.quiet_level = 2;
    unqel::silent_reporter events;
    auto run = std::make_unique<unqel::extraction_run>(options, events);
    unqel::archive_reader reader;
    unqel::archive_pass pass(*run, reader);
    pass.member.facts.attributes = 0x20;
    pass.member.header.mod_time = 0x4800;
    pass.member.header.mod_date = 0x1E6E;
    pass.member.expected_size = static_cast<uint32_t>(size);
    pass.output_stream = stream;
    std::strcpy(pass.member.name, member_path.c_str());
    pass.member.directory = member_directory;

    int status = unqel::assemble_gif(pass);
    if (status != 0 && status != 3 && status != 51) std::abort();
    if (pass.output_stream != nullptr || fuzz_support::open_descriptor_count() != descriptors_before) std::abort();
    if (status == 0 && size < 1040) std::abort();   // no header, no GIF

    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        std::filesystem::remove(entry.path(), ignored);
    return 0;
}
