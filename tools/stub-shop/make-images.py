#!/usr/bin/env python3
"""Writes the stand-in shop's demo pictures (small PNGs) under img/p/ in the shop's own
folder layout: one folder level per digit of the image id, one file per image type, and
the "no picture" image per language; and the subcategory pictures the category pages
show under img/c/ (flat, "<id>-small_default"). Run again after changing the lists below."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
# The demo shop's product image types (scripts/sql/demo.d/30-content.sql).
TYPES = {"home_default": 250, "medium_default": 452, "large_default": 800}
# image id -> (background, foreground): coffees brown, teas green, tools grey, linen blue.
IMAGES = {
    1: ((120, 72, 40), (236, 200, 150)),
    2: ((96, 56, 30), (230, 180, 120)),
    3: ((140, 90, 50), (245, 215, 170)),
    4: ((80, 48, 28), (210, 160, 110)),
    5: ((110, 66, 36), (250, 225, 190)),
    6: ((60, 40, 30), (200, 150, 100)),
    7: ((60, 110, 60), (200, 230, 170)),
    8: ((40, 90, 70), (180, 220, 190)),
    14: ((90, 90, 100), (200, 200, 215)),
    30: ((70, 90, 120), (190, 210, 235)),
    32: ((150, 100, 60), (250, 230, 200)),
    33: ((90, 60, 40), (220, 190, 150)),
    34: ((160, 110, 70), (250, 235, 210)),
}
# category id -> colours, for the subcategory tiles of the listing pages.
CATEGORY_SIZE = 98  # small_default
CATEGORIES = {
    3: ((120, 72, 40), (236, 200, 150)),
    4: ((60, 110, 60), (200, 230, 170)),
    5: ((90, 90, 100), (200, 200, 215)),
    6: ((100, 80, 110), (220, 200, 230)),
    7: ((140, 50, 60), (240, 190, 190)),
    8: ((70, 90, 120), (190, 210, 235)),
    9: ((80, 48, 28), (210, 160, 110)),
    10: ((150, 100, 60), (250, 230, 200)),
    11: ((60, 40, 30), (200, 150, 100)),
}
NO_PICTURE = ((64, 64, 64), (140, 140, 140))


def png(size, bg, fg):
    """A square: background with a centred disc, as 8-bit RGB rows."""
    r2 = (size * 0.32) ** 2
    c = size / 2
    rows = []
    for y in range(size):
        dy2 = (y - c) ** 2
        row = bytearray(b"\x00")
        for x in range(size):
            row += bytes(fg if (x - c) ** 2 + dy2 <= r2 else bg)
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    head = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    root = os.path.join(HERE, "img", "p")
    for image, (bg, fg) in IMAGES.items():
        folder = os.path.join(root, *str(image))
        for name, size in TYPES.items():
            write(os.path.join(folder, f"{image}-{name}.png"), png(size, bg, fg))
    for iso in ("en", "fr"):
        for name, size in TYPES.items():
            write(os.path.join(root, f"{iso}-default-{name}.png"), png(size, *NO_PICTURE))
    for category, (bg, fg) in CATEGORIES.items():
        write(os.path.join(HERE, "img", "c", f"{category}-small_default.png"),
              png(CATEGORY_SIZE, bg, fg))
    return 0


if __name__ == "__main__":
    sys.exit(main())
