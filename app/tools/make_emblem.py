#!/usr/bin/env python3
"""Writes app/quorvel32.xpm: the 32 by 32 emblem, 120 tints of blue from white.

The picture is a blue disc holding a white letter Q, drawn with 4x4
supersampling so its edges are smooth. Run from anywhere:
    python3 app/tools/make_emblem.py
"""
import math
import os

SIZE = 32
COLOURS = 120
SAMPLES = 4  # supersampling per axis
CODE_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+#"

CENTRE = SIZE / 2.0
DISC_RADIUS = 15.5
RING_OUTER = 9.8
RING_INNER = 5.6
TAIL_HALF_WIDTH = 2.1


def tint(index):
    """Colour index 0 is white; the last is almost pure blue (red == green)."""
    level = 255 - round(index * 252 / (COLOURS - 1))
    return "#%02X%02X%02X" % (level, level, 255)


def code(index):
    return CODE_CHARS[index // len(CODE_CHARS)] + CODE_CHARS[index % len(CODE_CHARS)]


def in_tail(x, y):
    """The Q's tail: a bar from inside the ring out to the lower right."""
    dx, dy = x - CENTRE, y - CENTRE
    along = (dx + dy) / math.sqrt(2)
    across = (dx - dy) / math.sqrt(2)
    return 3.0 <= along <= 14.2 and abs(across) <= TAIL_HALF_WIDTH


def is_letter(x, y):
    r = math.hypot(x - CENTRE, y - CENTRE)
    return RING_INNER <= r <= RING_OUTER or in_tail(x, y)


def disc_shade(x, y):
    """Blue strength of the disc at a point: lighter at the top left."""
    light = ((x - 6.0) + (y - 6.0)) / (2 * SIZE)  # about -0.2 .. 0.8
    return min(1.0, max(0.55, 0.62 + 0.45 * light))


def pixel(px, py):
    total = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            inside = math.hypot(x - CENTRE, y - CENTRE) <= DISC_RADIUS
            if inside and not is_letter(x, y):
                total += disc_shade(x, y)
            elif inside or in_tail(x, y):
                total += 0.0  # the white letter
    strength = total / (SAMPLES * SAMPLES)
    return round(strength * (COLOURS - 1))


def main():
    lines = ['/* XPM */', 'static const char* const quorvel32_xpm[] = {',
             '"%d %d %d 2",' % (SIZE, SIZE, COLOURS)]
    lines += ['"%s c %s",' % (code(i), tint(i)) for i in range(COLOURS)]
    rows = ['"%s"' % "".join(code(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE)]
    lines.append(",\n".join(rows))
    lines.append("};")
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "quorvel32.xpm")
    with open(target, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
