// Feeds one input to the packer's GIF reader as a file. Whatever the bytes,
// the scan and the conversion must agree (a scan that refuses means a
// conversion that refuses; a stream converted has the size the scan gave),
// and a stream converted must come back: the extractor assembles it into a
// GIF with status 0, and that GIF converts again to the same pixels and
// assembles to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <memory>

#include "extract/extraction_run.h"
#include "extract/gif_member.h"
#include "extract/root_directory.h"
#include "pack/gif_reader.h"
#include "pack/pack_status.h"
#include "program_state.h"

namespace {

// Streams past this are converted and checked but not assembled: the
// assembly would only take long.
constexpr size_t ASSEMBLY_LIMIT = 16u << 20;

// The harness's scratch directory, which goes when the process ends.
const std::string& work_directory() {
    static const fuzz_support::scratch_directory scratch("qelpack-gif-fuzz");
    static const std::string path = [] {
        if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
        if (scratch.path.empty()) {
            std::perror("scratch directory");
            std::abort();
        }
        return scratch.path;
    }();
    return path;
}

qelpack::pack_status append(void* context, const uint8_t* data, size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return qelpack::pack_status::OK;
}

struct reading {
    qelpack::pack_status scan_status = qelpack::pack_status::BAD_OPTIONS;   // not set yet
    qelpack::gif_scan scan;
    qelpack::pack_status status = qelpack::pack_status::BAD_OPTIONS;   // not set yet
    std::string stream;
};

reading read_gif(const uint8_t* data, size_t size) {
    reading r;
    std::FILE* file = std::tmpfile();
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::string problem;
    std::rewind(file);
    r.scan_status = qelpack::scan_gif(file, r.scan, problem);
    std::rewind(file);
    qelpack::byte_sink sink{append, &r.stream};
    r.status = qelpack::convert_gif(file, sink, problem);
    std::fclose(file);
    if (r.scan_status != qelpack::pack_status::OK && r.scan_status != qelpack::pack_status::WARNING) std::abort();
    if (r.status != qelpack::pack_status::OK && r.status != qelpack::pack_status::WARNING) std::abort();
    if (r.scan_status == qelpack::pack_status::WARNING && r.status != qelpack::pack_status::WARNING) std::abort();
    if (r.status == qelpack::pack_status::OK && r.scan.stream_size != r.stream.size()) std::abort();
    if (r.status != qelpack::pack_status::OK) r.stream.clear();
    return r;
}

// The extractor's assembly of a stream, as member decoding calls it; the
// GIF it wrote.
std::string read_whole(const std::string& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) std::abort();
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

std::string assemble(const std::string& stream) {
    const std::string& directory = work_directory();
    const std::string member_path = directory + "/member.gif";
    std::FILE* out = std::fopen(member_path.c_str(), "w+b");
    if (out == nullptr) std::abort();
    if (std::fwrite(stream.data(), 1, stream.size(), out) != stream.size() || std::fflush(out) != 0) std::abort();
    unqel::run_options options;
    options.quiet_level = 2;
    unqel::silent_reporter events;
    auto run = std::make_unique<unqel::extraction_run>(options, events);
    unqel::archive_reader reader;
    unqel::archive_pass pass(*run, reader);
    pass.member.facts.attributes = 0x20;
    pass.member.header.mod_time = 0x4800;
    pass.member.header.mod_date = 0x1E6E;
    pass.member.expected_size = static_cast<uint32_t>(stream.size());
    pass.output_stream = out;
    std::strcpy(pass.member.name, member_path.c_str());
    int error = 0;
    pass.member.directory = unqel::open_directory_path(directory.c_str(), error);
    if (unqel::assemble_gif(pass) != 0) std::abort();
    std::string gif = read_whole(member_path);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        std::filesystem::remove(entry.path(), ignored);
    return gif;
}

uint32_t le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(k)]);
    return v;
}

// The stream as a GIF made by the extractor gives it: an image without a
// local table records its LZW code size as its bits per pixel, and the
// extractor writes a code size of at least 2.
std::string as_written_back(std::string stream) {
    size_t at = 1040;
    while (at < stream.size()) {
        const int tag = static_cast<uint8_t>(stream[at++]);
        if (tag == 3) break;
        if (tag == 2) {
            at += 4 + le(stream, at, 4);
        } else if (tag == 1) {
            if (le(stream, at + 12, 2) == 0 && le(stream, at + 10, 2) == 1) stream[at + 10] = 2;
            at += 1038 + static_cast<size_t>(le(stream, at + 4, 2)) * le(stream, at + 6, 2);
        } else {
            std::abort();   // the reader writes no other tag
        }
    }
    if (at != stream.size()) std::abort();   // the trailer record comes last
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reading first = read_gif(data, size);
    if (first.status != qelpack::pack_status::OK || first.stream.size() > ASSEMBLY_LIMIT) return 0;
    const std::string gif = assemble(first.stream);
    reading second = read_gif(reinterpret_cast<const uint8_t*>(gif.data()), gif.size());
    if (second.status != qelpack::pack_status::OK) std::abort();
    if (second.stream != as_written_back(first.stream)) std::abort();
    if (assemble(second.stream) != gif) std::abort();
    return 0;
}
