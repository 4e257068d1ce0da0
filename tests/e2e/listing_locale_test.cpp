// The listing's date order comes from the user's locale (LC_ALL, LC_TIME,
// LANG). The locales are compiled into a scratch folder with localedef and
// found through LOCPATH, so the test needs no locale installed on the
// machine; without localedef or the locale sources it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/archive_builder.h"
#include "support/e2e_runner.h"

using namespace test_support;

namespace {

bool compile_locale(const std::string& folder, const char* source, const char* name) {
    std::string command = "localedef -i " + std::string(source) + " -f UTF-8 " + folder + "/" + name +
                          " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(ListingLocale, DateOrderFollowsTheLocale) {
    temp_dir dir;
    const std::string locales = dir / "locales";
    std::system(("mkdir -p " + locales).c_str());
    if (!compile_locale(locales, "de_DE", "de_DE.UTF-8") || !compile_locale(locales, "sv_SE", "sv_SE.UTF-8"))
        GTEST_SKIP() << "localedef or the locale sources are missing";

    archive_spec spec;
    member_spec m;
    m.name = "dated.txt";
    m.data = "x";
    m.method = METHOD_STORED;
    m.mod_date = dos_date(2026, 1, 12);
    m.mod_time = dos_time(10, 30, 0);
    spec.members.push_back(m);
    write_file(dir / "x.qel", build_archive(spec));

    struct locale_case {
        std::string variable;
        const char* date;
    };
    const locale_case cases[] = {
        {"LC_ALL=de_DE.UTF-8", "12-01-26"},    // day-month-year
        {"LC_TIME=sv_SE.UTF-8", "26-01-12"},   // year-month-day
        {"LANG=de_DE.UTF-8", "12-01-26"},
        {"LC_ALL=C", "01-12-26"},              // month-day-year
    };
    for (const locale_case& c : cases) {
        run_request request;
        request.argv = {"unqel", "-v", "x.qel"};
        request.env = {"LOCPATH=" + locales, c.variable};
        // Under the sanitizers, the C library's locale loading keeps a block
        // to the end, which the leak check would report.
        if (const char* sanitizer = std::getenv("ASAN_OPTIONS")) request.env.push_back(std::string("ASAN_OPTIONS=") + sanitizer);
        request.cwd = dir.path;
        run_result r = run_program(request);
        EXPECT_EQ(r.status, 0) << c.variable << r.err;
        EXPECT_NE(r.out.find(std::string("  ") + c.date + "  10:30  "), std::string::npos) << c.variable << "\n" << r.out;
    }
}

}  // namespace
