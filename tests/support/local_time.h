#pragma once
// Reading a file's time back as the local calendar time, the form in which
// the archive records state it: "YYYY-MM-DD hh:mm:ss". Uses localtime_r,
// not the conversion the program makes, so it can catch a wrong one.
#include <ctime>
#include <string>

namespace test_support {

inline std::string local_time_text(std::time_t t) {
    std::tm parts{};
    if (localtime_r(&t, &parts) == nullptr) return "(no local time)";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace test_support
