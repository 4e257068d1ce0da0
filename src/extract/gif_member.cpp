// Reassembly of a stored-GIF member into a GIF89a file, in this order:
//   1. create the temporary file (template "GXXXXXX", exclusive create) in
//      the member's own directory, so the final rename stays on one file
//      system; it becomes the current output stream, written through the
//      16384-byte buffer of the output sink;
//   2. rewind the extracted stream and read its 1040-byte header;
//   3. write "GIF89a", the screen descriptor and the global colour table;
//   4. check the signature (the screen has already gone out by then);
//   5. copy records until the trailer: pads skipped, images as descriptor,
//      optional local table and LZW data, extensions as '!' and their bytes,
//      stray bytes warned about from the second one of a run on;
//   6. close the stream, stamp the GIF, delete the stream file, rename the
//      GIF to the member's name, apply the member's attributes and close
//      the GIF (date, time and attributes through its handle).
// A failure closes whatever is open and deletes nothing: the member's name
// keeps the stream and the temporary file keeps the GIF written so far.
#include "extract/gif_member.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "archive/records.h"
#include "core/run_state.h"
#include "core/status.h"
#include "dosfs/dos_services.h"
#include "extract/file_finish.h"
#include "gif/gif_blocks.h"
#include "gif/gif_descriptors.h"
#include "gif/stored_gif.h"

namespace unqel {

std::FILE* gif_input = nullptr;
std::FILE* gif_output = nullptr;

namespace {

// The member's directory part (at most the whole name) plus the template.
constexpr size_t TEMP_NAME_SIZE = MEMBER_NAME_MAX + 8;
char temp_name[TEMP_NAME_SIZE];

// The GIF's bytes on their way to gif_output, and the pixels of the image
// being compressed.
stream_sink gif_sink;
pixel_input image_pixels;

size_t read_stream(void* context, uint8_t* into, size_t wanted) {
    return std::fread(into, 1, wanted, static_cast<std::FILE*>(context));
}

void show_assembly_progress(void*, uint32_t pixels_left) {
    if (run_options.quiet_level == 0) {
        std::printf("\r%s: %-22s  %3d%%", "Assembling", shown_name(member_name).c_str(),
                    assembly_percentage(expected_size, pixels_left));
        std::fflush(stdout);
    }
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
int abandon_assembly(int status) {
    std::fflush(stderr);
    if (gif_input != nullptr) std::fclose(gif_input);
    if (gif_output != nullptr) {
        flush_stream_sink(gif_sink);
        std::fclose(gif_output);
    }
    gif_input = nullptr;
    gif_output = nullptr;
    output_stream = nullptr;
    return status;
}

// Fills temp_name with the directory part of member_name and the template.
void make_temp_template() {
    const char* slash = std::strrchr(member_name, '/');
    size_t directory_length = slash != nullptr ? static_cast<size_t>(slash - member_name) + 1 : 0;
    std::memcpy(temp_name, member_name, directory_length);
    std::strcpy(temp_name + directory_length, TEMP_NAME_TEMPLATE);
}

int copy_image_record(lzw_encoder& encoder) {
    uint8_t bytes[STORED_IMAGE_HEADER_SIZE];
    if (std::fread(bytes, 1, sizeof bytes, gif_input) != sizeof bytes) {
        std::fprintf(stderr, "\nError: can't read image header from gif\n");
        return STATUS_SEVERE_ERROR;
    }
    stored_image_header image = decode_stored_image_header(bytes);
    if (write_image_descriptor(gif_sink.sink, image.left, image.top, image.width, image.height, image.interlace,
                               image.bits_per_pixel, image.has_local_table != 0 ? &image.local_table : nullptr) != 0) {
        std::fprintf(stderr, "\nError: can't write image header to gif\n");
        return STATUS_SEVERE_ERROR;
    }
    image_pixels.source = stream_pixel_source(gif_input);
    image_pixels.progress = assembly_progress_hook();
    begin_image_pixels(image_pixels, static_cast<uint32_t>(image.width) * image.height);
    if (lzw_encode(encoder, image.bits_per_pixel, image_pixels, gif_sink.sink) != 0) {
        std::fprintf(stderr, "\nError: can't compress GIF data\n");
        return STATUS_SEVERE_ERROR;
    }
    return STATUS_OK;
}

int copy_extension_record() {
    uint8_t bytes[STORED_EXTENSION_HEADER_SIZE];
    if (std::fread(bytes, 1, sizeof bytes, gif_input) != sizeof bytes) {
        std::fprintf(stderr, "\nError: can't read block object\n");
        return STATUS_SEVERE_ERROR;
    }
    const int32_t length = decode_stored_extension_header(bytes).length;
    if (put_gif_byte(gif_sink.sink, EXTENSION_INTRODUCER) != 0) {
        std::fprintf(stderr, "\nError: can't write object byte\n");
        return STATUS_SEVERE_ERROR;
    }
    // The bytes carry the label and the data sub-blocks with their terminator.
    for (int32_t i = 0; i < length; ++i) {
        int byte = std::getc(gif_input);
        if (byte == EOF) {
            std::fprintf(stderr, "\nError: can't read object data\n");
            return STATUS_SEVERE_ERROR;
        }
        if (put_gif_byte(gif_sink.sink, byte) != 0) {
            std::fprintf(stderr, "\nError: can't write object data\n");
            return STATUS_SEVERE_ERROR;
        }
    }
    return STATUS_OK;
}

// Records up to and including the trailer, the images compressed by
// `encoder`.
int copy_records(lzw_encoder& encoder) {
    // Writers of the stream leave single filler bytes between records; only
    // a second stray byte before the next record is worth a warning. A flag
    // rather than a count, so no run is long enough to silence it.
    bool stray_seen = false;
    for (;;) {
        int tag = std::getc(gif_input);
        if (tag == EOF) {
            std::fprintf(stderr, "\nError: unexpect end of file in GIF data\n");
            return STATUS_EARLY_EOF;
        }
        switch (tag) {
        case RECORD_PAD:
            break;
        case RECORD_IMAGE:
            stray_seen = false;
            if (int status = copy_image_record(encoder); status != STATUS_OK) return status;
            break;
        case RECORD_EXTENSION:
            stray_seen = false;
            if (int status = copy_extension_record(); status != STATUS_OK) return status;
            break;
        case RECORD_TRAILER:
            put_gif_byte(gif_sink.sink, GIF_TRAILER);   // a failure shows at the final flush
            if (run_options.quiet_level == 0) {
                std::printf("\r%s: %-22s  %3d%%", "Assembling", shown_name(member_name).c_str(), 100);
                std::fflush(stdout);
            }
            return STATUS_OK;
        default:
            if (stray_seen) {
                std::fprintf(stderr, "Warning: extra byte at pos %ld\n", std::ftell(gif_input));
                std::fflush(stderr);
            }
            stray_seen = true;
            break;
        }
    }
}

}  // namespace

pixel_source stream_pixel_source(std::FILE* stream) { return {read_stream, stream}; }

pixel_progress assembly_progress_hook() { return {show_assembly_progress, nullptr}; }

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

void reset_gif_assembly() {
    gif_input = nullptr;
    gif_output = nullptr;
    std::memset(temp_name, 0, sizeof temp_name);
    gif_sink = stream_sink{};
    image_pixels = pixel_input{};
}

int assemble_gif() {
    make_temp_template();
    int handle = create_unique_file(temp_name);

    gif_input = output_stream;
    output_stream = nullptr;
    gif_output = handle >= 0 ? ::fdopen(handle, "wb") : nullptr;
    if (gif_output == nullptr) {
        if (handle >= 0) ::close(handle);
        std::fprintf(stderr, "\nError: Gif temp file can't be open\n");
        return abandon_assembly(STATUS_SEVERE_ERROR);
    }
    output_stream = gif_output;
    std::setvbuf(gif_output, nullptr, _IONBF, 0);
    open_stream_sink(gif_sink, gif_output);

    // The member was written to the stream's descriptor directly: its FILE
    // holds nothing buffered, and the rewind moves the descriptor back.
    uint8_t header_bytes[STORED_GIF_HEADER_SIZE];
    if (gif_input == nullptr) {
        std::fprintf(stderr, "\nError: can't read screen header from gif\n");
        return abandon_assembly(STATUS_SEVERE_ERROR);
    }
    std::fflush(gif_input);
    std::rewind(gif_input);
    if (std::fread(header_bytes, 1, sizeof header_bytes, gif_input) != sizeof header_bytes) {
        std::fprintf(stderr, "\nError: can't read screen header from gif\n");
        return abandon_assembly(STATUS_SEVERE_ERROR);
    }
    stored_gif_header header = decode_stored_gif_header(header_bytes);
    if (write_screen_descriptor(gif_sink.sink, header.screen_width, header.screen_height, header.colour_resolution,
                                header.background, colour_count_bits(header.colour_count), header.global_table) != 0) {
        std::fprintf(stderr, "\nError: can't write screen header to gif\n");
        return abandon_assembly(STATUS_SEVERE_ERROR);
    }
    if (std::memcmp(header.signature.data(), STORED_GIF_SIGNATURE, STORED_SIGNATURE_SIZE) != 0) {
        std::fprintf(stderr, "\nError: invalid QEL file (no signature)\n");
        return abandon_assembly(STATUS_SEVERE_ERROR);
    }

    lzw_encoder encoder;   // some 300 bytes: its string table is allocated per image
    if (int status = copy_records(encoder); status != STATUS_OK) return abandon_assembly(status);
    // The last bytes of the GIF are still in the buffer; a disk that fills
    // now must not leave a cut-off GIF in the member's place.
    if (flush_stream_sink(gif_sink) != 0) {
        std::fprintf(stderr, "\nError: can't compress GIF data\n");
        return abandon_assembly(STATUS_SEVERE_ERROR);
    }

    int closed = std::fclose(gif_input);
    gif_input = nullptr;
    if (closed != 0) {
        std::fprintf(stderr, "\nError: can't close gif infile\n");
        return abandon_assembly(STATUS_SEVERE_ERROR);
    }
    // The GIF stays open across the rename: its attributes are set through
    // its handle, never by a name that might have become a link meanwhile.
    // The rename replaces whatever is at the member's name, a link itself
    // included, and follows nothing.
    finish_file_time();
    if (std::remove(member_name) != 0) {
        std::fprintf(stderr, "\nError: can't delete temp file (GIF)\n");
        return abandon_assembly(STATUS_SEVERE_ERROR);
    }
    if (std::rename(temp_name, member_name) != 0) {
        std::fprintf(stderr, "\nError: can't renamge GIF<->TEMP\n");
        return abandon_assembly(STATUS_SEVERE_ERROR);
    }
    finish_file_attributes_and_close();
    gif_output = nullptr;
    return STATUS_OK;
}

}  // namespace unqel
