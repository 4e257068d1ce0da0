#pragma once

namespace unqel {

// Without TZ the C library looks at its default zone file again on every
// conversion, in case the file changed; naming that same file in TZ makes it
// keep the zone it read. The conversions themselves stay the library's, so
// each time (daylight saving time, skipped and repeated hours included) is
// exactly what it was. The program names it once at its start, before any
// thread runs (the environment is the process's); true when TZ was set
// here, which forget_default_zone then takes back.
bool name_default_zone();
void forget_default_zone(bool named);

}  // namespace unqel
