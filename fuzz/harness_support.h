#pragma once
// What every harness shares: its scratch directory and the count of open
// descriptors.
//
// The scratch directory is made in $TMPDIR (the fuzz runner points it
// into its own folder), else in /tmp, and removed with everything below it
// when the object goes, at the end of the process for the function-local
// object a harness keeps (libFuzzer ends a run without findings through
// exit(), as the seed replay ends through main's return), so that neither
// leaves files behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_support {

// A mkstemp/mkdtemp template for a harness's scratch files: in $TMPDIR
// (the fuzz runner points it into its own folder), else in /tmp.
inline std::string scratch_template(const char* stem) {
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || *directory == 0) directory = "/tmp";
    return std::string(directory) + "/" + stem + "-XXXXXX";
}

// Everything below `root` made writable (an extraction may leave read-only
// files and directories), then removed; `root` itself too unless
// `keep_root`.
inline void remove_below(const std::string& root, bool keep_root) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(root, ignored))) return;
    ::chmod(root.c_str(), 0700);
    for (auto it = fs::recursive_directory_iterator(root, ignored); !ignored && it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    if (!keep_root) {
        fs::remove_all(root, ignored);
        return;
    }
    for (const auto& entry : fs::directory_iterator(root, ignored)) fs::remove_all(entry.path(), ignored);
}

struct scratch_directory {
    std::string path;   // empty when it could not be made

    explicit scratch_directory(const char* stem) {
        std::string name = scratch_template(stem);
        if (::mkdtemp(name.data()) != nullptr) path = name;
    }
    ~scratch_directory() {
        if (!path.empty()) remove_below(path, false);
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
};

// The descriptors this process has open: after a run as many as before it,
// or the run left a stream open.
inline int open_descriptor_count() {
    int count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds) != nullptr) ++count;
        ::closedir(fds);
    }
    return count;
}

}  // namespace fuzz_support
