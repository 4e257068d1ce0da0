#include "pack/pack_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "core/dos_date_time.h"
#include "core/dos_name_rules.h"
#include "pack/archive_writer.h"
#include "pack/member_compress.h"
#include "pack/member_pool.h"
#include "pack/member_source.h"
#include "pack/output_names.h"
#include "pack/pack_status.h"
#include "pack/shown_path.h"
#include "pack/tree_walk.h"

namespace qelpack {

namespace {

// A suffix the extractor leaves alone (its rule is exact in case), with the
// name's one dot kept where it was, so that no name mapping changes it.
constexpr const char* UNCONVERTED_SUFFIX = ".Gif";
constexpr size_t GIF_SUFFIX_LENGTH = 4;
constexpr size_t TEMP_PATH_SIZE = 4096 + 16;
// Dates clamped into the archive's range: the first few are named, the
// rest counted in one line at the end.
constexpr uint64_t CLAMPED_DATES_NAMED = 5;

// The temporary archive, removed by the signal handler when the run is cut short.
char temp_path[TEMP_PATH_SIZE];
// Volatile and of this type because the signal handler reads it while the run may be changing it.
// It is set only after mkstemp has filled in temp_path.
volatile std::sig_atomic_t temp_exists = 0;

// Calls only unlink, signal and raise, which a handler may use. Raising the signal again with its
// default action ends the process by that signal, which is what its parent then sees.
extern "C" void remove_temp_and_stop(int signal_number) {
    if (temp_exists) ::unlink(temp_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void catch_signals() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, remove_temp_and_stop);
}

// To be called once the temporary file is unlinked, renamed or could not be made; any earlier, a
// signal would leave it behind.
void forget_temp() {
    temp_exists = 0;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
}

// The progress line, when it is on: its events go to the run's reporter.
struct progress_line {
    bool on = false;
    pack_reporter* events = nullptr;
    std::chrono::steady_clock::time_point last{};
    std::string name;
};

void clear_progress(progress_line& p) {
    if (p.on) p.events->report({pack_event_kind::PROGRESS_CLEAR, {}});
}

void show_progress(progress_line& p, const std::string& text) {
    if (p.on) p.events->report({pack_event_kind::PROGRESS, text});
}

void report_bytes(void* context, uint64_t done, uint64_t total) {
    auto& p = *static_cast<progress_line*>(context);
    auto now = std::chrono::steady_clock::now();
    // At most one update in 200 ms, counted across members, so a small member may show its name
    // without a percentage.
    if (now - p.last < std::chrono::milliseconds(200)) return;
    p.last = now;
    // An empty member has a total of 0, which must not be divided by. The division rounds down: 3
    // of 8 bytes show as 37%.
    int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    show_progress(p, p.name + "  " + std::to_string(percent) + "%");
}

struct run_state {
    const pack_settings* settings = nullptr;
    progress_line progress;
    pack_status status = pack_status::OK;
    std::set<std::string> names;   // the names of the archive's entries
    uint64_t dated_1980 = 0;       // entries clamped to the first date the archive holds
    uint64_t dated_2107 = 0;       // ... and to the last
};

// A message (the reporter takes a progress line away first).
void say(run_state& r, pack_status status, const std::string& text) {
    tell(r.progress.events, text);
    r.status = worse_status(r.status, status);
}

// GIFs are scanned before anything is written: their stream sizes count
// against the limits, and most that cannot be packed show up here.
// A GIF that cannot be converted: left out, or with -k renamed to be
// stored as it is. True when it is to be stored.
bool store_unconverted(run_state& r, pack_entry& e, const std::string& problem) {
    if (!r.settings->store_bad_gifs) {
        say(r, pack_status::WARNING, shown_path(e.path) + ": left out: not a GIF that can be packed: " + problem +
                                 "; -k keeps it unchanged as " + shown_path(unconverted_gif_name(e.name)));
        return false;
    }
    std::string renamed = unconverted_gif_name(e.name);
    if (r.names.count(renamed) != 0 || is_gif_name(renamed)) {
        say(r, pack_status::WARNING, shown_path(e.path) + ": left out: not a GIF that can be packed: " + problem + "; the name " +
                                 shown_path(renamed) + " is taken");
        return false;
    }
    say(r, pack_status::WARNING, shown_path(e.path) + ": not a GIF that can be packed: " + problem + "; stored unchanged as " +
                             shown_path(renamed) + ", which is not reassembled");
    r.names.insert(renamed);
    e.name = renamed;
    e.gif = false;
    e.member_size = e.file_size;
    return true;
}

void plan_members(run_state& r, std::vector<pack_entry>& entries) {
    for (const pack_entry& e : entries) r.names.insert(e.name);
    std::vector<pack_entry> kept;
    kept.reserve(entries.size());
    for (pack_entry& e : entries) {
        if (e.gif) {
            std::string problem;
            pack_status status = plan_gif_member(e, problem);
            if (status == pack_status::INPUT_ERROR) {
                say(r, pack_status::INPUT_ERROR, shown_path(e.path) + ": left out: " + problem);
                continue;
            }
            if (status != pack_status::OK && !store_unconverted(r, e, problem)) continue;
        }
        if (e.member_size > MEMBER_SIZE_LIMIT) {
            say(r, pack_status::INPUT_ERROR, shown_path(e.path) + ": left out: its member would be " + std::to_string(e.member_size) +
                                         " bytes; the archive holds members of at most 4 GiB - 1 byte");
            continue;
        }
        kept.push_back(std::move(e));
    }
    entries = std::move(kept);
}

// Names that unqel writes to one place: the archive is still written, with
// both, and the status tells that one will not survive an extraction.
void tell_name_collisions(run_state& r, const std::vector<pack_entry>& entries) {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const pack_entry& e : entries) names.push_back(e.name);
    for (const name_collision& c : find_name_collisions(names))
        say(r, pack_status::WARNING, "warning: " + shown_path(c.first) + " and " + shown_path(c.second) +
                                 " are both extracted as " + shown_path(c.output) + "; an extraction keeps only one");
}

// The archive's largest possible size: every member stored.
uint64_t largest_archive_size(const std::vector<pack_entry>& entries, size_t comment_size) {
    uint64_t size = END_RECORD_BYTES + comment_size;
    // The name follows both headers, hence twice: a 10-character name with a 1000-byte member adds
    // 1020 bytes to the two fixed headers.
    for (const pack_entry& e : entries)
        size += LOCAL_HEADER_BYTES + CENTRAL_HEADER_BYTES + 2 * e.name.size() + e.member_size;
    return size;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

struct producer_context {
    const pack_entry* entry = nullptr;
};

pack_status produce(void* context, const byte_sink& sink, std::string& problem) {
    return produce_member(*static_cast<producer_context*>(context)->entry, sink, problem);
}

std::string date_text(uint16_t date, uint16_t time) {
    char text[32];
    const unqel::dos_date_time t = unqel::unpack_dos_date_time(date, time);
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

struct archive_file {
    int fd = -1;
    // Covers the returns that do not close the file themselves. Code that closes it sets fd to -1,
    // so that it is not closed twice.
    ~archive_file() {
        if (fd >= 0) ::close(fd);
    }
};

std::string clamp_reason(int range) {
    return range == STAMP_BEFORE_1980 ? "as the archive holds no dates before 1980"
                                      : "as the archive holds no dates after 2107";
}

void tell_clamped_date(run_state& r, const pack_entry& e, const dos_stamp& stamp) {
    uint64_t& count = stamp.range == STAMP_BEFORE_1980 ? r.dated_1980 : r.dated_2107;
    ++count;
    if (count <= CLAMPED_DATES_NAMED)
        say(r, pack_status::WARNING, "warning: " + shown_path(e.path) + ": dated " + date_text(stamp.date, stamp.time) + ", " +
                                 clamp_reason(stamp.range));
    else
        r.status = worse_status(r.status, pack_status::WARNING);
}

// The clamped dates past the first few, one line for each end of the range.
void tell_clamped_dates_left(run_state& r) {
    for (int range : {STAMP_BEFORE_1980, STAMP_AFTER_2107}) {
        const uint64_t count = range == STAMP_BEFORE_1980 ? r.dated_1980 : r.dated_2107;
        if (count <= CLAMPED_DATES_NAMED) continue;
        const dos_stamp edge = dos_stamp_from_time(range == STAMP_BEFORE_1980 ? INT64_MIN : INT64_MAX);
        const uint64_t more = count - CLAMPED_DATES_NAMED;
        say(r, pack_status::WARNING, "warning: " + std::to_string(more) + (more == 1 ? " more entry" : " more entries") +
                                 " dated " + date_text(edge.date, edge.time) + ", " + clamp_reason(range));
    }
}

// Writes one entry at the end of the archive; pack_status::OK, or the status of a
// member left out (the archive's end moved back over it), or a fatal one.
pack_status write_entry(run_state& r, compressor& c, archive_output& out, const pack_entry& e, prepared_member* prepared,
                std::vector<entry_record>& records, bool& left_out) {
    left_out = false;
    entry_record record;
    record.name = e.name;
    int64_t when = entry_time(r.settings->times, e.mtime);
    dos_stamp stamp = dos_stamp_from_time(when);
    record.dos_date = stamp.date;
    record.dos_time = stamp.time;
    record.external_attributes = external_attributes_for(e.mode);

    const uint64_t start = output_position(out);
    if (start > ARCHIVE_OFFSET_LIMIT) {
        say(r, pack_status::OVER_LIMITS, "the archive has grown past 4 GiB, which it cannot address; nothing written");
        return pack_status::OVER_LIMITS;
    }
    record.local_header_offset = static_cast<uint32_t>(start);
    uint8_t header[LOCAL_HEADER_BYTES];
    encode_local_header(record, header);
    int error = output_put(out, header, sizeof header);
    if (error == 0) error = output_put(out, reinterpret_cast<const uint8_t*>(e.name.data()), e.name.size());
    if (error != 0) return write_error_status(error);

    if (!e.directory) {
        r.progress.name = shown_path(e.name);
        show_progress(r.progress, r.progress.name);
        producer_context context{&e};
        member_producer producer{produce, &context};
        progress_hook hook{report_bytes, &r.progress};
        member_data data;
        std::string problem;
        pack_status status = pack_status::OK;
        if (prepared != nullptr) {
            // Made and deflated ahead by the pool.
            status = prepared->status;
            data = prepared->data;
            problem = std::move(prepared->problem);
            if (status == pack_status::OK)
                if (int put_error = output_put(out, prepared->bytes.data(), prepared->bytes.size()); put_error != 0)
                    return write_error_status(put_error);
        } else {
            status = write_member_data(c, out, e.member_size, producer, hook, data, problem);
        }
        if (status == pack_status::WARNING || status == pack_status::INPUT_ERROR) {
            if (int truncate_error = output_truncate(out, start); truncate_error != 0)
                return write_error_status(truncate_error);
            if (status == pack_status::WARNING) {
                // A GIF whose pixels could not be decoded.
                pack_entry unconverted = e;
                if (store_unconverted(r, unconverted, problem))
                    return write_entry(r, c, out, unconverted, nullptr, records, left_out);
            } else {
                say(r, status, shown_path(e.path) + ": left out: " + problem);
            }
            left_out = true;
            return pack_status::OK;
        }
        if (status == pack_status::NO_MEMORY) {
            say(r, pack_status::NO_MEMORY, shown_path(e.path) + ": out of memory");
            return status;
        }
        if (status != pack_status::OK) return status;
        record.method = data.method;
        record.flags = data.flags;
        record.crc32 = data.crc32;
        record.compressed_size = data.compressed_size;
        record.size = data.size;
        encode_local_header(record, header);
        if (int patch_error = output_patch(out, start, header, sizeof header); patch_error != 0)
            return write_error_status(patch_error);
    }
    if (stamp.range != STAMP_IN_RANGE) tell_clamped_date(r, e, stamp);
    records.push_back(std::move(record));
    return pack_status::OK;
}

pack_status write_directory_and_end(const pack_settings& settings, archive_output& out,
                            const std::vector<entry_record>& records) {
    const uint64_t central_offset = output_position(out);
    for (const entry_record& record : records) {
        uint8_t header[CENTRAL_HEADER_BYTES];
        encode_central_header(record, header);
        int error = output_put(out, header, sizeof header);
        if (error == 0) error = output_put(out, reinterpret_cast<const uint8_t*>(record.name.data()), record.name.size());
        if (error != 0) return write_error_status(error);
    }
    const uint64_t central_size = output_position(out) - central_offset;
    if (central_offset > ARCHIVE_OFFSET_LIMIT || central_size > ARCHIVE_OFFSET_LIMIT) return pack_status::OVER_LIMITS;
    uint8_t end[END_RECORD_BYTES];
    encode_end_record(static_cast<uint16_t>(records.size()), static_cast<uint32_t>(central_size),
                      static_cast<uint32_t>(central_offset), static_cast<uint16_t>(settings.comment.size()), end);
    int error = output_put(out, end, sizeof end);
    if (error == 0)
        error = output_put(out, reinterpret_cast<const uint8_t*>(settings.comment.data()), settings.comment.size());
    if (error == 0) error = output_flush(out);
    if (error == 0 && ::ftruncate(out.fd, static_cast<off_t>(output_position(out))) != 0) error = errno;
    return error == 0 ? pack_status::OK : write_error_status(error);
}

void report_write_failure(run_state& r, pack_status status, int error) {
    const pack_settings& s = *r.settings;
    if (status == pack_status::DISK_FULL)
        say(r, status, shown_path(s.archive) + ": cannot write the archive: the disk is full; nothing written");
    else if (status == pack_status::WRITE_ERROR)
        say(r, status, shown_path(s.archive) + ": cannot write the archive: " + std::strerror(error) + "; nothing written");
    else
        r.status = worse_status(r.status, status);
}

// Gives the finished temporary file the archive's name; without `force`
// never over a file that appeared since the start. 0 or an errno.
int move_into_place(const char* temp, const std::string& archive, bool force) {
    if (force) return ::rename(temp, archive.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temp, AT_FDCWD, archive.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two mean that the file system or the kernel lacks the exclusive rename. Any other
    // errno, EEXIST among them, is a real failure and goes to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the exclusive rename: a hard link fails as well
    // when the name is taken.
    if (::link(temp, archive.c_str()) != 0) return errno;
    ::unlink(temp);
    return 0;
}

// The finished archive from its unnamed file to standard output; 0 or an errno.
int copy_to_standard_output(int fd, uint64_t size) {
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t done = 0;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return EIO;
        size_t put = 0;
        while (put < static_cast<size_t>(got)) {
            const ssize_t wrote = ::write(STDOUT_FILENO, buffer.data() + put, static_cast<size_t>(got) - put);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) return errno;
            put += static_cast<size_t>(wrote);
        }
        done += static_cast<uint64_t>(got);
    }
    return 0;
}

}  // namespace

std::string unconverted_gif_name(const std::string& name) {
    // "pics/cat.gif" becomes "pics/cat.Gif": the last four characters are swapped and the rest
    // stays.
    if (unqel::has_gif_suffix(name)) return name.substr(0, name.size() - GIF_SUFFIX_LENGTH) + UNCONVERTED_SUFFIX;
    // A GIF only by the name the extractor writes ("photo.gif;1"): that
    // name's file part, with the suffix that is not reassembled.
    const size_t slash = name.rfind('/');
    // Without a slash, rfind gives npos and the + 1 below wraps round to 0, so the directory part
    // is empty and the whole written name is the file part.
    const std::string written = output_name_for(name);
    const std::string file = written.substr(written.rfind('/') + 1);
    // The directory part comes from the stored name, the file part from the written one. The name
    // must count as a GIF, or the four characters cut off are not a suffix.
    return name.substr(0, slash + 1) + file.substr(0, file.size() - GIF_SUFFIX_LENGTH) + UNCONVERTED_SUFFIX;
}

pack_status run_pack(const pack_settings& settings, pack_reporter& events) {
    run_state r;
    r.settings = &settings;
    r.progress.on = settings.progress;
    r.progress.events = &events;

    walk_settings walk;
    walk.excludes = settings.excludes;
    walk.events = &events;
    struct stat existing {};
    if (settings.to_standard_output) {
        // Standard output redirected to a file among the inputs: that file
        // is the archive being written.
        if (::fstat(STDOUT_FILENO, &existing) == 0 && S_ISREG(existing.st_mode)) {
            walk.archive_exists = true;
            walk.archive_device = existing.st_dev;
            walk.archive_inode = existing.st_ino;
        }
    } else if (::stat(settings.archive.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            say(r, pack_status::WRITE_ERROR, shown_path(settings.archive) + ": is a directory; nothing written");
            return r.status;
        }
        // A FIFO, a device or a socket is never replaced, with -f or without:
        // the name is not an archive's.
        if (!S_ISREG(existing.st_mode)) {
            say(r, pack_status::WRITE_ERROR,
                shown_path(settings.archive) + ": not a regular file, which -f alone replaces; nothing written");
            return r.status;
        }
        if (!settings.force) {
            say(r, pack_status::WRITE_ERROR, shown_path(settings.archive) + ": already there (-f replaces it); nothing written");
            return r.status;
        }
        // A link at the archive's name is replaced itself, not its target.
        struct stat own {};
        walk.archive_exists = true;
        walk.archive_is_link = ::lstat(settings.archive.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
        walk.archive_device = walk.archive_is_link ? own.st_dev : existing.st_dev;
        walk.archive_inode = walk.archive_is_link ? own.st_ino : existing.st_ino;
    }

    std::vector<pack_entry> entries;
    r.status = walk_inputs(settings.inputs, walk, entries);
    if (r.status == pack_status::OVER_LIMITS) {
        say(r, pack_status::OVER_LIMITS, shown_path(settings.archive) + ": more than " + std::to_string(ENTRY_COUNT_LIMIT) +
                                     " entries; an archive holds at most " + std::to_string(ENTRY_COUNT_LIMIT) +
                                     "; nothing written");
        return r.status;
    }
    plan_members(r, entries);
    tell_name_collisions(r, entries);
    uint64_t largest = largest_archive_size(entries, settings.comment.size());
    if (largest > ARCHIVE_OFFSET_LIMIT) {
        say(r, pack_status::OVER_LIMITS, shown_path(settings.archive) + ": the archive could reach " + std::to_string(largest) +
                                     " bytes, past the 4 GiB an archive can address; nothing written");
        return r.status;
    }

    // The temporary file beside the archive, so that the rename stays on one
    // file system; for standard output one in the temporary directory.
    const std::string temp_directory = settings.temp_directory.empty() ? std::string("/tmp") : settings.temp_directory;
    std::string temp = settings.to_standard_output ? temp_directory + "/qelpack-XXXXXX"
                                                   : shown_path(settings.archive) + ".XXXXXX";
    if (temp.size() >= TEMP_PATH_SIZE) {
        say(r, pack_status::WRITE_ERROR, shown_path(settings.archive) + ": the name is too long; nothing written");
        return r.status;
    }
    std::memcpy(temp_path, temp.c_str(), temp.size() + 1);
    catch_signals();
    archive_file file;
    // No signal between the file's making and the handler's knowing of it.
    sigset_t stopping, before;
    sigemptyset(&stopping);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopping, s);
    ::sigprocmask(SIG_BLOCK, &stopping, &before);
    file.fd = ::mkstemp(temp_path);
    const int made_error = errno;
    if (file.fd >= 0) temp_exists = 1;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (file.fd < 0) {
        int error = made_error;
        forget_temp();
        say(r, write_error_status(error), shown_path(settings.archive) + ": cannot make a temporary file in " +
                                              shown_path(settings.to_standard_output ? temp_directory
                                                                                     : directory_of(settings.archive)) +
                                              ": " + std::strerror(error) + "; nothing written");
        return r.status;
    }
    if (settings.to_standard_output) {
        // Unnamed from the start: nothing is left behind, however the run ends.
        ::unlink(temp_path);
        forget_temp();
    }

    auto give_up = [&](pack_status status) {
        ::close(file.fd);
        file.fd = -1;
        if (!settings.to_standard_output) ::unlink(temp_path);
        forget_temp();
        return status;
    };

    archive_output out;
    open_output(out, file.fd);
    // The pool's threads, and those that deflate the pieces of a member too
    // large for the pool: -j sets both; by default the pool's are capped and
    // the pieces get every processor. The archive's bytes do not depend on it.
    const unsigned threads = settings.threads != 0 ? settings.threads : pool_threads();
    compressor c;
    c.level = settings.level;
    c.piece_threads = settings.threads != 0 ? settings.threads : usable_processors();
    std::vector<entry_record> records;
    records.reserve(entries.size());
    uint64_t bytes_in = 0;
    member_pool* pool = start_member_pool(entries, settings.level, threads);
    for (size_t i = 0; i < entries.size(); ++i) {
        const pack_entry& e = entries[i];
        bool left_out = false;
        prepared_member prepared;
        const bool pooled = is_pooled(e);
        if (pooled) prepared = take_prepared(*pool, i);
        pack_status status = write_entry(r, c, out, e, pooled ? &prepared : nullptr, records, left_out);
        if (status != pack_status::OK) {
            stop_member_pool(pool);
            report_write_failure(r, status, out.error);
            return give_up(r.status);
        }
        if (!left_out) bytes_in += e.member_size;
    }
    stop_member_pool(pool);
    tell_clamped_dates_left(r);
    if (pack_status status = write_directory_and_end(settings, out, records); status != pack_status::OK) {
        report_write_failure(r, status, out.error != 0 ? out.error : errno);
        return give_up(r.status);
    }
    clear_progress(r.progress);
    if (settings.to_standard_output) {
        const uint64_t size = output_position(out);
        const int error = copy_to_standard_output(file.fd, size);
        if (error != 0) {
            say(r, write_error_status(error),
                "cannot write the archive to standard output: " + std::string(std::strerror(error)));
            return r.status;
        }
        if (settings.progress)
            tell(&events, "standard output: " + std::to_string(records.size()) + " entries, " +
                              std::to_string(bytes_in) + " bytes packed into " + std::to_string(size));
        return r.status;
    }

    // A new file's usual permissions, as the umask allows.
    mode_t mask = ::umask(0);
    ::umask(mask);
    int error = 0;
    if (::fchmod(file.fd, 0666 & ~mask) != 0) error = errno;
    if (::close(file.fd) != 0 && error == 0) error = errno;
    file.fd = -1;
    if (error == 0) error = move_into_place(temp_path, settings.archive, settings.force);
    if (error == EEXIST) {
        ::unlink(temp_path);
        forget_temp();
        say(r, pack_status::WRITE_ERROR, shown_path(settings.archive) + ": appeared while packing (-f replaces it); nothing written");
        return r.status;
    }
    if (error != 0) {
        ::unlink(temp_path);
        forget_temp();
        say(r, write_error_status(error), shown_path(settings.archive) + ": cannot make the archive: " + std::strerror(error) +
                                              "; nothing written");
        return r.status;
    }
    forget_temp();
    if (settings.progress) {
        uint64_t size = output_position(out);
        tell(&events, shown_path(settings.archive) + ": " + std::to_string(records.size()) + " entries, " +
                          std::to_string(bytes_in) + " bytes packed into " + std::to_string(size));
    }
    return r.status;
}

}  // namespace qelpack
