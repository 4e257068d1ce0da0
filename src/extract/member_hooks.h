#pragma once
// What an executor may add to the decoding of one member, through the
// pass's hooks (archive_pass::hooks): all unset (or no hooks at all), the
// member is decoded as the serial pass decodes it. The decoding calls each
// hook where the step it replaces or joins would happen:
//   writes_ahead       the member's file is written before its turn: it is
//                      only ever created new, and a failed write stops the
//                      member and asks nothing (it is made again in turn,
//                      where the question belongs);
//   stop_wanted        before each write of a member written ahead: true
//                      stops it as a failed write does;
//   file_sink          an inflated member's file (or standard output, piped):
//                      a sink of the executor's in place of the destination's
//                      own (decode/member_sink.h),
//                      or null; while it holds the member, the member's
//                      progress lines and other events go through hold_*
//                      (true: held); file_sink_end, once the decoding is
//                      done, gives the pass its position and disk-full
//                      state back;
//   gif_sink           a GIF member's file: a decorator over the file's sink
//                      that reassembles the GIF beside the decoding, or
//                      null; gif_finish ends it once, with the data good
//                      (after the CRC check, in place of the reassembly:
//                      the reassembly's status) or not (every other way
//                      out), and gives GIF_NOT_REASSEMBLED when no gif_sink
//                      was made for the member.
#include <cstdint>

#include "decode/member_sink.h"
#include "unqel/reporter.hpp"

namespace unqel {

struct archive_pass;

constexpr int GIF_NOT_REASSEMBLED = -1;

struct member_hooks {
    void* context = nullptr;
    bool writes_ahead = false;
    bool (*stop_wanted)(void* context) = nullptr;

    member_sink* (*file_sink)(void* context, archive_pass& pass) = nullptr;
    bool (*hold_progress)(void* context) = nullptr;
    bool (*hold_event)(void* context, const report_event& event) = nullptr;
    void (*file_sink_end)(void* context) = nullptr;

    member_sink* (*gif_sink)(void* context, archive_pass& pass, member_sink& file) = nullptr;
    int (*gif_finish)(void* context, bool data_good) = nullptr;
};

}  // namespace unqel
