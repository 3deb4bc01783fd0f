#!/usr/bin/env python3
"""Writes an XPM picture as a PNG file, optionally enlarged, for the desktop icon.

    python3 xpm_to_png.py [--size N] picture.xpm picture.png

Reads the C-array form of XPM (the quoted strings of the array) with colours
given as "#RRGGBB" or "None" (transparent). Without --size,
or with the picture's own size, every pixel is copied exactly; another size
is a bilinear resampling of the square picture. Needs only the standard
library, so the build can run it anywhere Python 3 is.
"""
import argparse
import os
import re
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_COLOUR_RGBA = 6
PNG_FILTER_NONE = 0
TRANSPARENT = (0, 0, 0, 0)


class XpmError(ValueError):
    pass


def quoted_strings(text):
    """The array's strings in order, comments dropped."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.findall(r'"((?:[^"\\]|\\.)*)"', text)


def parse_colour(spec):
    if spec.lower() == "none":
        return TRANSPARENT
    if not re.fullmatch(r"#[0-9A-Fa-f]{6}", spec):
        raise XpmError("unsupported colour %r" % spec)
    return tuple(int(spec[i:i + 2], 16) for i in (1, 3, 5)) + (255,)


def read_xpm(text):
    """Returns (width, height, rows of RGBA tuples)."""
    strings = quoted_strings(text)
    if not strings:
        raise XpmError("no XPM data")
    values = strings[0].split()
    if len(values) < 4:
        raise XpmError("bad values line %r" % strings[0])
    width, height, colours, per_pixel = (int(v) for v in values[:4])
    if len(strings) < 1 + colours + height:
        raise XpmError("picture has fewer lines than its values line says")

    palette = {}
    for line in strings[1:1 + colours]:
        code, rest = line[:per_pixel], line[per_pixel:].split()
        # Key and value pairs; "c" is the colour for colour displays.
        pairs = dict(zip(rest[0::2], rest[1::2]))
        if "c" not in pairs:
            raise XpmError("no colour value in %r" % line)
        palette[code] = parse_colour(pairs["c"])

    rows = []
    for line in strings[1 + colours:1 + colours + height]:
        if len(line) != width * per_pixel:
            raise XpmError("pixel row of wrong length")
        try:
            rows.append([palette[line[i:i + per_pixel]] for i in range(0, len(line), per_pixel)])
        except KeyError as missing:
            raise XpmError("pixel code %s not in the colour table" % missing) from None
    return width, height, rows


def resample(rows, width, height, size):
    """Bilinear resampling to size x size, on alpha-premultiplied colours."""
    def source(i, target, own):
        pos = min(max((i + 0.5) * own / target - 0.5, 0.0), own - 1.0)
        low = int(pos)
        return low, min(low + 1, own - 1), pos - low

    def premultiplied(p):
        return (p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3])

    pre = [[premultiplied(p) for p in row] for row in rows]
    out = []
    for y in range(size):
        y0, y1, fy = source(y, size, height)
        row = []
        for x in range(size):
            x0, x1, fx = source(x, size, width)
            mixed = [
                (pre[y0][x0][c] * (1 - fx) + pre[y0][x1][c] * fx) * (1 - fy)
                + (pre[y1][x0][c] * (1 - fx) + pre[y1][x1][c] * fx) * fy
                for c in range(4)
            ]
            alpha = mixed[3]
            if alpha <= 0:
                row.append(TRANSPARENT)
                continue
            row.append(tuple(min(255, round(mixed[c] / alpha)) for c in range(3))
                       + (min(255, round(alpha)),))
        out.append(row)
    return out


def png_bytes(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    height, width = len(rows), len(rows[0])
    header = struct.pack(">IIBBBBB", width, height, 8, PNG_COLOUR_RGBA, 0, 0, 0)
    raw = b"".join(bytes([PNG_FILTER_NONE]) + bytes(c for p in row for c in p) for row in rows)
    return (PNG_SIGNATURE + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, help="width and height of the PNG")
    parser.add_argument("xpm")
    parser.add_argument("png")
    args = parser.parse_args(argv)

    with open(args.xpm, encoding="ascii") as f:
        width, height, rows = read_xpm(f.read())
    size = args.size
    if size is not None and (size, size) != (width, height):
        if width != height or size < 1:
            raise XpmError("can only resize a square picture to a positive size")
        rows = resample(rows, width, height, size)

    os.makedirs(os.path.dirname(os.path.abspath(args.png)), exist_ok=True)
    temporary = args.png + ".part"
    with open(temporary, "wb") as f:
        f.write(png_bytes(rows))
    os.replace(temporary, args.png)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (OSError, XpmError) as error:
        sys.exit("xpm_to_png: %s" % error)
