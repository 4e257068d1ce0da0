// Feeds one input as an archive that is extracted, overwriting (-o), into
// a root that holds what is neither a plain file nor a link at members'
// names: regular files with a second name outside the root (hard links,
// one of them read-only), FIFOs and a socket. The root is short for one
// input in three; otherwise it is a path of 990 to 1029 characters, so that
// output paths meet the path limit. After the run:
// - nothing outside the root changed: no file's bytes, size, mode or
//   modification time (a hard link's second name included), no entry new
//   or gone, in the sentinel directory or in the root's parents;
// - nothing was written into a FIFO (the harness holds each one open for
//   reading during the run, so data written into it stays there, and a run
//   that would wait on one is a time-out);
// - every entry made below the root has a path within the limits (1022
//   characters for a directory, 1024 for a file), but the temporary files of
//   a failed GIF reassembly;
// - every stream the program opened is closed.
// A violation stops the run (a crash to the fuzzer). Everything is built
// afresh for every input.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "program_state.h"

namespace fs = std::filesystem;

extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

namespace {

constexpr size_t DIRECTORY_LIMIT = 1022;
constexpr size_t FILE_LIMIT = 1024;

// The harness works in its scratch directory, with paths relative to it, so
// that the root's length is exactly what it chose.
struct scratch_place {
    std::string base;   // absolute; the working directory from the first input on
};

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void remove_tree(const std::string& root) {
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(root, ignored))) return;
    ::chmod(root.c_str(), 0700);
    for (auto it = fs::recursive_directory_iterator(root, ignored); !ignored && it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(root, ignored);
}

const scratch_place& scratch() {
    static const scratch_place place = [] {
        std::string name = fuzz_support::scratch_template("unqel-special-fuzz");
        const char* made = mkdtemp(name.data());
        if (made == nullptr || ::chdir(made) != 0) {
            std::perror("scratch directory");
            std::abort();
        }
        if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
        if (!std::freopen("/dev/null", "r", stdin)) std::perror("stdin");
        static std::string made_base = made;
        std::atexit([] { remove_tree(made_base); });
        return scratch_place{made};
    }();
    return place;
}

void make_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) std::perror(path.c_str());
}

// The root for an input: "tree" or a path of `length` characters below it.
std::string root_for(size_t size) {
    if (size % 3 == 0) return "tree";
    const size_t length = 990 + size % 40;
    std::string root = "tree";
    while (root.size() + 1 + 200 + 1 < length) root += "/" + std::string(200, 'r');
    root += "/" + std::string(length - root.size() - 1, 'q');
    return root;
}

void make_parents(const std::string& root) {
    for (size_t slash = root.find('/'); slash != std::string::npos; slash = root.find('/', slash + 1))
        make_directory(root.substr(0, slash));
    make_directory(root);
}

// A socket bound at `name` inside `directory` (the name alone keeps within
// the address's length).
void make_socket(const std::string& directory, const std::string& name) {
    const int here = ::open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || ::chdir(directory.c_str()) != 0) {
        if (here >= 0) ::close(here);
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path, sizeof address.sun_path - 1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s >= 0) {
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::perror("bind");
        ::close(s);
    }
    if (::fchdir(here) != 0) std::abort();
    ::close(here);
}

const std::vector<std::string> FIFO_NAMES = {"fifo.txt", "big.fifo", "fifo.gif"};

// The sentinel outside/, and the root with its special entries. Returns the
// FIFOs' read ends, open for the run.
std::vector<int> build_trees(const std::string& root) {
    remove_tree("tree");
    remove_tree("outside");
    make_directory("outside");
    write_text("outside/victim.txt", "a file outside the tree\n");
    write_text("outside/victim.gif", "a picture outside the tree\n");
    write_text("outside/keep.txt", "sentinel\n");
    ::chmod("outside/victim.txt", 0640);

    make_parents(root);
    auto link_as = [&](const std::string& target, const std::string& name) {
        if (::link(target.c_str(), (root + "/" + name).c_str()) != 0) std::perror(name.c_str());
    };
    link_as("outside/victim.txt", "h.txt");
    link_as("outside/victim.gif", "h.gif");
    write_text(root + "/ro.txt", "read only, with a second name outside\n");
    ::chmod((root + "/ro.txt").c_str(), 0444);
    if (::link((root + "/ro.txt").c_str(), "outside/ro_twin.txt") != 0) std::perror("ro_twin.txt");
    make_directory(root + "/dir");
    if (::symlink("../outside/victim.txt", (root + "/a.txt").c_str()) != 0) std::perror("a.txt");
    std::vector<int> readers;
    for (const std::string& name : FIFO_NAMES) {
        const std::string path = root + "/" + name;
        if (::mkfifo(path.c_str(), 0644) != 0) std::perror(name.c_str());
        readers.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
    }
    make_socket(root, "sock");
    return readers;
}

// What the check compares of one entry; links are not followed. The change
// time is left out: replacing a hard link changes its other name's link
// count, and with it that name's change time, and nothing else.
struct entry_state {
    mode_t mode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    std::string content;
    bool operator==(const entry_state&) const = default;
};

entry_state state_of(const std::string& path) {
    entry_state e;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return e;
    e.mode = st.st_mode;
    e.size = st.st_size;
    e.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    std::error_code ignored;
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        e.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (S_ISLNK(st.st_mode)) {
        e.content = fs::read_symlink(path, ignored).string();
    }
    return e;
}

// Every entry of the scratch directory but the input and what lies below
// the root (the root's own entry included, which its changes change).
std::map<std::string, entry_state> outside_the_root(const std::string& root) {
    std::map<std::string, entry_state> entries{{".", state_of(".")}};
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(".", ignored); !ignored && it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const std::string path = it->path().lexically_relative(".").string();
        if (path == "input.qel") continue;
        if (path == root) {
            it.disable_recursion_pending();
            continue;
        }
        entries[path] = state_of(path);
    }
    return entries;
}

std::map<std::string, bool> below(const std::string& root) {
    std::map<std::string, bool> names;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); !ignored && it != fs::recursive_directory_iterator();
         it.increment(ignored))
        names[it->path().string()] = it->is_directory(ignored) && !it->is_symlink(ignored);
    return names;
}

// A failed GIF reassembly leaves its temporary file, "G" and six capitals
// or digits, beside the member: its path may be 1022 + 8 characters.
bool is_temporary_gif(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    if (name.size() != 7 || name[0] != 'G') return false;
    for (size_t i = 1; i < 7; ++i)
        if (!((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= '0' && name[i] <= '9'))) return false;
    return true;
}

std::string changes(const std::map<std::string, entry_state>& before,
                    const std::map<std::string, entry_state>& after) {
    std::string found;
    for (const auto& [name, state] : before) {
        auto now = after.find(name);
        if (now == after.end()) found += name + " is gone\n";
        else if (!(now->second == state)) found += name + " changed\n";
    }
    for (const auto& [name, state] : after)
        if (before.find(name) == before.end()) found += name + " appeared\n";
    return found;
}

void report(const std::string& found) {
    const std::string text = "device_tree_fuzz:\n" + found;
    if (__sanitizer_report_error_summary != nullptr) __sanitizer_report_error_summary(text.c_str());
    else std::fprintf(stderr, "%s", text.c_str());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scratch();
    {
        std::FILE* f = std::fopen("input.qel", "wb");
        if (f == nullptr) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const std::string root = root_for(size);
    const std::vector<int> readers = build_trees(root);
    const auto before = outside_the_root(root);
    const auto before_below = below(root);

    const int descriptors_before = fuzz_support::open_descriptor_count();
    fuzz_support::run_program({"unqel", "-oq", "input.qel", "-d", root});

    std::string found;
    if (fuzz_support::open_descriptor_count() != descriptors_before) found += "a stream is left open\n";
    found += changes(before, outside_the_root(root));
    for (size_t i = 0; i < readers.size(); ++i) {
        char byte;
        if (readers[i] >= 0 && ::read(readers[i], &byte, 1) > 0) found += "data was written into " + FIFO_NAMES[i] + "\n";
        if (readers[i] >= 0) ::close(readers[i]);
    }
    for (const auto& [path, directory] : below(root)) {
        if (before_below.count(path) != 0 || is_temporary_gif(path)) continue;
        if (path.size() > (directory ? DIRECTORY_LIMIT : FILE_LIMIT))
            found += "a path of " + std::to_string(path.size()) + " characters was made\n";
    }
    if (!found.empty()) report(found);
    return 0;
}
