#!/usr/bin/python3
"""The benchmark's GIF pictures, by kind, below OUT_DIR:

    photo/      photo-like scenes quantized to 64 to 256 colours, most dithered
    drawing/    flat drawings in 4 to 32 colours, not dithered
    animation/  animations: moving parts on a still ground, and whole new frames
    machine/    the GIF files this machine carries (documentation images, icons),
                one copy of each content

Everything but machine/ comes from fixed seeds.

    make_bench_gifs.py OUT_DIR
"""
import hashlib
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "pack"))
import make_gif_corpus as corpus  # noqa: E402
from PIL import Image  # noqa: E402

MACHINE_ROOTS = ("/usr/share", "/usr/lib", "/usr/local/share", "/opt", os.path.expanduser("~"))


def main():
    out = sys.argv[1]
    for kind in ("photo", "drawing", "animation", "machine"):
        os.makedirs(os.path.join(out, kind), exist_ok=True)
    for i in range(12):
        colours = (256, 256, 128, 64)[i % 4]
        dither = i % 4 != 3
        corpus.save_indexed(corpus.photo(480, 360, 100 + i), os.path.join(out, "photo", "photo%02d.gif" % i),
                            colours, dither, interlace=i % 3 == 0)
    for i in range(12):
        colours = (4, 8, 16, 32)[i % 4]
        corpus.save_indexed(corpus.drawing(640, 480, 200 + i, colours), os.path.join(out, "drawing", "drawing%02d.gif" % i),
                            colours, False, interlace=i % 2 == 0)
    for i in range(3):
        corpus.animation(os.path.join(out, "animation", "moving%d.gif" % i), 320, 240, 20, 300 + i, True)
        corpus.animation(os.path.join(out, "animation", "frames%d.gif" % i), 240, 180, 10, 400 + i, False)
    seen = set()
    for root in MACHINE_ROOTS:
        for directory, _, files in os.walk(root):
            if "/proc" in directory or directory.startswith(out):
                continue
            for name in sorted(files):
                if not name.lower().endswith(".gif"):
                    continue
                path = os.path.join(directory, name)
                try:
                    data = open(path, "rb").read()
                    Image.open(path).load()
                except Exception:
                    continue
                digest = hashlib.sha1(data).hexdigest()
                if digest in seen or not data.startswith(b"GIF8"):
                    continue
                seen.add(digest)
                base, _ = os.path.splitext(name)
                shutil.copyfile(path, os.path.join(out, "machine", "%s-%s.gif" % (base, digest[:6])))


if __name__ == "__main__":
    main()
