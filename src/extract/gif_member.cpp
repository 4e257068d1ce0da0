// Reassembly of a stored-GIF member into a GIF89a file, in this order:
//   1. create the temporary file (template "GXXXXXX", exclusive create) in
//      the member's own directory, relative to that directory's descriptor,
//      so the final rename stays on one file system and inside the
//      extraction root; it becomes the current output stream, written
//      through the 16384-byte buffer of the output sink;
//   2. to 5. rewind the extracted stream and reassemble it into the
//      temporary file (decode/gif_reassembly.h: header, screen, signature,
//      records up to the trailer, the buffer written out);
//   6. close the stream, stamp the GIF, delete the stream file, rename the
//      GIF to the member's name (both in the directory's descriptor), apply
//      the member's attributes and close the GIF (date, time and attributes
//      through its handle).
// A failure closes whatever is open and deletes nothing: the member's name
// keeps the stream and the temporary file keeps the GIF written so far.
// An assembly stopped because a signal is to end the run removes its
// temporary file and says nothing more.
#include "extract/gif_member.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "archive/records.h"
#include "core/status.h"
#include "dosfs/dos_services.h"
#include "extract/extraction_run.h"
#include "extract/file_finish.h"
#include "extract/root_directory.h"
#include "gif/stored_gif.h"

namespace unqel {

namespace {

// The member's directory part (at most the whole name) plus the template.
constexpr size_t TEMP_NAME_SIZE = MEMBER_NAME_MAX + 8;

// One reassembly: the stream being read (the member's file) and the GIF
// being written (the temporary file), with the GIF's bytes on their way to it.
struct gif_assembly;

// The reassembly's voice: the pass's reporter until the gate asks the
// assembly to stop, nothing after.
struct assembly_events final : reporter {
    gif_assembly& assembly;
    explicit assembly_events(gif_assembly& a) : assembly(a) {}
    void report(const report_event& event) override;
    bool ask(question_code question, const char* name, char* answer, size_t size) override;
    void flush_text() override;
};

struct gif_assembly {
    archive_pass& pass;
    const assembly_gate* gate = nullptr;
    bool stopped = false;   // by the gate: nothing more is said
    bool temp_made = false;
    assembly_events events{*this};
    std::FILE* gif_input = nullptr;
    std::FILE* gif_output = nullptr;
    char temp_name[TEMP_NAME_SIZE] = {};
    stream_sink gif_sink;
    explicit gif_assembly(archive_pass& p) : pass(p) {}
};

// True once the gate has asked the assembly to stop.
bool stop_asked(gif_assembly& a) {
    if (!a.stopped && a.gate != nullptr && a.gate->stop != nullptr && a.gate->stop(a.gate->context)) a.stopped = true;
    return a.stopped;
}

void assembly_events::report(const report_event& event) {
    if (!assembly.stopped) assembly.pass.events.report(event);
}
bool assembly_events::ask(question_code question, const char* name, char* answer, size_t size) {
    return assembly.pass.events.ask(question, name, answer, size);
}
void assembly_events::flush_text() { assembly.pass.events.flush_text(); }

void say_failure(gif_assembly& a, event_code code) { say(a.events, code); }

size_t read_stream(void* context, uint8_t* into, size_t wanted) {
    return std::fread(into, 1, wanted, static_cast<std::FILE*>(context));
}

int get_stream_byte(void* context) {
    int byte = std::getc(static_cast<std::FILE*>(context));
    return byte == EOF ? -1 : byte;
}

int64_t stream_position(void* context) { return std::ftell(static_cast<std::FILE*>(context)); }

// The stream of an assembly that may be stopped: it ends once a stop is
// asked, between records and as pixels are read.
size_t read_stream_unless_stopped(void* context, uint8_t* into, size_t wanted) {
    gif_assembly& a = *static_cast<gif_assembly*>(context);
    return stop_asked(a) ? 0 : read_stream(a.gif_input, into, wanted);
}

int get_stream_byte_unless_stopped(void* context) {
    gif_assembly& a = *static_cast<gif_assembly*>(context);
    return stop_asked(a) ? -1 : get_stream_byte(a.gif_input);
}

int64_t stoppable_stream_position(void* context) {
    return stream_position(static_cast<gif_assembly*>(context)->gif_input);
}

bool write_to_stream(void* context, const uint8_t* bytes, size_t n) {
    return std::fwrite(bytes, 1, n, static_cast<std::FILE*>(context)) == n;
}

void show_assembly_progress(void* context, uint32_t pixels_left) {
    archive_pass& pass = *static_cast<archive_pass*>(context);
    if (pass.options.quiet_level == 0)
        say(pass.events, event_code::PROGRESS, "Assembling", pass.member.name,
            assembly_percentage(pass.member.expected_size, pixels_left));
}

// Ends a failed assembly: both streams closed (the GIF after the bytes
// still buffered for it), no current output stream. The message has been
// printed by the caller.
int abandon_assembly(gif_assembly& a, int status) {
    if (a.gif_input != nullptr) std::fclose(a.gif_input);
    if (a.gif_output != nullptr) {
        flush_stream_sink(a.gif_sink);
        std::fclose(a.gif_output);
    }
    // A stopped assembly (a signal is to end the run) leaves no temporary file.
    if (stop_asked(a) && a.temp_made) ::unlinkat(descriptor_of(a.pass.member.directory), leaf_name(a.temp_name), 0);
    a.gif_input = nullptr;
    a.gif_output = nullptr;
    a.pass.output_stream = nullptr;
    return status;
}

// Fills temp_name with the directory part of member_name and the template.
void make_temp_template(char* temp_name, const char* member_name) {
    const char* slash = std::strrchr(member_name, '/');
    size_t directory_length = slash != nullptr ? static_cast<size_t>(slash - member_name) + 1 : 0;
    std::memcpy(temp_name, member_name, directory_length);
    std::strcpy(temp_name + directory_length, TEMP_NAME_TEMPLATE);
}

}  // namespace

pixel_source stream_pixel_source(std::FILE* stream) { return {read_stream, stream}; }

pixel_progress assembly_progress_hook(archive_pass& pass) { return {show_assembly_progress, &pass}; }

void open_stream_sink(stream_sink& out, std::FILE* stream) { open_gif_output(out, write_to_stream, stream); }

gif_write flush_stream_sink(stream_sink& out) { return flush_gif_output(out); }

int assemble_gif(archive_pass& pass, const assembly_gate* gate) {
    gif_assembly a(pass);
    a.gate = gate;
    const char* const member_name = pass.member.name;
    char* const temp_name = a.temp_name;
    make_temp_template(temp_name, member_name);
    const int directory = descriptor_of(pass.member.directory);
    char* const temp_leaf = temp_name + (leaf_name(temp_name) - temp_name);
    int handle = create_unique_file(directory, temp_leaf);
    a.temp_made = handle >= 0;
    if (handle >= 0 && gate != nullptr && gate->temp_made != nullptr) gate->temp_made(gate->context, temp_name);

    std::FILE*& gif_input = a.gif_input;
    std::FILE*& gif_output = a.gif_output;
    stream_sink& gif_sink = a.gif_sink;
    gif_input = pass.output_stream;
    pass.output_stream = nullptr;
    gif_output = handle >= 0 ? ::fdopen(handle, "wb") : nullptr;
    if (gif_output == nullptr) {
        if (handle >= 0) ::close(handle);
        say_failure(a, event_code::GIF_TEMP_NOT_OPENED);
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    }
    pass.output_stream = gif_output;
    std::setvbuf(gif_output, nullptr, _IONBF, 0);
    open_stream_sink(gif_sink, gif_output);

    // The member was written to the stream's descriptor directly: its FILE
    // holds nothing buffered, and the rewind moves the descriptor back.
    if (gif_input == nullptr) {
        say_failure(a, event_code::GIF_SCREEN_NOT_READ);
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    }
    std::fflush(gif_input);
    std::rewind(gif_input);
    const bool stoppable = gate != nullptr && gate->stop != nullptr;
    gif_stream_input input = stoppable ? gif_stream_input{read_stream_unless_stopped, get_stream_byte_unless_stopped,
                                                          stoppable_stream_position, &a}
                                       : gif_stream_input{read_stream, get_stream_byte, stream_position, gif_input};
    const gif_voice voice{a.events, member_name, pass.member.expected_size, pass.options.quiet_level != 0};
    if (int status = reassemble_gif_stream(input, gif_sink, voice); status != STATUS_OK)
        return abandon_assembly(a, status);

    if (stop_asked(a) || (gate != nullptr && gate->data_good != nullptr && !gate->data_good(gate->context)))
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    int closed = std::fclose(gif_input);
    gif_input = nullptr;
    if (closed != 0) {
        say_failure(a, event_code::GIF_STREAM_NOT_CLOSED);
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    }
    // The GIF stays open across the rename: its attributes are set through
    // its handle, never by a name that might have become a link meanwhile.
    // The rename replaces whatever is at the member's name, a link itself
    // included, and follows nothing.
    finish_file_time(pass);
    if (::unlinkat(directory, leaf_name(member_name), 0) != 0) {
        say_failure(a, event_code::GIF_STREAM_NOT_DELETED);
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    }
    if (::renameat(directory, temp_leaf, directory, leaf_name(member_name)) != 0) {
        say_failure(a, event_code::GIF_NOT_RENAMED);
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    }
    finish_file_attributes_and_close(pass);
    gif_output = nullptr;
    return STATUS_OK;
}

}  // namespace unqel
