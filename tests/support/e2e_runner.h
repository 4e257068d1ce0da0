#pragma once
// Runs the built program as a user would: a given argv (argv[0] included,
// which chooses the mode by its name), an environment exactly as given and
// in order, bytes on standard input and a working directory; stdout, stderr
// and the exit status come back separately.
#include <string>
#include <vector>

namespace test_support {

struct run_request {
    std::vector<std::string> argv;         // argv[0] first; empty: {"unqel"}
    std::vector<std::string> env;          // "NAME=value" entries, in order; nothing else is passed
    std::string stdin_bytes;               // closed after these are written
    std::string cwd = ".";
    std::string program = UNQEL_BINARY;    // the file executed (argv[0] is only the name shown)
    int timeout_seconds = 60;              // a run that takes longer is killed and reported
    bool keep_stdin_open = false;          // after stdin_bytes, standard input stays open (a prompt waits)
    int signal_number = 0;                 // sent to the program once signal_delay_ms have passed
    int signal_delay_ms = 0;
    std::string signal_after_err;          // ... and once stderr holds this text (a prompt)
    // Why the differential replay cannot repeat the run (its outcome
    // depends on something running beside it), or empty: the request is
    // then dumped as one to leave out.
    std::string not_replayable;
};

struct run_result {
    std::string out;
    std::string err;
    int status = -1;            // exit status, or 128 + signal number
    bool timed_out = false;
};

run_result run_program(const run_request& request);

// When the environment variable UNQEL_CASE_DUMP names a directory, run_program
// first writes its request there, for the differential replay
// (tests/differential): a folder `case-XXXXXX` holding `request` (one field a
// line, values in hex), `stdin` and `tree/N/`, copies of the test's temporary
// directories (the one around the working directory, and those the request
// names) as they are before the run, with `tree.N.list` giving each entry's
// type, mode and modification time.
// Unset or empty, nothing is written and nothing else changes.

// Shorthand: unqel with these arguments in `cwd`, empty environment, no input.
run_result run_unqel(const std::vector<std::string>& args, const std::string& cwd = ".",
                     const std::string& stdin_bytes = "");

// The title line every run starts with.
inline const std::string TITLE = "UNQEL v0.1 [.GIF UnArchiver]\n\n";

// The usage screen: asked for, or after an option error.
inline const std::string USAGE_SCREEN =
    "qel [-options] [qelfile]\n\n"
    "  -v  list files all files store in qel file\n  -t  test integrity of qel file\n"
    "  -n  extract only new files\n  -o  overwrite files if they already exist\n  -q  quiet mode\n\n";

// A fresh directory for one test, removed with everything in it at the end.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Every regular file below `root`, as paths relative to it, sorted.
std::vector<std::string> list_tree(const std::string& root);

}  // namespace test_support
