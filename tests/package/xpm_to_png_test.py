#!/usr/bin/env python3
"""The emblem tool (app/tools/xpm_to_png.py) run as the build runs it, its PNG
read back with the independent reader in check_icons.py."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "app", "tools", "xpm_to_png.py")
sys.path.insert(0, HERE)
from check_icons import read_png  # noqa: E402

RED, GREEN, CLEAR = (255, 0, 0, 255), (0, 128, 0, 255), (0, 0, 0, 0)


def xpm(*lines):
    return "/* XPM */\nstatic const char* const x[] = {\n%s\n};\n" % ",\n".join(
        '"%s"' % line for line in lines)


# Two by two: red and transparent on the diagonal, one green pixel.
CHECKER = xpm("2 2 3 1", "r c #FF0000", ". c None", "g s green c #008000", "r.", "gr")


class XpmToPng(unittest.TestCase):
    def run_tool(self, text, *options):
        temporary = tempfile.TemporaryDirectory()
        self.addCleanup(temporary.cleanup)
        folder = temporary.name
        source, target = os.path.join(folder, "in.xpm"), os.path.join(folder, "out.png")
        with open(source, "w") as f:
            f.write(text)
        result = subprocess.run([sys.executable, TOOL, *options, source, target],
                                capture_output=True, text=True)
        return result, target

    def test_own_size_copies_every_pixel(self):
        for options in ([], ["--size", "2"]):
            result, target = self.run_tool(CHECKER, *options)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(read_png(target), (2, 2, [[RED, CLEAR], [GREEN, RED]]))

    def test_enlarging_keeps_colours_next_to_transparent_pixels(self):
        # Mixing with the transparent pixels' black would darken the edges.
        text = xpm("2 2 2 1", "r c #FF0000", ". c None", "r.", ".r")
        result, target = self.run_tool(text, "--size", "8")
        self.assertEqual(result.returncode, 0, result.stderr)
        width, height, rows = read_png(target)
        self.assertEqual((width, height), (8, 8))
        self.assertEqual(rows[0][0], RED)
        self.assertEqual(rows[0][7], CLEAR)
        partly = [p for row in rows for p in row if 0 < p[3] < 255]
        self.assertTrue(partly)
        self.assertTrue(all(p[:3] == RED[:3] for p in partly), partly)

    def test_bad_pictures_are_refused_without_output(self):
        cases = {
            "named colour": xpm("1 1 1 1", "r c red", "r"),
            "pixel not in the table": xpm("2 1 1 1", "r c #FF0000", "rq"),
            "short row": xpm("2 1 1 1", "r c #FF0000", "r"),
            "fewer rows than said": xpm("1 2 1 1", "r c #FF0000", "r"),
            "no array": "not a picture",
        }
        for name, text in cases.items():
            with self.subTest(name):
                result, target = self.run_tool(text)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("xpm_to_png:", result.stderr)
                self.assertFalse(os.path.exists(target))

    def test_only_square_pictures_are_resized(self):
        result, target = self.run_tool(xpm("2 1 1 1", "r c #FF0000", "rr"), "--size", "4")
        self.assertNotEqual(result.returncode, 0)
        self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    unittest.main()
