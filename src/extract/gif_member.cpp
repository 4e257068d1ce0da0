// Reassembly of a stored-GIF member into a GIF89a file, in this order:
//   1. create the temporary file (template "GXXXXXX", exclusive create) in
//      the member's own directory, relative to that directory's descriptor,
//      so the final rename stays on one file system and inside the
//      extraction root; it becomes the current output stream, written
//      through the 16384-byte buffer of the output sink;
//   2. rewind the extracted stream and read its 1040-byte header;
//   3. write "GIF89a", the screen descriptor and the global colour table;
//   4. check the signature (the screen has already gone out by then);
//   5. copy records until the trailer: pads skipped, images as descriptor,
//      optional local table and LZW data, extensions as '!' and their bytes,
//      stray bytes warned about from the second one of a run on;
//   6. close the stream, stamp the GIF, delete the stream file, rename the
//      GIF to the member's name (both in the directory's descriptor), apply
//      the member's attributes and close the GIF (date, time and attributes
//      through its handle).
// A failure closes whatever is open and deletes nothing: the member's name
// keeps the stream and the temporary file keeps the GIF written so far.
// An assembly stopped because a signal is to end the run removes its
// temporary file.
#include "extract/gif_member.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "archive/records.h"
#include "core/status.h"
#include "dosfs/dos_services.h"
#include "extract/extraction_run.h"
#include "extract/file_finish.h"
#include "extract/root_directory.h"
#include "gif/gif_blocks.h"
#include "gif/gif_descriptors.h"
#include "gif/stored_gif.h"

namespace unqel {

namespace {

// The member's directory part (at most the whole name) plus the template.
constexpr size_t TEMP_NAME_SIZE = MEMBER_NAME_MAX + 8;

// One reassembly: the stream being read (the member's file) and the GIF
// being written (the temporary file), the GIF's bytes on their way to it,
// and the pixels of the image being compressed.
struct gif_assembly {
    archive_pass& pass;
    const assembly_gate* gate = nullptr;
    bool stopped = false;   // by the gate: nothing more is said
    bool temp_made = false;
    std::FILE* gif_input = nullptr;
    std::FILE* gif_output = nullptr;
    char temp_name[TEMP_NAME_SIZE] = {};
    stream_sink gif_sink;
    pixel_input image_pixels;
    lzw_encoder encoder;   // some 300 bytes: its string table is allocated per image
    explicit gif_assembly(archive_pass& p) : pass(p) {}
};

void say_failure(gif_assembly& a, event_code code) {
    if (!a.stopped) say(a.pass.events, code);
}

// True once the gate has asked the assembly to stop.
bool stop_asked(gif_assembly& a) {
    if (!a.stopped && a.gate != nullptr && a.gate->stop != nullptr && a.gate->stop(a.gate->context)) a.stopped = true;
    return a.stopped;
}

size_t read_stream(void* context, uint8_t* into, size_t wanted) {
    return std::fread(into, 1, wanted, static_cast<std::FILE*>(context));
}

// The pixels of an assembly that may be stopped: none once it is.
size_t read_stream_unless_stopped(void* context, uint8_t* into, size_t wanted) {
    gif_assembly& a = *static_cast<gif_assembly*>(context);
    return stop_asked(a) ? 0 : read_stream(a.gif_input, into, wanted);
}

void show_assembly_progress(void* context, uint32_t pixels_left) {
    archive_pass& pass = *static_cast<archive_pass*>(context);
    if (pass.options.quiet_level == 0)
        say(pass.events, event_code::PROGRESS, "Assembling", pass.member.name,
            assembly_percentage(pass.member.expected_size, pixels_left));
}

int write_stream_buffer(stream_sink& out) {
    size_t count = static_cast<size_t>(out.sink.next - out.buffer.data());
    out.sink.next = out.buffer.data();
    if (count == 0 || std::fwrite(out.buffer.data(), 1, count, out.stream) == count) return 0;
    out.failed = true;
    return GIF_WRITE_FAILED;
}

int overflow_stream_buffer(buffered_sink& sink, uint8_t byte) {
    stream_sink& out = *static_cast<stream_sink*>(sink.context);
    if (write_stream_buffer(out) != 0) return GIF_WRITE_FAILED;
    *out.sink.next++ = byte;
    return 0;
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

int copy_image_record(gif_assembly& a) {
    std::FILE* const gif_input = a.gif_input;
    stream_sink& gif_sink = a.gif_sink;
    pixel_input& image_pixels = a.image_pixels;
    uint8_t bytes[STORED_IMAGE_HEADER_SIZE];
    if (std::fread(bytes, 1, sizeof bytes, gif_input) != sizeof bytes) {
        say_failure(a, event_code::GIF_IMAGE_NOT_READ);
        return STATUS_SEVERE_ERROR;
    }
    stored_image_header image = decode_stored_image_header(bytes);
    if (write_image_descriptor(gif_sink.sink, image.left, image.top, image.width, image.height, image.interlace,
                               image.bits_per_pixel, image.has_local_table != 0 ? &image.local_table : nullptr) != 0) {
        say_failure(a, event_code::GIF_IMAGE_NOT_WRITTEN);
        return STATUS_SEVERE_ERROR;
    }
    image_pixels.source = a.gate != nullptr && a.gate->stop != nullptr ? pixel_source{read_stream_unless_stopped, &a}
                                                                       : stream_pixel_source(gif_input);
    image_pixels.progress = assembly_progress_hook(a.pass);
    begin_image_pixels(image_pixels, static_cast<uint32_t>(image.width) * image.height);
    if (lzw_encode(a.encoder, image.bits_per_pixel, image_pixels, gif_sink.sink) != 0) {
        say_failure(a, event_code::GIF_NOT_COMPRESSED);
        return STATUS_SEVERE_ERROR;
    }
    return STATUS_OK;
}

int copy_extension_record(gif_assembly& a) {
    std::FILE* const gif_input = a.gif_input;
    stream_sink& gif_sink = a.gif_sink;
    uint8_t bytes[STORED_EXTENSION_HEADER_SIZE];
    if (std::fread(bytes, 1, sizeof bytes, gif_input) != sizeof bytes) {
        say_failure(a, event_code::GIF_BLOCK_NOT_READ);
        return STATUS_SEVERE_ERROR;
    }
    const int32_t length = decode_stored_extension_header(bytes).length;
    if (put_gif_byte(gif_sink.sink, EXTENSION_INTRODUCER) != 0) {
        say_failure(a, event_code::GIF_OBJECT_BYTE_NOT_WRITTEN);
        return STATUS_SEVERE_ERROR;
    }
    // The bytes carry the label and the data sub-blocks with their terminator.
    for (int32_t i = 0; i < length; ++i) {
        int byte = std::getc(gif_input);
        if (byte == EOF) {
            say_failure(a, event_code::GIF_OBJECT_DATA_NOT_READ);
            return STATUS_SEVERE_ERROR;
        }
        if (put_gif_byte(gif_sink.sink, byte) != 0) {
            say_failure(a, event_code::GIF_OBJECT_DATA_NOT_WRITTEN);
            return STATUS_SEVERE_ERROR;
        }
    }
    return STATUS_OK;
}

// Records up to and including the trailer.
int copy_records(gif_assembly& a) {
    std::FILE* const gif_input = a.gif_input;
    // Writers of the stream leave single filler bytes between records; only
    // a second stray byte before the next record is worth a warning. A flag
    // rather than a count, so no run is long enough to silence it.
    bool stray_seen = false;
    for (;;) {
        if (stop_asked(a)) return STATUS_SEVERE_ERROR;
        int tag = std::getc(gif_input);
        if (tag == EOF) {
            say_failure(a, event_code::GIF_ENDS_EARLY);
            return STATUS_EARLY_EOF;
        }
        switch (tag) {
        case RECORD_PAD:
            break;
        case RECORD_IMAGE:
            stray_seen = false;
            if (int status = copy_image_record(a); status != STATUS_OK) return status;
            break;
        case RECORD_EXTENSION:
            stray_seen = false;
            if (int status = copy_extension_record(a); status != STATUS_OK) return status;
            break;
        case RECORD_TRAILER:
            put_gif_byte(a.gif_sink.sink, GIF_TRAILER);   // a failure shows at the final flush
            if (a.pass.options.quiet_level == 0)
                say(a.pass.events, event_code::PROGRESS, "Assembling", a.pass.member.name, 100);
            return STATUS_OK;
        default:
            if (stray_seen) say_number(a.pass.events, event_code::GIF_EXTRA_BYTE, std::ftell(gif_input));
            stray_seen = true;
            break;
        }
    }
}

}  // namespace

pixel_source stream_pixel_source(std::FILE* stream) { return {read_stream, stream}; }

pixel_progress assembly_progress_hook(archive_pass& pass) { return {show_assembly_progress, &pass}; }

void open_stream_sink(stream_sink& out, std::FILE* stream) {
    out.stream = stream;
    out.failed = false;
    out.sink.next = out.buffer.data();
    out.sink.end = out.buffer.data() + out.buffer.size();
    out.sink.overflow = overflow_stream_buffer;
    out.sink.context = &out;
}

int flush_stream_sink(stream_sink& out) {
    write_stream_buffer(out);
    return out.failed ? GIF_WRITE_FAILED : 0;
}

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
    uint8_t header_bytes[STORED_GIF_HEADER_SIZE];
    if (gif_input == nullptr) {
        say_failure(a, event_code::GIF_SCREEN_NOT_READ);
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    }
    std::fflush(gif_input);
    std::rewind(gif_input);
    if (std::fread(header_bytes, 1, sizeof header_bytes, gif_input) != sizeof header_bytes) {
        say_failure(a, event_code::GIF_SCREEN_NOT_READ);
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    }
    stored_gif_header header = decode_stored_gif_header(header_bytes);
    if (write_screen_descriptor(gif_sink.sink, header.screen_width, header.screen_height, header.colour_resolution,
                                header.background, colour_count_bits(header.colour_count), header.global_table) != 0) {
        say_failure(a, event_code::GIF_SCREEN_NOT_WRITTEN);
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    }
    if (std::memcmp(header.signature.data(), STORED_GIF_SIGNATURE, STORED_SIGNATURE_SIZE) != 0) {
        say_failure(a, event_code::GIF_NO_SIGNATURE);
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    }

    if (int status = copy_records(a); status != STATUS_OK) return abandon_assembly(a, status);
    // The last bytes of the GIF are still in the buffer; a disk that fills
    // now must not leave a cut-off GIF in the member's place.
    if (flush_stream_sink(gif_sink) != 0) {
        say_failure(a, event_code::GIF_NOT_COMPRESSED);
        return abandon_assembly(a, STATUS_SEVERE_ERROR);
    }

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
