#!/usr/bin/env python3
"""Draws the program's three icons and writes them as PNG files.

The emblem is a white paw print (as the front-end's), on a rounded square:
dark for the disconnected tray picture and the window icon, green for the
connected tray picture. Pixels are computed with 4x4 supersampling and
written by a small PNG encoder (zlib only), so the output depends on nothing
but Python itself.

    python3 scripts/make-icons.py [output-folder]   (default: config/icons)
"""
import os
import struct
import sys
import zlib

DARK = (0x1E, 0x22, 0x28)
GREEN = (0x1F, 0x9D, 0x55)
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 4


def rounded_square(x, y, radius):
    """Inside test for the unit square [0,1]^2 with rounded corners."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and 0 <= x <= 1 and 0 <= y <= 1


def ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1


def paw(x, y):
    """Inside test for the paw print, in unit-square coordinates."""
    if ellipse(x, y, 0.5, 0.63, 0.2, 0.16):
        return True
    toes = ((0.29, 0.42), (0.42, 0.31), (0.58, 0.31), (0.71, 0.42))
    return any(ellipse(x, y, cx, cy, 0.075, 0.095) for cx, cy in toes)


def draw(size, background):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if not rounded_square(x, y, 0.22):
                        continue
                    colour = background
                    if paw(x, y):
                        colour = WHITE
                    for i in range(3):
                        acc[i] += colour[i]
                    acc[3] += 255
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                # Straight (not premultiplied) alpha: average colour of the covered samples.
                covered = acc[3] / 255
                row += bytes(round(acc[i] / covered) for i in range(3))
            else:
                row += bytes(3)
            row.append(round(alpha))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "config", "icons")
    os.makedirs(out, exist_ok=True)
    for name, size, background in (("tray-disconnected.png", 32, DARK),
                                   ("tray-connected.png", 32, GREEN),
                                   ("window.png", 48, DARK)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(png(size, draw(size, background)))


if __name__ == "__main__":
    main()
