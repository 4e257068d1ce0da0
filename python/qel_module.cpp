// qel._qel: the library's C interface for Python. An Archive is one open
// archive object; a Stream is one entry being read, decoded on the reading
// thread as each read asks. Every call that reads the archive runs with the
// interpreter lock released, so that archives read on several threads
// decode on several cores.
//
// An archive object is used by one thread at a time: each Archive holds a
// mutex that every call takes, always with the interpreter lock released
// first, so that a thread waiting for the archive never holds up the
// others. Threads that share one archive file each use an Archive of their
// own (reopen()), which reads the same open file by position.
//
// An archive may be read through a caller's file object instead of a
// descriptor: the library's reads then seek and read the object with the
// interpreter lock taken, one at a time for all the Archives over it, and
// put its position back afterwards.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "core/dos_name_rules.h"
#include "unqel/unqel.h"

namespace {

PyObject* bad_qel_file = nullptr;   // qel.BadQelFile, a subclass of zipfile.BadZipFile

// The library's messages of a call are lines of the extractor's error
// stream: the blank space around them goes.
std::string trimmed(const char* text) {
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    const size_t first = s.find_first_not_of(" \n");
    return first == std::string::npos ? std::string() : s.substr(first);
}

// Raises BadQelFile(message) with the status as its `status` attribute;
// MemoryError when the library ran out of memory. Returns null.
PyObject* raise_status(int status, const std::string& message, const char* fallback) {
    if (status == UNQEL_NO_MEMORY) return PyErr_NoMemory();
    const std::string text = message.empty() ? std::string(fallback) + " (status " + std::to_string(status) + ")"
                                             : message;
    PyObject* error = PyObject_CallFunction(bad_qel_file, "s#", text.data(), static_cast<Py_ssize_t>(text.size()));
    if (error == nullptr) return nullptr;
    PyObject* code = PyLong_FromLong(status);
    if (code == nullptr || PyObject_SetAttrString(error, "status", code) != 0) {
        Py_XDECREF(code);
        Py_DECREF(error);
        return nullptr;
    }
    Py_DECREF(code);
    PyErr_SetObject(bad_qel_file, error);
    Py_DECREF(error);
    return nullptr;
}

// ---------------------------------------------------------------- Archive

// A caller's file object that archives are read through: the library's
// reads by position become seek() and readinto() calls on it, taken one at
// a time (`lock`, waited for without the interpreter lock) and with the
// interpreter lock held, the object's position put back after each. Shared
// by the Archive opened over it and every one reopened from that, and
// released with the interpreter lock held.
struct file_source {
    PyObject* file = nullptr;   // a strong reference
    bool has_readinto = false;  // else its read() is called, and the bytes copied
    std::mutex lock;
    ~file_source() { Py_XDECREF(file); }
};

// The library's read_at over a file_source: called with the interpreter
// lock released (every library call is made so).
long read_through_file(void* context, void* into, size_t n, uint64_t offset) {
    file_source& source = *static_cast<file_source*>(context);
    std::lock_guard<std::mutex> one_at_a_time(source.lock);
    PyGILState_STATE held = PyGILState_Ensure();
    // The caller's exception, if one is being raised on this thread, stays
    // as it was.
    PyObject *kind, *value, *trace;
    PyErr_Fetch(&kind, &value, &trace);
    long result = -EIO;
    PyObject* was = PyObject_CallMethod(source.file, "tell", nullptr);
    PyObject* moved = was != nullptr ? PyObject_CallMethod(source.file, "seek", "K",
                                                           static_cast<unsigned long long>(offset))
                                     : nullptr;
    if (moved != nullptr) {
        size_t got = 0;
        bool failed = false;
        while (got < n) {
            char* const at = static_cast<char*>(into) + got;
            Py_ssize_t piece = -1;
            if (source.has_readinto) {
                PyObject* view = PyMemoryView_FromMemory(at, static_cast<Py_ssize_t>(n - got), PyBUF_WRITE);
                PyObject* count = view != nullptr ? PyObject_CallMethod(source.file, "readinto", "O", view) : nullptr;
                Py_XDECREF(view);
                if (count != nullptr && count != Py_None) piece = PyLong_AsSsize_t(count);
                Py_XDECREF(count);
            } else {
                PyObject* bytes = PyObject_CallMethod(source.file, "read", "n", static_cast<Py_ssize_t>(n - got));
                char* data = nullptr;
                Py_ssize_t length = 0;
                if (bytes != nullptr && PyBytes_AsStringAndSize(bytes, &data, &length) == 0 &&
                    static_cast<size_t>(length) <= n - got) {
                    std::memcpy(at, data, static_cast<size_t>(length));
                    piece = length;
                }
                Py_XDECREF(bytes);
            }
            if (piece < 0 || static_cast<size_t>(piece) > n - got) {
                failed = true;
                break;
            }
            if (piece == 0) break;
            got += static_cast<size_t>(piece);
        }
        if (!failed) result = static_cast<long>(got);
    }
    Py_XDECREF(moved);
    if (was != nullptr) {
        PyErr_Clear();
        PyObject* back = PyObject_CallMethod(source.file, "seek", "O", was);
        Py_XDECREF(back);
        Py_DECREF(was);
    }
    PyErr_Clear();
    PyErr_Restore(kind, value, trace);
    PyGILState_Release(held);
    return result;
}

struct archive_object {
    PyObject_HEAD
    unqel_archive* archive;
    std::mutex* lock;   // taken around every library call on `archive`
    // Taken to close `archive` (after `lock`) and to open it once more:
    // reopening reads only what opening set, so it need not wait for a
    // read in progress.
    std::mutex* life;
    // The file object the archive is read through, or null.
    std::shared_ptr<file_source>* source;
    size_t count;   // the entries, as the directory read at opening gave them
};

// The archive's mutex, taken with the interpreter lock released, for
// calls that then build Python objects from what the archive holds.
struct archive_hold {
    std::unique_lock<std::mutex> held;
    explicit archive_hold(archive_object* self) : held(*self->lock, std::defer_lock) {
        if (held.try_lock()) return;
        Py_BEGIN_ALLOW_THREADS
        held.lock();
        Py_END_ALLOW_THREADS
    }
};

PyTypeObject* archive_type = nullptr;   // made from its spec when the module loads

archive_object* new_archive_object() {
    archive_object* self = PyObject_New(archive_object, archive_type);
    if (self == nullptr) return nullptr;
    self->archive = nullptr;
    self->source = nullptr;
    self->count = 0;
    self->lock = new (std::nothrow) std::mutex;
    self->life = new (std::nothrow) std::mutex;
    if (self->lock == nullptr || self->life == nullptr) {
        Py_DECREF(self);
        PyErr_NoMemory();
        return nullptr;
    }
    return self;
}

// A call that decodes fewer bytes than this keeps the interpreter lock:
// letting it go and taking it back again costs more than such a call's
// work when other threads wait for the lock (each hand-over wakes a
// thread), so short calls run one after the other rather than in
// parallel, and long ones in parallel.
constexpr size_t SHORT_WORK = 16384;

// Runs `work` on the open archive with the archive's mutex taken: with the
// interpreter lock released (one release for the whole call), unless the
// call decodes fewer than SHORT_WORK bytes (`work_bytes`) from a
// descriptor or memory and the mutex is free. False, with ValueError set,
// when the archive was closed.
template <typename Work>
bool on_archive(archive_object* self, uint64_t work_bytes, Work&& work) {
    bool open = true;
    // A file object's reads take the interpreter lock after a lock of their
    // own, so a call that reads through one always lets it go.
    if (work_bytes < SHORT_WORK && self->source == nullptr && self->lock->try_lock()) {
        std::lock_guard<std::mutex> held(*self->lock, std::adopt_lock);
        if (self->archive != nullptr) work(self->archive);
        else open = false;
    } else {
        Py_BEGIN_ALLOW_THREADS
        {
            std::lock_guard<std::mutex> held(*self->lock);
            if (self->archive != nullptr) work(self->archive);
            else open = false;
        }
        Py_END_ALLOW_THREADS
    }
    if (!open) PyErr_SetString(PyExc_ValueError, "Attempt to use a closed archive");
    return open;
}

// Archive(path: bytes), Archive(fd: int) or Archive(file, size): the
// archive opened (from a regular file's descriptor, duplicated; or read
// through the file object's seek() and readinto()), its directory read.
PyObject* archive_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"source", "size", nullptr};
    PyObject* source = nullptr;
    PyObject* size_object = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:Archive", const_cast<char**>(keywords), &source,
                                     &size_object))
        return nullptr;
    std::string path;
    int fd = -1;
    unsigned long long size = 0;
    const bool by_path = PyBytes_Check(source);
    const bool by_file = !by_path && !PyLong_Check(source);
    if (by_path) {
        path.assign(PyBytes_AS_STRING(source), static_cast<size_t>(PyBytes_GET_SIZE(source)));
        if (path.find('\0') != std::string::npos) {
            PyErr_SetString(PyExc_ValueError, "embedded null byte in the archive's path");
            return nullptr;
        }
    } else if (!by_file) {
        const long number = PyLong_AsLong(source);
        if (number == -1 && PyErr_Occurred()) return nullptr;
        if (number < 0 || number > INT32_MAX) {
            PyErr_SetString(PyExc_ValueError, "not a file descriptor");
            return nullptr;
        }
        fd = static_cast<int>(number);
    } else {
        if (size_object == Py_None) {
            PyErr_SetString(PyExc_TypeError, "Archive(file, size) takes the file's size");
            return nullptr;
        }
        size = PyLong_AsUnsignedLongLong(size_object);
        if (PyErr_Occurred()) return nullptr;
    }
    archive_object* self = new_archive_object();
    if (self == nullptr) return nullptr;
    file_source* reader = nullptr;
    if (by_file) {
        self->source = new (std::nothrow) std::shared_ptr<file_source>;
        if (self->source != nullptr) {
            try {
                *self->source = std::make_shared<file_source>();
            } catch (const std::bad_alloc&) {
            }
        }
        if (self->source == nullptr || *self->source == nullptr) {
            Py_DECREF(self);
            return PyErr_NoMemory();
        }
        reader = self->source->get();
        Py_INCREF(source);
        reader->file = source;
        reader->has_readinto = PyObject_HasAttrString(source, "readinto") != 0;
    }
    unqel_archive* opened = nullptr;
    char* message = nullptr;
    int status;
    Py_BEGIN_ALLOW_THREADS
    if (by_file) status = unqel_open_reader(read_through_file, reader, size, &opened);
    else status = unqel_open_with_message(by_path ? path.c_str() : nullptr, fd, &opened, &message);
    Py_END_ALLOW_THREADS
    std::string why = trimmed(message);
    unqel_free(message);
    // A file object's archive that cannot be opened has no message of the
    // library's: the object's name, where it has one, is the caller's.
    if (by_file && opened == nullptr && why.empty() && status == UNQEL_NO_ARCHIVE)
        why = "not an archive: no central directory that the library can read";
    if (opened == nullptr) {
        Py_DECREF(self);
        if (status == UNQEL_NO_ARCHIVE && by_path) {
            // Missing, unreadable or a directory: the system's own reason,
            // as Python's open() gives it.
            struct stat facts;
            errno = 0;
            if (::access(path.c_str(), R_OK) != 0 || (::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode) &&
                                                      (errno = EISDIR) != 0)) {
                PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
                return nullptr;
            }
        }
        return raise_status(status == UNQEL_OK ? UNQEL_NO_ARCHIVE : status, why, "cannot open the archive");
    }
    self->archive = opened;
    self->count = unqel_entry_count(opened);
    return reinterpret_cast<PyObject*>(self);
}

void archive_dealloc(PyObject* object) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    unqel_close(self->archive);
    delete self->lock;
    delete self->life;
    delete self->source;
    PyTypeObject* type = Py_TYPE(object);
    PyObject_Free(self);
    Py_DECREF(type);
}

bool archive_is_open(archive_object* self) {
    if (self->archive != nullptr) return true;
    PyErr_SetString(PyExc_ValueError, "Attempt to use a closed archive");
    return false;
}

PyObject* archive_close(PyObject* object, PyObject*) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    Py_BEGIN_ALLOW_THREADS
    {
        std::lock_guard<std::mutex> held(*self->lock);
        std::lock_guard<std::mutex> ending(*self->life);
        unqel_close(self->archive);
        self->archive = nullptr;
    }
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// Another Archive over the same open file, for a second reader at once.
PyObject* archive_reopen(PyObject* object, PyObject*) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    archive_object* copy = new_archive_object();
    if (copy == nullptr) return nullptr;
    if (self->source != nullptr) {
        copy->source = new (std::nothrow) std::shared_ptr<file_source>(*self->source);
        if (copy->source == nullptr) {
            Py_DECREF(copy);
            return PyErr_NoMemory();
        }
    }
    int status;
    Py_BEGIN_ALLOW_THREADS
    {
        std::lock_guard<std::mutex> living(*self->life);
        status = self->archive != nullptr ? unqel_reopen(self->archive, &copy->archive) : UNQEL_BAD_ARGUMENT;
    }
    Py_END_ALLOW_THREADS
    if (status == UNQEL_BAD_ARGUMENT) {
        Py_DECREF(copy);
        PyErr_SetString(PyExc_ValueError, "Attempt to use a closed archive");
        return nullptr;
    }
    if (copy->archive == nullptr) {
        Py_DECREF(copy);
        return raise_status(status, "", "cannot open the archive once more");
    }
    copy->count = unqel_entry_count(copy->archive);
    return reinterpret_cast<PyObject*>(copy);
}

PyObject* bytes_of(const void* data, size_t n) {
    return PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(n));
}

// The entries as tuples of their stored facts, in the directory's order:
// (name, extra, comment, version made by, host system, version needed, its
// host byte, flags, method, DOS time, DOS date, CRC, compressed size, size,
// disk, internal attributes, external attributes, local header offset, is
// a GIF entry).
PyObject* archive_entries(PyObject* object, PyObject*) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    archive_hold hold(self);
    if (!archive_is_open(self)) return nullptr;
    const size_t count = unqel_entry_count(self->archive);
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        const unqel_entry* e = unqel_entry_at(self->archive, i);
        PyObject* item = Py_BuildValue(
            "(y#y#y#iiiiiiiikkkiikkO)", e->name, static_cast<Py_ssize_t>(e->name_length),
            reinterpret_cast<const char*>(e->extra), static_cast<Py_ssize_t>(e->extra_length), e->comment,
            static_cast<Py_ssize_t>(e->comment_length), e->version_made_by, e->host_system, e->version_needed,
            e->version_needed_host, e->flags, e->method, e->dos_time, e->dos_date,
            static_cast<unsigned long>(e->crc32), static_cast<unsigned long>(e->compressed_size),
            static_cast<unsigned long>(e->uncompressed_size), e->disk_start, e->internal_attributes,
            static_cast<unsigned long>(e->external_attributes), static_cast<unsigned long>(e->local_header_offset),
            e->is_gif ? Py_True : Py_False);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

PyObject* archive_comment(PyObject* object, PyObject*) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    archive_hold hold(self);
    if (!archive_is_open(self)) return nullptr;
    size_t length = 0;
    const char* text = unqel_archive_comment(self->archive, &length);
    return bytes_of(text, length);
}

PyObject* archive_bytes_in_front(PyObject* object, PyObject*) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    archive_hold hold(self);
    if (!archive_is_open(self)) return nullptr;
    return PyLong_FromLongLong(unqel_bytes_in_front(self->archive));
}

bool index_in_range(archive_object* self, Py_ssize_t index) {
    if (index >= 0 && static_cast<size_t>(index) < self->count) return true;
    PyErr_SetString(PyExc_IndexError, "no entry of that index");
    return false;
}

// The entry's recorded size, the measure of a call's work on it (0 once
// the archive is closed, which the call then finds).
uint64_t recorded_size(archive_object* self, Py_ssize_t index) {
    archive_hold hold(self);
    return self->archive != nullptr ? unqel_entry_at(self->archive, static_cast<size_t>(index))->uncompressed_size : 0;
}

// A warning from a call on one entry may mean the entry was skipped (its
// method, encryption, the version it needs): the call then did nothing,
// which is an error here, with the skip's notice as its message. Run with
// the archive held and the interpreter lock released.
void tell_skipped_entry(unqel_archive* archive, size_t index, int& status, std::string& message) {
    if (status != UNQEL_WARNING) return;
    if (unqel_entry_supported(archive, index) == UNQEL_NOTHING_DONE) {
        status = UNQEL_NOTHING_DONE;
        message = trimmed(unqel_error_message(archive));
    }
}

// A read into memory: the bytes go straight into a bytes object of the
// expected size, made before the interpreter lock is let go (nothing else
// sees it yet); what goes beyond that size is kept aside and joined on at
// the end.
struct memory_read {
    char* area;
    size_t capacity;
    size_t used = 0;
    std::string beyond;
    // A read on the calling thread (not a stream's worker) looks at the
    // signals pending every SIGNAL_CHECK_BYTES: a handler that raises (the
    // KeyboardInterrupt of Ctrl-C) stops the read, its exception kept here
    // until the interpreter lock is back.
    bool checks_signals = false;
    size_t since_check = 0;
    bool interrupted = false;
};

constexpr size_t SIGNAL_CHECK_BYTES = size_t{1} << 20;

// Runs the pending signal handlers with the interpreter lock taken for the
// moment: true when one raised (its exception stays set for the thread).
bool signal_raised() {
    PyGILState_STATE held = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    PyGILState_Release(held);
    return raised;
}

int take_into_memory(void* context, const void* bytes, size_t size) {
    memory_read& r = *static_cast<memory_read*>(context);
    if (r.checks_signals) {
        r.since_check += size;
        if (r.since_check >= SIGNAL_CHECK_BYTES) {
            r.since_check = 0;
            if (signal_raised()) {
                r.interrupted = true;
                return 1;
            }
        }
    }
    const char* from = static_cast<const char*>(bytes);
    const size_t fits = r.used < r.capacity ? (size < r.capacity - r.used ? size : r.capacity - r.used) : 0;
    std::memcpy(r.area + r.used, from, fits);
    r.used += fits;
    if (fits < size) {
        try {
            r.beyond.append(from + fits, size - fits);
        } catch (const std::bad_alloc&) {
            return 1;
        }
    }
    return 0;
}

// The bytes object of a read into `data` (made with into.area as its
// buffer): cut to what came, or joined with what went beyond it.
PyObject* memory_read_result(PyObject* data, memory_read& into) {
    if (into.beyond.empty()) {
        if (into.used != static_cast<size_t>(PyBytes_GET_SIZE(data)) &&
            _PyBytes_Resize(&data, static_cast<Py_ssize_t>(into.used)) != 0)
            return nullptr;
        return data;
    }
    PyObject* whole = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(into.used + into.beyond.size()));
    if (whole != nullptr) {
        std::memcpy(PyBytes_AS_STRING(whole), into.area, into.used);
        std::memcpy(PyBytes_AS_STRING(whole) + into.used, into.beyond.data(), into.beyond.size());
    }
    Py_DECREF(data);
    return whole;
}

// GIF entries (whose GIF89a file is made whole before its first byte goes
// out) are read by the library's whole-entry read; the others straight
// into the bytes object, through a sink that looks at the pending signals.
// Either read decodes a large deflated entry on several cores.
// A copy of at least this many bytes into a new bytes object is made with
// the interpreter lock released.
constexpr size_t COPY_WITHOUT_LOCK = size_t{1} << 20;

// read(index, raw): the entry's data (a GIF entry's GIF89a file unless
// raw).
PyObject* archive_read(PyObject* object, PyObject* args) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    Py_ssize_t index;
    int raw;
    if (!PyArg_ParseTuple(args, "np:read", &index, &raw)) return nullptr;
    const int flags = raw ? UNQEL_READ_RAW : 0;
    uint64_t recorded;
    bool whole;
    {
        archive_hold hold(self);
        if (!archive_is_open(self) || !index_in_range(self, index)) return nullptr;
        const unqel_entry* e = unqel_entry_at(self->archive, static_cast<size_t>(index));
        recorded = e->uncompressed_size;
        whole = e->is_gif && !raw;
    }
    int status = UNQEL_OK;
    std::string message;
    if (whole) {
        void* decoded = nullptr;
        size_t size = 0;
        if (!on_archive(self, recorded, [&](unqel_archive* archive) {
                status = unqel_read_alloc(archive, static_cast<size_t>(index), flags, &decoded, &size);
                if (status > UNQEL_WARNING) message = trimmed(unqel_error_message(archive));
                if (size == 0) tell_skipped_entry(archive, static_cast<size_t>(index), status, message);
            }))
            return nullptr;
        if (status > UNQEL_WARNING) {
            unqel_free(decoded);
            return raise_status(status, message, "cannot read the entry");
        }
        PyObject* data = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
        if (data != nullptr) {
            char* area = PyBytes_AS_STRING(data);
            if (size >= COPY_WITHOUT_LOCK) {
                Py_BEGIN_ALLOW_THREADS
                std::memcpy(area, decoded, size);
                Py_END_ALLOW_THREADS
            } else if (size > 0) {
                std::memcpy(area, decoded, size);
            }
        }
        unqel_free(decoded);
        return data;
    }
    Py_ssize_t expected = static_cast<Py_ssize_t>(recorded);
    PyObject* data = PyBytes_FromStringAndSize(nullptr, expected);
    if (data == nullptr) {
        // A size the records claim but memory cannot hold: the data comes in
        // pieces instead, and fails only if it is really that large.
        PyErr_Clear();
        expected = 0;
        data = PyBytes_FromStringAndSize(nullptr, 0);
        if (data == nullptr) return nullptr;
    }
    memory_read into{PyBytes_AS_STRING(data), static_cast<size_t>(expected), 0, {}};
    into.checks_signals = true;
    if (!on_archive(self, recorded, [&](unqel_archive* archive) {
            status = unqel_read(archive, static_cast<size_t>(index), flags, take_into_memory, &into);
            if (status > UNQEL_WARNING) message = trimmed(unqel_error_message(archive));
            if (into.used == 0 && into.beyond.empty())
                tell_skipped_entry(archive, static_cast<size_t>(index), status, message);
        })) {
        Py_DECREF(data);
        return nullptr;
    }
    if (into.interrupted) {
        // The handler's exception (set when it ran) is the read's.
        Py_DECREF(data);
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
    }
    if (status > UNQEL_WARNING) {
        Py_DECREF(data);
        return raise_status(status, message, "cannot read the entry");
    }
    return memory_read_result(data, into);
}

// test(index): decodes the entry and checks its CRC; raises on failure.
PyObject* archive_test(PyObject* object, PyObject* args) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    Py_ssize_t index;
    if (!PyArg_ParseTuple(args, "n:test", &index)) return nullptr;
    if (!index_in_range(self, index)) return nullptr;
    int status = UNQEL_OK;
    std::string message;
    if (!on_archive(self, recorded_size(self, index), [&](unqel_archive* archive) {
            status = unqel_test(archive, static_cast<size_t>(index));
            if (status > UNQEL_WARNING) message = trimmed(unqel_error_message(archive));
            tell_skipped_entry(archive, static_cast<size_t>(index), status, message);
        }))
        return nullptr;
    if (status > UNQEL_WARNING) return raise_status(status, message, "the entry fails its test");
    Py_RETURN_NONE;
}

// extract(index or None, directory: bytes, overwrite): one entry, or with
// None the whole archive, written as the extractor writes it. The
// library's status (0, or 1 for warnings, or for the whole archive 11 when
// it skipped every entry) on success.
PyObject* archive_extract(PyObject* object, PyObject* args) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    PyObject* which;
    const char* directory;
    int overwrite;
    if (!PyArg_ParseTuple(args, "Oyp:extract", &which, &directory, &overwrite)) return nullptr;
    const bool all = which == Py_None;
    Py_ssize_t index = 0;
    if (!all) {
        index = PyLong_AsSsize_t(which);
        if (index == -1 && PyErr_Occurred()) return nullptr;
        if (!index_in_range(self, index)) return nullptr;
    }
    int status = UNQEL_OK;
    std::string message;
    if (!on_archive(self, UINT64_MAX, [&](unqel_archive* archive) {
            status = all ? unqel_extract_all(archive, directory, overwrite)
                         : unqel_extract(archive, static_cast<size_t>(index), directory, overwrite);
            if (status != UNQEL_OK) message = trimmed(unqel_error_message(archive));
            if (!all) tell_skipped_entry(archive, static_cast<size_t>(index), status, message);
        }))
        return nullptr;
    // A whole archive of which nothing was written because every entry was
    // skipped: the caller asks which (supported()).
    if (status > UNQEL_WARNING && !(all && status == UNQEL_NOTHING_DONE))
        return raise_status(status, message, "cannot extract");
    return PyLong_FromLong(status);
}

// output_name(index): the path below the extraction root that extraction
// writes the entry to, as bytes ("a/b.txt"; a directory entry's ends in
// '/'), from the extractor's own rules for its stored name.
PyObject* archive_output_name(PyObject* object, PyObject* args) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    Py_ssize_t index;
    if (!PyArg_ParseTuple(args, "n:output_name", &index)) return nullptr;
    std::string stored;
    {
        archive_hold hold(self);
        if (!archive_is_open(self) || !index_in_range(self, index)) return nullptr;
        const unqel_entry* e = unqel_entry_at(self->archive, static_cast<size_t>(index));
        stored.assign(e->name, e->name_length);
    }
    std::string text;
    try {
        const unqel::dos_path path = unqel::map_dos_path(stored, false);
        // A component left empty (a leading '/', a '//') names no directory:
        // the path goes on below the root.
        for (const std::string& directory : path.directories) {
            if (directory.empty()) continue;
            text += directory;
            text += '/';
        }
        text += path.file_name;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    return bytes_of(text.data(), text.size());
}

// supported(index): raises BadQelFile when reads of the entry skip it.
PyObject* archive_supported(PyObject* object, PyObject* args) {
    archive_object* self = reinterpret_cast<archive_object*>(object);
    Py_ssize_t index;
    if (!PyArg_ParseTuple(args, "n:supported", &index)) return nullptr;
    if (!index_in_range(self, index)) return nullptr;
    int status = UNQEL_OK;
    std::string message;
    if (!on_archive(self, 0, [&](unqel_archive* archive) {
            status = unqel_entry_supported(archive, static_cast<size_t>(index));
            message = trimmed(unqel_error_message(archive));
        }))
        return nullptr;
    if (status != UNQEL_OK) return raise_status(status, message, "the entry is skipped");
    Py_RETURN_NONE;
}

PyObject* stream_start(PyObject* object, PyObject* args);

PyMethodDef archive_methods[] = {
    {"entries", archive_entries, METH_NOARGS, "The entries' stored facts, as tuples."},
    {"comment", archive_comment, METH_NOARGS, "The archive's comment."},
    {"bytes_in_front", archive_bytes_in_front, METH_NOARGS, "Bytes in front of the archive proper."},
    {"read", archive_read, METH_VARARGS, "read(index, raw) -> bytes"},
    {"test", archive_test, METH_VARARGS, "test(index): raises BadQelFile when the entry is bad."},
    {"extract", archive_extract, METH_VARARGS, "extract(index or None, directory, overwrite) -> status"},
    {"stream", stream_start, METH_VARARGS, "stream(index, raw) -> Stream"},
    {"output_name", archive_output_name, METH_VARARGS, "output_name(index) -> the path extraction writes, as bytes"},
    {"supported", archive_supported, METH_VARARGS, "supported(index): raises BadQelFile for an entry reads skip."},
    {"reopen", archive_reopen, METH_NOARGS, "Another Archive over the same open file."},
    {"close", archive_close, METH_NOARGS, "Closes the archive."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- Stream

// A stream: the entry opened for the library's pull reads, decoded on the
// caller's thread as each read asks (no worker), with the archive's lock
// held and the interpreter's let go during a read.
struct stream_object {
    PyObject_HEAD
    archive_object* owner;   // kept alive while the stream is open
    unqel_stream* stream;    // null once closed
    size_t index;
    // A GIF entry's GIF89a file, made whole at the first read: no read of
    // it is a short one.
    bool made_whole;
};

PyTypeObject* stream_type = nullptr;

void stop_stream(stream_object* self) {
    if (self->stream == nullptr) return;
    unqel_entry_close(self->stream);
    self->stream = nullptr;
}

PyObject* stream_start(PyObject* object, PyObject* args) {
    archive_object* owner = reinterpret_cast<archive_object*>(object);
    Py_ssize_t index;
    int raw;
    if (!PyArg_ParseTuple(args, "np:stream", &index, &raw)) return nullptr;
    if (!index_in_range(owner, index)) return nullptr;
    unqel_stream* opened = nullptr;
    int status = UNQEL_OK;
    std::string message;
    bool made_whole = false;
    if (!on_archive(owner, 0, [&](unqel_archive* archive) {
            made_whole = !raw && unqel_entry_at(archive, static_cast<size_t>(index))->is_gif;
            status = unqel_entry_open(archive, static_cast<size_t>(index), raw ? UNQEL_READ_RAW : 0, &opened);
            if (status > UNQEL_WARNING) message = trimmed(unqel_error_message(archive));
        }))
        return nullptr;
    if (opened == nullptr) return raise_status(status, message, "cannot read the entry");
    stream_object* self = PyObject_New(stream_object, stream_type);
    if (self == nullptr) {
        unqel_entry_close(opened);
        return nullptr;
    }
    Py_INCREF(owner);
    self->owner = owner;
    self->stream = opened;
    self->index = static_cast<size_t>(index);
    self->made_whole = made_whole;
    return reinterpret_cast<PyObject*>(self);
}

void stream_dealloc(PyObject* object) {
    stream_object* self = reinterpret_cast<stream_object*>(object);
    stop_stream(self);
    Py_XDECREF(self->owner);
    PyTypeObject* type = Py_TYPE(object);
    PyObject_Free(self);
    Py_DECREF(type);
}

// Reads up to `limit` bytes into `into`: with `whole` until `limit` came
// or the entry ended, else one read of the library's (at least a byte
// unless at the end). False with a Python error set when the entry turned
// out bad.
bool take_from_stream(stream_object* self, memory_read& into, size_t limit, bool whole) {
    if (self->stream == nullptr) {
        PyErr_SetString(PyExc_ValueError, "I/O operation on closed file.");
        return false;
    }
    int status = UNQEL_OK;
    std::string message;
    bool interrupted = false;
    bool closed = false;
    // Run with the archive's mutex taken.
    auto take = [&] {
        if (self->owner->archive == nullptr) {
            // The archive was closed under the stream: the stream goes too.
            stop_stream(self);
            closed = true;
        }
        constexpr size_t PIECE = size_t{1} << 20;
        std::string spill;
        size_t taken = 0;
        while (!closed && taken < limit) {
            // Straight into the bytes object while it has room.
            const size_t room = into.used < into.capacity ? into.capacity - into.used : 0;
            // A piece at a time, the signals pending looked at between
            // pieces (a handler that raises, as Ctrl-C's does, stops the read).
            size_t wanted = limit - taken;
            if (wanted > PIECE) wanted = PIECE;
            char* target;
            if (room > 0) {
                if (wanted > room) wanted = room;
                target = into.area + into.used;
            } else {
                spill.resize(wanted);
                target = spill.data();
            }
            const long got = unqel_entry_read(self->stream, target, wanted);
            if (got < 0) {
                status = static_cast<int>(-got);
                message = trimmed(unqel_stream_error_message(self->stream));
                break;
            }
            if (got == 0) break;
            if (room > 0) {
                into.used += static_cast<size_t>(got);
            } else {
                into.beyond.append(target, static_cast<size_t>(got));
            }
            taken += static_cast<size_t>(got);
            if (!whole || taken >= limit) break;
            if (signal_raised()) {
                interrupted = true;
                break;
            }
        }
    };
    // A short read keeps the interpreter lock, as a short call on the
    // archive does.
    if (limit < SHORT_WORK && !self->made_whole && self->owner->source == nullptr && self->owner->lock->try_lock()) {
        std::lock_guard<std::mutex> held(*self->owner->lock, std::adopt_lock);
        take();
    } else {
        Py_BEGIN_ALLOW_THREADS
        {
            std::lock_guard<std::mutex> held(*self->owner->lock);
            take();
        }
        Py_END_ALLOW_THREADS
    }
    if (closed) {
        PyErr_SetString(PyExc_ValueError, "Attempt to use a closed archive");
        return false;
    }
    // The handler's exception is set: the bytes read so far are dropped.
    if (interrupted) return false;
    if (status > UNQEL_WARNING) {
        raise_status(status, message, "cannot read the entry");
        return false;
    }
    return true;
}

// Reads up to `wanted` bytes (all, when negative) into a new bytes object:
// straight into it when the size is a sensible one to make room for.
PyObject* read_stream(PyObject* object, Py_ssize_t wanted, bool whole) {
    constexpr Py_ssize_t LARGEST_ROOM = Py_ssize_t{64} << 20;
    const Py_ssize_t room = wanted < 0 || wanted > LARGEST_ROOM ? 0 : wanted;
    PyObject* data = PyBytes_FromStringAndSize(nullptr, room);
    if (data == nullptr) return nullptr;
    memory_read into{PyBytes_AS_STRING(data), static_cast<size_t>(room), 0, {}};
    const size_t limit = wanted < 0 ? SIZE_MAX : static_cast<size_t>(wanted);
    // read1() of no size: one window's worth.
    const size_t first = !whole && wanted < 0 ? size_t{65536} : limit;
    if (!take_from_stream(reinterpret_cast<stream_object*>(object), into, first, whole)) {
        Py_DECREF(data);
        return nullptr;
    }
    return memory_read_result(data, into);
}

PyObject* stream_read(PyObject* object, PyObject* args) {
    Py_ssize_t wanted = -1;
    if (!PyArg_ParseTuple(args, "|n:read", &wanted)) return nullptr;
    return read_stream(object, wanted, true);
}

PyObject* stream_read1(PyObject* object, PyObject* args) {
    Py_ssize_t wanted = -1;
    if (!PyArg_ParseTuple(args, "|n:read1", &wanted)) return nullptr;
    return read_stream(object, wanted, false);
}

PyObject* stream_close(PyObject* object, PyObject*) {
    stream_object* self = reinterpret_cast<stream_object*>(object);
    archive_hold hold(self->owner);
    stop_stream(self);
    Py_RETURN_NONE;
}

PyMethodDef stream_methods[] = {
    {"read", stream_read, METH_VARARGS, "read(n=-1): n bytes, fewer only at the end."},
    {"read1", stream_read1, METH_VARARGS, "read1(n=-1): one read's bytes (a window's at most with no n), at most n."},
    {"close", stream_close, METH_NOARGS, "Stops the read."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- module

PyObject* module_version(PyObject*, PyObject*) { return PyUnicode_FromString(unqel_version()); }

PyMethodDef module_methods[] = {
    {"version", module_version, METH_NOARGS, "The library's version."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "qel._qel", "The unqel library's C interface for the qel package.", -1, module_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__qel(void) {
    PyType_Slot archive_slots[] = {
        {Py_tp_doc, const_cast<char*>("Archive(path: bytes | fd: int): an open archive object of the library.")},
        {Py_tp_new, reinterpret_cast<void*>(archive_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(archive_dealloc)},
        {Py_tp_methods, archive_methods},
        {0, nullptr},
    };
    PyType_Spec archive_spec = {"qel._qel.Archive", sizeof(archive_object), 0, Py_TPFLAGS_DEFAULT, archive_slots};
    PyType_Slot stream_slots[] = {
        {Py_tp_doc, const_cast<char*>("An entry read on a worker thread, in bounded pieces.")},
        {Py_tp_dealloc, reinterpret_cast<void*>(stream_dealloc)},
        {Py_tp_methods, stream_methods},
        {0, nullptr},
    };
    PyType_Spec stream_spec = {"qel._qel.Stream", sizeof(stream_object), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, stream_slots};
    archive_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&archive_spec));
    if (archive_type == nullptr) return nullptr;
    stream_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&stream_spec));
    if (stream_type == nullptr) return nullptr;

    PyObject* zipfile = PyImport_ImportModule("zipfile");
    if (zipfile == nullptr) return nullptr;
    PyObject* bad_zip_file = PyObject_GetAttrString(zipfile, "BadZipFile");
    Py_DECREF(zipfile);
    if (bad_zip_file == nullptr) return nullptr;
    bad_qel_file = PyErr_NewExceptionWithDoc(
        "qel.BadQelFile", "A QEL archive or entry the library cannot read; `status` holds the library's status.",
        bad_zip_file, nullptr);
    Py_DECREF(bad_zip_file);
    if (bad_qel_file == nullptr) return nullptr;

    PyObject* module = PyModule_Create(&module_definition);
    if (module == nullptr) return nullptr;
    Py_INCREF(archive_type);
    Py_INCREF(stream_type);
    Py_INCREF(bad_qel_file);
    if (PyModule_AddObject(module, "Archive", reinterpret_cast<PyObject*>(archive_type)) < 0 ||
        PyModule_AddObject(module, "Stream", reinterpret_cast<PyObject*>(stream_type)) < 0 ||
        PyModule_AddObject(module, "BadQelFile", bad_qel_file) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
