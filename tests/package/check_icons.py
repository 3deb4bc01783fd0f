#!/usr/bin/env python3
"""Checks the emblem's PNG icons against the XPM they are made from.

    check_icons.py emblem.xpm icons_folder

icons_folder is the hicolor theme folder (it holds NxN/apps/quorvelplus.png).
The 32x32 icon must hold the XPM's pixels exactly; each larger one, averaged
back down to 32x32, must stay close to them. The PNG reader here is written
from the PNG format itself (all five row filters), not from the writer.
"""
import os
import re
import struct
import sys
import zlib

EXACT_SIZE = 32
LARGER_SIZES = (64, 128)
# Bilinear enlargement blurs the letter's edges (worst 61, mean 3.7 for this
# emblem); a picture shifted by half a source pixel already gives 106 and 6.9,
# swapped colour channels 229 and 51.
MAX_CHANNEL_DIFFERENCE = 64
MAX_MEAN_DIFFERENCE = 5.0


def read_xpm(path):
    with open(path) as f:
        strings = re.findall(r'"([^"]*)"', f.read())
    width, height, colours, per_pixel = (int(v) for v in strings[0].split()[:4])
    palette = {}
    for line in strings[1:1 + colours]:
        value = line[per_pixel:].split()[1]
        palette[line[:per_pixel]] = (int(value[1:3], 16), int(value[3:5], 16), int(value[5:7], 16), 255)
    return [[palette[row[i:i + per_pixel]] for i in range(0, width * per_pixel, per_pixel)]
            for row in strings[1 + colours:1 + colours + height]]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path + ": not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, "%s: bad CRC in %s" % (path, kind)
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    channels = {2: 3, 6: 4}[colour_type]
    assert depth == 8 and interlace == 0, path + ": unexpected PNG form"
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            predictor = [0, left, up, (left + up) // 2, paeth(left, up, up_left)][kind]
            line[i] = (line[i] + predictor) & 0xFF
        pixels = [tuple(line[x * channels:(x + 1) * channels]) for x in range(width)]
        rows.append([p if channels == 4 else p + (255,) for p in pixels])
        previous = line
    return width, height, rows


def icon_path(folder, size):
    return os.path.join(folder, "%dx%d" % (size, size), "apps", "quorvelplus.png")


def main(xpm_path, folder):
    emblem = read_xpm(xpm_path)
    failures = []

    width, height, rows = read_png(icon_path(folder, EXACT_SIZE))
    if (width, height) != (EXACT_SIZE, EXACT_SIZE) or rows != emblem:
        failures.append("%dx%d icon differs from the XPM" % (EXACT_SIZE, EXACT_SIZE))

    for size in LARGER_SIZES:
        width, height, rows = read_png(icon_path(folder, size))
        if (width, height) != (size, size):
            failures.append("%dx%d icon is %dx%d" % (size, size, width, height))
            continue
        block = size // EXACT_SIZE
        worst, total = 0, 0
        for y in range(EXACT_SIZE):
            for x in range(EXACT_SIZE):
                for c in range(4):
                    mean = sum(rows[y * block + j][x * block + i][c]
                               for j in range(block) for i in range(block)) / block ** 2
                    difference = abs(mean - emblem[y][x][c])
                    worst = max(worst, difference)
                    total += difference
        mean_difference = total / (EXACT_SIZE * EXACT_SIZE * 4)
        if worst > MAX_CHANNEL_DIFFERENCE or mean_difference > MAX_MEAN_DIFFERENCE:
            failures.append("%dx%d icon strays from the XPM (worst %.1f, mean %.2f)"
                            % (size, size, worst, mean_difference))

    for failure in failures:
        print("check_icons: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
