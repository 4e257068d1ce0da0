#include "parallel/early_assembly.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <new>

#include "archive/zip_layout.h"
#include "core/status.h"
#include "extract/extraction_run.h"
#include "extract/gif_member.h"
#include "gif/stored_gif.h"

namespace unqel {

namespace {

constexpr int VERDICT_PENDING = 0;
constexpr int VERDICT_GOOD = 1;
constexpr int VERDICT_BAD = 2;

// The stream file as the assembler sees it: what the worker has written so
// far, then its end once the writing is done (or at once when the data
// proved bad).
ssize_t read_growing(void* cookie, char* into, size_t size) {
    early_assembly& e = *static_cast<early_assembly*>(cookie);
    uint64_t available;
    {
        std::unique_lock<std::mutex> held(e.lock);
        e.moved.wait(held, [&] { return e.written > e.read_position || e.writing_done; });
        if (e.verdict == VERDICT_BAD) return 0;
        available = e.written;
    }
    if (available <= e.read_position) return 0;
    const uint64_t left = available - e.read_position;
    const size_t wanted = left < size ? static_cast<size_t>(left) : size;
    const ssize_t got = ::pread(e.handle, into, wanted, static_cast<off_t>(e.read_position));
    if (got > 0) e.read_position += static_cast<uint64_t>(got);
    return got;
}

int seek_growing(void* cookie, off64_t* offset, int whence) {
    early_assembly& e = *static_cast<early_assembly*>(cookie);
    int64_t to;
    if (whence == SEEK_SET) to = *offset;
    else if (whence == SEEK_CUR) to = static_cast<int64_t>(e.read_position) + *offset;
    else return -1;
    if (to < 0) return -1;
    e.read_position = static_cast<uint64_t>(to);
    *offset = to;
    return 0;
}

// The descriptor is closed with the assembly's other objects.
int close_growing(void*) { return 0; }

void note_temp_made(void* context, const char* temp_name) {
    static_cast<early_assembly*>(context)->temp_name = temp_name;
}

bool wait_for_verdict(void* context) {
    early_assembly& e = *static_cast<early_assembly*>(context);
    std::unique_lock<std::mutex> held(e.lock);
    e.moved.wait(held, [&] { return e.verdict != VERDICT_PENDING; });
    return e.verdict == VERDICT_GOOD;
}

void assemble(early_assembly& e) {
    const assembly_gate gate{note_temp_made, wait_for_verdict, &e};
    e.status = assemble_gif(*e.assembler, &gate);
}

}  // namespace

bool assembles_early(const archive_pass& pass) {
    const uint16_t method = pass.member.header.method;
    return pass.hooks != nullptr && pass.hooks->writes_ahead && pass.options.mode == run_mode::extract && pass.output_stream != nullptr &&
           (method == METHOD_STORED || method == METHOD_DEFLATED) && is_gif_member(pass.member.name) != 0;
}

bool start_early_assembly(early_assembly& e) {
    archive_pass& pass = e.pass;
    // The member's file is open for update; the assembler reads it by
    // position through a descriptor of its own, which moves no offset.
    e.handle = ::fcntl(fileno(pass.output_stream), F_DUPFD_CLOEXEC, 0);
    if (e.handle < 0) return false;
    e.assembler.reset(new (std::nothrow) archive_pass(pass.run, pass.reader, e.record));
    if (e.assembler == nullptr) return false;
    const cookie_io_functions_t growing{read_growing, nullptr, seek_growing, close_growing};
    e.stream = ::fopencookie(&e, "rb", growing);
    if (e.stream == nullptr) return false;
    member_in_hand& member = e.assembler->member;
    member.facts = pass.member.facts;
    member.header = pass.member.header;
    std::memcpy(member.name, pass.member.name, sizeof member.name);
    member.directory = pass.member.directory;
    member.expected_size = pass.member.expected_size;
    e.assembler->output_stream = e.stream;
    try {
        e.thread = std::thread(assemble, std::ref(e));
    } catch (const std::exception&) {
        e.assembler->output_stream = nullptr;
        return false;
    }
    e.started = true;
    return true;
}

void note_stream_written(early_assembly& e, uint64_t position) {
    {
        std::lock_guard<std::mutex> held(e.lock);
        e.written = position;
    }
    e.moved.notify_all();
}

sink_step early_gif_sink::write(const uint8_t* bytes, uint32_t n) {
    const sink_step step = file.write(bytes, n);
    if (step == sink_step::go_on) note_stream_written(early, early.pass.output_position);
    return step;
}

int finish_early_assembly(early_assembly& e, bool data_good) {
    if (!e.thread.joinable()) return STATUS_OK;
    // The stream file as the decoding left it is what the assembly reads:
    // its writer is done with it.
    if (data_good && e.pass.output_stream != nullptr) {
        std::fclose(e.pass.output_stream);
        e.pass.output_stream = nullptr;
    }
    {
        std::lock_guard<std::mutex> held(e.lock);
        e.written = e.pass.output_position;
        e.writing_done = true;
        e.verdict = data_good ? VERDICT_GOOD : VERDICT_BAD;
    }
    e.moved.notify_all();
    e.thread.join();
    if (!data_good) {
        if (!e.temp_name.empty()) ::unlinkat(descriptor_of(e.pass.member.directory), leaf_name(e.temp_name.c_str()), 0);
        return STATUS_OK;
    }
    replay_events(e.events, e.pass.events, -1);
    return e.status;
}

early_assembly::~early_assembly() {
    finish_early_assembly(*this, false);
    // The assembly closes its stream; one that never started leaves it here.
    if (stream != nullptr && !started) std::fclose(stream);
    if (handle >= 0) ::close(handle);
}

}  // namespace unqel
