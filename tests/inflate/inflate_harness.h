#pragma once
// Runs the inflate of member decoding on given bytes as one deflated member
// of a scratch archive file, the way the extraction engine sets it up: the
// archive reader positioned at the member's first byte, compressed_left and
// expected_size set, the running CRC started, and the flushed bytes caught
// in a scratch output file. Every program-wide record it touches is put
// back afterwards.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive_input.h"
#include "archive/records.h"
#include "core/run_state.h"
#include "extract/member_decoding.h"
#include "extract/output_sink.h"
#include "inflate/inflate.h"

namespace inflate_harness {

struct member_setup {
    bool test_only = false;          // true: flush_output only checksums
    int16_t quiet_level = 1;         // 0: progress lines and tree messages
    uint32_t expected_size = 0;
    int64_t compressed_size = -1;    // compressed_left; -1: the size of the data
    std::string before;              // archive bytes in front of the member
    std::string after;               // archive bytes behind it
    std::string name = "member.bin";
};

struct member_result {
    int result = -1;
    std::string output;              // what reached the output file (empty in test mode)
    uint32_t crc = 0;                // CRC-32 of every byte handed to flush_output
    int32_t compressed_left = 0;     // after the run
};

inline member_result inflate_member(const std::string& data, const member_setup& setup = {}) {
    using namespace unqel;
    static uint8_t block[INPUT_BLOCK_SIZE + HOLD_BYTES];
    member_result r;

    std::FILE* archive = std::tmpfile();
    std::string bytes = setup.before + data + setup.after;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), archive);
    std::fflush(archive);

    archive_input = archive_input_record{};
    archive_input.name = "scratch.qel";
    archive_input.handle = fileno(archive);
    archive_input.block = block;
    archive_input.next = block;
    archive_input.block_start = -1;
    seek_archive(static_cast<int32_t>(setup.before.size()));

    compressed_left = static_cast<int32_t>(setup.compressed_size < 0 ? static_cast<int64_t>(data.size())
                                                                      : setup.compressed_size);
    expected_size = setup.expected_size;
    std::snprintf(member_name, sizeof member_name, "%s", setup.name.c_str());
    run_options.test_only = setup.test_only;
    run_options.to_stdout = false;
    run_options.quiet_level = setup.quiet_level;

    std::FILE* out = setup.test_only ? nullptr : std::tmpfile();
    output_stream = out;
    output_position = 0;
    disk_full_state = DISK_FULL_NONE;
    running_crc = 0xFFFFFFFF;

    r.result = inflate_archive_member();
    r.crc = running_crc ^ 0xFFFFFFFF;
    r.compressed_left = compressed_left;

    if (out != nullptr) {
        std::fflush(out);
        std::rewind(out);
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, out)) > 0) r.output.append(chunk, got);
        std::fclose(out);
    }
    std::fclose(archive);
    output_stream = nullptr;
    output_position = 0;
    archive_input = archive_input_record{};
    compressed_left = 0;
    expected_size = 0;
    member_name[0] = 0;
    // Successive runs stand for successive members of one archive: the
    // window carries over as their dictionary.
    std::array<uint8_t, WINDOW_SIZE> kept_window;
    std::memcpy(kept_window.data(), window, WINDOW_SIZE);
    reset_run_state();
    std::memcpy(window, kept_window.data(), WINDOW_SIZE);
    return r;
}

}  // namespace inflate_harness
