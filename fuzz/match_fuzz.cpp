// Splits one input at its first zero byte into a pattern and a name and
// matches them both ways of case; the matcher must end and never overrun.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t split = all.find('\0');
    std::string pattern = all.substr(0, split);
    std::string name = split == std::string::npos ? "" : all.substr(split + 1);
    if (pattern.size() > 256) pattern.resize(256);   // recursion depth follows the pattern
    unqel::match_name(name.c_str(), pattern.c_str(), false);
    unqel::match_name(name.c_str(), pattern.c_str(), true);
    unqel::has_wildcards(pattern.c_str());
    return 0;
}
