#!/usr/bin/env python3
"""Pictures of windows as xwdtopnm writes them (binary PPM, P6), for the
display tests' checks.
usage: ppm.py dark FILE X0 Y0 X1 Y1   prints the number of dark pixels in the box
As a module: ppm.read(FILE) gives a Picture."""
import sys


class Picture:
    def __init__(self, data):
        fields, pos = [], 0
        while len(fields) < 4:  # P6 width height maxval, then one whitespace byte
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while pos < len(data) and not data[pos:pos + 1].isspace():
                pos += 1
            if pos == len(data):  # an empty or cut-off file: an error, not an endless scan
                raise ValueError("not a whole PPM picture")
            fields.append(data[start:pos])
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]

    def at(self, x, y):
        """The (r, g, b) of the pixel at x, y."""
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i:i + 3])

    def dark(self, x, y):
        return sum(self.at(x, y)) < 300

    def dark_in(self, x0, y0, x1, y1):
        """The number of dark pixels in the box, clipped to the picture."""
        return sum(self.dark(x, y) for y in range(max(0, y0), min(self.height, y1))
                   for x in range(max(0, x0), min(self.width, x1)))


def read(path):
    with open(path, "rb") as f:
        return Picture(f.read())


if __name__ == "__main__":
    if len(sys.argv) != 7 or sys.argv[1] != "dark":
        sys.exit(__doc__)
    print(read(sys.argv[2]).dark_in(*(int(v) for v in sys.argv[3:7])))
