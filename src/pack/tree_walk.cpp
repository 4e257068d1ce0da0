/*
 * Turns the command line's paths into a flat list of archive entries, going depth first through
 * directories. walk_inputs derives an archive name for each input and hands it to add_path, which
 * decides whether the file goes in and appends its entry. For a directory, add_path then calls
 * add_children, which calls add_path for what the directory holds. Both share one walk_state by
 * reference, carrying the names taken, the directories being descended, the worst status and the
 * stop flag. A directory's entry is appended before those of its contents, and a path that is left
 * out costs a message or a status, not the rest of the walk; only the entry limit ends it early.
 */
#include "pack/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "archive/records.h"
#include "core/matcher.h"
#include "core/dos_name_rules.h"
#include "pack/pack_status.h"
#include "pack/shown_path.h"

namespace qelpack {

namespace {

struct walk_state {
    const walk_settings* settings = nullptr;
    std::vector<pack_entry>* entries = nullptr;
    // Directories are kept with their final '/', so a file "x" and a directory "x/" do not collide
    // here.
    std::set<std::string> names;                                  // names taken so far
    // Consulted only when a name is already taken: two hard links to one file under different
    // names both go in.
    std::set<std::pair<dev_t, ino_t>> files;                      // files packed so far
    std::vector<std::pair<dev_t, ino_t>> directories_on_path;     // to notice loops through links
    std::vector<bool> patterns_matched;                           // one for each exclusion pattern
    pack_status status = pack_status::OK;
    bool stopped = false;                                         // more entries than an archive holds
};

// The status only ever gets worse, so a message said with pack_status::OK, a note or a caution,
// leaves an earlier warning or error standing.
void say(walk_state& w, pack_status status, const std::string& text) {
    tell(w.settings->events, text);
    w.status = worse_status(w.status, status);
}

// The names in a directory, sorted bytewise, so that the same tree gives
// the same archive wherever it is.
bool list_directory(const std::string& path, std::vector<std::string>& names, int& error) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        error = errno;
        return false;
    }
    // readdir returns null both at the end and on a failure, and only errno tells the two apart.
    // It is cleared before each call because the work on a name in between may set it.
    errno = 0;
    while (dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
        errno = 0;
    }
    // Taken before closedir, which may change errno. A failure part way makes the whole listing
    // fail, so the caller packs nothing from a directory it could read only in part.
    error = errno;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return error == 0;
}

void add_path(walk_state& w, const std::string& path, const std::string& name, const struct stat& st,
              bool through_link);

// `name` is the directory's entry name, already ending in '/', or empty for an input such as ".";
// a child's name is therefore plain concatenation: "src/" and "a.c" give "src/a.c", and under "."
// just "a.c".
void add_children(walk_state& w, const std::string& path, const std::string& name) {
    std::vector<std::string> children;
    int error = 0;
    if (!list_directory(path, children, error)) {
        say(w, pack_status::INPUT_ERROR, shown_path(path) + ": cannot read the directory: " + std::strerror(error));
        return;
    }
    const std::string directory_path = path.empty() || path.back() == '/' ? path : path + "/";
    for (const std::string& child : children) {
        if (w.stopped) return;
        std::string child_path = directory_path + child;
        struct stat st {};
        if (::lstat(child_path.c_str(), &st) != 0) {
            say(w, pack_status::INPUT_ERROR, shown_path(child_path) + ": " + std::strerror(errno));
            continue;
        }
        const bool link = S_ISLNK(st.st_mode);
        // lstat came first to learn whether the child is a link; for a link, stat now overwrites
        // `st` with the target's data, so add_path sees the file that will be read.
        if (link && ::stat(child_path.c_str(), &st) != 0) {
            say(w, pack_status::WARNING, shown_path(child_path) + ": left out: a symbolic link to nothing");
            continue;
        }
        add_path(w, child_path, name + child, st, link);
    }
}

// The path is what the archive being written replaces: the regular file at
// its name, or, when that name is a link, the link itself (a path through
// another link to the same target is the target, which stays).
bool replaced_by_archive(const walk_settings& settings, const std::string& path, const struct stat& st,
                         bool through_link) {
    if (!settings.archive_exists) return false;
    if (!settings.archive_is_link) return st.st_dev == settings.archive_device && st.st_ino == settings.archive_inode;
    // `st` describes the target, as links were followed, so the link's own device and inode have
    // to be fetched again.
    struct stat own {};
    return through_link && ::lstat(path.c_str(), &own) == 0 && own.st_dev == settings.archive_device &&
           own.st_ino == settings.archive_inode;
}

void add_path(walk_state& w, const std::string& path, const std::string& name, const struct stat& st,
              bool through_link) {
    const walk_settings& settings = *w.settings;
    const bool directory = S_ISDIR(st.st_mode);
    // Comes before the other checks, so an excluded path gives no message about its kind or its
    // name's length, and an excluded directory is never opened. The name is still without its
    // final '/', as the patterns expect.
    if (!name.empty() && is_excluded(settings.excludes, name, directory, w.patterns_matched)) return;
    if (!directory && !S_ISREG(st.st_mode)) {
        say(w, pack_status::WARNING, shown_path(path) + ": left out: not a regular file or a directory");
        return;
    }
    if (replaced_by_archive(settings, path, st, through_link)) {
        tell(settings.events, shown_path(path) + ": left out: it is the archive being written");
        return;
    }
    const std::string entry_name = directory && !name.empty() ? name + "/" : name;
    // The final '/' counts: a directory whose bare name is exactly the longest allowed is one byte
    // over. Names below it would be longer still, so leaving the directory here loses nothing that
    // could have fitted.
    if (entry_name.size() > longest_member_name()) {
        say(w, pack_status::INPUT_ERROR,
            shown_path(path) + ": left out: its name is too long for the archive (" +
                std::to_string(entry_name.size()) + " bytes; at most " + std::to_string(longest_member_name()) +
                ")" + (directory ? ", and so is everything in it" : ""));
        return;
    }

    const std::pair<dev_t, ino_t> identity{st.st_dev, st.st_ino};
    if (directory) {
        // Only the directories now being descended are compared, not all those seen, so two links
        // to one directory side by side are both walked, while a link to a parent ends here.
        if (std::find(w.directories_on_path.begin(), w.directories_on_path.end(), identity) !=
            w.directories_on_path.end()) {
            say(w, pack_status::WARNING, shown_path(path) + ": left out: a link back to a directory that holds it");
            return;
        }
    }
    // The name is empty for an input such as "." or "/": that directory gets no entry of its own,
    // but its contents are still walked below.
    if (!entry_name.empty()) {
        if (w.names.count(entry_name) != 0) {
            // The same file reached twice (a directory and a file in it, both
            // named) goes in once; another file of that name is left out.
            bool same_file = w.files.count(identity) != 0;
            if (!same_file)
                say(w, pack_status::WARNING, shown_path(path) + ": left out: the name " + shown_path(entry_name) +
                                         " is already in the archive");
            return;
        }
        // Checked before adding, so a limit of 2 lets two entries in and the third sets the flag.
        // The loops in add_children and walk_inputs test it, which unwinds the recursion.
        if (w.entries->size() >= settings.most_entries) {
            w.stopped = true;
            return;
        }
        w.names.insert(entry_name);
        w.files.insert(identity);
        pack_entry entry;
        entry.path = path;
        entry.name = entry_name;
        entry.directory = directory;
        entry.gif = !directory && is_gif_name(entry_name);
        entry.file_size = directory ? 0 : static_cast<uint64_t>(st.st_size);
        // A starting value only: a GIF's member holds its stored-GIF stream, whose size the walk
        // does not work out.
        entry.member_size = entry.file_size;
        entry.mtime = static_cast<int64_t>(st.st_mtime);
        entry.mode = static_cast<uint32_t>(st.st_mode);
        entry.device = st.st_dev;
        entry.inode = st.st_ino;
        entry.through_link = through_link;
        w.entries->push_back(std::move(entry));
    }
    if (directory) {
        w.directories_on_path.push_back(identity);
        add_children(w, path, entry_name);
        w.directories_on_path.pop_back();
    }
}

}  // namespace

size_t longest_member_name() { return unqel::MEMBER_NAME_MAX; }

std::string archive_name_for(const std::string& path, int& dropped) {
    dropped = 0;
    if (!path.empty() && path[0] == '/') dropped |= NAME_DROPPED_ROOT;
    std::vector<std::string> parts;
    size_t at = 0;
    // The bound includes path.size() so that the part after the last slash is taken too; after
    // "a/" that part is empty and skipped. For example "/home/../x//y/./z" gives "x/y/z" with both
    // flags set.
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            dropped |= NAME_DROPPED_PARENTS;
            // Everything before the ".." goes, not just the part it cancels: "a/b/../c" becomes
            // "c", not "a/c".
            parts.clear();
            continue;
        }
        parts.push_back(part);
    }
    std::string name;
    for (const std::string& part : parts) {
        if (!name.empty()) name += '/';
        name += part;
    }
    return name;
}

namespace {

bool pattern_excludes(const std::string& given, const std::string& name, const std::string& last, bool directory) {
    std::string pattern = given;
    const bool directories_only = pattern.size() > 1 && pattern.back() == '/';
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    if (directories_only && !directory) return false;
    // Tested after the final slashes are gone, so "build/" counts as having no '/' and matches a
    // directory "src/build" at any depth, while "src/build" is compared with the whole name.
    const std::string& subject = pattern.find('/') == std::string::npos ? last : name;
    return unqel::match_name(subject.c_str(), pattern.c_str(), true);
}

std::string last_part(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

bool is_excluded(const std::vector<std::string>& patterns, const std::string& name, bool directory) {
    const std::string last = last_part(name);
    for (const std::string& given : patterns)
        if (pattern_excludes(given, name, last, directory)) return true;
    return false;
}

// Flags are set and never cleared, so they add up over the calls of one walk. `matched` must
// already be as long as `patterns`, which walk_inputs sees to.
bool is_excluded(const std::vector<std::string>& patterns, const std::string& name, bool directory,
                 std::vector<bool>& matched) {
    const std::string last = last_part(name);
    bool excluded = false;
    for (size_t i = 0; i < patterns.size(); ++i) {
        // Every pattern is tried, so that each one that matches is known.
        if (pattern_excludes(patterns[i], name, last, directory)) {
            matched[i] = true;
            excluded = true;
        }
    }
    return excluded;
}

bool is_gif_name(const std::string& name) { return unqel::is_gif_member_name(name); }

pack_status walk_inputs(const std::vector<std::string>& inputs, const walk_settings& settings,
                std::vector<pack_entry>& entries) {
    walk_state w;
    w.settings = &settings;
    w.entries = &entries;
    w.patterns_matched.assign(settings.excludes.size(), false);
    for (const std::string& input : inputs) {
        if (w.stopped) break;
        struct stat st {};
        // stat follows links, so a dangling link named as an input is an input error here, whereas
        // one found inside a directory is only a warning.
        if (::stat(input.c_str(), &st) != 0) {
            say(w, pack_status::INPUT_ERROR, shown_path(input) + ": " + std::strerror(errno));
            continue;
        }
        struct stat link {};
        const bool through_link = ::lstat(input.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        int dropped = 0;
        std::string name = archive_name_for(input, dropped);
        // Notes, not failures: every file still goes in, under the shorter name.
        if (dropped & NAME_DROPPED_ROOT)
            say(w, pack_status::OK, "note: " + shown_path(input) + ": the leading '/' is left out of the names");
        if (dropped & NAME_DROPPED_PARENTS)
            say(w, pack_status::OK, "note: " + shown_path(input) + ": the parts up to the last '..' are left out of the names");
        if (name.empty() && !S_ISDIR(st.st_mode)) {
            say(w, pack_status::INPUT_ERROR, shown_path(input) + ": left out: nothing is left of its name");
            continue;
        }
        add_path(w, input, name, st, through_link);
    }
    // Returned before the cautions, since a pattern unmatched so far might have matched something
    // the walk never reached. The entries gathered until then stay in `entries`.
    if (w.stopped) return pack_status::OVER_LIMITS;
    // Each pattern that left nothing out, once (a pattern given twice too).
    std::set<std::string> named;
    // A pattern that could match only inside an excluded directory is reported as well, because
    // nothing in there was tried against it.
    for (size_t i = 0; i < settings.excludes.size(); ++i)
        if (!w.patterns_matched[i] && named.insert(settings.excludes[i]).second)
            say(w, pack_status::OK, "caution: excluded filename not matched:  " + shown_path(settings.excludes[i]));
    return w.status;
}

}  // namespace qelpack
