// What unqel makes of stored names: the path it writes, and the names that
// meet there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/output_names.h"
#include "pack/pack_run.h"
#include "pack/tree_walk.h"

namespace {

using qelpack::find_name_collisions;
using qelpack::name_collision;

TEST(OutputNames, TheNamesUnqelWrites) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.b.txt", "a_b.txt"}, {"c:d", "c_d"},           {"v.txt;1", "v.txt"}, {"d.x.y/f.y.z", "d_x.y/f_y.z"},
        {"dir.d.e/", "dir_d.e/"}, {"d.x/f", "d.x/f"},   {"photo.gif;1", "photo.gif"}, {"plain", "plain"},
    };
    for (const auto& [stored, written] : cases) EXPECT_EQ(qelpack::output_name_for(stored), written) << stored;
}

TEST(OutputNames, CollisionsNameBothAndWhereTheyMeet) {
    struct collision_case {
        std::vector<std::string> names;
        std::vector<std::vector<std::string>> found;   // first, second, output
    };
    const collision_case cases[] = {
        {{"a.b.txt", "a_b.txt", "c:d", "c_d", "v.txt;1", "v.txt", "x[1]", "x_1_"},
         {{"a.b.txt", "a_b.txt", "a_b.txt"},
          {"c:d", "c_d", "c_d"},
          {"v.txt;1", "v.txt", "v.txt"},
          {"x[1]", "x_1_", "x_1_"}}},
        // A file where a directory is, either way round; the directory only
        // implied by the names in it; told once however many names are in it.
        {{"d.x.y", "d_x.y/one", "d_x.y/two"}, {{"d.x.y", "d_x.y/one", "d_x.y"}}},
        {{"e_x.y/", "e_x.y/f", "e.x.y"}, {{"e_x.y/", "e.x.y", "e_x.y"}}},
        // Two directories merge; the files in them are what can meet.
        {{"p.q.r/", "p.q.r/f", "p_q.r/", "p_q.r/g", "p_q.r/f"}, {{"p.q.r/f", "p_q.r/f", "p_q.r/f"}}},
        // Names that only look alike, and case, which Unix keeps apart.
        {{"x.y", "x_y/", "x_y/z", "A.txt", "a.txt", "a.b", "a.b.c"}, {}},
    };
    for (const collision_case& c : cases) {
        std::vector<std::vector<std::string>> got;
        for (const name_collision& n : find_name_collisions(c.names)) got.push_back({n.first, n.second, n.output});
        EXPECT_EQ(got, c.found) << c.names[0];
    }
}

TEST(OutputNames, AGifByTheNameWrittenAndItsUnconvertedName) {
    for (const char* yes : {"photo.gif;1", "a.b.GIF", "d.x/p.gif;22", "x.g;if", "x.gi\x01" "f"})
        EXPECT_TRUE(qelpack::is_gif_name(yes)) << yes;
    for (const char* no : {"x.gif;x", "photo.gif;1/", "a.gif.1", "x.Gif;1"}) EXPECT_FALSE(qelpack::is_gif_name(no)) << no;
    const std::pair<const char*, const char*> renamed[] = {
        {"x.gif", "x.Gif"}, {"a.b.GIF", "a.b.Gif"}, {"d.x/photo.gif;1", "d.x/photo.Gif"}, {"p.b.gif;3", "p_b.Gif"}};
    for (const auto& [name, unconverted] : renamed) {
        EXPECT_EQ(qelpack::unconverted_gif_name(name), unconverted) << name;
        EXPECT_FALSE(qelpack::is_gif_name(unconverted)) << unconverted;
    }
}

}  // namespace
