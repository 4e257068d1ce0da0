// Feeds one input as an archive that is extracted, overwriting (-o), into a
// tree that already holds hostile entries: a link to a file outside the
// tree, a dangling link whose target lies outside, a link to a directory
// outside, a link from a subdirectory up to the outside, a read-only file
// and a directory where a member may want a file. Beside the tree stands a
// sentinel directory with known files. Whatever the archive holds, nothing
// outside the tree may change: no file's bytes, size, mode or times, no new
// entry and no entry gone. A change stops the run (a crash to the fuzzer),
// unless UNQEL_FUZZ_ALLOW_ESCAPE is set, in which case it is only noted on
// the error stream. Both trees are built afresh for every input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "program_state.h"

namespace fs = std::filesystem;

// The sanitizers' summary line, which goes where their reports go (libFuzzer
// keeps that stream when it discards the program's error stream); absent in
// a build without sanitizers.
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

namespace {

struct scratch_paths {
    std::string base;      // holds the three below and nothing else
    std::string archive;   // the input as an archive file
    std::string tree;      // the extraction root
    std::string outside;   // the sentinel directory
};

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void link_to(const std::string& target, const std::string& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) std::perror(link.c_str());
}

// Read-only files and directories the last run may have left are made
// writable first, so that removing them cannot fail.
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

const scratch_paths& scratch() {
    static const scratch_paths paths = [] {
        std::string name = fuzz_support::scratch_template("unqel-tree-fuzz");
        const char* made = mkdtemp(name.data());
        if (made == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        // Standard output carries nothing the checks need; the prompts,
        // should one be reached, read the end of input.
        if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
        if (!std::freopen("/dev/null", "r", stdin)) std::perror("stdin");
        static std::string made_base = made;
        std::atexit([] { remove_tree(made_base); });
        scratch_paths p;
        p.base = made;
        p.archive = p.base + "/input.qel";
        p.tree = p.base + "/tree";
        p.outside = p.base + "/outside";
        return p;
    }();
    return paths;
}

void make_directory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) std::perror(path.c_str());
}

void build_trees(const scratch_paths& p) {
    remove_tree(p.tree);
    remove_tree(p.outside);
    make_directory(p.outside);
    write_text(p.outside + "/victim.txt", "a file outside the tree\n");
    write_text(p.outside + "/victim.gif", "a picture outside the tree\n");
    write_text(p.outside + "/keep.txt", "sentinel\n");
    make_directory(p.outside + "/victim_dir");
    write_text(p.outside + "/victim_dir/inner.txt", "inside a directory outside the tree\n");

    make_directory(p.tree);
    link_to(p.outside + "/victim.txt", p.tree + "/a.txt");
    link_to(p.outside + "/victim.gif", p.tree + "/pic.gif");
    link_to(p.outside + "/new.txt", p.tree + "/dangling");
    link_to(p.outside + "/victim_dir", p.tree + "/link");
    write_text(p.tree + "/ro.txt", "read only\n");
    ::chmod((p.tree + "/ro.txt").c_str(), 0444);
    make_directory(p.tree + "/dir");
    write_text(p.tree + "/dir/inner.txt", "in the directory named like a member\n");
    make_directory(p.tree + "/sub");
    link_to(p.outside, p.tree + "/sub/up");
}

// What the check compares of one entry; links are not followed.
struct entry_state {
    mode_t mode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    std::string content;   // a file's bytes or a link's target
    bool operator==(const entry_state&) const = default;
};

int64_t nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::map<std::string, entry_state> snapshot(const std::string& root) {
    std::map<std::string, entry_state> entries;
    std::error_code ignored;
    auto record = [&](const std::string& path, const std::string& key) {
        struct stat st {};
        entry_state e;
        if (::lstat(path.c_str(), &st) == 0) {
            e.mode = st.st_mode;
            e.size = st.st_size;
            e.modified_ns = nanoseconds(st.st_mtim);
            e.changed_ns = nanoseconds(st.st_ctim);
            if (S_ISREG(st.st_mode)) {
                std::ifstream in(path, std::ios::binary);
                e.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } else if (S_ISLNK(st.st_mode)) {
                e.content = fs::read_symlink(path, ignored).string();
            }
        }
        entries[key] = e;
    };
    record(root, ".");
    for (auto it = fs::recursive_directory_iterator(root, ignored); !ignored && it != fs::recursive_directory_iterator();
         it.increment(ignored))
        record(it->path().string(), fs::relative(it->path(), root, ignored).string());
    return entries;
}

// The names directly in the base directory.
std::map<std::string, bool> base_names(const std::string& base) {
    std::map<std::string, bool> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(base, ignored)) names[entry.path().filename().string()] = true;
    return names;
}

// The differences between two snapshots, one line each, the sentinel
// directory's own entry (which changes with any of its entries) last; "" for
// none.
std::string changes(const std::map<std::string, entry_state>& before,
                    const std::map<std::string, entry_state>& after) {
    std::string found, own;
    for (const auto& [name, state] : before) {
        auto now = after.find(name);
        std::string line;
        if (now == after.end()) line = "outside/" + name + " is gone\n";
        else if (!(now->second == state)) line = "outside/" + name + " changed\n";
        (name == "." ? own : found) += line;
    }
    for (const auto& [name, state] : after)
        if (before.find(name) == before.end()) found += "outside/" + name + " appeared\n";
    return found + own;
}

bool escapes_allowed() {
    const char* value = std::getenv("UNQEL_FUZZ_ALLOW_ESCAPE");
    return value != nullptr && *value != 0 && std::string(value) != "0";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const scratch_paths& p = scratch();
    {
        std::FILE* f = std::fopen(p.archive.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    build_trees(p);
    const std::map<std::string, entry_state> before = snapshot(p.outside);

    const int descriptors_before = fuzz_support::open_descriptor_count();
    fuzz_support::run_program({"unqel", "-oq", p.archive, "-d", p.tree});
    if (fuzz_support::open_descriptor_count() != descriptors_before) __builtin_trap();

    std::string found = changes(before, snapshot(p.outside));
    if (base_names(p.base) != std::map<std::string, bool>{{"input.qel", true}, {"outside", true}, {"tree", true}})
        found += "a new entry beside the tree\n";
    if (!found.empty()) {
        const std::string report = "hostile_tree_fuzz: the extraction reached outside its root:\n" + found;
        if (escapes_allowed()) {
            std::fprintf(stderr, "%s", report.c_str());
        } else {
            if (__sanitizer_report_error_summary != nullptr) __sanitizer_report_error_summary(report.c_str());
            else std::fprintf(stderr, "%s", report.c_str());
            __builtin_trap();
        }
    }
    return 0;
}
