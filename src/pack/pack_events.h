#pragma once
// What a packing run tells its user. The packer prints nothing: every
// message, the progress line and the closing summary come to the caller's
// reporter as events, and the reporter writes their texts (cli's writes
// them to the error stream, each line after "qelpack: ").
#include <string>
#include <utility>

namespace qelpack {

enum class pack_event_kind {
    MESSAGE,          // a line of its own; a progress line shown goes first
    PROGRESS,         // the progress line, in the place of the one before
    PROGRESS_CLEAR,   // the progress line taken away
};

struct pack_event {
    pack_event_kind kind = pack_event_kind::MESSAGE;
    std::string text;   // without the program's name
};

struct pack_reporter {
    virtual void report(const pack_event& event) = 0;

protected:
    ~pack_reporter() = default;
};

// A MESSAGE event to `events`, when there is a reporter.
inline void tell(pack_reporter* events, std::string text) {
    if (events != nullptr) events->report({pack_event_kind::MESSAGE, std::move(text)});
}

}  // namespace qelpack
