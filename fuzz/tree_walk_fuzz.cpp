// Feeds one input as a small file tree, built afresh in a scratch folder,
// and the packer's exclusion patterns, then walks it as qelpack does and
// checks what the walk hands the packer:
//
//   - it ends (libFuzzer's timeout), within the entry limit (a small one
//     here, so that trees of links pass it), with pack_status::OVER_LIMITS exactly
//     when it stopped there;
//   - every name is relative, at most the longest the extractor keeps,
//     without empty, "." or ".." parts, unique, a directory's ending in '/'
//     and only a directory's, after its directory's entry;
//   - no name, and no directory above it, is one the patterns exclude;
//   - no directory holds a link back into itself among its entries;
//   - each entry's path is still the file the walk recorded, and a regular
//     file opens as the packer opens it (nothing here changes after the walk).
//
// The input, byte by byte: an operation in the low three bits, then what it
// needs (a name, a link's target) from the next bytes; operation 7 ends the
// tree, and the bytes after it are patterns separated by zero bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "pack/member_source.h"
#include "pack/pack_status.h"
#include "pack/tree_walk.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MOST_OPERATIONS = 64;
constexpr size_t MOST_PATTERNS = 4;
constexpr size_t MOST_ENTRIES = 48;

// Names that meet the walk's rules: dots, case, the GIF suffixes, control
// bytes, one of 200 bytes (five of them pass the name limit).
const char* const NAMES[] = {"a",     "b",    "A",      "x.gif", "X.GIF", "y.Gif",          ".hid",
                             "a.b.c", "sub",  "\x1b[2J", "c:d",   "v;1",   "..x",            "cache",
                             "z",     ".gif", "B.txt",  "dir",   "lnk",   "\x7f\xff\x80name"};
const std::string LONG_NAME(200, 'n');

struct tree_builder {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    std::string root;                      // the tree's folder, "t" in the scratch folder
    std::vector<std::string> directories;  // relative to the root, "" the root itself
    size_t current = 0;                    // index into directories

    int next() { return at < size ? data[at++] : -1; }

    std::string name() {
        int b = next();
        if (b < 0) return "";
        if (b == 0xFE) return LONG_NAME;
        if (b >= 0xF0) {
            // A few raw bytes, neither '/' nor zero.
            std::string raw;
            for (int i = 0; i < (b & 3) + 1; ++i) {
                int c = next();
                if (c <= 0 || c == '/') c = '_';
                raw += static_cast<char>(c);
            }
            return raw == "." || raw == ".." ? "dot" : raw;
        }
        return NAMES[b % (sizeof NAMES / sizeof NAMES[0])];
    }

    std::string here() const {
        return directories[current].empty() ? root : root + "/" + directories[current];
    }

    // From the current directory to directory k, through "..".
    std::string relative_to(size_t k) const {
        std::string up;
        const std::string& from = directories[current];
        if (!from.empty()) {
            up = "..";
            for (char c : from)
                if (c == '/') up += "/..";
        }
        const std::string& to = directories[k];
        if (up.empty()) return to.empty() ? "." : to;
        return to.empty() ? up : up + "/" + to;
    }

    void build() {
        for (size_t ops = 0; ops < MOST_OPERATIONS; ++ops) {
            const int op = next();
            if (op < 0 || (op & 7) == 7) return;
            const std::string dir = here();
            switch (op & 7) {
            case 0: {   // a directory, then into it
                const std::string n = name();
                if (n.empty()) return;
                if (::mkdir((dir + "/" + n).c_str(), 0755) == 0) {
                    const std::string& parent = directories[current];
                    directories.push_back(parent.empty() ? n : parent + "/" + n);
                    current = directories.size() - 1;
                }
                break;
            }
            case 1: {   // a file of a few bytes
                const std::string n = name();
                const int length = next();
                const int fd = ::open((dir + "/" + n).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd >= 0) {
                    const std::string bytes(length < 0 ? 0 : static_cast<size_t>(length % 32), 'f');
                    if (::write(fd, bytes.data(), bytes.size()) < 0) std::abort();
                    ::close(fd);
                }
                break;
            }
            case 2: {   // a link to one of the directories made so far
                const std::string n = name();
                const int k = next();
                if (k < 0) return;
                ::symlink(relative_to(static_cast<size_t>(k) % directories.size()).c_str(), (dir + "/" + n).c_str());
                break;
            }
            case 3: {   // a link to a name in this directory: a file, a directory, itself or nothing
                const std::string n = name();
                const std::string target = name();
                ::symlink(target.empty() ? "missing" : target.c_str(), (dir + "/" + n).c_str());
                break;
            }
            case 4:   // a FIFO
                ::mkfifo((dir + "/" + name()).c_str(), 0600);
                break;
            case 5: {   // up one directory
                const std::string& d = directories[current];
                const size_t slash = d.rfind('/');
                const std::string parent = slash == std::string::npos ? "" : d.substr(0, slash);
                for (size_t k = 0; k < directories.size(); ++k)
                    if (directories[k] == parent) current = k;
                break;
            }
            case 6: {   // back into another directory made so far
                const int k = next();
                if (k < 0) return;
                current = static_cast<size_t>(k) % directories.size();
                break;
            }
            }
        }
    }

    std::vector<std::string> patterns() {
        std::vector<std::string> found;
        std::string pattern;
        while (at < size && found.size() < MOST_PATTERNS) {
            const char c = static_cast<char>(data[at++]);
            if (c == 0) {
                if (!pattern.empty()) found.push_back(pattern);
                pattern.clear();
            } else if (pattern.size() < 40) {
                pattern += c;
            }
        }
        if (!pattern.empty() && found.size() < MOST_PATTERNS) found.push_back(pattern);
        return found;
    }
};

void fail(const char* what, const std::string& name) {
    std::fprintf(stderr, "tree_walk_fuzz: %s: %s\n", what, name.c_str());
    std::abort();
}

bool bad_parts(const std::string& name) {
    if (name.empty() || name[0] == '/') return true;
    const std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    size_t at = 0;
    while (at <= body.size()) {
        size_t slash = body.find('/', at);
        if (slash == std::string::npos) slash = body.size();
        const std::string part = body.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") return true;
        at = slash + 1;
    }
    return false;
}

std::string parent_of(const std::string& name) {
    const std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    const size_t slash = body.rfind('/');
    return slash == std::string::npos ? "" : body.substr(0, slash + 1);
}

void check(const std::vector<qelpack::pack_entry>& entries, qelpack::pack_status status, const std::vector<std::string>& patterns) {
    if (entries.size() > MOST_ENTRIES) fail("past the entry limit", std::to_string(entries.size()));
    if (status == qelpack::pack_status::OVER_LIMITS && entries.size() != MOST_ENTRIES) fail("stopped short", "");
    std::map<std::string, size_t> seen;   // name -> index
    for (size_t i = 0; i < entries.size(); ++i) {
        const qelpack::pack_entry& e = entries[i];
        if (e.name.size() > qelpack::longest_member_name()) fail("name too long", e.name);
        if (bad_parts(e.name)) fail("a name with an empty, '.' or '..' part", e.name);
        if (e.directory != (e.name.back() == '/')) fail("a directory's name and only one ends in '/'", e.name);
        if (!seen.emplace(e.name, i).second) fail("a name twice", e.name);
        if (e.gif != (!e.directory && qelpack::is_gif_name(e.name))) fail("the GIF rule", e.name);

        // The directories above it: walked before it, none excluded, no
        // directory twice (a link back into itself).
        std::set<std::pair<dev_t, ino_t>> above;
        if (e.directory) above.insert({e.device, e.inode});
        const std::string body = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (qelpack::is_excluded(patterns, body, e.directory)) fail("excluded", e.name);
        for (std::string p = parent_of(e.name); !p.empty(); p = parent_of(p)) {
            auto found = seen.find(p);
            if (found == seen.end()) fail("before its directory", e.name);
            const qelpack::pack_entry& d = entries[found->second];
            if (!d.directory) fail("a parent that is no directory", e.name);
            if (!above.insert({d.device, d.inode}).second) fail("a directory inside itself", e.name);
            if (qelpack::is_excluded(patterns, p.substr(0, p.size() - 1), true)) fail("under an excluded directory", e.name);
        }

        struct stat st {};
        if (::stat(e.path.c_str(), &st) != 0 || st.st_dev != e.device || st.st_ino != e.inode)
            fail("not the file recorded", e.path);
        if (!e.directory) {
            std::string problem;
            const int fd = qelpack::open_member_file(e, problem);
            if (fd < 0) fail("a file the walk found does not open", e.path + ": " + problem);
            ::close(fd);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/tree-walk-XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) std::abort();

    tree_builder tree;
    tree.data = data;
    tree.size = size;
    tree.root = scratch + "/t";
    if (::mkdir(tree.root.c_str(), 0755) != 0) std::abort();
    tree.directories.push_back("");
    tree.build();
    qelpack::walk_settings settings;
    settings.excludes = tree.patterns();
    settings.most_entries = MOST_ENTRIES;

    // Walked as "t" from the scratch folder, so that the names start there.
    const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0 || ::chdir(scratch.c_str()) != 0) std::abort();
    std::vector<qelpack::pack_entry> entries;
    const qelpack::pack_status status = qelpack::walk_inputs({"t"}, settings, entries);
    check(entries, status, settings.excludes);
    if (::fchdir(back) != 0) std::abort();
    ::close(back);

    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
