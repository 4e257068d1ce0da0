#!/usr/bin/python3
"""Compares GIF pictures as Pillow shows them: for each pair of files, every
frame in RGBA, its place, delay, disposal and transparency, and the loop
count and comment. Prints one line per difference and exits 1 if there was
any.

    compare_gifs.py ORIGINAL COPY [ORIGINAL COPY ...]
"""
import sys

from PIL import Image, ImageSequence


def frames(path):
    out = []
    with Image.open(path) as im:
        info = {key: im.info.get(key) for key in ("loop", "comment")}
        # Pillow shows no frame of zero pixels: it fails on such a frame and
        # on every frame after it. Both files must then fail at the same frame.
        try:
            for frame in ImageSequence.Iterator(im):
                out.append({
                    "rgba": frame.convert("RGBA").tobytes(),
                    "place": frame.tile[0][1] if frame.tile else None,
                    "duration": frame.info.get("duration"),
                    "disposal": getattr(frame, "disposal_method", None),
                    "transparency": frame.info.get("transparency"),
                })
        except (OSError, ValueError) as failure:
            out.append({"unreadable": type(failure).__name__})
    return info, out


def main():
    args = sys.argv[1:]
    differences = 0
    for original, copy in zip(args[0::2], args[1::2]):
        want_info, want = frames(original)
        got_info, got = frames(copy)
        problems = []
        if want_info != got_info:
            problems.append("loop or comment %r != %r" % (got_info, want_info))
        if len(want) != len(got):
            problems.append("%d frames, not %d" % (len(got), len(want)))
        for number, (w, g) in enumerate(zip(want, got)):
            for key in w:
                if w[key] != g[key]:
                    problems.append("frame %d: %s differs" % (number, key))
        for problem in problems:
            print("%s: %s" % (copy, problem))
        differences += len(problems)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
