// The library's C interface over the reader's objects: an archive object
// holds the open reader, the end record and the central directory as read
// at opening; every read, test or extraction makes a run of its own (its
// options, its reporter writing the program's texts into memory, its
// window), so that archive objects never share state.
#include "unqel/unqel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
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
#include "decode/positional_source.h"
#include "decode/sinks.h"
#include "extract/entry_vetting.h"
#include "extract/extraction_pass.h"
#include "extract/extraction_run.h"
#include "extract/name_mapping.h"
#include "parallel/executor_choice.h"
#include "gif/stored_gif.h"
#include "core/dos_name_rules.h"
#include "core/version.h"
#include "unqel/event_text.hpp"
#include "unqel/program.hpp"
#include "unqel/run_options.hpp"

struct unqel_archive {
    std::string path;
    unqel::archive_reader reader;
    unqel::zip_end_fields end;
    int64_t central_start = 0;   // archive offset of the first central header
    std::string comment;
    std::vector<unqel::zip_central_fields> records;
    std::vector<std::string> names, extras, comments;
    std::vector<unqel_entry> entries;
    std::string message;
};

namespace {

using namespace unqel;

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
    int finish(unqel_archive& a, int status) {
        a.message = error_text;
        return public_status(status);
    }
};

// `n` bytes at the reader's position into `into`: true when all were there.
bool read_bytes(archive_reader& reader, size_t n, std::string& into) {
    into.assign(n, '\0');
    size_t got = 0;
    while (got < n) {
        const uint16_t piece = static_cast<uint16_t>(n - got > 0xFFFF ? 0xFFFF : n - got);
        if (read_block(reader, reinterpret_cast<uint8_t*>(into.data() + got), piece) != piece) return false;
        got += piece;
    }
    return true;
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
        if (!step.ended()) step = read_entry_tail(walk, reader, entry, comment_use::KEEP);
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

// A call's reporter hears the reader's own findings (a name cut to length,
// a read error) for as long as the call lasts, and no longer: the archive
// object outlives every call's reporter.
struct reader_reporting {
    archive_reader& reader;
    reader_reporting(archive_reader& r, reporter& to) : reader(r) { reader.events = &to; }
    ~reader_reporting() { reader.events = nullptr; }
    reader_reporting(const reader_reporting&) = delete;
    reader_reporting& operator=(const reader_reporting&) = delete;
};

int open_descriptor(unqel_archive& a, reporter& events) {
    archive_reader& reader = a.reader;
    if (!reader.is_usable()) return STATUS_NO_MEMORY;
    struct stat status_of_file;
    if (::fstat(reader.handle(), &status_of_file) != 0 || !S_ISREG(status_of_file.st_mode)) return STATUS_NO_ARCHIVE;
    reader.name = a.path.c_str();
    const reader_reporting reporting(reader, events);
    reader.length = static_cast<int64_t>(status_of_file.st_size);
    reader.block_start = 0;
    reader.next = reader.block;
    reader.count = 0;
    reader.extra_bytes = 0;

    const int64_t limit = reader.length < END_SEARCH_LIMIT ? reader.length : END_SEARCH_LIMIT;
    int64_t end_offset = 0;
    int status = find_end_record(reader, limit, a.end, end_offset);
    if (status == STATUS_FORMAT_ERROR) say(events, event_code::END_RECORD_NOT_FOUND, reader.name, nullptr, 1);
    if (status != STATUS_OK) return STATUS_NO_ARCHIVE;
    if (!read_bytes(reader, a.end.comment_length, a.comment)) {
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
    return read > status ? read : status;
}

// One rule for what is a GIF, for reads, extraction and the entry's is_gif:
// the file name the extractor writes for the stored name ends in .gif or
// .GIF (so "v.gif;1", written as "v.gif", is one).
void settle_gif_entries(unqel_archive& a) {
    for (size_t i = 0; i < a.entries.size() && i < a.names.size(); ++i)
        a.entries[i].is_gif = !a.entries[i].is_directory && is_gif_member_name(a.names[i]);
}

// `why`, when given, receives the messages of the opening (also of one that
// failed, whose object is gone).
int open_archive_object(int handle, const char* path, unqel_archive** archive, std::string* why = nullptr) {
    if (archive == nullptr) {
        if (handle >= 0) ::close(handle);
        return UNQEL_BAD_ARGUMENT;
    }
    *archive = nullptr;
    std::unique_ptr<unqel_archive> a(new (std::nothrow) unqel_archive);
    if (a == nullptr) {
        if (handle >= 0) ::close(handle);
        return UNQEL_NO_MEMORY;
    }
    a->path = path;
    a->reader.adopt_handle(handle);
    if (handle < 0) return UNQEL_NO_ARCHIVE;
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

int locate_entry_data(unqel_archive& a, size_t index, reporter& events, entry_data& found) {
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
        if (read_block(reader, signature, 4) == 0) {
            say(events, event_code::BAD_MEMBER_OFFSET, "EOF", nullptr, file_number, target);
            return STATUS_SEVERE_ERROR;
        }
        found_signature = signature_is(signature, LOCAL_SIGNATURE);
        if (!found_signature) say(events, event_code::BAD_MEMBER_OFFSET, "local header sig", nullptr, file_number, target);
    }
    local_entry_header_t& header = found.header;
    if (int result = read_local_header(reader, header); result != 0) {
        say_number(events, event_code::BAD_LOCAL_HEADER, file_number);
        return result;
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
    if (found.status > STATUS_WARNING) {
        say(events, event_code::BAD_NAME_LENGTH, name, "local");
        return found.status;
    }
    std::unique_ptr<uint8_t[]> extra;
    if (int result = read_extra_field(reader, header.extra_length, extra); result > STATUS_WARNING) {
        say(events, event_code::BAD_EXTRA_LENGTH, name, "local");
        return result;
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

// One entry through the decode stage into `sink` (a GIF entry's GIF89a file
// unless `raw`; nothing at all when `sink` is null, for a test), its own
// decoder and window (an empty dictionary), its data read by position.
int decode_entry(unqel_archive& a, size_t index, bool raw, unqel_sink sink, void* context, call_messages& messages) {
    entry_data data;
    if (int located = locate_entry_data(a, index, messages, data); located != STATUS_OK) return located;
    const char* const name = a.names[index].c_str();
    positional_source input;
    std::unique_ptr<inflater> decoder(new (std::nothrow) inflater);
    if (decoder == nullptr || !open_positional_source(input, a.reader.handle(), data.start, data.header.compressed_size))
        return STATUS_NO_MEMORY;
    member_request request;
    request.method = data.header.method;
    request.expected_size = a.records[index].entry.uncompressed_size;
    request.crc32 = data.header.crc32;
    request.window = inflater_dictionary_area(*decoder);
    request.output_limit = request.expected_size;
    null_sink nothing;
    callback_sink taker(sink, context);
    const bool reassemble = sink != nullptr && a.entries[index].is_gif && !raw;
    gif_sink gif(taker, gif_voice{messages, name, request.expected_size, true});
    member_sink& into = sink == nullptr ? static_cast<member_sink&>(nothing)
                        : reassemble    ? static_cast<member_sink&>(gif)
                                        : static_cast<member_sink&>(taker);
    const decode_result result = decode_member_data(request, input.source, into, *decoder, decode_observer{});
    if (gif.no_memory) return STATUS_NO_MEMORY;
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

bool valid(const unqel_archive* archive, size_t index) { return archive != nullptr && index < archive->entries.size(); }

}  // namespace

extern "C" {

const char* unqel_version(void) { return unqel::VERSION_TEXT; }

int unqel_open(const char* path, unqel_archive** archive) {
    if (path == nullptr) return UNQEL_BAD_ARGUMENT;
    return open_archive_object(::open(path, O_RDONLY | O_CLOEXEC), path, archive);
}

int unqel_open_fd(int fd, unqel_archive** archive) {
    return open_archive_object(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1, "(descriptor)", archive);
}

void unqel_close(unqel_archive* archive) { delete archive; }

const char* unqel_error_message(const unqel_archive* archive) {
    return archive != nullptr ? archive->message.c_str() : "";
}

const char* unqel_archive_comment(const unqel_archive* archive, size_t* length) {
    if (archive == nullptr) return nullptr;
    if (length != nullptr) *length = archive->comment.size();
    return archive->comment.c_str();
}

size_t unqel_entry_count(const unqel_archive* archive) { return archive != nullptr ? archive->entries.size() : 0; }

const unqel_entry* unqel_entry_at(const unqel_archive* archive, size_t index) {
    return valid(archive, index) ? &archive->entries[index] : nullptr;
}

int unqel_read(unqel_archive* archive, size_t index, int flags, unqel_sink sink, void* context) {
    if (!valid(archive, index) || sink == nullptr) return UNQEL_BAD_ARGUMENT;
    // An entry the extractor skips does nothing, with its notice as the message.
    if (int supported = unqel_entry_supported(archive, index); supported != UNQEL_OK) return supported;
    call_messages messages;
    const reader_reporting reporting(archive->reader, messages);
    const int status = decode_entry(*archive, index, (flags & UNQEL_READ_RAW) != 0, sink, context, messages);
    return messages.finish(*archive, status);
}

int unqel_read_alloc(unqel_archive* archive, size_t index, int flags, void** data, size_t* size) {
    if (data == nullptr || size == nullptr) return UNQEL_BAD_ARGUMENT;
    *data = nullptr;
    *size = 0;
    std::string bytes;
    const int status = unqel_read(
        archive, index, flags,
        [](void* context, const void* piece, size_t n) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(piece), n);
            return 0;
        },
        &bytes);
    if (status > UNQEL_WARNING) return status;
    void* copy = std::malloc(bytes.size() > 0 ? bytes.size() : 1);
    if (copy == nullptr) return UNQEL_NO_MEMORY;
    std::memcpy(copy, bytes.data(), bytes.size());
    *data = copy;
    *size = bytes.size();
    return status;
}

void unqel_free(void* data) { std::free(data); }

int unqel_test(unqel_archive* archive, size_t index) {
    if (!valid(archive, index)) return UNQEL_BAD_ARGUMENT;
    if (int supported = unqel_entry_supported(archive, index); supported != UNQEL_OK) return supported;
    call_messages messages;
    const reader_reporting reporting(archive->reader, messages);
    const int status = decode_entry(*archive, index, true, nullptr, nullptr, messages);
    return messages.finish(*archive, status);
}

int unqel_extract(unqel_archive* archive, size_t index, const char* directory, int overwrite) {
    if (!valid(archive, index)) return UNQEL_BAD_ARGUMENT;
    if (int supported = unqel_entry_supported(archive, index); supported != UNQEL_OK) return supported;
    call_messages messages;
    const reader_reporting reporting(archive->reader, messages);
    run_options o = call_options();
    if (overwrite) o.overwrite_level = 1;
    else o.never_overwrite = true;
    auto run = std::make_unique<extraction_run>(o, messages);
    int status = take_root(*run, directory);
    if (status == STATUS_OK)
        status = extract_entry(*run, archive->reader, archive->end, archive->records[index],
                               archive->names[index].c_str(), static_cast<unsigned>(index));
    return messages.finish(*archive, status);
}

int unqel_extract_all(unqel_archive* archive, const char* directory, int overwrite) {
    if (archive == nullptr) return UNQEL_BAD_ARGUMENT;
    call_messages messages;
    const reader_reporting reporting(archive->reader, messages);
    if (archive->entries.empty()) return messages.finish(*archive, UNQEL_NOTHING_DONE);
    run_options o = call_options();
    if (overwrite) o.overwrite_level = 1;
    else o.never_overwrite = true;
    auto run = std::make_unique<extraction_run>(o, messages);
    int status = take_root(*run, directory);
    if (status == STATUS_OK) {
        if (seek_archive(archive->reader, archive->central_start) != seek_result::OK) status = STATUS_EARLY_EOF;
        else status = run_extraction_pass(*run, archive->reader, archive->end);
    }
    return messages.finish(*archive, status);
}

}  // extern "C"

extern "C" {

int unqel_open_with_message(const char* path, int fd, unqel_archive** archive, char** message) {
    if (message == nullptr) return UNQEL_BAD_ARGUMENT;
    *message = nullptr;
    std::string why;
    const int status =
        path != nullptr
            ? open_archive_object(::open(path, O_RDONLY | O_CLOEXEC), path, archive, &why)
            : open_archive_object(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1, "(descriptor)", archive, &why);
    if (!why.empty()) {
        *message = static_cast<char*>(std::malloc(why.size() + 1));
        if (*message != nullptr) std::memcpy(*message, why.c_str(), why.size() + 1);
    }
    return status;
}

int unqel_reopen(const unqel_archive* archive, unqel_archive** copy) {
    if (archive == nullptr || copy == nullptr) return UNQEL_BAD_ARGUMENT;
    *copy = nullptr;
    // A duplicate of the descriptor is enough: every object reads by
    // position, so sharing one file offset disturbs none of them.
    const int handle = ::fcntl(archive->reader.handle(), F_DUPFD_CLOEXEC, 0);
    return open_archive_object(handle, archive->path.c_str(), copy);
}

int unqel_entry_supported(unqel_archive* archive, size_t index) {
    if (!valid(archive, index)) return UNQEL_BAD_ARGUMENT;
    call_messages messages;
    const reader_reporting reporting(archive->reader, messages);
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
    return messages.finish(*archive, decoded ? UNQEL_OK : UNQEL_NOTHING_DONE);
}

int64_t unqel_bytes_in_front(const unqel_archive* archive) {
    return archive != nullptr ? archive->reader.extra_bytes : 0;
}

}  // extern "C"
