// The reassembly proper, between the extractor's temporary file and its
// rename (or the library's memory), in this order:
//   2. read the stream's 1040-byte header;
//   3. write "GIF89a", the screen descriptor and the global colour table;
//   4. check the signature (the screen has already gone out by then);
//   5. copy records until the trailer: pads skipped, images as descriptor,
//      optional local table and LZW data, extensions as '!' and their bytes,
//      stray bytes warned about from the second one of a run on; then write
//      out what the buffer still holds.
#include "decode/gif_reassembly.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/status.h"
#include "gif/gif_blocks.h"
#include "gif/gif_descriptors.h"
#include "gif/stored_gif.h"

namespace unqel {

namespace {

gif_write write_output_buffer(gif_output& out) {
    size_t count = static_cast<size_t>(out.sink.next - out.buffer.data());
    out.sink.next = out.buffer.data();
    if (count == 0 || out.write(out.context, out.buffer.data(), count)) return gif_write::OK;
    out.failed = true;
    return gif_write::FAILED;
}

gif_write overflow_output_buffer(buffered_sink& sink, uint8_t byte) {
    gif_output& out = *static_cast<gif_output*>(sink.context);
    if (write_output_buffer(out) != gif_write::OK) return gif_write::FAILED;
    *out.sink.next++ = byte;
    return gif_write::OK;
}

void show_progress(void* context, uint32_t pixels_left) {
    const gif_voice& voice = *static_cast<const gif_voice*>(context);
    if (!voice.quiet)
        say(voice.events, event_code::PROGRESS, "Assembling", voice.name,
            assembly_percentage(voice.expected_size, pixels_left));
}

// One reassembly's state: the encoder (some 300 bytes: its string table is
// allocated per image) and the pixels of the image being compressed.
struct reassembly {
    gif_stream_input& input;
    gif_output& output;
    const gif_voice& voice;
    pixel_input image_pixels;
    lzw_encoder encoder;
};

int fail(reassembly& r, event_code code, int status = STATUS_SEVERE_ERROR) {
    say(r.voice.events, code);
    return status;
}

int copy_image_record(reassembly& r) {
    uint8_t bytes[STORED_IMAGE_HEADER_SIZE];
    if (r.input.read(r.input.context, bytes, sizeof bytes) != sizeof bytes) return fail(r, event_code::GIF_IMAGE_NOT_READ);
    stored_image_header image = decode_stored_image_header(bytes);
    if (write_image_descriptor(r.output.sink, image.left, image.top, image.width, image.height, image.interlace,
                               image.bits_per_pixel, image.has_local_table != 0 ? &image.local_table : nullptr) !=
        gif_write::OK)
        return fail(r, event_code::GIF_IMAGE_NOT_WRITTEN);
    r.image_pixels.source = pixel_source{r.input.read, r.input.context};
    r.image_pixels.progress = gif_progress_hook(r.voice);
    begin_image_pixels(r.image_pixels, static_cast<uint32_t>(image.width) * image.height);
    if (lzw_encode(r.encoder, image.bits_per_pixel, r.image_pixels, r.output.sink) != lzw_result::OK)
        return fail(r, event_code::GIF_NOT_COMPRESSED);
    return STATUS_OK;
}

int copy_extension_record(reassembly& r) {
    uint8_t bytes[STORED_EXTENSION_HEADER_SIZE];
    if (r.input.read(r.input.context, bytes, sizeof bytes) != sizeof bytes) return fail(r, event_code::GIF_BLOCK_NOT_READ);
    const int32_t length = decode_stored_extension_header(bytes).length;
    if (put_gif_byte(r.output.sink, EXTENSION_INTRODUCER) != gif_write::OK) return fail(r, event_code::GIF_OBJECT_BYTE_NOT_WRITTEN);
    // The bytes carry the label and the data sub-blocks with their terminator.
    for (int32_t i = 0; i < length; ++i) {
        int byte = r.input.get_byte(r.input.context);
        if (byte < 0) return fail(r, event_code::GIF_OBJECT_DATA_NOT_READ);
        if (put_gif_byte(r.output.sink, byte) != gif_write::OK) return fail(r, event_code::GIF_OBJECT_DATA_NOT_WRITTEN);
    }
    return STATUS_OK;
}

// Records up to and including the trailer.
int copy_records(reassembly& r) {
    // Writers of the stream leave single filler bytes between records; only
    // a second stray byte before the next record is worth a warning. A flag
    // rather than a count, so no run is long enough to silence it.
    bool stray_seen = false;
    for (;;) {
        int tag = r.input.get_byte(r.input.context);
        if (tag < 0) return fail(r, event_code::GIF_ENDS_EARLY, STATUS_EARLY_EOF);
        switch (tag) {
        case RECORD_PAD:
            break;
        case RECORD_IMAGE:
            stray_seen = false;
            if (int status = copy_image_record(r); status != STATUS_OK) return status;
            break;
        case RECORD_EXTENSION:
            stray_seen = false;
            if (int status = copy_extension_record(r); status != STATUS_OK) return status;
            break;
        case RECORD_TRAILER:
            put_gif_byte(r.output.sink, GIF_TRAILER);   // a failure shows at the final flush
            if (!r.voice.quiet) say(r.voice.events, event_code::PROGRESS, "Assembling", r.voice.name, 100);
            return STATUS_OK;
        default:
            if (stray_seen) say_number(r.voice.events, event_code::GIF_EXTRA_BYTE, r.input.position(r.input.context));
            stray_seen = true;
            break;
        }
    }
}

// The memory a gif_sink reads back.
struct memory_stream {
    const std::string& bytes;
    size_t next = 0;
};

size_t read_memory(void* context, uint8_t* into, size_t wanted) {
    memory_stream& m = *static_cast<memory_stream*>(context);
    const size_t left = m.bytes.size() - m.next;
    const size_t n = wanted < left ? wanted : left;
    std::memcpy(into, m.bytes.data() + m.next, n);
    m.next += n;
    return n;
}

int get_memory_byte(void* context) {
    memory_stream& m = *static_cast<memory_stream*>(context);
    return m.next < m.bytes.size() ? static_cast<uint8_t>(m.bytes[m.next++]) : -1;
}

int64_t memory_position(void* context) { return static_cast<int64_t>(static_cast<memory_stream*>(context)->next); }

bool write_downstream(void* context, const uint8_t* bytes, size_t n) {
    gif_sink& s = *static_cast<gif_sink*>(context);
    if (s.downstream_stopped) return false;
    if (s.downstream.write(bytes, static_cast<uint32_t>(n)) == sink_step::go_on) return true;
    s.downstream_stopped = true;
    return false;
}

}  // namespace

void open_gif_output(gif_output& out, bool (*write)(void*, const uint8_t*, size_t), void* context) {
    out.write = write;
    out.context = context;
    out.failed = false;
    out.sink.next = out.buffer.data();
    out.sink.end = out.buffer.data() + out.buffer.size();
    out.sink.overflow = overflow_output_buffer;
    out.sink.context = &out;
}

gif_write flush_gif_output(gif_output& out) {
    write_output_buffer(out);
    return out.failed ? gif_write::FAILED : gif_write::OK;
}

pixel_progress gif_progress_hook(const gif_voice& voice) {
    return {show_progress, const_cast<gif_voice*>(&voice)};
}

int reassemble_gif_stream(gif_stream_input& input, gif_output& output, const gif_voice& voice) {
    reassembly r{input, output, voice, {}, {}};
    uint8_t header_bytes[STORED_GIF_HEADER_SIZE];
    if (input.read(input.context, header_bytes, sizeof header_bytes) != sizeof header_bytes)
        return fail(r, event_code::GIF_SCREEN_NOT_READ);
    stored_gif_header header = decode_stored_gif_header(header_bytes);
    if (write_screen_descriptor(output.sink, header.screen_width, header.screen_height, header.colour_resolution,
                                header.background, colour_count_bits(header.colour_count), header.global_table) !=
        gif_write::OK)
        return fail(r, event_code::GIF_SCREEN_NOT_WRITTEN);
    if (std::memcmp(header.signature.data(), STORED_GIF_SIGNATURE, STORED_SIGNATURE_SIZE) != 0)
        return fail(r, event_code::GIF_NO_SIGNATURE);
    if (int status = copy_records(r); status != STATUS_OK) return status;
    // The last bytes of the GIF are still in the buffer; a write that fails
    // now must not pass for a whole GIF.
    if (flush_gif_output(output) != gif_write::OK) return fail(r, event_code::GIF_NOT_COMPRESSED);
    return STATUS_OK;
}

sink_step gif_sink::write(const uint8_t* bytes, uint32_t n) {
    try {
        stream.append(reinterpret_cast<const char*>(bytes), n);
    } catch (const std::bad_alloc&) {
        no_memory = true;
        return sink_step::stop;
    }
    return sink_step::go_on;
}

void gif_sink::finish(bool good) {
    if (!good) {
        downstream.finish(false);
        return;
    }
    memory_stream m{stream};
    gif_stream_input input{read_memory, get_memory_byte, memory_position, &m};
    std::unique_ptr<gif_output> output(new (std::nothrow) gif_output);
    if (output == nullptr) {
        status = STATUS_NO_MEMORY;
        no_memory = true;
        downstream.finish(false);
        return;
    }
    open_gif_output(*output, write_downstream, this);
    status = reassemble_gif_stream(input, *output, voice);
    downstream.finish(status == STATUS_OK);
}

}  // namespace unqel
