// Member names, however crafted, never make unqel create or write anything
// outside the extraction root: the current directory, or the -d directory;
// neither do links that the tree below the root holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "e2e/extract_expect.h"

using namespace test_support;
using namespace extract_check;

namespace {

// Every path (files and directories) below `root`, relative to it.
std::set<std::string> everything_below(const std::string& root) {
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        paths.insert(std::filesystem::relative(entry.path(), root).string());
    return paths;
}

std::vector<std::string> crafted_names() {
    std::vector<std::string> names = {
        "../escape.txt", "../../escape2.txt", "..\\escape3.txt", "/abs.txt", "//double.txt",
        "a/../../escape4.txt", "./../escape5.txt", "\x16.\x16./escape6.txt", "\x16../escape7.txt",
        "\x16.\x16.\x16/escape8.txt", "a/\x16.\x16./\x16.\x16./escape9.txt", "c:/drive.txt", "C:\\drive2.txt",
        "c:../escape10.txt", "\x16/\x16.\x16./escape11.txt", ".../x", "..", ".", "\x16..", "a/\x16.\x16.",
        std::string("nul\0byte", 8), "\x01\x02/\x03", "ok/normal.txt",
    };
    const std::vector<std::string> pieces = {"/", ".", "..", "../", "./", "\\", ":", "\x16", ";", ";7", "\x01",
                                             "\x1f", "\x7f", "\xff", "a", "Z", " ", "[", "]", "//", "\x16/", "\x16.",
                                             "\x16\x16", "c:", "e.f"};
    std::mt19937 random(77);
    for (int n = 0; n < 600; ++n) {
        std::string name;
        int length = 1 + static_cast<int>(random() % 10);
        for (int i = 0; i < length; ++i) name += pieces[random() % pieces.size()];
        names.push_back(name);
    }
    return names;
}

archive_spec crafted_archive() {
    archive_spec spec;
    int i = 0;
    for (const std::string& name : crafted_names()) {
        member_spec m = stored(name, format("content %d\n", i));
        if (i % 3 == 1) m.method = METHOD_DEFLATED;
        // Central and local names may disagree: the local one is used.
        if (i % 7 == 3) m.local_name = "../local-" + name;
        spec.members.push_back(m);
        ++i;
    }
    return spec;
}

struct containment_case {
    const char* what;
    std::vector<std::string> args;   // after the archive name
    std::string root;                // relative to the working directory
};

// The archive sits beside the working directory; afterwards the only new
// things anywhere are below the root.
TEST(ExtractPaths, NothingOutsideTheRoot) {
    const containment_case cases[] = {
        {"current directory", {}, "."},
        {"-d directory", {"-d", "out"}, "out"},
        {"-d directory with a trailing slash", {"-dinner/"}, "inner"},
    };
    for (const containment_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "x.qel", build_archive(crafted_archive()));
        std::filesystem::create_directories(dir / "work/sibling");
        std::vector<std::string> args = {"-o", "../x.qel"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run(args, dir / "work");
        EXPECT_FALSE(r.timed_out);
        // Some names cannot be mapped, and some files collide with directories.
        EXPECT_GE(r.status, 2) << r.err;
        EXPECT_EQ((std::set<std::string>{"work", "work/sibling", "x.qel"}),
                  [&] {
                      std::set<std::string> top;
                      for (const std::string& p : everything_below(dir.path))
                          if (p.rfind("work/", 0) != 0 || p == "work/sibling") top.insert(p);
                      return top;
                  }())
            << "new things outside the working directory";
        std::set<std::string> inside = everything_below(dir / "work");
        inside.erase("sibling");
        if (c.root != ".") {
            // Below the -d directory only: its siblings stay untouched.
            for (const std::string& p : inside)
                EXPECT_TRUE(p == c.root || p.rfind(c.root + "/", 0) == 0) << ::testing::PrintToString(p);
            EXPECT_TRUE(std::filesystem::is_empty(dir / "work/sibling"));
        }
        EXPECT_GT(inside.size(), 100u);
        // The plain member arrives where it belongs.
        std::string normal = c.root == "." ? "ok/normal.txt" : c.root + "/ok/normal.txt";
        EXPECT_TRUE(file_exists(dir / ("work/" + normal)));
    }
}

// Typical escape attempts land below the root with their dangerous parts
// dropped.
TEST(ExtractPaths, WhereEscapesLand) {
    struct landing {
        std::string name;
        const char* path;   // below the root
    };
    const landing cases[] = {
        {"../escape.txt", "escape.txt"},
        {"a/../../b.txt", "a/b.txt"},
        {"\x16.\x16./q.txt", "q.txt"},
        {"\x16.\x16.\x16/r.txt", ".._r.txt"},
        {"d\x16/e.txt", "d_e.txt"},
        {"c:/drive.txt", "c_/drive.txt"},
        {"..\\back.txt", "__\\back.txt"},
    };
    archive_spec spec;
    for (const landing& l : cases) spec.members.push_back(stored(l.name, l.path));
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"-q", "x.qel", "-d", "root"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = {"x.qel"};
    for (const landing& l : cases) {
        expected.push_back(std::string("root/") + l.path);
        EXPECT_EQ(read_file(dir / ("root/" + std::string(l.path))), l.path);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_tree(dir.path), expected);
}

// The examples of the manual's FILE NAMES section, read from the page
// itself: each stored name comes out under the name the page gives.
std::vector<std::pair<std::string, std::string>> manual_mapping_examples() {
    std::string page = read_file(std::string(UNQEL_SOURCE_DIR) + "/doc/unqel.1");
    size_t section = page.find(".SH FILE NAMES\n");
    size_t start = page.find(".EX\n", section);
    size_t end = page.find(".EE\n", start);
    std::vector<std::pair<std::string, std::string>> examples;
    if (section == std::string::npos || start == std::string::npos || end == std::string::npos) return examples;
    std::istringstream lines(page.substr(start + 4, end - start - 4));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("\\&", 0) == 0) line.erase(0, 2);
        for (size_t at; (at = line.find("\\e")) != std::string::npos;) line.replace(at, 2, "\\");
        size_t gap = line.find("  ");
        if (gap == std::string::npos) continue;
        std::string written = line.substr(gap);
        written.erase(0, written.find_first_not_of(' '));
        examples.emplace_back(line.substr(0, gap), written);
    }
    if (!examples.empty() && examples[0].first == "stored name") examples.erase(examples.begin());
    return examples;
}

TEST(ExtractPaths, NameMappingExamplesOfTheManual) {
    const auto examples = manual_mapping_examples();
    ASSERT_GE(examples.size(), 10u) << "the example table of the manual's FILE NAMES section";
    archive_spec spec;
    std::vector<std::string> expected;
    for (const auto& [stored_name, written] : examples) {
        spec.members.push_back(stored(stored_name, "from " + stored_name));
        expected.push_back("out/" + written);
    }
    std::sort(expected.begin(), expected.end());
    temp_dir dir;
    write_file(dir / "x.qel", build_archive(spec));
    run_result r = run({"-q", "x.qel", "-d", "out"}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> files = list_tree(dir / "out");
    for (std::string& f : files) f = "out/" + f;
    EXPECT_EQ(files, expected);
    for (const auto& [stored_name, written] : examples)
        EXPECT_EQ(read_file(dir / ("out/" + written)), "from " + stored_name) << stored_name;

    // The README's shorter table takes its rows from the manual's.
    std::istringstream readme(read_file(std::string(UNQEL_SOURCE_DIR) + "/README.md"));
    std::string line;
    int rows = 0;
    while (std::getline(readme, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        size_t a = 3, b = line.find("` | `", a);
        if (b == std::string::npos || line.size() < b + 7 || line.substr(line.size() - 3) != "` |") continue;
        std::pair<std::string, std::string> row(line.substr(a, b - a), line.substr(b + 5, line.size() - 3 - b - 5));
        ++rows;
        EXPECT_NE(std::find(examples.begin(), examples.end(), row), examples.end()) << row.first;
    }
    EXPECT_GE(rows, 5);
}

// The rules the manual gives besides its table: dropped control characters,
// the quoting Ctrl-V, and the names that cannot be extracted at all.
TEST(ExtractPaths, NameMappingRulesOfTheManual) {
    struct rule_case {
        const char* what;
        std::string name;
        const char* written;    // below out/, or null: not extracted
        std::string err;
    };
    const rule_case cases[] = {
        {"control characters dropped", "tab\there\x7f\xff.txt", "tabhere.txt", ""},
        {"Ctrl-V keeps the next character", "a\x16:b", "a:b", ""},
        {"a quoted slash", "a\x16/b", "a_b", ""},
        {"directory components keep their last dot only", "d.e.f/g.h", "d_e.f/g.h", ""},
        {"a leading slash", "/abs.txt", nullptr,
         "checkdir error:  can't create out/\n                 unable to process /abs.txt.\n"},
        {"a double slash", "p//q.txt", nullptr,
         "checkdir error:  can't create out/p/\n                 unable to process p//q.txt.\n"},
        {"nothing left", "\x01\x02", nullptr, "mapname:  conversion of ^A^B failed\n"},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        archive_spec spec;
        spec.members.push_back(stored(c.name, "data"));
        write_file(dir / "x.qel", build_archive(spec));
        run_result r = run({"-q", "x.qel", "-d", "out"}, dir.path);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.written ? 0 : 2);
        std::vector<std::string> files = list_tree(dir / "out");
        EXPECT_EQ(files, c.written ? std::vector<std::string>{c.written} : std::vector<std::string>{});
    }
}

// -d makes one missing level, at the start of the run, before the archive
// is looked at; a deeper path or a file ends the run at once with status 3.
TEST(ExtractPaths, ExtractionDirectoryIsMadeOneLevelDeep) {
    struct root_case {
        const char* what;
        std::string root;
        std::string archive;                // the name given
        std::string out;                    // after the title line
        std::string err;
        int status;
        std::vector<std::string> files;     // afterwards, x.qel and the file "plain" included
        std::vector<std::string> directories;
    };
    const root_case cases[] = {
        {"missing, its parent there", "new", "x.qel", "", "", 0, {"new/a.txt", "plain", "x.qel"}, {"new"}},
        {"one level below an existing directory", "have/new", "x.qel", "", "", 0,
         {"have/new/a.txt", "plain", "x.qel"}, {"have/new"}},
        {"two missing levels", "one/two", "x.qel", "", "checkdir:  can't create extraction directory: one/two\n", 3,
         {"plain", "x.qel"}, {}},
        {"a file of that name", "plain", "x.qel", "", "checkdir:  can't create extraction directory: plain\n", 3,
         {"plain", "x.qel"}, {}},
        {"made even when the archive is missing", "made", "missing.qel", "", "", 9, {"plain", "x.qel"}, {"made"}},
    };
    archive_spec spec;
    spec.members.push_back(stored("a.txt", "a"));
    for (const root_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_file(dir / "x.qel", build_archive(spec));
        write_file(dir / "plain", "a file");
        std::filesystem::create_directory(dir / "have");
        run_result r = run({"-q", c.archive, "-d", c.root}, dir.path);
        EXPECT_EQ(r.out, TITLE + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(list_tree(dir.path), c.files);
        for (const std::string& d : c.directories) EXPECT_TRUE(std::filesystem::is_directory(dir / d)) << d;
        EXPECT_FALSE(std::filesystem::exists(dir / "one"));
    }
}

// The names the crafted archive makes at the top of a root, and one level
// below it, from an extraction into an empty tree.
struct made_names {
    std::set<std::string> top;
    std::set<std::string> second;   // "directory/name"
};

made_names names_made_by(const std::string& archive) {
    temp_dir dir;
    run({"-o", "-q", archive, "-d", "out"}, dir.path);
    made_names made;
    for (const std::string& p : everything_below(dir / "out")) {
        size_t slash = p.find('/');
        if (slash == std::string::npos) made.top.insert(p);
        else if (p.find('/', slash + 1) == std::string::npos) made.second.insert(p);
    }
    return made;
}

// The same archive over trees whose every name it would make is already a
// link: dangling, to a file outside, to a directory outside. With -o every
// one of them would be written through if links were followed.
TEST(ExtractPaths, NothingOutsideTheRootThroughLinksInTheTree) {
    temp_dir archive_dir;
    const std::string archive = archive_dir / "x.qel";
    write_file(archive, build_archive(crafted_archive()));
    const made_names made = names_made_by(archive);
    ASSERT_GT(made.top.size(), 20u);
    ASSERT_GT(made.second.size(), 20u);

    for (int depth : {1, 2}) {
        SCOPED_TRACE(format("links at depth %d", depth));
        temp_dir dir;
        const std::string outside = dir / "outside";
        std::filesystem::create_directories(outside + "/sub");
        write_file(outside + "/file.txt", "outside");
        write_file(outside + "/sub/keep.txt", "keep");
        std::filesystem::create_directories(dir / "out");
        int i = 0;
        for (const std::string& name : depth == 1 ? made.top : made.second) {
            if (depth == 2) std::filesystem::create_directories(dir / ("out/" + name.substr(0, name.find('/'))));
            const std::string targets[] = {outside + format("/gone%d", i), outside + "/file.txt", outside + "/sub"};
            ASSERT_EQ(symlink(targets[i % 3].c_str(), (dir / ("out/" + name)).c_str()), 0) << name;
            ++i;
        }
        const auto before = snapshot(outside);
        run_result r = run({"-o", "-q", archive, "-d", "out"}, dir.path);
        EXPECT_FALSE(r.timed_out);
        EXPECT_GE(r.status, 2) << r.err;
        EXPECT_EQ(snapshot(outside), before);
        EXPECT_EQ(everything_below(dir.path).count("outside/gone0"), 0u);
        std::set<std::string> top;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) top.insert(entry.path().filename());
        EXPECT_EQ(top, (std::set<std::string>{"out", "outside"}));
    }
}

}  // namespace
