#pragma once
// How many threads test (or, quiet, pipe) the members of an archive (the
// program's runs and the library's reads): the CPUs the process may run on
// (its affinity mask), at most THREAD_CAP; or the number in the environment
// variable UNQEL_THREADS, from 1 (the serial pass) to MAX_THREADS. A value
// that is not such a number is ignored. Beyond 8 the walking thread is the
// limit (bench/README.md, Several cores). One large member is decoded on
// stream_split_threads (below).
namespace unqel {

constexpr unsigned THREAD_CAP = 8;
constexpr unsigned MAX_THREADS = 64;

struct thread_count {
    unsigned threads = 1;
    bool chosen = false;   // set by UNQEL_THREADS
};

// From `setting` (UNQEL_THREADS's value, or null) and the usable CPUs.
thread_count count_threads(const char* setting, unsigned usable_cpus);

// The CPUs in the process's affinity mask (at least 1).
unsigned usable_cpu_count();

// The workers that decode one large deflated member: the number the user
// set, else every usable CPU (at most MAX_THREADS). The cap above is the
// walking thread's, which runs many members; one member split into chunks
// keeps that thread light, and each further worker costs only its slot's
// memory (16 MB).
unsigned stream_split_threads(const thread_count& count, unsigned usable_cpus);

}  // namespace unqel
