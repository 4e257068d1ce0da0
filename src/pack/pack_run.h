#pragma once
// One run of the packer: plan the entries, check them against the format's
// limits, write the archive to a temporary file beside it, and give it the
// archive's name at the end.
#include <string>
#include <vector>

#include "pack/dos_time.h"
#include "pack/pack_events.h"
#include "pack/pack_status.h"

namespace qelpack {

struct pack_settings {
    std::string archive;
    // The archive goes to standard output (named "-"): made in an unnamed
    // temporary file (in TMPDIR, else /tmp), then copied out whole.
    bool to_standard_output = false;
    std::string temp_directory = "/tmp";
    std::vector<std::string> inputs;
    std::vector<std::string> excludes;
    int level = 6;                  // 0 store only, 1 to 9, 12 the maximum
    bool force = false;             // an existing archive may be replaced
    bool progress = false;          // progress lines on the error stream (a terminal)
    bool store_bad_gifs = false;    // a GIF that cannot be converted goes in unchanged, renamed
    unsigned threads = 0;           // threads that prepare and deflate members; 0: pool_threads()
    std::string comment;
    time_policy times;
};

// The name a GIF that cannot be converted is stored under, "x.gif" and
// "x.GIF" becoming "x.Gif", and "x.gif;1" (written as "x.gif") "x.Gif":
// the extractor leaves it as it is.
std::string unconverted_gif_name(const std::string& name);

// Returns the run's exit status (pack_status.h); every message and the
// progress line go to `events`.
pack_status run_pack(const pack_settings& settings, pack_reporter& events);

}  // namespace qelpack
