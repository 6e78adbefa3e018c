#!/usr/bin/env python3
"""Makes the tray's state images from icons/appicon.png: a red dot over the
lower right corner (recording) and three white dots on a dark disc there
(transcribing). Run by hand when appicon.png changes; the outputs are
checked in beside it. Reads and writes 8-bit RGBA PNGs with zlib only."""
import math
import os
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 6 and interlace == 0, "needs 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(out)


def blend(rows, x, y, colour, alpha):
    px = rows[y]
    i = x * 4
    a0 = px[i + 3] / 255.0
    a = alpha + a0 * (1 - alpha)
    for k in range(3):
        c = (colour[k] * alpha + px[i + k] * a0 * (1 - alpha)) / a if a else 0
        px[i + k] = int(round(c))
    px[i + 3] = int(round(a * 255))


def disc(rows, w, h, cx, cy, r, colour):
    # Anti-aliased by 4 x 4 supersampling.
    for y in range(max(0, int(cy - r - 1)), min(h, int(cy + r + 2))):
        for x in range(max(0, int(cx - r - 1)), min(w, int(cx + r + 2))):
            inside = sum(1 for sy in range(4) for sx in range(4)
                         if math.hypot(x + (sx + .5) / 4 - cx, y + (sy + .5) / 4 - cy) <= r)
            if inside:
                blend(rows, x, y, colour, inside / 16.0)


def main():
    icons = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(__file__), "..", "..", "icons")
    w, h, base = read_png(os.path.join(icons, "appicon.png"))
    s = w / 256.0
    cx, cy, r = 196 * s, 196 * s, 56 * s
    rec = [bytearray(r_) for r_ in base]
    disc(rec, w, h, cx, cy, r, (255, 255, 255))        # a white ring sets it off
    disc(rec, w, h, cx, cy, r - 10 * s, (229, 57, 53))  # the red dot
    write_png(os.path.join(icons, "appicon-recording.png"), w, h, rec)
    busy = [bytearray(r_) for r_ in base]
    disc(busy, w, h, cx, cy, r, (255, 255, 255))
    disc(busy, w, h, cx, cy, r - 10 * s, (38, 38, 38))
    for dx in (-26, 0, 26):
        disc(busy, w, h, cx + dx * s, cy, 9 * s, (255, 255, 255))
    write_png(os.path.join(icons, "appicon-transcribing.png"), w, h, busy)


if __name__ == "__main__":
    main()
