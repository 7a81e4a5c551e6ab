"""Draws the product logo: a white paw print on a rounded square, 256 x 256
RGBA, anti-aliased by 4 x 4 supersampling near the edges. Only the standard
library is used (zlib for the PNG stream)."""
import math
import struct
import zlib

SIZE = 256
RADIUS = 56
# Pads: centre x, centre y, radius x, radius y, rotation (radians).
PADS = (
    (128.0, 166.0, 50.0, 42.0, 0.0),
    (66.0, 110.0, 19.0, 25.0, -0.45),
    (101.0, 72.0, 19.0, 26.0, -0.12),
    (155.0, 72.0, 19.0, 26.0, 0.12),
    (190.0, 110.0, 19.0, 25.0, 0.45),
)


def _in_square(x: float, y: float) -> bool:
    cx = min(max(x, RADIUS), SIZE - RADIUS)
    cy = min(max(y, RADIUS), SIZE - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS * RADIUS


def _in_paw(x: float, y: float) -> bool:
    for cx, cy, rx, ry, rot in PADS:
        dx, dy = x - cx, y - cy
        c, s = math.cos(rot), math.sin(rot)
        u, v = dx * c + dy * s, -dx * s + dy * c
        if (u / rx) ** 2 + (v / ry) ** 2 <= 1.0:
            return True
    return False


def _coverage(fn, px: int, py: int) -> float:
    corners = [fn(px + ox, py + oy) for ox in (0.0, 1.0) for oy in (0.0, 1.0)]
    centre = fn(px + 0.5, py + 0.5)
    if all(corners) and centre:
        return 1.0
    if not any(corners) and not centre and not fn(px + 0.5, py) and not fn(px, py + 0.5):
        return 0.0
    hits = 0
    for i in range(4):
        for j in range(4):
            hits += fn(px + (i + 0.5) / 4, py + (j + 0.5) / 4)
    return hits / 16.0


def png(background: tuple) -> bytes:
    raw = bytearray()
    br, bg, bb = background
    for y in range(SIZE):
        raw.append(0)
        for x in range(SIZE):
            a = _coverage(_in_square, x, y)
            if a == 0.0:
                raw += b"\x00\x00\x00\x00"
                continue
            w = _coverage(_in_paw, x, y)
            r = round(br + (255 - br) * w)
            g = round(bg + (255 - bg) * w)
            b = round(bb + (255 - bb) * w)
            raw += bytes((r, g, b, round(255 * a)))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
