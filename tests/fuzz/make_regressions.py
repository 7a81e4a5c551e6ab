#!/usr/bin/env python3
"""Writes the crafted hostile inputs of tests/fuzz/regressions/ (run once; the
files are kept in the repository, this script documents how they were made)."""
import os
import struct
import zlib

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "regressions")


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, rows, colour_type=0, depth=8, idat_parts=None):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    body = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if idat_parts is None:
        idat_parts = [zlib.compress(rows, 9)]
    for part in idat_parts:
        body += chunk(b"IDAT", part)
    return body + chunk(b"IEND", b"")


def write(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
    print(f"{name}: {len(data)} bytes")


# JPEG: a Huffman table whose 16 code counts sum far past 256 (23 bytes).
write("jpeg-huffman-counts.jpg", b"\xff\xd8\xff\xc4\x00\x13\x00" + b"\xff" * 16)

# PNG: 1x1 grey picture whose first (and only) IDAT is empty (57 bytes).
write("png-empty-idat.png", png(1, 1, b"", idat_parts=[b""]))

# JPEG: quantisation and Huffman tables, a frame of 8192x8192 and a scan
# header, then no entropy-coded data at all.
dqt = b"\xff\xdb\x00\x43\x00" + bytes([1] * 64)
dht_dc = b"\xff\xc4\x00\x14\x00" + bytes([1] + [0] * 15) + b"\x00"
dht_ac = b"\xff\xc4\x00\x14\x10" + bytes([1] + [0] * 15) + b"\x00"
sof = b"\xff\xc0\x00\x0b\x08" + struct.pack(">HH", 8192, 8192) + b"\x01\x01\x11\x00"
sos = b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00"
write("jpeg-claims-8192.jpg", b"\xff\xd8" + dqt + dht_dc + dht_ac + sof + sos)

# GIF: a screen and a frame of 16384x4096 with a two-colour table and a
# truncated LZW stream.
gif = b"GIF89a" + struct.pack("<HH", 16384, 4096) + b"\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff"
gif += b"\x2c" + struct.pack("<HHHH", 0, 0, 16384, 4096) + b"\x00" + b"\x02\x02\x4c\x01"
write("gif-claims-16384x4096.gif", gif)

# PNG: finder-like tiles (7x7 rings with a 3x3 core, one light pixel apart),
# the worst case of the QR finder search.
def finder_tiles(side):
    tile = 8
    pattern = []
    for y in range(tile):
        row = []
        for x in range(tile):
            if x == 7 or y == 7:
                row.append(255)
            elif x in (0, 6) or y in (0, 6):
                row.append(0)
            elif x in (1, 5) or y in (1, 5):
                row.append(255)
            else:
                row.append(0)
        pattern.append(row)
    raw = bytearray()
    for y in range(side):
        raw.append(0)
        raw.extend(pattern[y % tile][x % tile] for x in range(side))
    return png(side, side, bytes(raw))

write("png-finder-tiles-256.png", finder_tiles(256))
write("png-finder-tiles-512.png", finder_tiles(512))

# Text inputs. YAML: a lone comma (once an endless loop of empty documents),
# the same before a proxy list, and nine levels of ten aliases.
write("yaml-comma.yaml", b",")
write("yaml-comma-proxies.yaml", b",\nproxies:")
bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n"
for level in range(1, 9):
    bomb += f"a{level}: &a{level} [" + ", ".join([f"*a{level - 1}"] * 10) + "]\n"
write("yaml-alias-bomb.yaml", (bomb + "proxies:\n  - *a8\n").encode())
# JSON: a complete value, a NUL byte and more (the first byte picks the store
# file for the store-file target: 0 is nodes.json).
write("json-nul-after-value.json", b"\x00[]\x00garbage")
# JSON: a node whose unknown key holds a string and ':' inside an array; read
# lazily, the string passed for a key and the array for a whole one.
write("json-string-colon-in-array.json",
      b'\x00[{"id":"b","name":"n","protocol":"trojan","address":"h","port":1,'
      b'"network":"grpc","tls":false,"alpn":[],"x":["y":0}],"l":null}]')
# JSON: keys repeated below deep keys (a record of the whole path per repeat
# grew with repeats times path bytes): as a vmess link, as an IP service's
# answer and as nodes.json; then root atoms with what may and may not follow
# them, and a number beyond the range of a double.
import base64


def below_deep_keys(levels, key_bytes, inner):
    text = "".join('{"' + chr(ord("a") + level) * key_bytes + '":' for level in range(levels))
    return text + "{" + inner + "}" + "}" * levels


vmess_inner = '"add":"h","port":"1","a":0' + ',"a":0' * 40 + ',"many":[' + ",".join(['{"b":0,"b":1}'] * 20) + "]"
write("json-vmess-repeats-below-deep-keys.txt",
      b"vmess://" + base64.b64encode(below_deep_keys(8, 64, vmess_inner).encode()))
write("json-answer-repeats-below-deep-keys.json",
      ('{"status":"success","country":"JP","x":' + below_deep_keys(6, 64, '"a":0' + ',"a":0' * 40) + "}").encode())
write("json-nodes-repeats-below-deep-keys.json",
      b"\x00" + ("[" + below_deep_keys(6, 64, '"a":0' + ',"a":0' * 40) + "]").encode())
write("json-root-atom-trailing-letter.json", b"falsex")
write("json-root-atom-then-string.json", b'null"[]"')
write("json-root-atom-then-newline.json", b"null\n")
write("json-number-beyond-double.json", b'{"status":"success","country":"JP","lat":1e400}')
