#include "cli/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace unqel {

namespace {

// The default zone of the C library, when TZ names none.
constexpr const char* DEFAULT_ZONE = ":/etc/localtime";

}  // namespace

bool name_default_zone() {
    const bool named = std::getenv("TZ") == nullptr && ::setenv("TZ", DEFAULT_ZONE, 0) == 0;
    ::tzset();
    return named;
}

void forget_default_zone(bool named) {
    if (named) ::unsetenv("TZ");
    ::tzset();
}

}  // namespace unqel
