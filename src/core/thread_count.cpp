/*
 * Turns a setting and the affinity mask into worker counts. A valid setting overrides the CPU
 * count in both results; `chosen` carries that fact from count_threads to stream_split_threads.
 */
#include "core/thread_count.h"

#include <sched.h>

namespace unqel {

thread_count count_threads(const char* setting, unsigned usable_cpus) {
    if (setting != nullptr && *setting != 0) {
        unsigned value = 0;
        // Stopping once `value` passes MAX_THREADS keeps a long digit string from overflowing:
        // "1000" leaves the loop at 100 and is refused, as "8x" is for its unread x.
        const char* p = setting;
        while (*p >= '0' && *p <= '9' && value <= MAX_THREADS) value = value * 10 + static_cast<unsigned>(*p++ - '0');
        if (*p == 0 && value >= 1 && value <= MAX_THREADS) return {value, true};
    }
    unsigned threads = usable_cpus < 1 ? 1 : usable_cpus;
    return {threads < THREAD_CAP ? threads : THREAD_CAP, false};
}

unsigned stream_split_threads(const thread_count& count, unsigned usable_cpus) {
    if (count.chosen) return count.threads;
    if (usable_cpus < 1) return 1;
    return usable_cpus < MAX_THREADS ? usable_cpus : MAX_THREADS;
}

unsigned usable_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

}  // namespace unqel
