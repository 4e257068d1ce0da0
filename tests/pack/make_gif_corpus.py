#!/usr/bin/python3
"""Writes a corpus of GIF pictures made with Pillow into a directory:
photo-like pictures (quantized, dithered and not), flat drawings, 1- to
8-bit palettes, interlaced and not, and animations with local colour
tables, partial frames, transparency, delays, disposal, a loop count and a
comment. Everything comes from fixed seeds: the same call makes the same
files.

    make_gif_corpus.py OUT_DIR [SCALE]

SCALE (default 1) multiplies the pictures' sides; the benchmark uses larger
ones.
"""
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter


def photo(width, height, seed):
    """A photograph-like scene: sky, sun, textured hills, noise and blur."""
    rng = random.Random(seed)
    sky = Image.linear_gradient("L").resize((width, height))
    red = sky.point(lambda v: 60 + v * 120 // 255)
    green = sky.point(lambda v: 110 + v * 90 // 255)
    blue = sky.point(lambda v: 230 - v * 60 // 255)
    im = Image.merge("RGB", (red, green, blue))
    draw = ImageDraw.Draw(im)
    sun = (int(width * 0.7), int(height * 0.25), max(4, width // 10))
    draw.ellipse((sun[0] - sun[2], sun[1] - sun[2], sun[0] + sun[2], sun[1] + sun[2]), fill=(250, 220, 120))
    for layer in range(3):
        base = height * (0.55 + 0.12 * layer)
        points = [(0, height)]
        for x in range(0, width + 8, 8):
            points.append((x, base + rng.uniform(-height * 0.06, height * 0.06)))
        points.append((width, height))
        shade = 40 + 35 * layer
        draw.polygon(points, fill=(shade // 2, 80 + shade, shade // 3))
    noise = Image.effect_noise((width, height), 40).filter(ImageFilter.GaussianBlur(1.2))
    texture = Image.merge("RGB", (noise, noise, noise))
    im = Image.blend(im, texture, 0.18)
    return im.filter(ImageFilter.GaussianBlur(0.7))


def drawing(width, height, seed, colours):
    """A flat drawing: shapes and lines in a few colours on a plain ground."""
    rng = random.Random(seed)
    palette = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(colours)]
    im = Image.new("RGB", (width, height), palette[0])
    draw = ImageDraw.Draw(im)
    for i in range(12):
        box = sorted(rng.sample(range(width), 2)), sorted(rng.sample(range(height), 2))
        shape = (box[0][0], box[1][0], box[0][1], box[1][1])
        colour = palette[1 + i % (colours - 1)]
        if i % 3 == 0:
            draw.rectangle(shape, fill=colour)
        elif i % 3 == 1:
            draw.ellipse(shape, outline=colour, width=2)
        else:
            draw.line(shape, fill=colour, width=3)
    return im


def save_indexed(im, path, colours, dither, **options):
    indexed = im.quantize(colors=colours, dither=Image.Dither.FLOYDSTEINBERG if dither else Image.Dither.NONE)
    # The palette cut to the colours asked for, so the table has 2^bits entries.
    indexed.putpalette(indexed.getpalette()[: 3 * colours])
    indexed.save(path, **options)


def animation(path, width, height, frames, seed, partial):
    rng = random.Random(seed)
    images = []
    for f in range(frames):
        if partial:
            # The same ground each time, one moving square: Pillow keeps only the changed part.
            im = Image.new("RGB", (width, height), (20, 30, 60))
            draw = ImageDraw.Draw(im)
            x = (f * width // frames) % max(1, width - width // 5)
            draw.rectangle((x, height // 3, x + width // 5, height // 3 + height // 5), fill=(250, 200, 40))
        else:
            # A new picture each time, so every frame brings its own palette.
            im = photo(width, height, seed * 100 + f) if f % 2 == 0 else drawing(width, height, seed + f, 6)
        images.append(im.quantize(colors=rng.choice((16, 64, 200)), dither=Image.Dither.FLOYDSTEINBERG))
    images[0].save(path, save_all=True, append_images=images[1:], duration=[40 + 20 * i for i in range(frames)],
                   loop=0 if partial else 3, disposal=2 if partial else 1, comment=b"made for the qelpack corpus",
                   optimize=False, **({"transparency": 0} if partial else {}))


def main():
    out = sys.argv[1]
    scale = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    os.makedirs(out, exist_ok=True)
    w, h = 96 * scale, 72 * scale

    scene = photo(w, h, 1)
    save_indexed(scene, os.path.join(out, "photo_dithered.gif"), 256, True)
    save_indexed(photo(w, h, 2), os.path.join(out, "photo_plain.gif"), 64, False, interlace=False)
    save_indexed(photo(w, h, 3), os.path.join(out, "photo_interlaced.GIF"), 128, True, interlace=True)
    save_indexed(drawing(w, h, 4, 16), os.path.join(out, "drawing_flat.gif"), 16, False, interlace=False)
    save_indexed(drawing(w, h, 5, 8), os.path.join(out, "drawing_interlaced.gif"), 8, False, interlace=True)
    # Pictures of 2 to 256 colours (Pillow writes tables of at least 4
    # entries; 1-bit tables are made by hand in the tests).
    for bits in range(1, 9):
        save_indexed(scene, os.path.join(out, "bits_%d.gif" % bits), 1 << bits, bits > 4, interlace=bits % 2 == 0)
    animation(os.path.join(out, "anim_local_tables.gif"), w, h, 5, 6, False)
    animation(os.path.join(out, "anim_partial.gif"), w, h, 8, 7, True)


if __name__ == "__main__":
    main()
