#!/usr/bin/env python3
"""Writes the seeds of parallel_inflate_fuzz into fuzz/seeds/parallel_inflate/.

Each seed is the harness's nine parameter bytes (threads and the stream's
form, the slab size, the window in front, zlib's level and strategy, the
flushes, the damage and where it goes, how the run ends) followed by a
payload of text and bytes (see parallel_inflate_fuzz.cpp). Together they
start the fuzzer at: dynamic blocks, fixed blocks only, stored stretches
among dynamic ones, each kind of flush, a stream that reaches into the
window in front and one that reaches before its start into bytes it was
not made against, faults early, in the middle and in the last slab (bytes
changed, a bit flipped, the stream cut), a stream whose further blocks come
from the payload across a slab boundary, the payload alone as a stream, and
runs ended by the sink or an output limit.

    python3 fuzz/make_parallel_inflate_seeds.py [OUT_DIR]

Everything is fixed (no dates, no randomness): the files come out the same
every time. Run it again after changing it; the seeds are small and
committed.
"""
import os
import sys
import zlib

# Parameter byte 0: threads 2 + b % 3, form b // 3 % 3.
GROWN, TAIL, WHOLE = 0, 1, 2
STRATEGY = {"default": 0, "filtered": 1, "huffman": 2, "rle": 3, "fixed": 4}
FLUSH = {"none": 0, "sync": 1, "full": 2, "block": 3, "partial": 4, "switch": 5}
DAMAGE = {"none": 0, "flip": 1, "cut": 2, "bytes": 3}
ENDING = {"whole": 0, "stop": 1, "limit": 2}


def payload_text(lines=40):
    words = ["slab", "window", "member", "block", "the", "stream", "of", "stored", "dynamic", "fixed"]
    out = []
    for i in range(lines):
        out.append(" ".join(words[(i * 7 + k * 3) % len(words)] for k in range(5 + i % 7)))
    return ("\n".join(out) + "\n").encode() + bytes(range(256))


def seed(threads=4, form=GROWN, slab=0, window=0, level=6, strategy="default", flush="none", interval=0,
         damage="none", bit=0, where=0, ending="whole", ending_value=0, long_runs=False, payload=None):
    parameters = bytes([
        (threads - 2) + 3 * form,
        slab,
        window,
        level + 10 * STRATEGY[strategy],
        FLUSH[flush] + 6 * interval,
        DAMAGE[damage] + 4 * bit,
        where & 0xFF, where >> 8,
        ENDING[ending] + 3 * ending_value + (0x80 if long_runs else 0),
    ])
    return parameters + (payload_text() if payload is None else payload)


def raw_deflate(data, level=6):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


SEEDS = {
    "dynamic.bin": seed(),
    "dynamic_level_1_two_threads.bin": seed(threads=2, level=1, slab=17),
    "dynamic_level_9_long_runs.bin": seed(threads=3, level=9, slab=63, long_runs=True),
    "fixed_only.bin": seed(strategy="fixed"),
    "huffman_only.bin": seed(strategy="huffman", level=4),
    "rle.bin": seed(strategy="rle", slab=5),
    "stored_level_0.bin": seed(level=0),
    "stored_among_dynamic.bin": seed(flush="switch", interval=3),
    "sync_flushes.bin": seed(flush="sync", interval=2),
    "full_flushes.bin": seed(flush="full", interval=4),
    "block_flushes.bin": seed(flush="block", interval=1),
    "partial_flushes.bin": seed(flush="partial", interval=0),
    "reaches_into_the_window.bin": seed(window=2),
    "reaches_before_the_start.bin": seed(window=3, slab=9),
    "text_window_not_used.bin": seed(window=1),
    "fault_early.bin": seed(damage="bytes", where=0x0100),
    "fault_middle.bin": seed(damage="bytes", where=0x8000),
    "fault_last_slab.bin": seed(damage="bytes", where=0xFE00),
    "bit_flipped_middle.bin": seed(damage="flip", bit=5, where=0x6123, flush="switch", interval=2),
    "cut_middle.bin": seed(damage="cut", where=0x9000),
    "cut_near_the_end.bin": seed(damage="cut", where=0xFFF0, strategy="fixed"),
    "sink_stops.bin": seed(ending="stop", ending_value=3),
    "output_limit.bin": seed(ending="limit", ending_value=17, window=2),
    # The payload as the stream's further blocks, across a slab boundary:
    # a valid tail (dynamic blocks reaching back into the stored padding
    # and beyond), and bytes that are no stream at all.
    "tail_deflated.bin": seed(form=TAIL, payload=raw_deflate(payload_text(120) * 3, 9)),
    "tail_fixed_blocks_second_slab.bin": seed(form=TAIL, slab=64 + 3, strategy="fixed",
                                              payload=raw_deflate(payload_text(60))),
    "tail_garbage.bin": seed(form=TAIL, payload=bytes((i * 37 + 11) & 0xFF for i in range(1500))),
    "whole_small_stream.bin": seed(form=WHOLE, payload=raw_deflate(payload_text(80))),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "seeds", "parallel_inflate")
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(SEEDS.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(SEEDS), out))


if __name__ == "__main__":
    main()
