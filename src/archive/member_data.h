#pragma once
// Where a member's data begins: the reader placed behind its local header's
// signature, from the central entry's offset, with the tolerance for
// archives whose offsets the extra-bytes correction gets wrong. An archive
// made with a stub in front and then had the stub removed (or the other way
// round) records offsets that the correction moves wrongly: the first
// member is then tried without the correction, and a later one with it
// again ("re-compensating").
//
// The search returns what it met instead of telling it: the findings in the
// order they arose, each an event for the caller's reporter, a status the
// caller's pass takes in place of its own (as the extractor sets it, not
// raises it), or both, the event first.
#include <cstdint>

#include "archive/archive_reader.h"
#include "unqel/reporter.hpp"

namespace unqel {

// The correction as a pass over members carries it from one to the next.
struct correction_memory {
    int64_t saved = 0;   // reader.extra_bytes while the correction is switched off
};

struct data_finding {
    bool has_event = false;
    report_event event;   // SEEK_BEFORE_ARCHIVE, RECOMPENSATING or BAD_MEMBER_OFFSET
    int status = -1;      // the pass's status from now on, or -1
};

// What the search gave: FOUND, the reader stands behind the local header's
// signature; NEXT_MEMBER, this member is passed over; END_PASS, the pass
// ends (a re-compensation that found no data).
enum class data_search : uint8_t { FOUND, NEXT_MEMBER, END_PASS };

constexpr int MOST_DATA_FINDINGS = 6;
struct member_data_place {
    data_search result = data_search::NEXT_MEMBER;
    data_finding findings[MOST_DATA_FINDINGS];
    int finding_count = 0;
};

// Searches for the local header of the member whose central entry records
// `local_header_offset`. `file_number` is the member's number as the
// findings name it; the first member (number 0) may switch the correction
// off, a later one back on.
member_data_place locate_member_data(archive_reader& reader, uint32_t local_header_offset, unsigned file_number,
                                     correction_memory& correction);

}  // namespace unqel
