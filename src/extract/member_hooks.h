#pragma once
// What an executor may add to the decoding of one member, through the
// pass's hooks (archive_pass::hooks): all unset (or no hooks at all), the
// member is decoded as the serial pass decodes it. The decoding calls each
// hook where the step it replaces or joins would happen:
//   writes_ahead          the member's file is written before its turn: it
//                         is only ever created new, and a failed write stops
//                         the member and asks nothing (it is made again in
//                         turn, where the question belongs);
//   stop_wanted           before each write of a member written ahead: true
//                         stops it as a failed write does;
//   inflated_output_*     an inflated member's windows go to `sink` instead
//                         of the member's file: begin, when it takes the
//                         member, replaces the sink; while it holds the
//                         member, the member's progress lines and other
//                         events go through hold_*; end gives the pass its
//                         CRC, position and disk-full state back;
//   gif_*                 a GIF member reassembled while it is decoded:
//                         begin, when it takes the member, hears every
//                         write of the stream (stream_written) and is
//                         finished once: with the data good (after the CRC
//                         check, in place of the reassembly) or not (every
//                         other way out).
#include <cstdint>

#include "core/window_sink.h"
#include "unqel/reporter.hpp"

namespace unqel {

struct archive_pass;

struct member_hooks {
    void* context = nullptr;
    bool writes_ahead = false;
    bool (*stop_wanted)(void* context) = nullptr;

    bool (*inflated_output_begin)(void* context, archive_pass& pass, window_sink& sink) = nullptr;
    // True when the event was taken (held).
    bool (*hold_progress)(void* context) = nullptr;
    bool (*hold_event)(void* context, const report_event& event) = nullptr;
    void (*inflated_output_end)(void* context) = nullptr;

    bool (*gif_begin)(void* context, archive_pass& pass) = nullptr;
    void (*gif_stream_written)(void* context, uint64_t position) = nullptr;
    int (*gif_finish)(void* context, bool data_good) = nullptr;
};

}  // namespace unqel
