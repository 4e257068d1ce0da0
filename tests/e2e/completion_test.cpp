// Shell completion: the bash completions loaded in bash, asked as bash asks
// them (COMP_WORDS, COMP_CWORD), offer the options, archives and the member
// names of the archive on the line; the zsh ones parse in zsh, and unqel's
// offers the same through stand-ins for zsh's completion functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"

namespace {

namespace fs = std::filesystem;
using test_support::archive_spec;
using test_support::build_archive;
using test_support::member_spec;
using test_support::run_program;
using test_support::run_request;
using test_support::run_result;
using test_support::temp_dir;
using test_support::write_file;

const std::string SOURCE = UNQEL_SOURCE_DIR;

std::string shell_quoted(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The replies of the completion for `words` (the last one is the word being
// completed), in `cwd`, with unqel's build and `bin` on the PATH; sorted.
std::vector<std::string> complete(const std::vector<std::string>& words, const std::string& cwd,
                                  const std::string& bin) {
    std::string script = ". " + shell_quoted(SOURCE + "/completions/bash/unqel") + " && . " +
                         shell_quoted(SOURCE + "/completions/bash/qelpack") + " || exit 99\nCOMP_WORDS=(";
    std::string line;
    for (const std::string& w : words) {
        script += shell_quoted(w) + " ";
        line += (line.empty() ? "" : " ") + w;
    }
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\nCOMP_LINE=" + shell_quoted(line) +
              "\nCOMP_POINT=${#COMP_LINE}\n";
    // The function the program's name is registered with.
    script += "spec=$(complete -p " + shell_quoted(fs::path(words[0]).filename().string()) +
              ") || exit 98\nfunction=${spec#*-F }\n${function%% *}\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    run_request request;
    request.program = "/bin/bash";
    request.argv = {"bash", "--norc", "--noprofile", "-c", script};
    request.env = {"PATH=" + bin + ":" + fs::path(UNQEL_BINARY).parent_path().string() + ":/usr/bin:/bin",
                   "HOME=" + cwd};
    request.cwd = cwd;
    run_result r = run_program(request);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> replies = lines_of(r.out);
    replies.erase(std::remove(replies.begin(), replies.end(), ""), replies.end());
    std::sort(replies.begin(), replies.end());
    return replies;
}

struct completion_case {
    std::vector<std::string> words;
    std::vector<std::string> replies;   // sorted
};

TEST(BashCompletion, OffersOptionsArchivesAndMemberNames) {
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
    temp_dir dir, tools;   // the archives; the program's other name
    // Entries of several kinds, so that the report lines differ in shape: a
    // Unix entry made by version 10.1 (a wider attribute field), a month
    // out of range, a large size, names with spaces and shell syntax.
    archive_spec spec;
    auto add = [&](const std::string& name, const std::string& data) {
        member_spec m;
        m.name = name;
        m.data = data;
        spec.members.push_back(m);
        return &spec.members.back();
    };
    add("README.TXT", "read me\n");
    add("docs/", "");
    add("docs/notes 1.txt", "notes\n");
    add("pictures/sunset.gif", std::string(1234567, 'x'));
    member_spec* unix_entry = add("tools/view", "#!/bin/sh\n");
    unix_entry->host_system = 3;
    unix_entry->version_made_by = 101;
    unix_entry->external_attributes = 0x81ED0000u;
    add("odd month.txt", "x")->mod_date = 0x1E05;
    add("$(touch pwned).txt", "x");
    write_file(dir / "x.qel", build_archive(spec));
    write_file(dir / "Other.QEL", build_archive(spec));
    write_file(dir / "notes.txt", "not an archive\n");
    fs::create_directories(dir / "sub");
    fs::create_symlink(UNQEL_BINARY, tools / "vistrel");

    const std::vector<std::string> members = {"$(touch pwned).txt", "README.TXT",  "docs/",
                                              "docs/notes 1.txt",   "odd month.txt", "pictures/sunset.gif",
                                              "tools/view"};
    const std::vector<completion_case> cases = {
        // Options before the archive; -Z only as the first argument.
        {{"unqel", "-"}, {"-U", "-Z", "-b", "-c", "-e", "-n", "-o", "-q", "-t", "-v", "-z"}},
        {{"unqel", "-q", "-"}, {"-U", "-b", "-c", "-e", "-n", "-o", "-q", "-t", "-v", "-z"}},
        {{"unqel", "-v"}, {"-v"}},
        // Archives, and directories on the way to them.
        {{"unqel", ""}, {"Other.QEL", "sub", "x.qel"}},
        {{"unqel", "-o", "x"}, {"x.qel"}},
        // After the archive: its members, -x and -d.
        {{"unqel", "x.qel", ""}, members},
        {{"unqel", "x.qel", "doc"}, {"docs/", "docs/notes 1.txt"}},
        {{"unqel", "-qo", "x.qel", "README.TXT", "-x", "p"}, {"pictures/sunset.gif"}},
        {{"unqel", "x", "t"}, {"tools/view"}},
        {{"unqel", "x.qel", "-"}, {"-d", "-x"}},
        {{"unqel", "x.qel", "-d", ""}, {"sub"}},
        {{"unqel", "notes.txt", ""}, {}},
        // Vistrel mode: only Z before the archive, no -d after it.
        {{"vistrel", "-"}, {"-Z"}},
        {{"unqel", "-Z", "-"}, {"-Z"}},
        {{"vistrel", "x.qel", "-"}, {"-x"}},
        {{"vistrel", "x.qel", "o"}, {"odd month.txt"}},
        {{"unqel", "-Z", "x.qel", "docs/"}, {"docs/", "docs/notes 1.txt"}},
        // qelpack: its options, no guess at an option's value, the archive
        // and then any file.
        {{"qelpack", "--e"}, {"--exclude="}},
        {{"qelpack", "-k"}, {"-k"}},
        {{"qelpack", "-x", ""}, {}},
        {{"qelpack", "-9qx", ""}, {}},
        {{"qelpack", "-xt", "new.qel", "n"}, {"notes.txt"}},
        {{"qelpack", "--", "-x", "n"}, {"notes.txt"}},
        {{"qelpack", "--time", "=", "2026-01-01", ""}, {"Other.QEL", "sub", "x.qel"}},
        {{"qelpack", "--time="}, {}},
        {{"qelpack", "--comment", "=", ""}, {}},
        {{"qelpack", ""}, {"Other.QEL", "sub", "x.qel"}},
        {{"qelpack", "-9", "-x", "*.o", "new.qel", "n"}, {"notes.txt"}},
        // A number of threads is no file; a list of names is one.
        {{"qelpack", "-j", ""}, {}},
        {{"qelpack", "-9j", ""}, {}},
        {{"qelpack", "--jobs", ""}, {}},
        {{"qelpack", "--jobs", "=", ""}, {}},
        {{"qelpack", "--jobs="}, {}},
        {{"qelpack", "-j", "4", ""}, {"Other.QEL", "sub", "x.qel"}},
        {{"qelpack", "new.qel", "-j", "4", "n"}, {"notes.txt"}},
        {{"qelpack", "-T", "n"}, {"notes.txt"}},
        {{"qelpack", "new.qel", "-qT", "n"}, {"notes.txt"}},
        {{"qelpack", "--files-from", "=", "n"}, {"notes.txt"}},
        {{"qelpack", "-T", "list", ""}, {"Other.QEL", "sub", "x.qel"}},
    };
    for (const completion_case& c : cases) {
        std::string shown;
        for (const std::string& w : c.words) shown += "[" + w + "]";
        EXPECT_EQ(complete(c.words, dir.path, tools.path), c.replies) << shown;
    }
    std::vector<std::string> options = complete({"qelpack", "-"}, dir.path, tools.path);
    for (const char* option : {"-0", "-9", "-M", "--maximum", "-f", "--force", "-x", "--exclude=", "-z",
                               "--comment=", "-t", "--time=", "-j", "--jobs=", "-T", "--files-from=", "--null", "-k", "--keep-bad-gifs", "-q", "--quiet", "-h",
                               "--help", "-V", "--version"})
        EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
    // The names came from the archive as text, never run.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

// Archive names that need quoting on the line, and members whose names
// hold pattern characters: each name is offered as a pattern that selects
// exactly that member (photo[1].txt as it stands would select photo1.txt).
struct pattern_names {
    temp_dir dir;
    std::vector<std::string> names = {"photo1.txt", "photo[1].txt", "plain.txt", "star*.txt", "what?.txt"};
    std::vector<std::string> patterns = {"photo1.txt", "photo[[]1].txt", "plain.txt", "star[*].txt", "what[?].txt"};
    pattern_names() {
        archive_spec spec;
        for (const std::string& name : names) {
            member_spec m;
            m.name = name;
            m.data = name + "\n";
            spec.members.push_back(m);
        }
        write_file(dir / "my file.qel", build_archive(spec));
    }
    // What unqel writes to standard output for the archive and one pattern.
    std::string piped(const std::string& pattern) const {
        run_request request;
        request.argv = {"unqel", "-qq", "-c", "my file.qel", pattern};
        request.cwd = dir.path;
        run_result r = run_program(request);
        EXPECT_EQ(r.status, 0) << pattern << "\n" << r.err;
        return r.out.substr(r.out.find("\n\n") + 2);
    }
};

TEST(BashCompletion, QuotedArchivesAndPatternCharactersInNames) {
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
    pattern_names fixture;
    temp_dir tools;   // the program's other name
    fs::create_symlink(UNQEL_BINARY, tools / "vistrel");
    const std::vector<completion_case> cases = {
        {{"unqel", "my\\ file.qel", ""}, fixture.patterns},
        {{"unqel", "'my file.qel'", "ph"}, {"photo1.txt", "photo[[]1].txt"}},
        {{"unqel", "\"my file\".qel", "-x", "s"}, {"star[*].txt"}},
        {{"unqel", "-o", "my\\ file", "photo["}, {"photo[[]1].txt"}},
        {{"unqel", "my\\ file.qel", "photo\\[\\[\\]"}, {"photo[[]1].txt"}},
        {{"vistrel", "my\\ file.qel", "wh"}, {"what[?].txt"}},
    };
    for (const completion_case& c : cases) {
        std::string shown;
        for (const std::string& w : c.words) shown += "[" + w + "]";
        EXPECT_EQ(complete(c.words, fixture.dir.path, tools.path), c.replies) << shown;
    }
    // Each offered pattern selects its member and no other.
    for (size_t i = 0; i < fixture.names.size(); ++i)
        EXPECT_EQ(fixture.piped(fixture.patterns[i]), fixture.names[i] + "\n") << fixture.patterns[i];
}

TEST(BashCompletion, TheNameIiCompletesAsVistrel) {
    temp_dir dir;
    archive_spec spec;
    member_spec m;
    m.name = "PICS/A.GIF";
    spec.members = {m};
    write_file(dir / "p.qel", build_archive(spec));
    fs::create_directories(dir / "bin");
    fs::create_symlink(UNQEL_BINARY, dir / "bin/ii");
    std::string script = ". " + shell_quoted(SOURCE + "/completions/bash/ii") +
                         "\nCOMP_WORDS=(ii p.qel P); COMP_CWORD=2; _unqel; printf '%s\\n' \"${COMPREPLY[@]}\"\n"
                         "complete -p ii vistrel unqel | sort\n";
    run_request request;
    request.program = "/bin/bash";
    request.argv = {"bash", "--norc", "--noprofile", "-c", script};
    request.env = {"PATH=" + (dir / "bin") + ":/usr/bin:/bin"};
    request.cwd = dir.path;
    run_result r = run_program(request);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "PICS/A.GIF\ncomplete -F _unqel ii\ncomplete -F _unqel unqel\ncomplete -F _unqel vistrel\n");
}

bool have_zsh() {
    run_request probe;
    probe.program = "/bin/sh";
    probe.argv = {"sh", "-c", "command -v zsh"};
    probe.env = {"PATH=/usr/bin:/bin"};
    return run_program(probe).status == 0;
}

TEST(ZshCompletion, ParsesInZsh) {
    if (!have_zsh()) GTEST_SKIP() << "zsh is not installed";
    for (const char* file : {"_unqel", "_qelpack", "_ii"}) {
        run_request request;
        request.program = "/bin/sh";
        request.argv = {"sh", "-c", "zsh -n " + shell_quoted(SOURCE + "/completions/zsh/" + file)};
        request.env = {"PATH=/usr/bin:/bin"};
        run_result r = run_program(request);
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        EXPECT_EQ(r.err, "") << file;
    }
}

// unqel's zsh completion with the completion system's functions stood in for
// by ones that print what they were handed: its own logic (where on the line
// the word is, the member names from the archive) as zsh runs it.
TEST(ZshCompletion, UnqelOffersOptionsDirectoriesAndMemberNames) {
    if (!have_zsh()) GTEST_SKIP() << "zsh is not installed";
    temp_dir dir;
    archive_spec spec;
    for (const char* name : {"README.TXT", "docs/", "docs/a b.txt", "$(touch pwned)"}) {
        member_spec m;
        m.name = name;
        spec.members.push_back(m);
    }
    write_file(dir / "x.qel", build_archive(spec));
    const std::string stand_ins =
        "_describe() { local -a list; list=(\"${(@P)4}\"); print -rl -- \"${list[@]%%:*}\"; }\n"
        "_wanted() { shift 3; \"$@\"; }\n"
        "compadd() { [[ $1 == -a ]] && print -rl -- \"${(@P)2}\"; }\n"
        "_files() { print -r -- \"files $*\"; }\n"
        "_alternative() { print -r -- \"archives or directories\"; }\n";
    struct zsh_case {
        std::vector<std::string> words;   // the last one is being completed
        std::string shown;                // what the stand-ins printed
    };
    const std::vector<zsh_case> cases = {
        {{"unqel", "-"}, "-v\n-t\n-c\n-n\n-o\n-q\n-z\n-U\n-b\n-e\n-Z\n"},
        {{"unqel", "-q", "-"}, "-v\n-t\n-c\n-n\n-o\n-q\n-z\n-U\n-b\n-e\n"},
        {{"vistrel", "-"}, "-Z\n"},
        {{"unqel", ""}, "archives or directories\n"},
        {{"unqel", "x.qel", ""}, "README.TXT\ndocs/\ndocs/a b.txt\n$(touch pwned)\n"},
        {{"unqel", "-Z", "x", "-x", ""}, "README.TXT\ndocs/\ndocs/a b.txt\n$(touch pwned)\n"},
        {{"unqel", "x.qel", "-"}, "-x\n-d\n"},
        {{"vistrel", "x.qel", "-"}, "-x\n"},
        {{"unqel", "x.qel", "-d", ""}, "files -/\n"},
    };
    for (const zsh_case& c : cases) {
        std::string script = stand_ins + "words=(";
        for (const std::string& w : c.words) script += shell_quoted(w) + " ";
        script += ")\nCURRENT=" + std::to_string(c.words.size()) + "\nPREFIX=" + shell_quoted(c.words.back()) +
                  "\nsource " + shell_quoted(SOURCE + "/completions/zsh/_unqel") + "\n";
        run_request request;
        request.program = "/bin/sh";
        request.argv = {"sh", "-c", "exec zsh -f -c \"$1\"", "sh", script};
        request.env = {"PATH=" + fs::path(UNQEL_BINARY).parent_path().string() + ":/usr/bin:/bin"};
        request.cwd = dir.path;
        run_result r = run_program(request);
        std::string shown;
        for (const std::string& w : c.words) shown += "[" + w + "]";
        EXPECT_EQ(r.out, c.shown) << shown << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << shown;
    }
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(ZshCompletion, OffersNamesAsPatternsThatSelectThem) {
    if (!have_zsh()) GTEST_SKIP() << "zsh is not installed";
    pattern_names fixture;
    std::string script = "compadd() { [[ $1 == -a ]] && print -rl -- \"${(@P)2}\"; }\n"
                         "_wanted() { shift 3; \"$@\"; }\n"
                         "words=(unqel 'my file.qel' '')\nCURRENT=3\nPREFIX=''\nsource " +
                         shell_quoted(SOURCE + "/completions/zsh/_unqel") + "\n";
    run_request request;
    request.program = "/bin/sh";
    request.argv = {"sh", "-c", "exec zsh -f -c \"$1\"", "sh", script};
    request.env = {"PATH=" + fs::path(UNQEL_BINARY).parent_path().string() + ":/usr/bin:/bin"};
    request.cwd = fixture.dir.path;
    run_result r = run_program(request);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const std::string& pattern : fixture.patterns) expected += pattern + "\n";
    EXPECT_EQ(r.out, expected);
}

}  // namespace
