/*
 * Runs a program as a child process and collects its two output streams and exit status, with file
 * helpers for the tests around it. run_program first lets dump_request save the request and the
 * directories it names, which has to come before the fork so that the copies show the state before
 * the run. It then forks, serves all the pipes from one poll loop until both outputs close or the
 * deadline passes, and reaps the child. run_unqel is a thin wrapper over it, while temp_dir gives
 * a test a directory that its destructor removes.
 */
#include "support/e2e_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

// The pointers lead into the strings' own buffers, so items must stay alive and unchanged until
// execve has used them. The null at the end is how execve finds the end of the list.
std::vector<char*> to_pointers(std::vector<std::string>& items) {
    std::vector<char*> pointers;
    for (auto& item : items) pointers.push_back(item.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The case dump (see e2e_runner.h). A tree whose files take more disk than
// this is not copied; its request says so and the replay leaves it out.
// Sparse files (the large-archive tests make some of gigabytes) count and
// are copied by their data alone.
constexpr uintmax_t DUMP_TREE_LIMIT = 64u << 20;

// Hex keeps spaces and newlines in a value from breaking the line-based request format: "a b"
// becomes 612062. The unsigned loop variable keeps bytes from 0x80 up from turning into negative
// indexes.
std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Disk taken by the regular files below `root`, links not followed.
uintmax_t tree_bytes(const std::filesystem::path& root) {
    uintmax_t total = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // st_blocks counts allocated units of 512 bytes, so holes add nothing, where st_size would
        // count them in full. An error in the walk ends it, and the total so far is returned.
        struct stat info {};
        if (lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            total += static_cast<uintmax_t>(info.st_blocks) * 512;
    }
    return total;
}

// Copies a file's data and leaves its holes as holes.
void copy_sparse(const std::filesystem::path& from, const std::filesystem::path& to, off_t size) {
    int in = open(from.c_str(), O_RDONLY);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Setting the full length first means that whatever is not written afterwards, a hole at the
    // very end included, reads as zeros without being copied.
    if (in >= 0 && out >= 0 && ftruncate(out, size) == 0) {
        std::vector<char> buffer(1 << 16);
        off_t data = 0;
        // Each round jumps to the next stretch of data and copies up to the hole after it. If only
        // the first 4096 bytes of a huge file hold data, the second lseek finds none, returns -1
        // and ends the loop.
        while ((data = lseek(in, data, SEEK_DATA)) >= 0) {
            off_t hole = lseek(in, data, SEEK_HOLE);
            if (hole < 0) hole = size;
            while (data < hole) {
                ssize_t got = pread(in, buffer.data(), std::min<off_t>(hole - data, off_t(buffer.size())), data);
                if (got <= 0 || pwrite(out, buffer.data(), static_cast<size_t>(got), data) != got) {
                    // A failed or empty read, or a short write, gives up on the file: with data at
                    // size, the outer lseek finds nothing more and the loop ends too.
                    hole = data = size;
                    break;
                }
                data += got;
            }
        }
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
}

// Copies `from` (lstat'ed) to `to` and lists it in `list` as
// "TYPE MODE SECONDS NANOSECONDS HEXPATH [HEXTARGET]"; fifos and sockets are only listed.
void copy_entry(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& relative,
                std::ofstream& list) {
    struct stat info {};
    if (lstat(from.c_str(), &info) != 0) return;
    // Types are tested on the lstat result, so a link is listed as a link and never followed.
    // Anything left over, such as a device, gets '?' and is skipped entirely.
    char type = S_ISDIR(info.st_mode) ? 'd' : S_ISREG(info.st_mode) ? 'f' : S_ISLNK(info.st_mode) ? 'l'
              : S_ISFIFO(info.st_mode) ? 'p' : S_ISSOCK(info.st_mode) ? 's' : '?';
    if (type == '?') return;
    std::string target;
    std::error_code ignored;
    if (type == 'd') {
        std::filesystem::create_directory(to, ignored);
    } else if (type == 'f') {
        copy_sparse(from, to, info.st_size);
    } else if (type == 'l') {
        target = std::filesystem::read_symlink(from, ignored).string();
        std::filesystem::create_symlink(target, to, ignored);
    }
    // The entry is listed before its children, so a reader of the list meets a directory before
    // its contents. The octal setting sticks to the stream, hence the return to decimal before the
    // times.
    list << type << ' ' << std::oct << (info.st_mode & 07777) << std::dec << ' ' << info.st_mtim.tv_sec << ' '
         << info.st_mtim.tv_nsec << ' ' << hex_of(relative);
    if (type == 'l') list << ' ' << hex_of(target);
    list << '\n';
    if (type != 'd') return;
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(from, ignored)) names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting makes the same tree give the same list.
    std::sort(names.begin(), names.end());
    // The root is listed as ".", but its children drop that part: "a", then "a/b", not "./a/b".
    for (const auto& name : names)
        copy_entry(from / name, to / name, relative == "." ? name.string() : relative + "/" + name.string(), list);
}

void dump_request(const run_request& request, const std::vector<std::string>& argv) {
    const char* dump = std::getenv("UNQEL_CASE_DUMP");
    if (dump == nullptr || *dump == 0) return;
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::create_directories(dump, ignored);
    // mkdtemp fills in the X's in place, so pattern holds the real folder name afterwards, and
    // every dumped run gets a folder of its own.
    std::string pattern = std::string(dump) + "/case-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    fs::path folder = pattern;

    // The trees copied are the test's own temporary directories: the first
    // level below the temporary root that holds the working directory (so
    // that a run in a subdirectory still finds its "../a.qel"), and every
    // other one named in argv, the environment or standard input (an archive
    // elsewhere, an installation's prefix). A run that names none gets no tree.
    fs::path cwd = fs::weakly_canonical(fs::absolute(request.cwd), ignored);
    fs::path temp_root = fs::weakly_canonical(fs::temp_directory_path(ignored), ignored);
    std::vector<fs::path> roots;
    // Never a tree that holds the project or the dump itself (a checkout
    // below the temporary root): copying it would copy the dump into itself.
    const fs::path source = fs::weakly_canonical(UNQEL_SOURCE_DIR, ignored);
    const fs::path dump_folder = fs::weakly_canonical(folder, ignored);
    // The test is on path text: for root /tmp/a, /tmp/a/b gives "b" and is held, while /tmp/c
    // gives "../c" and is not. Equal paths give ".", which counts as held.
    auto holds = [](const fs::path& root, const fs::path& inside) {
        const fs::path rest = inside.lexically_relative(root);
        return !rest.empty() && *rest.begin() != "..";
    };
    auto add_root = [&](const fs::path& root) {
        if (holds(root, source) || holds(root, dump_folder)) return;
        // A root named several times is kept once. Its position in roots becomes the N of tree/N,
        // matching the order of the "root" lines.
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    };
    fs::path below = cwd.lexically_relative(temp_root);
    // With /tmp as temporary root, a run in /tmp/x/sub adds /tmp/x. A run in /tmp itself gives "."
    // and one outside gives "..", and neither adds a root.
    if (!below.empty() && *below.begin() != ".." && *below.begin() != ".") add_root(temp_root / *below.begin());
    const std::string prefix = temp_root.string() + "/";
    auto scan = [&](const std::string& text) {
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
            // A match counts only at the start of the text or after a separator, so "/var/tmp/x"
            // is not taken for "/tmp/x", while "--to=/tmp/x" is accepted.
            if (at > 0 && std::string(" '\"=:\n\t").find(text[at - 1]) == std::string::npos) continue;
            size_t start = at + prefix.size();
            // When no delimiter follows, the length comes out huge and substr stops at the end of
            // the text.
            std::string name = text.substr(start, text.find_first_of("/'\" \t\n;:", start) - start);
            if (!name.empty() && fs::is_directory(temp_root / name, ignored)) add_root(temp_root / name);
        }
    };
    for (const auto& word : argv) scan(word);
    for (const auto& entry : request.env) scan(entry);
    scan(request.stdin_bytes);

    // Written under a temporary name and renamed as the last step, so a folder holding `request`
    // also has its trees and stdin in place.
    std::ofstream out(folder / "request.tmp", std::ios::binary);
    out << "program " << hex_of(request.program) << '\n';
    for (const auto& word : argv) out << "argv " << hex_of(word) << '\n';
    for (const auto& entry : request.env) out << "env " << hex_of(entry) << '\n';
    out << "unqel " << hex_of(UNQEL_BINARY) << '\n';
    out << "cwd " << hex_of(cwd.string()) << '\n';
    out << "timeout " << request.timeout_seconds << '\n';
    out << "keep_stdin_open " << (request.keep_stdin_open ? 1 : 0) << '\n';
    out << "signal " << request.signal_number << ' ' << request.signal_delay_ms << ' '
        << hex_of(request.signal_after_err) << '\n';
    uintmax_t bytes = 0;
    for (const auto& root : roots) {
        out << "root " << hex_of(root.string()) << '\n';
        bytes += tree_bytes(root);
    }
    // A stated reason takes precedence over the size limit. In both skip cases no tree is copied,
    // though the request and stdin are still written.
    if (!request.not_replayable.empty()) {
        out << "skip " << request.not_replayable << '\n';
    } else if (bytes > DUMP_TREE_LIMIT) {
        out << "skip tree-over-64-MiB\n";
    } else {
        for (size_t i = 0; i < roots.size(); ++i) {
            std::ofstream list(folder / ("tree." + std::to_string(i) + ".list"), std::ios::binary);
            fs::create_directories(folder / "tree", ignored);
            copy_entry(roots[i], folder / "tree" / std::to_string(i), ".", list);
        }
    }
    write_file((folder / "stdin").string(), request.stdin_bytes);
    // Closing flushes the buffered lines before the file gets its final name.
    out.close();
    fs::rename(folder / "request.tmp", folder / "request", ignored);
}

}  // namespace

run_result run_program(const run_request& request) {
    // The default is filled in before the dump, so the dump records the argv the child really
    // receives.
    std::vector<std::string> argv = request.argv.empty() ? std::vector<std::string>{"unqel"} : request.argv;
    dump_request(request, argv);
    std::vector<std::string> env = request.env;
    // Built before the fork, leaving the child nothing to allocate between fork and execve.
    auto argv_pointers = to_pointers(argv);
    auto env_pointers = to_pointers(env);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return {};
    pid_t child = fork();
    if (child == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its copy of stdin's write end, or it would never see end of input.
        // The other originals are spare once duplicated.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        // The directory changes first, so a relative program path is looked up from request.cwd.
        // Status 126 means chdir failed, 127 that execve did; _exit leaves the parent's buffered
        // output and exit handlers alone.
        if (chdir(request.cwd.c_str()) != 0) _exit(126);
        execve(request.program.c_str(), argv_pointers.data(), env_pointers.data());
        _exit(127);
    }
    // While the parent held the write ends of the output pipes, its reads would never reach end of
    // file and the loop would run until the deadline.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child may exit without reading its input. The write then fails with an error the loop
    // handles, instead of a signal ending the test program.
    signal(SIGPIPE, SIG_IGN);

    run_result result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    int held_stdin = -1;
    // The descriptor moves to held_stdin so that the loop, which closes in_fd once the input is
    // written, leaves it open. The one blocking write comes before any output is read, so this
    // mode is for input that fits in the pipe's buffer.
    if (request.keep_stdin_open) {
        held_stdin = in_fd;
        in_fd = -1;
        ssize_t w = request.stdin_bytes.empty()
                        ? 0
                        : write(held_stdin, request.stdin_bytes.data(), request.stdin_bytes.size());
        (void)w;
    } else if (request.stdin_bytes.empty()) {
        // With no input, closing at once gives the child end of file on its first read.
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write of large input could wait on a child that is itself waiting for its
        // full output pipe to be read.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    std::time_t deadline = std::time(nullptr) + request.timeout_seconds;
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    // Signal number 0 means none is wanted, so it counts as already sent.
    bool signal_sent = request.signal_number == 0;
    // The loop ends on end of file from both outputs, not on the child's exit, so output still in
    // the pipes is not lost.
    while (out_fd >= 0 || err_fd >= 0) {
        if (!signal_sent) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            long elapsed_ms = (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
            // Both conditions must hold. An empty signal_after_err is found in any text, which
            // leaves the delay alone to decide.
            if (elapsed_ms >= request.signal_delay_ms &&
                result.err.find(request.signal_after_err) != std::string::npos) {
                kill(child, request.signal_number);
                signal_sent = true;
            }
        }
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        // The short wait keeps a pending signal close to its delay; otherwise a wake-up each
        // second is enough to check the deadline.
        int ready = poll(fds, static_cast<nfds_t>(n), signal_sent ? 1000 : 10);
        // The clock has whole seconds and must pass the deadline: a 60-second run started at 100
        // is killed once it reads 161.
        if (std::time(nullptr) > deadline) {
            kill(child, SIGKILL);
            result.timed_out = true;
            break;
        }
        if (ready <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, request.stdin_bytes.data() + written, request.stdin_bytes.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // EAGAIN only means the pipe is full, so the bytes are tried again later. Any
                // other error marks the input as finished, and the descriptor is closed below.
                if (w < 0 && errno != EAGAIN) written = request.stdin_bytes.size();
                if (written >= request.stdin_bytes.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
            // Zero bytes is end of file. Setting the descriptor to -1 keeps it out of the next
            // poll and lets the outer loop finish.
            if (got > 0) {
                sink.append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    // After a timeout the pipes may still be open. held_stdin is closed here in every case, before
    // the wait, so a child still reading it gets end of file.
    for (int fd : {in_fd, out_fd, err_fd, held_stdin})
        if (fd >= 0) close(fd);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    // Death by signal uses the shell's convention: SIGKILL, number 9, gives 137.
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status)) result.status = 128 + WTERMSIG(wait_status);
    return result;
}

run_result run_unqel(const std::vector<std::string>& args, const std::string& cwd, const std::string& stdin_bytes) {
    run_request request;
    request.argv.push_back("unqel");
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.cwd = cwd;
    request.stdin_bytes = stdin_bytes;
    return run_program(request);
}

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "unqel-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    // An empty path marks a failed creation, and the destructor then removes nothing.
    path = made ? made : "";
}

temp_dir::~temp_dir() {
    if (path.empty()) return;
    std::error_code ignored;
    // Read-only files and directories made by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Links are skipped because permissions would follow them and change a file outside the
        // tree. The rights are added before the iterator advances, which is when it opens the
        // directory to go down into it.
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The path itself is looked at without following a link, so a dangling link counts as existing.
bool file_exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// Lists everything that is not a directory. The check follows links, so a link to a directory is
// left out and a dangling one is listed.
std::vector<std::string> list_tree(const std::string& root) {
    std::vector<std::string> files;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (!it->is_directory(ignored)) files.push_back(std::filesystem::relative(it->path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace test_support
