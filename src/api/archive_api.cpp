// The library's C interface over the reader's objects: an archive object
// holds the open reader, the end record and the central directory as read
// at opening; every read, test or extraction makes a run of its own (its
// options, its reporter writing the program's texts into memory, its
// window), so that archive objects never share state.
#include "unqel/unqel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_open.h"
#include "archive/archive_reader.h"
#include "archive/central_walk.h"
#include "archive/records.h"
#include "core/status.h"
#include "archive/member_info.h"
#include "api/public_status.h"
#include "decode/gif_reassembly.h"
#include "decode/member_data.h"
#include "decode/member_stream.h"
#include "decode/positional_source.h"
#include "decode/sinks.h"
#include "extract/entry_vetting.h"
#include "extract/extraction_pass.h"
#include "extract/extraction_run.h"
#include "extract/name_mapping.h"
#include "core/thread_count.h"
#include "parallel/executor_choice.h"
#include "parallel/stream_split_inflate.h"
#include "gif/stored_gif.h"
#include "core/dos_name_rules.h"
#include "core/version.h"
#include "unqel/event_text.hpp"
#include "unqel/program.hpp"
#include "unqel/run_options.hpp"

struct unqel_archive {
    std::string path;
    unqel::archive_reader reader;
    // An archive in memory, or read through the caller's function: the
    // reader and every stream read through `input` (whose context is this
    // object), and there is no descriptor.
    const uint8_t* memory = nullptr;
    uint64_t size = 0;
    unqel_read_at read_at = nullptr;
    void* read_context = nullptr;
    unqel::positional_input input;
    unqel::zip_end_fields end;
    // Counted without the bytes that stand before the archive in its file. Stays 0 for an archive
    // opened without entries, so it may be used for seeking only when `entries` is not empty.
    int64_t central_start = 0;   // archive offset of the first central header
    std::string comment;
    std::vector<unqel::zip_central_fields> records;
    // Parallel to `records`: index i means the same entry in every one of these vectors.
    std::vector<std::string> names, extras, comments;
    // The view given to callers. Its pointers lead into `names`, `extras` and `comments`, so those
    // strings must not be changed, resized or moved while the object lives.
    std::vector<unqel_entry> entries;
    // Texts of the latest call that ran to its report. A call refused for a bad argument leaves
    // the earlier text in place.
    std::string message;
};

namespace {

using namespace unqel;

// The message of a call on one entry, naming it: the extractor's texts that
// name none (a GIF's failures, a member not where its record says) get the
// stored name in front.
std::string naming_entry(const std::string& text, const std::string& name) {
    if (text.empty() || text.find(name) != std::string::npos) return text;
    return name + (text[0] == '\n' ? ":" : ": ") + text;
}

// The program's texts of one call, kept in memory: what it would have put
// on the error stream (its questions' prompts too, every one answered as by
// the end of input) becomes the call's message.
struct call_messages final : reporter {
    std::string error_text;
    std::string text;   // the event in hand
    void report(const report_event& event) override {
        if (compose_event_text(event, text).error_stream) error_text += text;
    }
    bool ask(question_code question, const char* name, char* answer, size_t) override {
        compose_question_text(question, name, text);
        error_text += text;
        answer[0] = 0;
        return false;
    }
    void flush_text() override {}
    // The error stream's text becomes the message; the status as it stands.
    // A failure that said nothing of its own gets the status's words.
    int finish(unqel_archive& a, int status) {
        status = public_status(status);
        if (status > UNQEL_WARNING && error_text.empty()) error_text = std::string(status_words(status)) + "\n";
        a.message = error_text;
        return status;
    }
    // finish() for a call on one entry: the message names the entry.
    int finish_entry(unqel_archive& a, int status, size_t index);
    static const char* status_words(int status) {
        switch (status) {
        case UNQEL_FORMAT_ERROR: return "damaged data";
        case UNQEL_SEVERE_ERROR: return "the archive's records do not lead to its data";
        case UNQEL_NO_MEMORY: return "out of memory";
        case UNQEL_NO_ARCHIVE: return "not an archive";
        case UNQEL_BAD_ARGUMENT: return "bad argument";
        case UNQEL_NOTHING_DONE: return "nothing done";
        case UNQEL_WRITE_FAILED: return "a write failed";
        case UNQEL_EARLY_EOF: return "the archive ends too early";
        }
        return "failed";
    }
};

int call_messages::finish_entry(unqel_archive& a, int status, size_t index) {
    status = finish(a, status);
    a.message = naming_entry(a.message, a.names[index]);
    return status;
}

// A call refused before it began: the status, with its reason as the
// archive's message.
int refuse(const unqel_archive* archive, int status, const std::string& why) {
    if (archive != nullptr) const_cast<unqel_archive*>(archive)->message = why + "\n";
    return status;
}

int read_directory(unqel_archive& a, reporter& events) {
    archive_reader& reader = a.reader;
    const uint16_t total = a.end.total_entries;
    a.records.resize(total);
    a.names.resize(total);
    a.extras.resize(total);
    a.comments.resize(total);
    central_walk_rules rules;
    rules.stored_fields = true;
    central_walk walk = begin_central_walk(total, rules);
    std::unique_ptr<central_entry> in_hand(new (std::nothrow) central_entry);
    if (in_hand == nullptr) return STATUS_NO_MEMORY;
    central_entry& entry = *in_hand;
    for (uint16_t i = 0; i < total; ++i) {
        central_step step = read_entry_head(walk, reader, entry);
        tell_reader_findings(reader, events);
        if (!step.ended()) {
            step = read_entry_tail(walk, reader, entry, comment_use::KEEP);
            tell_reader_findings(reader, events);
        }
        if (step.failed == central_field::SIGNATURE) return step.status;
        if (step.ended()) {
            say(events, event_code::BAD_NAME_LENGTH, entry.stored_name.c_str(), "central");
            return STATUS_EARLY_EOF;
        }
        a.records[i] = entry.fields;
        a.names[i] = std::move(entry.stored_name);
        a.extras[i] = std::move(entry.stored_extra);
        a.comments[i] = std::move(entry.stored_comment);
    }
    a.entries.resize(total);
    for (uint16_t i = 0; i < total; ++i) {
        const zip_central_fields& e = a.records[i];
        unqel_entry& out = a.entries[i];
        out.struct_size = sizeof(unqel_entry);
        out.name = a.names[i].c_str();
        out.name_length = a.names[i].size();
        out.extra = reinterpret_cast<const unsigned char*>(a.extras[i].data());
        out.extra_length = a.extras[i].size();
        out.comment = a.comments[i].c_str();
        out.comment_length = a.comments[i].size();
        out.version_made_by = e.version_made_by;
        out.host_system = e.host_system;
        out.version_needed = e.entry.version_needed;
        out.version_needed_host = e.entry.version_needed_host;
        out.flags = e.entry.flags;
        out.method = e.entry.method;
        out.dos_time = e.entry.mod_time;
        out.dos_date = e.entry.mod_date;
        out.crc32 = e.entry.crc32;
        out.compressed_size = e.entry.compressed_size;
        out.uncompressed_size = e.entry.uncompressed_size;
        out.disk_start = e.disk_start;
        out.internal_attributes = e.internal_attributes;
        out.external_attributes = e.external_attributes;
        out.local_header_offset = e.local_header_offset;
        const std::string& name = a.names[i];
        out.is_directory = (!name.empty() && name.back() == '/') || is_dos_directory(e);
        out.is_gif = !out.is_directory && is_gif_member(name.c_str());
    }
    return STATUS_OK;
}

// The archive's length: the descriptor's file's (a regular file), or the
// size given with the memory or the caller's function. 0, or the errno of
// why not (EISDIR for a directory, EINVAL for another kind of file).
int archive_length(unqel_archive& a, int64_t& length) {
    if (a.reader.input().read_at != nullptr) {
        length = static_cast<int64_t>(a.size);
        return 0;
    }
    struct stat status_of_file;
    if (::fstat(a.reader.handle(), &status_of_file) != 0) return errno;
    if (S_ISDIR(status_of_file.st_mode)) return EISDIR;
    if (!S_ISREG(status_of_file.st_mode)) return EINVAL;
    length = static_cast<int64_t>(status_of_file.st_size);
    return 0;
}

int open_descriptor(unqel_archive& a, call_messages& events) {
    archive_reader& reader = a.reader;
    if (!reader.is_usable()) return STATUS_NO_MEMORY;
    int64_t length = 0;
    if (const int error = archive_length(a, length); error != 0) {
        events.error_text += a.path + ": " + (error == EINVAL ? "not a regular file" : std::strerror(error)) + "\n";
        return STATUS_NO_ARCHIVE;
    }
    reader.name = a.path.c_str();
    reader.length = length;
    reader.read_errno = 0;
    reader.block_start = 0;
    reader.next = reader.block;
    reader.count = 0;
    reader.extra_bytes = 0;

    const int64_t limit = reader.length < END_SEARCH_LIMIT ? reader.length : END_SEARCH_LIMIT;
    int64_t end_offset = 0;
    int status = find_end_record(reader, limit, a.end, end_offset);
    tell_reader_findings(reader, events);
    if (reader.read_errno != 0) {
        events.error_text += a.path + ": cannot read: " + std::strerror(reader.read_errno) + "\n";
        return STATUS_NO_ARCHIVE;
    }
    if (status == STATUS_FORMAT_ERROR) {
        say(events, event_code::END_RECORD_NOT_FOUND, reader.name, nullptr, 1);
        events.error_text += a.path + ": not an archive: no end record\n";
    }
    if (status != STATUS_OK) return STATUS_NO_ARCHIVE;
    const bool comment_read = read_stored(reader, a.end.comment_length, a.comment);
    tell_reader_findings(reader, events);
    if (!comment_read) {
        say(events, event_code::COMMENT_TRUNCATED);
        status = STATUS_WARNING;
    }
    // An archive of no entries opens as such.
    if (a.end.total_entries == 0 && a.end.central_size == 0) return status;
    bool ready = false;
    status = locate_central_directory(reader, a.end, end_offset, false, events, status, ready);
    if (!ready) {
        return status > STATUS_WARNING ? status : STATUS_NO_ARCHIVE;
    }
    a.central_start = reader_position(reader) - reader.extra_bytes;
    const int read = read_directory(a, events);
    if (read > STATUS_WARNING && reader.read_errno != 0)
        events.error_text += a.path + ": cannot read: " + std::strerror(reader.read_errno) + "\n";
    return read > status ? read : status;
}

// One rule for what is a GIF, for reads, extraction and the entry's is_gif:
// the file name the extractor writes for the stored name ends in .gif or
// .GIF (so "v.gif;1", written as "v.gif", is one).
void settle_gif_entries(unqel_archive& a) {
    for (size_t i = 0; i < a.entries.size() && i < a.names.size(); ++i)
        a.entries[i].is_gif = !a.entries[i].is_directory && is_gif_member_name(a.names[i]);
}

long read_memory(void* context, uint8_t* into, size_t n, int64_t offset) {
    const unqel_archive& a = *static_cast<const unqel_archive*>(context);
    if (offset < 0 || static_cast<uint64_t>(offset) >= a.size) return 0;
    const uint64_t left = a.size - static_cast<uint64_t>(offset);
    const size_t take = left < n ? static_cast<size_t>(left) : n;
    std::memcpy(into, a.memory + offset, take);
    return static_cast<long>(take);
}

long read_through_caller(void* context, uint8_t* into, size_t n, int64_t offset) {
    const unqel_archive& a = *static_cast<const unqel_archive*>(context);
    if (offset < 0 || static_cast<uint64_t>(offset) >= a.size) return 0;
    const uint64_t left = a.size - static_cast<uint64_t>(offset);
    const long got = a.read_at(a.read_context, into, left < n ? static_cast<size_t>(left) : n,
                               static_cast<uint64_t>(offset));
    return got < 0 ? (got == -1 ? -EIO : got) : got;
}

// Where an archive's bytes come from: a descriptor (adopted), or memory or
// the caller's function (handle -1, with `from` giving the source).
struct archive_origin {
    int handle = -1;
    int open_errno = 0;                  // why the handle is -1, for a path
    const unqel_archive* from = nullptr; // memory or a caller's function
};

// `why`, when given, receives the messages of the opening (also of one that
// failed, whose object is gone).
int open_archive_object(const archive_origin& origin, const char* path, unqel_archive** archive,
                        std::string* why = nullptr) {
    const int handle = origin.handle;
    if (archive == nullptr) {
        if (handle >= 0) ::close(handle);
        if (why != nullptr) *why = "bad argument: a null pointer for the archive\n";
        return UNQEL_BAD_ARGUMENT;
    }
    *archive = nullptr;
    std::unique_ptr<unqel_archive> a(new (std::nothrow) unqel_archive);
    if (a == nullptr) {
        if (handle >= 0) ::close(handle);
        if (why != nullptr) *why = "out of memory\n";
        return UNQEL_NO_MEMORY;
    }
    a->path = path;
    if (origin.from != nullptr) {
        a->memory = origin.from->memory;
        a->size = origin.from->size;
        a->read_at = origin.from->read_at;
        a->read_context = origin.from->read_context;
        a->input = positional_input{a->read_at != nullptr ? read_through_caller : read_memory, a.get()};
        // Bytes in memory are read where they stand by the entries' reads.
        if (a->read_at == nullptr) {
            a->input.bytes = a->memory;
            a->input.size = static_cast<int64_t>(a->size);
        }
        a->reader.use_input(a->input);
    } else {
        a->reader.adopt_handle(handle);
        if (handle < 0) {
            if (why != nullptr)
                *why = std::string(path) + ": " + (origin.open_errno != 0 ? std::strerror(origin.open_errno)
                                                                          : "not an open descriptor") + "\n";
            return UNQEL_NO_ARCHIVE;
        }
    }
    call_messages messages;
    const int status = messages.finish(*a, open_descriptor(*a, messages));
    settle_gif_entries(*a);
    if (why != nullptr) *why = a->message;
    if (status > STATUS_WARNING) return status;
    *archive = a.release();
    return status;
}

// The options every call starts from: quiet (the messages are the errors),
// names as stored.
run_options call_options() {
    run_options o;
    o.quiet_level = 2;
    return o;
}

// An extraction's options: an existing file replaced with `overwrite`,
// else kept, never asked about.
run_options extraction_options(int overwrite) {
    run_options o = call_options();
    o.mode = run_mode::extract;
    if (overwrite) o.overwrite_level = 1;
    else o.never_overwrite = true;
    return o;
}

// A null or empty directory means the current one. The copy gives `set_extraction_root` a writable
// buffer.
int take_root(extraction_run& run, const char* directory) {
    std::string root = directory != nullptr && *directory ? directory : ".";
    return set_extraction_root(run, root.data());
}

// Where an entry's data lies in the file: its local header looked up at the
// recorded offset (moved by the bytes in front, and tried once without them
// for the first entry, as the extractor does), its name and extra field
// stepped over. The reader is used only here, before any data is read, so
// that a read begun inside another read's sink leaves that read as it was.
struct entry_data {
    int64_t start = 0;                // file offset of the first byte of data
    local_entry_header_t header{};    // sizes and CRC as the data is checked against
    int status = STATUS_OK;           // the local name's warning (cut to length), if any
};

int find_entry_data(unqel_archive& a, size_t index, reporter& events, entry_data& found);

// The entry's data located, and a read that failed on the way named with
// its reason.
int locate_entry_data(unqel_archive& a, size_t index, call_messages& events, entry_data& found) {
    a.reader.read_errno = 0;
    const int status = find_entry_data(a, index, events, found);
    if (status != STATUS_OK && a.reader.read_errno != 0)
        events.error_text += a.names[index] + ":  cannot read the archive: " + std::strerror(a.reader.read_errno) + "\n";
    return status;
}

int find_entry_data(unqel_archive& a, size_t index, reporter& events, entry_data& found) {
    archive_reader& reader = a.reader;
    const zip_central_fields& record = a.records[index];
    const int64_t offset = record.local_header_offset;
    const int64_t correction = reader.extra_bytes;
    struct correction_kept {
        archive_reader& reader;
        int64_t correction;
        ~correction_kept() { reader.extra_bytes = correction; }
    } kept{reader, correction};
    const unsigned file_number = static_cast<unsigned>(index);
    bool found_signature = false;
    for (int attempt = 0; attempt < 2 && !found_signature; ++attempt) {
        if (attempt == 1) {
            if (index != 0 || correction == 0) return STATUS_FORMAT_ERROR;
            say(events, event_code::RECOMPENSATING);
            reader.extra_bytes = 0;
        }
        const int64_t target = offset + reader.extra_bytes;
        const seek_result outcome = seek_archive(reader, offset);
        if (outcome == seek_result::BEFORE_START) {
            say(events, event_code::SEEK_BEFORE_ARCHIVE, reader.name);
            return STATUS_SEVERE_ERROR;
        }
        if (outcome == seek_result::READ_FAILED) {
            say(events, event_code::BAD_MEMBER_OFFSET, "lseek", nullptr, file_number, target - target % INPUT_BLOCK_SIZE);
            return STATUS_SEVERE_ERROR;
        }
        uint8_t signature[4] = {};
        const uint16_t got = read_block(reader, signature, 4);
        tell_reader_findings(reader, events);
        if (got == 0) {
            say(events, event_code::BAD_MEMBER_OFFSET, "EOF", nullptr, file_number, target);
            return STATUS_SEVERE_ERROR;
        }
        found_signature = signature_is(signature, LOCAL_SIGNATURE);
        if (!found_signature) say(events, event_code::BAD_MEMBER_OFFSET, "local header sig", nullptr, file_number, target);
    }
    local_entry_header_t& header = found.header;
    const int header_status = read_local_header(reader, header);
    tell_reader_findings(reader, events);
    if (header_status != 0) {
        say_number(events, event_code::BAD_LOCAL_HEADER, file_number);
        return header_status;
    }
    if (header.flags & FLAG_DATA_DESCRIPTOR) {
        // Sizes and CRC follow the data: the central directory's values hold.
        header.crc32 = record.entry.crc32;
        header.compressed_size = record.entry.compressed_size;
    }
    // The local name and extra field as the extractor reads them: a name too
    // long is cut, with its warning.
    member_info facts;
    collect_member_facts(record, false, facts);
    member_name_buffer name = {};
    found.status = read_member_name(reader, header.name_length, &facts, name);
    tell_reader_findings(reader, events);
    if (found.status > STATUS_WARNING) {
        say(events, event_code::BAD_NAME_LENGTH, name, "local");
        return found.status;
    }
    std::unique_ptr<uint8_t[]> extra;
    const int extra_status = read_extra_field(reader, header.extra_length, extra);
    tell_reader_findings(reader, events);
    if (extra_status > STATUS_WARNING) {
        say(events, event_code::BAD_EXTRA_LENGTH, name, "local");
        return extra_status;
    }
    found.start = reader_position(reader);
    return STATUS_OK;
}

// How a read ends: the decode stage's verdict (and, for a GIF, the
// reassembly's) as a status, with its message.
int read_verdict(const decode_result& result, const char* name, uint64_t limit, int sink_returned,
                 call_messages& messages) {
    switch (result.status) {
    case decode_status::ok:
        return STATUS_OK;
    case decode_status::bad_crc:
        say(messages, event_code::BAD_CRC, name, nullptr, result.crc, 1);
        return STATUS_FORMAT_ERROR;
    case decode_status::bad_data:
        say(messages, event_code::BAD_COMPRESSED_DATA, name, nullptr, 1);
        return STATUS_FORMAT_ERROR;
    case decode_status::too_long:
        messages.error_text += std::string(name) + ":  more data than the recorded size of " + std::to_string(limit) +
                               " bytes\n";
        return STATUS_FORMAT_ERROR;
    case decode_status::stopped:
        messages.error_text += std::string(name) + ":  the sink stopped the read (it returned " +
                               std::to_string(sink_returned) + ") after " + std::to_string(result.bytes_written) +
                               " bytes\n";
        return STATUS_DISK_FULL;
    case decode_status::unknown_method:
        say(messages, event_code::UNKNOWN_METHOD, name);
        return STATUS_NOTHING_MATCHED;
    }
    return STATUS_FORMAT_ERROR;
}

// The entry's compressed bytes, read by position from the descriptor or
// through the archive's input.
bool open_entry_source(const unqel_archive& a, positional_source& input, const entry_data& data) {
    if (a.input.read_at != nullptr)
        return open_positional_source(input, a.input, data.start, data.header.compressed_size);
    return open_positional_source(input, a.reader.handle(), data.start, data.header.compressed_size);
}

// A read of the entry's data that failed: its reason joins the message.
void note_read_error(const positional_source& input, const char* name, call_messages& messages) {
    if (input.read_failed && input.read_errno != 0)
        messages.error_text += std::string(name) + ":  cannot read the archive: " + std::strerror(input.read_errno) + "\n";
}

// One entry through the decode stage into `sink` (a GIF entry's GIF89a file
// unless `raw`; nothing at all when `sink` is null, for a test), its own
// decoder and window (an empty dictionary), its data read by position.
int decode_entry(unqel_archive& a, size_t index, bool raw, unqel_sink sink, void* context, call_messages& messages) {
    entry_data data;
    if (int located = locate_entry_data(a, index, messages, data); located != STATUS_OK) return located;
    const char* const name = a.names[index].c_str();
    positional_source input;
    std::unique_ptr<inflater> decoder(new (std::nothrow) inflater);
    if (decoder == nullptr || !open_entry_source(a, input, data)) return STATUS_NO_MEMORY;
    member_request request;
    request.method = data.header.method;
    request.expected_size = a.records[index].entry.uncompressed_size;
    request.crc32 = data.header.crc32;
    request.window = inflater_dictionary_area(*decoder);
    request.output_limit = request.expected_size;
    // A large deflated entry is decoded on the process's processors.
    parallel_inflate_settings parallel;
    const unsigned cpus = usable_cpu_count();
    parallel.threads = stream_split_threads(count_threads(std::getenv("UNQEL_THREADS"), cpus), cpus);
    const deflate_hook split{parallel_inflate_member, &parallel};
    request.compressed_size = data.header.compressed_size;
    if (parallel.threads >= PARALLEL_INFLATE_MIN_THREADS) request.deflater = &split;
    null_sink nothing;
    callback_sink taker(sink, context);
    const bool reassemble = sink != nullptr && a.entries[index].is_gif && !raw;
    gif_sink gif(taker, gif_voice{messages, name, request.expected_size, true});
    member_sink& into = sink == nullptr ? static_cast<member_sink&>(nothing)
                        : reassemble    ? static_cast<member_sink&>(gif)
                                        : static_cast<member_sink&>(taker);
    const decode_result result = decode_member_data(request, input.source, into, *decoder, decode_observer{});
    if (gif.no_memory) return STATUS_NO_MEMORY;
    note_read_error(input, name, messages);
    int status = read_verdict(result, name, request.output_limit, taker.returned, messages);
    if (status == STATUS_OK) status = data.status;
    if (!reassemble || status > STATUS_WARNING) return status;
    into.finish(true);
    if (gif.no_memory) return STATUS_NO_MEMORY;
    if (gif.downstream_stopped) {
        messages.error_text += std::string(name) + ":  the sink stopped the read (it returned " +
                               std::to_string(taker.returned) + ")\n";
        return STATUS_DISK_FULL;
    }
    return gif.status != STATUS_OK ? gif.status : status;
}

// The entry's bytes as stored: where they start, and as many as the
// central directory counts (also where the local header says another).
int locate_stored_bytes(unqel_archive& a, size_t index, call_messages& messages, entry_data& data) {
    const int located = locate_entry_data(a, index, messages, data);
    data.header.compressed_size = a.records[index].entry.compressed_size;
    return located != STATUS_OK ? located : data.status;
}

// How a read of the stored bytes ended: every byte read, or why not.
int stored_bytes_verdict(const positional_source& input, const char* name, uint64_t delivered, uint64_t wanted,
                         call_messages& messages) {
    if (!input.read_failed) return STATUS_OK;
    if (input.read_errno != 0) {
        note_read_error(input, name, messages);
        return STATUS_SEVERE_ERROR;
    }
    messages.error_text += std::string(name) + ":  the archive ends after " + std::to_string(delivered) + " of its " +
                           std::to_string(wanted) + " compressed bytes\n";
    return STATUS_EARLY_EOF;
}

// Pieces of the stored bytes handed to a sink, as the decoded data's are.
constexpr int32_t STORED_PIECE_SIZE = 32768;

// The entry's stored bytes into `sink`, undecoded and unchecked.
int read_stored_bytes(unqel_archive& a, size_t index, unqel_sink sink, void* context, call_messages& messages) {
    entry_data data;
    const int located = locate_stored_bytes(a, index, messages, data);
    if (located > STATUS_WARNING) return located;
    positional_source input;
    if (!open_entry_source(a, input, data)) return STATUS_NO_MEMORY;
    const char* const name = a.names[index].c_str();
    byte_source& source = input.source;
    uint64_t delivered = 0;
    while (source.count > 0 || source.refill(source) > 0) {
        const int32_t piece = source.count < STORED_PIECE_SIZE ? source.count : STORED_PIECE_SIZE;
        const int returned = sink(context, source.next, static_cast<size_t>(piece));
        source.next += piece;
        source.count -= piece;
        delivered += static_cast<uint64_t>(piece);
        if (returned != 0) {
            messages.error_text += std::string(name) + ":  the sink stopped the read (it returned " +
                                   std::to_string(returned) + ") after " + std::to_string(delivered) + " bytes\n";
            return STATUS_DISK_FULL;
        }
    }
    const int verdict = stored_bytes_verdict(input, name, delivered, data.header.compressed_size, messages);
    return verdict != STATUS_OK ? verdict : located;
}

// The common guard of the entry calls. Indexes count from 0, so an archive without entries has no
// valid index.
bool valid(const unqel_archive* archive, size_t index) { return archive != nullptr && index < archive->entries.size(); }

// The refusal of a call with a bad archive or index: the words for it.
int refuse_index(const unqel_archive* archive, size_t index) {
    if (archive == nullptr) return UNQEL_BAD_ARGUMENT;
    return refuse(archive, UNQEL_BAD_ARGUMENT,
                  "bad argument: no entry " + std::to_string(index) + " (the archive has " +
                      std::to_string(archive->entries.size()) + ")");
}

}  // namespace

// An open entry: its data bound to the decode stage's pull form, or a GIF
// entry's GIF89a file made in memory at the first read and served from
// there.
struct unqel_stream {
    unqel_archive* archive = nullptr;
    size_t index = 0;
    bool whole = false;          // served from `bytes` (a GIF reassembled)
    bool stored = false;         // the stored bytes, undecoded (UNQEL_READ_COMPRESSED)
    bool stored_ended = false;   // the stored bytes' source has no more
    uint64_t delivered = 0;      // stored bytes read so far
    bool made = false;           // `bytes` has been made
    std::string bytes;
    size_t served = 0;
    entry_data data;
    unqel::positional_source input;
    std::unique_ptr<unqel::inflater> decoder;
    unqel::member_stream stream;
    int failure = UNQEL_OK;      // once set, every read returns it
    std::string message;
};

namespace {

long fail_stream(unqel_stream& s, int status, const std::string& text) {
    s.failure = status;
    s.message = naming_entry(text.empty() ? std::string(call_messages::status_words(status)) + "\n" : text,
                             s.archive->names[s.index]);
    s.archive->message = s.message;
    return -static_cast<long>(status);
}

long read_whole(unqel_stream& s, uint8_t* into, size_t n) {
    if (!s.made) {
        s.made = true;
        call_messages messages;
        const int status = public_status(decode_entry(
            *s.archive, s.index, false,
            [](void* context, const void* piece, size_t size) {
                static_cast<std::string*>(context)->append(static_cast<const char*>(piece), size);
                return 0;
            },
            &s.bytes, messages));
        if (status > UNQEL_WARNING) return fail_stream(s, status, messages.error_text);
    }
    size_t part = s.bytes.size() - s.served;
    if (part > n) part = n;
    std::memcpy(into, s.bytes.data() + s.served, part);
    s.served += part;
    return static_cast<long>(part);
}

long read_pulled(unqel_stream& s, uint8_t* into, size_t n) {
    const size_t got = read_member_stream(s.stream, into, n);
    if (got > 0 || !s.stream.ended) return static_cast<long>(got);
    call_messages messages;
    const char* const name = s.archive->names[s.index].c_str();
    note_read_error(s.input, name, messages);
    const int status =
        public_status(read_verdict(s.stream.result, name, s.stream.request.output_limit, 0, messages));
    if (status > UNQEL_WARNING) return fail_stream(s, status, messages.error_text);
    return 0;
}

long read_stored(unqel_stream& s, uint8_t* into, size_t n) {
    byte_source& source = s.input.source;
    size_t got = 0;
    while (got < n) {
        if (source.count == 0) {
            if (s.stored_ended || source.refill(source) == 0) {
                s.stored_ended = true;
                break;
            }
        }
        size_t part = static_cast<size_t>(source.count);
        if (part > n - got) part = n - got;
        std::memcpy(into + got, source.next, part);
        source.next += part;
        source.count -= static_cast<int32_t>(part);
        got += part;
    }
    s.delivered += got;
    if (got > 0 || !s.stored_ended) return static_cast<long>(got);
    call_messages messages;
    const int status = public_status(stored_bytes_verdict(s.input, s.archive->names[s.index].c_str(), s.delivered,
                                                          s.data.header.compressed_size, messages));
    if (status > UNQEL_WARNING) return fail_stream(s, status, messages.error_text);
    return 0;
}

// What became of an entry, from its extraction's status and whether its
// existing file was kept.
int entry_outcome(int status, bool kept) {
    if (status == STATUS_NOTHING_MATCHED) return UNQEL_ENTRY_SKIPPED;
    if (status > STATUS_WARNING) return UNQEL_ENTRY_FAILED;
    return kept ? UNQEL_ENTRY_KEPT : UNQEL_ENTRY_WRITTEN;
}

int extract_one(unqel_archive* archive, size_t index, const char* directory, int overwrite, int* outcome) {
    int ignored = 0;
    int& result = outcome != nullptr ? *outcome : ignored;
    result = UNQEL_ENTRY_FAILED;
    if (!valid(archive, index)) return refuse_index(archive, index);
    if (int supported = unqel_entry_supported(archive, index); supported != UNQEL_OK) {
        result = UNQEL_ENTRY_SKIPPED;
        return supported;
    }
    call_messages messages;
    const run_options o = extraction_options(overwrite);   // the run keeps a reference
    auto run = std::make_unique<extraction_run>(o, messages);
    int status = take_root(*run, directory);
    if (status == STATUS_OK)
        status = extract_entry(*run, archive->reader, archive->end, archive->records[index],
                               archive->names[index].c_str(), static_cast<unsigned>(index));
    result = entry_outcome(status, run->kept_files > 0);
    if (result == UNQEL_ENTRY_KEPT) messages.error_text += archive->names[index] + ": kept, the file exists\n";
    return messages.finish_entry(*archive, status, index);
}

// Every entry in the directory's order, through one run (so a deflated
// entry may take its first distances from the entry before it, as in the
// extractor's pass), each told to `on_entry` as it is done.
int extract_each(unqel_archive& a, const char* directory, int overwrite, unqel_outcome_sink on_entry, void* context) {
    call_messages messages;
    const run_options o = extraction_options(overwrite);   // the run keeps a reference
    auto run = std::make_unique<extraction_run>(o, messages);
    if (const int root = take_root(*run, directory); root != STATUS_OK) return messages.finish(a, root);
    int worst = UNQEL_OK;
    size_t skipped = 0;
    std::string all;
    std::string text;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        int outcome = UNQEL_ENTRY_SKIPPED;
        int status = unqel_entry_supported(&a, i);
        if (status != UNQEL_OK) {
            text = a.message;
        } else {
            const size_t mark = messages.error_text.size();
            const uint32_t kept_before = run->kept_files;
            status = extract_entry(*run, a.reader, a.end, a.records[i], a.names[i].c_str(), static_cast<unsigned>(i));
            outcome = entry_outcome(status, run->kept_files > kept_before);
            status = public_status(status);
            text.assign(messages.error_text, mark);
            if (outcome == UNQEL_ENTRY_KEPT) text += a.names[i] + ": kept, the file exists\n";
            if (status > UNQEL_WARNING && text.empty()) text = std::string(call_messages::status_words(status)) + "\n";
            text = naming_entry(text, a.names[i]);
        }
        if (outcome == UNQEL_ENTRY_SKIPPED) ++skipped;
        else if (status > worst) worst = status;
        all += text;
        on_entry(context, i, outcome, status, text.c_str());
    }
    if (skipped == a.entries.size()) worst = UNQEL_NOTHING_DONE;
    else if (skipped > 0 && worst == UNQEL_OK) worst = UNQEL_WARNING;
    a.message = all;
    return worst;
}

}  // namespace

extern "C" {

const char* unqel_version(void) { return unqel::VERSION_TEXT; }

int unqel_version_number(void) { return UNQEL_VERSION_NUMBER; }

int unqel_open(const char* path, unqel_archive** archive) {
    if (path == nullptr) return UNQEL_BAD_ARGUMENT;
    archive_origin origin;
    origin.handle = ::open(path, O_RDONLY | O_CLOEXEC);
    origin.open_errno = origin.handle < 0 ? errno : 0;
    return open_archive_object(origin, path, archive);
}

int unqel_open_fd(int fd, unqel_archive** archive) {
    archive_origin origin;
    origin.handle = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    origin.open_errno = fd >= 0 && origin.handle < 0 ? errno : EBADF;
    return open_archive_object(origin, "(descriptor)", archive);
}

int unqel_open_memory(const void* data, size_t size, unqel_archive** archive) {
    if (data == nullptr && size > 0) return UNQEL_BAD_ARGUMENT;
    unqel_archive from;
    static const uint8_t nothing = 0;
    from.memory = data != nullptr ? static_cast<const uint8_t*>(data) : &nothing;
    from.size = size;
    archive_origin origin;
    origin.from = &from;
    return open_archive_object(origin, "(memory)", archive);
}

int unqel_open_reader(unqel_read_at read_at, void* context, uint64_t size, unqel_archive** archive) {
    if (read_at == nullptr || size > static_cast<uint64_t>(INT64_MAX)) return UNQEL_BAD_ARGUMENT;
    unqel_archive from;
    from.read_at = read_at;
    from.read_context = context;
    from.size = size;
    archive_origin origin;
    origin.from = &from;
    return open_archive_object(origin, "(reader)", archive);
}

// Ends the life of every pointer got from the object: entries, names, comment and message. Null
// does nothing.
void unqel_close(unqel_archive* archive) { delete archive; }

// The pointer leads into the object and holds only until the next call that sets the message. A
// null archive gives an empty text, not null.
const char* unqel_error_message(const unqel_archive* archive) {
    return archive != nullptr ? archive->message.c_str() : "";
}

const char* unqel_archive_comment(const unqel_archive* archive, size_t* length) {
    if (archive == nullptr) return nullptr;
    // The length counts zero bytes inside the comment, where a plain string read would stop.
    if (length != nullptr) *length = archive->comment.size();
    return archive->comment.c_str();
}

size_t unqel_entry_count(const unqel_archive* archive) { return archive != nullptr ? archive->entries.size() : 0; }

const unqel_entry* unqel_entry_at(const unqel_archive* archive, size_t index) {
    return valid(archive, index) ? &archive->entries[index] : nullptr;
}

int unqel_find_entry(const unqel_archive* archive, const char* name, size_t length, size_t* index) {
    if (archive == nullptr) return UNQEL_BAD_ARGUMENT;
    if ((name == nullptr && length > 0) || index == nullptr)
        return refuse(archive, UNQEL_BAD_ARGUMENT, "bad argument: a null pointer for the name or the index");
    const std::string_view wanted(name != nullptr ? name : "", length);
    for (size_t i = 0; i < archive->names.size(); ++i) {
        if (archive->names[i] == wanted) {
            *index = i;
            return UNQEL_OK;
        }
    }
    return refuse(archive, UNQEL_NOTHING_DONE, "no entry named " + std::string(wanted));
}

int unqel_read(unqel_archive* archive, size_t index, int flags, unqel_sink sink, void* context) {
    if (!valid(archive, index)) return refuse_index(archive, index);
    if (sink == nullptr) return refuse(archive, UNQEL_BAD_ARGUMENT, "bad argument: a null sink");
    call_messages messages;
    // The stored bytes are given whatever decoding would make of them.
    if ((flags & UNQEL_READ_COMPRESSED) != 0)
        return messages.finish_entry(*archive, read_stored_bytes(*archive, index, sink, context, messages), index);
    // An entry the extractor skips does nothing, with its notice as the message.
    if (int supported = unqel_entry_supported(archive, index); supported != UNQEL_OK) return supported;
    const int status = decode_entry(*archive, index, (flags & UNQEL_READ_RAW) != 0, sink, context, messages);
    return messages.finish_entry(*archive, status, index);
}

namespace {

// A read into one area of the library's: first as large as the entry's
// recorded size (bounded by what its compressed bytes, and the archive's
// length, can give: sizes the records merely claim reserve nothing more),
// grown by doubling when the data comes to more (a GIF file can), cut to
// what came at the end.
struct growing_area {
    uint8_t* bytes = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    bool no_memory = false;
};

// Deflate gives at most 1032 bytes for one byte of its data.
constexpr uint64_t MOST_DEFLATE_RATIO = 1032;
constexpr size_t LEAST_GROWTH = size_t{64} << 10;

size_t first_capacity(const unqel_entry& e, int64_t archive_length) {
    // The compressed bytes the records claim, but no more than the archive holds.
    const uint64_t held = archive_length > 0 ? static_cast<uint64_t>(archive_length) : 0;
    const uint64_t compressed = e.compressed_size < held ? e.compressed_size : held;
    const uint64_t reachable = e.method == 8 ? compressed * MOST_DEFLATE_RATIO : compressed;
    const uint64_t wanted = e.uncompressed_size < reachable ? e.uncompressed_size : reachable;
    return static_cast<size_t>(wanted);
}

int take_into_area(void* context, const void* piece, size_t n) {
    growing_area& area = *static_cast<growing_area*>(context);
    if (n > area.capacity - area.used) {
        if (n > SIZE_MAX / 2 - area.used) {
            area.no_memory = true;
            return 1;
        }
        size_t grown = area.capacity * 2;
        if (grown < area.used + n) grown = area.used + n;
        if (grown < LEAST_GROWTH) grown = LEAST_GROWTH;
        void* larger = std::realloc(area.bytes, grown);
        if (larger == nullptr) {
            area.no_memory = true;
            return 1;
        }
        area.bytes = static_cast<uint8_t*>(larger);
        area.capacity = grown;
    }
    std::memcpy(area.bytes + area.used, piece, n);
    area.used += n;
    return 0;
}

}  // namespace

int unqel_read_alloc(unqel_archive* archive, size_t index, int flags, void** data, size_t* size) {
    if (data == nullptr || size == nullptr)
        return refuse(archive, UNQEL_BAD_ARGUMENT, "bad argument: a null pointer for the data or its size");
    *data = nullptr;
    *size = 0;
    growing_area area;
    if (valid(archive, index)) {
        area.capacity = first_capacity(*unqel_entry_at(archive, index), archive->reader.length);
        area.bytes = static_cast<uint8_t*>(std::malloc(area.capacity > 0 ? area.capacity : 1));
        if (area.bytes == nullptr) area.capacity = 0;   // grown as the data comes, if it can be
    }
    const int status = unqel_read(archive, index, flags, take_into_area, &area);
    if (area.no_memory) {
        std::free(area.bytes);
        return refuse(archive, UNQEL_NO_MEMORY, "out of memory");
    }
    if (status > UNQEL_WARNING) {
        std::free(area.bytes);
        return status;
    }
    if (area.bytes == nullptr) {
        area.bytes = static_cast<uint8_t*>(std::malloc(1));
        if (area.bytes == nullptr) return refuse(archive, UNQEL_NO_MEMORY, "out of memory");
    } else if (area.used < area.capacity && area.used > 0) {
        // Hand back what the records claimed beyond the data.
        if (void* cut = std::realloc(area.bytes, area.used); cut != nullptr) area.bytes = static_cast<uint8_t*>(cut);
    }
    *data = area.bytes;
    *size = area.used;
    return status;
}

// Fits the buffer of unqel_read_alloc and the message of unqel_open_with_message, as both come
// from malloc.
void unqel_free(void* data) { std::free(data); }

int unqel_entry_open(unqel_archive* archive, size_t index, int flags, unqel_stream** stream) {
    if (stream == nullptr) return refuse(archive, UNQEL_BAD_ARGUMENT, "bad argument: a null pointer for the stream");
    *stream = nullptr;
    if (!valid(archive, index)) return refuse_index(archive, index);
    const bool stored = (flags & UNQEL_READ_COMPRESSED) != 0;
    if (!stored) {
        if (int supported = unqel_entry_supported(archive, index); supported != UNQEL_OK) return supported;
    }
    std::unique_ptr<unqel_stream> s(new (std::nothrow) unqel_stream);
    if (s == nullptr) return refuse(archive, UNQEL_NO_MEMORY, "out of memory");
    s->archive = archive;
    s->index = index;
    if (stored) {
        s->stored = true;
        call_messages messages;
        int status = locate_stored_bytes(*archive, index, messages, s->data);
        if (status <= STATUS_WARNING && !open_entry_source(*archive, s->input, s->data)) status = STATUS_NO_MEMORY;
        if (status > STATUS_WARNING) return messages.finish_entry(*archive, status, index);
        archive->message.clear();
        *stream = s.release();
        return UNQEL_OK;
    }
    s->whole = archive->entries[index].is_gif && (flags & UNQEL_READ_RAW) == 0;
    if (!s->whole) {
        call_messages messages;
        int status = locate_entry_data(*archive, index, messages, s->data);
        s->decoder.reset(new (std::nothrow) inflater);
        if (status == STATUS_OK && (s->decoder == nullptr || !open_entry_source(*archive, s->input, s->data)))
            status = STATUS_NO_MEMORY;
        if (status == STATUS_OK) {
            member_request request;
            request.method = s->data.header.method;
            request.expected_size = archive->records[index].entry.uncompressed_size;
            request.crc32 = s->data.header.crc32;
            request.window = inflater_dictionary_area(*s->decoder);
            request.output_limit = request.expected_size;
            if (!begin_member_stream(s->stream, request, s->input.source, *s->decoder)) status = STATUS_NO_MEMORY;
        }
        if (status != STATUS_OK) return messages.finish_entry(*archive, status, index);
        archive->message.clear();
    }
    *stream = s.release();
    return UNQEL_OK;
}

long unqel_entry_read(unqel_stream* stream, void* buffer, size_t n) {
    if (stream == nullptr || (buffer == nullptr && n > 0)) {
        if (stream != nullptr) stream->message = "bad argument: a null pointer for the buffer\n";
        return -static_cast<long>(UNQEL_BAD_ARGUMENT);
    }
    if (stream->failure != UNQEL_OK) return -static_cast<long>(stream->failure);
    if (n == 0) return 0;
    // A count a long cannot return is read in two or more calls.
    if (n > static_cast<size_t>(LONG_MAX)) n = static_cast<size_t>(LONG_MAX);
    uint8_t* const into = static_cast<uint8_t*>(buffer);
    if (stream->stored) return read_stored(*stream, into, n);
    return stream->whole ? read_whole(*stream, into, n) : read_pulled(*stream, into, n);
}

const char* unqel_stream_error_message(const unqel_stream* stream) {
    return stream != nullptr ? stream->message.c_str() : "";
}

void unqel_entry_close(unqel_stream* stream) { delete stream; }

int unqel_test(unqel_archive* archive, size_t index) {
    if (!valid(archive, index)) return refuse_index(archive, index);
    if (int supported = unqel_entry_supported(archive, index); supported != UNQEL_OK) return supported;
    call_messages messages;
    const int status = decode_entry(*archive, index, true, nullptr, nullptr, messages);
    return messages.finish_entry(*archive, status, index);
}

int unqel_extract(unqel_archive* archive, size_t index, const char* directory, int overwrite) {
    return extract_one(archive, index, directory, overwrite, nullptr);
}

int unqel_extract_with_outcome(unqel_archive* archive, size_t index, const char* directory, int overwrite,
                               int* outcome) {
    return extract_one(archive, index, directory, overwrite, outcome);
}

int unqel_extract_all(unqel_archive* archive, const char* directory, int overwrite) {
    if (archive == nullptr) return UNQEL_BAD_ARGUMENT;
    call_messages messages;
    if (archive->entries.empty()) {
        messages.error_text = "the archive has no entries\n";
        return messages.finish(*archive, UNQEL_NOTHING_DONE);
    }
    const run_options o = extraction_options(overwrite);   // the run keeps a reference
    auto run = std::make_unique<extraction_run>(o, messages);
    int status = take_root(*run, directory);
    if (status == STATUS_OK) {
        if (seek_archive(archive->reader, archive->central_start) != seek_result::OK) status = STATUS_EARLY_EOF;
        else status = run_extraction_pass(*run, archive->reader, archive->end);
    }
    return messages.finish(*archive, status);
}

int unqel_extract_all_with_outcomes(unqel_archive* archive, const char* directory, int overwrite,
                                    unqel_outcome_sink on_entry, void* context) {
    if (archive == nullptr) return UNQEL_BAD_ARGUMENT;
    if (on_entry == nullptr) return refuse(archive, UNQEL_BAD_ARGUMENT, "bad argument: a null outcome function");
    if (archive->entries.empty()) return refuse(archive, UNQEL_NOTHING_DONE, "the archive has no entries");
    return extract_each(*archive, directory, overwrite, on_entry, context);
}

int unqel_open_with_message(const char* path, int fd, unqel_archive** archive, char** message) {
    if (message == nullptr) return UNQEL_BAD_ARGUMENT;
    *message = nullptr;
    std::string why;
    archive_origin origin;
    if (path != nullptr) {
        origin.handle = ::open(path, O_RDONLY | O_CLOEXEC);
        origin.open_errno = origin.handle < 0 ? errno : 0;
    } else {
        origin.handle = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        origin.open_errno = fd >= 0 && origin.handle < 0 ? errno : EBADF;
    }
    const int status = open_archive_object(origin, path != nullptr ? path : "(descriptor)", archive, &why);
    if (!why.empty()) {
        *message = static_cast<char*>(std::malloc(why.size() + 1));
        if (*message != nullptr) std::memcpy(*message, why.c_str(), why.size() + 1);
    }
    return status;
}

int unqel_reopen(const unqel_archive* archive, unqel_archive** copy) {
    if (archive == nullptr || copy == nullptr) return UNQEL_BAD_ARGUMENT;
    *copy = nullptr;
    archive_origin origin;
    if (archive->input.read_at != nullptr) {
        origin.from = archive;
    } else {
        // A duplicate of the descriptor is enough: every object reads by
        // position, so sharing one file offset disturbs none of them.
        origin.handle = ::fcntl(archive->reader.handle(), F_DUPFD_CLOEXEC, 0);
        origin.open_errno = origin.handle < 0 ? errno : 0;
    }
    std::string why;
    const int status = open_archive_object(origin, archive->path.c_str(), copy, &why);
    if (status > UNQEL_WARNING) const_cast<unqel_archive*>(archive)->message = why;
    return status;
}

int unqel_entry_supported(unqel_archive* archive, size_t index) {
    if (!valid(archive, index)) return refuse_index(archive, index);
    call_messages messages;
    // The vetting of a read, with its notices (a read's own run is quiet).
    run_options o = call_options();
    o.quiet_level = 0;
    o.mode = run_mode::pipe;
    auto run = std::make_unique<extraction_run>(o, messages);
    auto pass = std::make_unique<archive_pass>(*run, archive->reader);
    std::snprintf(pass->member.name, sizeof pass->member.name, "%s", archive->names[index].c_str());
    member_info facts;
    collect_member_facts(archive->records[index], o.lowercase_names, facts);
    bool decoded = vet_entry(*pass, archive->records[index], facts) != 0;
    // The methods before deflate pass the vetting; the decoding then finds
    // no decoder for them.
    const uint16_t method = archive->records[index].entry.method;
    if (decoded && method != METHOD_STORED && method != METHOD_DEFLATED) {
        say(messages, event_code::UNKNOWN_METHOD, pass->member.name);
        decoded = false;
    }
    return messages.finish_entry(*archive, decoded ? UNQEL_OK : UNQEL_NOTHING_DONE, index);
}

// The amount taken off the reader's position to get `central_start`, for instance the size of a
// program placed before the archive. A null archive gives 0.
int64_t unqel_bytes_in_front(const unqel_archive* archive) {
    return archive != nullptr ? archive->reader.extra_bytes : 0;
}

}  // extern "C"
