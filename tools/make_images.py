#!/usr/bin/env python3
"""Draws the window-button pictures (also at twice the size, as name@2x.png, for dense screens)
and the logo into resource/imgs/, and the logo as the desktop's icons into packaging/linux/icons/.

Standard library only: shapes are signed distance fields, a pixel's coverage is taken from the
distance at its centre (smooth edges without supersampling), and the PNG files are written with
zlib and struct. Run it again after changing a shape; the output is deterministic.

    python3 tools/make_images.py [output folder [icon folder]]
"""

import math
import os
import struct
import sys
import zlib

NORMAL = (0xBA, 0xBA, 0xBA)
HOVER = (0xFF, 0x52, 0x46)
PRESSED = (0x7F, 0x7F, 0x7F)
DISABLED = (0x5A, 0x5A, 0x62)


# --- signed distances (negative inside) -------------------------------------------------------

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def segment(ax, ay, bx, by, width):
    """A stroke with round caps from a to b."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def sd(x, y):
        t = ((x - ax) * dx + (y - ay) * dy) / length2
        t = max(0.0, min(1.0, t))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - width / 2

    return sd


def rounded_box(x0, y0, x1, y1, radius):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def sd(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius

    return sd


def polygon(points):
    """Any simple polygon, given by its corners in order."""
    n = len(points)

    def sd(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            best = min(best, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        return -best if inside else best

    return sd


def outline(shape, width):
    return lambda x, y: abs(shape(x, y)) - width / 2


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


# --- raster ----------------------------------------------------------------------------------

class Canvas:
    """Shapes are given in units of width x height; the pixels are scale times as many per side."""

    def __init__(self, width, height, scale=1.0):
        self.scale = scale
        self.width, self.height = round(width * scale), round(height * scale)
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(self.width * self.height)]  # straight RGBA, 0..1

    def fill(self, shape, rgb, opacity=1.0):
        r, g, b = (c / 255.0 for c in rgb)
        for y in range(self.height):
            for x in range(self.width):
                d = shape((x + 0.5) / self.scale, (y + 0.5) / self.scale) * self.scale
                coverage = max(0.0, min(1.0, 0.5 - d))
                a = coverage * opacity
                if a <= 0.0:
                    continue
                px = self.pixels[y * self.width + x]
                out_a = a + px[3] * (1.0 - a)
                for i, c in enumerate((r, g, b)):
                    px[i] = (c * a + px[i] * px[3] * (1.0 - a)) / out_a
                px[3] = out_a

    def png(self):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)  # no filter
            for x in range(self.width):
                rows.extend(round(max(0.0, min(1.0, v)) * 255) for v in self.pixels[y * self.width + x])

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


# --- pictures --------------------------------------------------------------------------------

# Window buttons are shown at 16 x 16, the back and next buttons at 30 x 30: drawn at that size
# so that the border image is never resampled.
def close_glyph():
    return union(segment(4, 4, 12, 12, 1.7), segment(12, 4, 4, 12, 1.7))


def min_glyph():
    return segment(3.5, 8, 12.5, 8, 1.7)


def max_glyph():
    return outline(rounded_box(3.5, 3.5, 12.5, 12.5, 1.2), 1.5)


def back_glyph():
    return union(segment(8, 15, 23, 15, 2.4), segment(8, 15, 14.5, 8.5, 2.4), segment(8, 15, 14.5, 21.5, 2.4))


def next_glyph():
    triangle = polygon([(8.5, 7.5), (8.5, 22.5), (19.5, 15)])
    return union(triangle, segment(22.5, 8.5, 22.5, 21.5, 2.6))


BUTTONS = {
    "close": (16, close_glyph),
    "min": (16, min_glyph),
    "max": (16, max_glyph),
    "back": (30, back_glyph),
    "next": (30, next_glyph),
}


def button(size, glyph, rgb, opacity=1.0, scale=1):
    canvas = Canvas(size, size, scale)
    canvas.fill(glyph(), rgb, opacity)
    return canvas


def logo(pixels=256):
    """A dark tile with an accent ring, a crescent cut into it and a white play sign."""
    canvas = Canvas(256, 256, pixels / 256)
    canvas.fill(rounded_box(8, 8, 248, 248, 52), (0x29, 0x29, 0x31))
    ring = outline(circle(128, 128, 84), 18)
    canvas.fill(subtract(ring, circle(178, 86, 30)), HOVER)
    canvas.fill(circle(196, 70, 16), (0xFF, 0xD8, 0x8A))
    canvas.fill(polygon([(104, 86), (104, 170), (172, 128)]), (0xFF, 0xFF, 0xFF))
    return canvas


# The desktop's usual icon sizes and the program's desktop id (the icon's and the entry's name).
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
APP_ID = "org.lumora.Lumora"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resource", "imgs")
    icons = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "packaging", "linux", "icons")
    images = {}
    for scale, suffix in ((1, ""), (2, "@2x")):
        for name, (size, glyph) in BUTTONS.items():
            images[name + "_normal" + suffix + ".png"] = button(size, glyph, NORMAL, scale=scale)
            images[name + "_hover" + suffix + ".png"] = button(size, glyph, HOVER, scale=scale)
            images[name + "_pressed" + suffix + ".png"] = button(size, glyph, PRESSED, scale=scale)
        images["next_disable" + suffix + ".png"] = button(30, next_glyph, DISABLED, scale=scale)
    images = {os.path.join(out, name): canvas for name, canvas in images.items()}
    images[os.path.join(out, "logo.png")] = logo()
    # Drawn at each size rather than scaled down, so that the small ones stay crisp.
    for size in ICON_SIZES:
        images[os.path.join(icons, "%dx%d" % (size, size), "apps", APP_ID + ".png")] = logo(size)
    for path, canvas in images.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(canvas.png())
        print(path)


if __name__ == "__main__":
    main()
