#pragma once
// Running qelpack and the other programs of the round trips from the
// end-to-end tests: the packer, unqel, a shell, and file times.
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

#include "support/e2e_runner.h"

namespace qelpack_e2e {

using test_support::run_program;
using test_support::run_request;
using test_support::run_result;

const std::string SOURCE = UNQEL_SOURCE_DIR;
const std::string PATH_ENV = "PATH=/usr/bin:/bin";

// qelpack with these arguments in `cwd`, in UTC, with nothing else in its
// environment but what `env` adds.
inline run_result run_qelpack(const std::vector<std::string>& args, const std::string& cwd,
                              const std::vector<std::string>& env = {}) {
    run_request request;
    request.program = QELPACK_BINARY;
    request.argv = {"qelpack"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = {"TZ=UTC", PATH_ENV};
    request.env.insert(request.env.end(), env.begin(), env.end());
    request.cwd = cwd;
    request.timeout_seconds = 300;
    return run_program(request);
}

inline run_result run_unqel_in(const std::vector<std::string>& args, const std::string& cwd) {
    run_request request;
    request.argv = {"unqel"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = {"TZ=UTC"};
    request.cwd = cwd;
    request.timeout_seconds = 300;
    return run_program(request);
}

inline run_result shell(const std::string& command, const std::string& cwd) {
    run_request request;
    request.program = "/bin/sh";
    request.argv = {"sh", "-c", command};
    request.env = {"TZ=UTC", PATH_ENV, "QELPACK=" QELPACK_BINARY, "UNQEL=" UNQEL_BINARY};
    request.cwd = cwd;
    request.timeout_seconds = 300;
    return run_program(request);
}

inline bool have_command(const std::string& name) {
    return shell("command -v " + name + " >/dev/null 2>&1", ".").status == 0;
}

inline void set_mtime(const std::string& path, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(path.c_str(), times);
}

}  // namespace qelpack_e2e
