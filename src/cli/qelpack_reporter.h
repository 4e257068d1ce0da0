#pragma once
// qelpack's reporter: the only code of the packer that prints. Messages and
// the progress line go to the error stream, each after "qelpack: "; a
// message takes a progress line away first. The help and version screens
// go to standard output.
#include <cstddef>
#include <string>

#include "pack/pack_events.h"

namespace qelpack {

struct console_pack_reporter final : pack_reporter {
    void report(const pack_event& event) override;
    // A command line that cannot be run, and how to learn the right one.
    void tell_usage_error(const std::string& error);
    // A command line that is right but cannot be run as things stand.
    void tell_refusal(const std::string& text);
    void show_text(const char* text);   // the help screen
    void show_version(const char* version);

private:
    void clear_progress();
    size_t shown = 0;   // the length of the progress line on the screen
};

}  // namespace qelpack
