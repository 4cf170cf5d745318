#!/usr/bin/env python3
"""Draws the window shadow tiles, the welcome background and the two About animations.

Standard library only, like make_images.py (whose distance-field shapes and canvas it reuses); the
PNG and GIF files are encoded here. Deterministic: the same script always writes the same bytes.
The welcome picture takes about a minute.

    python3 tools/make_artwork.py [resource folder]     (default: resource/ of this repository)

Writes imgs/shadow/*.png, imgs/welcome/welcome_01.png, imgs/gif1.gif and imgs/gif2.gif.
"""

import math
import os
import random
import struct
import sys
import zlib
from array import array

sys.dont_write_bytecode = True  # nothing left behind in tools/
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_images import Canvas, circle, outline, polygon  # noqa: E402


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


BG0 = hex_rgb("#292931")
BG1 = hex_rgb("#2e2e36")
BG2 = hex_rgb("#303038")
BG3 = hex_rgb("#393942")
BG4 = hex_rgb("#44444f")
ACCENT = hex_rgb("#ff5246")
WHITE = (255, 255, 255)


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def smoothstep(e0, e1, v):
    t = clamp01((v - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def lerp(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


# --- PNG ---------------------------------------------------------------------------------------

def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(width, height, channels, rows):
    """rows: one bytes object per row. Each row gets the Up or Sub filter, whichever looks smaller:
    smooth gradients then shrink to runs of small differences."""
    colour_type = {3: 2, 4: 6}[channels]
    out = bytearray()
    previous = bytes(width * channels)
    for row in rows:
        up = bytes((a - b) & 0xFF for a, b in zip(row, previous))
        sub = row[:channels] + bytes((row[i] - row[i - channels]) & 0xFF for i in range(channels, len(row)))

        def cost(data):
            return sum(v if v < 128 else 256 - v for v in data)

        if cost(up) <= cost(sub):
            out.append(2)
            out.extend(up)
        else:
            out.append(1)
            out.extend(sub)
        previous = row
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(bytes(out), 9)) + png_chunk(b"IEND", b""))


# --- shadow tiles ------------------------------------------------------------------------------

SHADOW = 8           # the window's shadow margin
SHADOW_ALPHA = 0.35  # next to the body


def shadow_alpha(distance):
    """Falls from SHADOW_ALPHA at the body to nothing SHADOW pixels away, with no hard edge."""
    t = clamp01(distance / SHADOW)
    return SHADOW_ALPHA * (1.0 - t) ** 2 * (1.0 + 2.0 * t) * (1.0 - t * 0.35)


def shadow_tile(distance_at):
    rows = []
    for y in range(SHADOW):
        row = bytearray()
        for x in range(SHADOW):
            a = shadow_alpha(distance_at(x + 0.5, y + 0.5))
            row.extend((0, 0, 0, round(a * 255)))
        rows.append(bytes(row))
    return encode_png(SHADOW, SHADOW, 4, rows)


def shadow_tiles():
    s = SHADOW
    # Distance from the window body, which lies on the tile's inner side (corners: its corner point).
    return {
        "left_top": shadow_tile(lambda x, y: math.hypot(s - x, s - y)),
        "right_top": shadow_tile(lambda x, y: math.hypot(x, s - y)),
        "left_bottom": shadow_tile(lambda x, y: math.hypot(s - x, y)),
        "right_bottom": shadow_tile(lambda x, y: math.hypot(x, y)),
        "left_mid": shadow_tile(lambda x, y: s - x),
        "right_mid": shadow_tile(lambda x, y: x),
        "top_mid": shadow_tile(lambda x, y: s - y),
        "bottom_mid": shadow_tile(lambda x, y: y),
    }


# --- welcome background ------------------------------------------------------------------------

class Picture:
    """An opaque RGB float picture; layers are blended over it inside their bounding boxes."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.channels = [array("d", bytes(8 * width * height)) for _ in range(3)]

    def blend(self, x0, y0, x1, y1, alpha_at, colour_at):
        """alpha_at(x, y) -> 0..1; colour_at(x, y, alpha) -> rgb, called only where alpha > 0."""
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        r, g, b = self.channels
        for y in range(y0, y1):
            base = y * self.width
            for x in range(x0, x1):
                a = alpha_at(x + 0.5, y + 0.5)
                if a <= 0.0:
                    continue
                c = colour_at(x + 0.5, y + 0.5, a)
                i = base + x
                r[i] += (c[0] - r[i]) * a
                g[i] += (c[1] - g[i]) * a
                b[i] += (c[2] - b[i]) * a

    def png(self):
        # An ordered dither of half a level keeps the dark gradients free of bands.
        bayer = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]
        rows = []
        r, g, b = self.channels
        for y in range(self.height):
            row = bytearray()
            base = y * self.width
            pattern = bayer[y & 3]
            for x in range(self.width):
                d = (pattern[x & 3] + 0.5) / 16.0
                i = base + x
                row.append(min(255, max(0, int(r[i] + d))))
                row.append(min(255, max(0, int(g[i] + d))))
                row.append(min(255, max(0, int(b[i] + d))))
            rows.append(bytes(row))
        return encode_png(self.width, self.height, 3, rows)


def wave(phases, base, amplitudes, lengths):
    def edge(x):
        return base + sum(a * math.sin(2.0 * math.pi * x / l + p) for a, l, p in zip(amplitudes, lengths, phases))
    return edge


def welcome(width=1952, height=1098):
    """Dusk over soft hills: a low red sun behind translucent waves, a few faint circles above.
    The corners where the page puts its boxes (top left, top right, bottom left) stay quiet."""
    pic = Picture(width, height)
    sx, sy, sr = width * 0.70, height * 0.56, height * 0.13  # the sun

    # Sky: darker at the top and the bottom, a lighter haze towards the sun.
    r, g, b = pic.channels
    for y in range(height):
        v = y / (height - 1)
        top = lerp(BG0, BG1, smoothstep(0.0, 0.55, v))
        for x in range(width):
            dx, dy = (x - sx) / (width * 0.55), (y - sy) / (height * 0.6)
            haze = math.exp(-(dx * dx + dy * dy) * 2.2)
            c = lerp(top, BG3, haze * 0.55)
            i = y * width + x
            r[i], g[i], b[i] = c

    # Large faint circles, like out-of-focus lights.
    rng = random.Random(20201212)
    big = [(width * 0.18, height * 0.30, height * 0.36, BG3, 0.35),
           (width * 0.43, height * 0.14, height * 0.20, BG4, 0.18),
           (width * 0.90, height * 0.62, height * 0.30, BG3, 0.25)]
    # Small ones keep out of the three boxes so that their text stays calm.
    boxes = [(0.0, 0.0, 0.56, 0.16), (0.64, 0.0, 1.0, 0.25), (0.0, 0.62, 0.43, 1.0)]
    while len(big) < 21:
        u, v = rng.uniform(0.04, 0.97), rng.uniform(0.05, 0.55)
        rad, accent = rng.uniform(4, 24), rng.random() < 0.25
        if any(x0 <= u <= x1 and y0 <= v <= y1 for x0, y0, x1, y1 in boxes):
            continue
        big.append((u * width, v * height, rad * (0.5 if accent else 1.0),
                    ACCENT if accent else BG4, rng.uniform(0.12, 0.3)))
    for cx, cy, rad, colour, opacity in big:
        soft = max(1.5, rad * 0.08)
        pic.blend(cx - rad - soft, cy - rad - soft, cx + rad + soft, cy + rad + soft,
                  lambda x, y, cx=cx, cy=cy, rad=rad, soft=soft, o=opacity:
                  o * smoothstep(soft, -soft, math.hypot(x - cx, y - cy) - rad),
                  lambda x, y, a, c=colour: c)
    # One thin ring around the large left circle, echoing the logo.
    ring_c, ring_r = (width * 0.18, height * 0.30), height * 0.40
    pic.blend(ring_c[0] - ring_r - 3, ring_c[1] - ring_r - 3, ring_c[0] + ring_r + 3, ring_c[1] + ring_r + 3,
              lambda x, y: 0.16 * smoothstep(1.6, 0.4, abs(math.hypot(x - ring_c[0], y - ring_c[1]) - ring_r)),
              lambda x, y, a: BG4)

    # The sun's glow, then the sun: accent fading to a deeper red at its lower edge.
    glow_r = sr * 4.0
    pic.blend(sx - glow_r, sy - glow_r, sx + glow_r, sy + glow_r,
              lambda x, y: 0.22 * math.exp(-((math.hypot(x - sx, y - sy) / sr) - 0.6) ** 2 * 0.45)
              if math.hypot(x - sx, y - sy) > sr * 0.6 else 0.22,
              lambda x, y, a: ACCENT)
    deep = lerp(ACCENT, BG0, 0.45)
    pic.blend(sx - sr - 2, sy - sr - 2, sx + sr + 2, sy + sr + 2,
              lambda x, y: 0.92 * clamp01(0.5 - (math.hypot(x - sx, y - sy) - sr)),
              lambda x, y, a: lerp(ACCENT, deep, smoothstep(-sr, sr, y - sy)))

    # Waves, back to front: the back ones lighter (haze), the front ones darker and more opaque.
    waves = [
        (wave((0.3, 1.7, 4.0), height * 0.60, (26, 14, 5), (width * 0.95, width * 0.41, width * 0.17)), BG4, 0.94, 1.0),
        (wave((2.1, 0.4, 1.0), height * 0.67, (30, 12, 4), (width * 1.10, width * 0.37, width * 0.13)), BG3, 0.85, 0.0),
        (wave((4.4, 2.6, 0.2), height * 0.76, (34, 10, 5), (width * 1.30, width * 0.33, width * 0.19)), BG2, 0.90, 0.0),
        (wave((1.2, 5.0, 2.2), height * 0.86, (24, 12, 3), (width * 0.90, width * 0.45, width * 0.15)), BG0, 0.94, 0.0),
    ]
    for edge, colour, opacity, rim in waves:
        edges = [edge(x + 0.5) for x in range(width)]
        top = min(edges) - 40

        def alpha_at(x, y, edges=edges, opacity=opacity, rim=rim):
            d = y - edges[int(x)]
            body = opacity * clamp01(0.5 + d)
            if rim:
                # A thin red light along the crest, strongest below the sun.
                near = math.exp(-((x - sx) / (width * 0.22)) ** 2)
                body = max(body, rim * near * 0.55 * math.exp(-abs(d) / 2.2))
            return body

        def colour_at(x, y, a, edges=edges, colour=colour, opacity=opacity, rim=rim):
            d = y - edges[int(x)]
            c = colour
            if d > 0:
                # Slightly lighter at the crest, darker further down: the waves have some body.
                c = lerp(lerp(colour, BG4, 0.25), lerp(colour, BG0, 0.5), smoothstep(0, height * 0.35, d))
            if rim:
                near = math.exp(-((x - sx) / (width * 0.22)) ** 2)
                glow = near * math.exp(-abs(d) / 2.2)
                c = lerp(c, ACCENT, clamp01(glow * 0.9))
            return c

        pic.blend(0, top, width, height, alpha_at, colour_at)

    # Vignette: the edges sink a little, keeping the eye in the middle.
    for y in range(height):
        v = (y / height - 0.5) * 2.0
        for x in range(width):
            u = (x / width - 0.5) * 2.0
            k = 1.0 - 0.18 * smoothstep(0.4, 1.6, u * u + v * v)
            i = y * width + x
            r[i] *= k
            g[i] *= k
            b[i] *= k
    return pic.png()


# --- About animations --------------------------------------------------------------------------

DARK = BG0
GIF_SIZE = 100


def palette():
    """White, the accent and the dark grey with the blends between each two: all an antialiased
    drawing on white made of these colours needs."""
    colours = []
    for a, b in ((WHITE, ACCENT), (WHITE, DARK), (ACCENT, DARK)):
        for i in range(85):
            c = tuple(round(v) for v in lerp(a, b, i / 84))
            if c not in colours:
                colours.append(c)
    return colours[:256]


def lzw(indices, min_size):
    """GIF's variant of LZW, clearing the table when it is full."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    bits, nbits = 0, 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {(i,): i for i in range(clear)}
    size, next_code = min_size + 1, end + 1
    emit(clear, size)
    current = ()
    for index in indices:
        key = current + (index,)
        if key in table:
            current = key
            continue
        emit(table[current], size)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table = {(i,): i for i in range(clear)}
            size, next_code = min_size + 1, end + 1
        current = (index,)
    if current:
        emit(table[current], size)
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def encode_gif(frames, delay_cs):
    """frames: lists of rgb tuples, GIF_SIZE x GIF_SIZE, every one a blend of the palette's colours.
    Each frame after the first stores only the rectangle that changed; the animation loops forever."""
    colours = palette()
    lookup = {}

    def index(c):
        if c not in lookup:
            lookup[c] = min(range(len(colours)), key=lambda i: sum((p - q) ** 2 for p, q in zip(colours[i], c)))
        return lookup[c]

    n = GIF_SIZE
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", n, n, 0xF7, 0, 0))
    table = colours + [(0, 0, 0)] * (256 - len(colours))
    out += bytes(v for c in table for v in c)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    previous = None
    for frame in frames:
        indexed = [index(c) for c in frame]
        if previous is None:
            box = (0, 0, n, n)
        else:
            changed = [i for i in range(n * n) if indexed[i] != previous[i]]
            if changed:
                xs = [i % n for i in changed]
                ys = [i // n for i in changed]
                box = (min(xs), min(ys), max(xs) + 1, max(ys) + 1)
            else:
                box = (0, 0, 1, 1)
        x0, y0, x1, y1 = box
        out += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x04, delay_cs, 0, 0)  # keep the previous frame
        out += b"\x2C" + struct.pack("<HHHHB", x0, y0, x1 - x0, y1 - y0, 0)
        data = lzw([indexed[y * n + x] for y in range(y0, y1) for x in range(x0, x1)], 8)
        out.append(8)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out.append(len(block))
            out += block
        out.append(0)
        previous = indexed
    out.append(0x3B)
    return bytes(out)


def rgb_frame(canvas):
    """The canvas over white, as rgb tuples."""
    frame = []
    for r, g, b, a in canvas.pixels:
        frame.append(tuple(round(255 * (c * a + (1.0 - a))) for c in (r, g, b)))
    return frame


def ellipse(cx, cy, rx, ry):
    # Not an exact distance, but close enough near the outline for a smooth edge.
    k = min(rx, ry)
    return lambda x, y: (math.hypot((x - cx) / rx, (y - cy) / ry) - 1.0) * k


def bouncing_ball(count=24):
    """A cheerful accent ball that drops, squashes on the floor and springs back up, over its shadow."""
    frames = []
    floor, top, radius = 84.0, 22.0, 14.0
    for f in range(count):
        t = f / count
        h = 1.0 - (2.0 * t - 1.0) ** 2       # 0 on the floor, 1 at the top
        squash = max(0.0, 1.0 - h / 0.12)     # only in the frames next to the floor
        stretch = 1.0 + 0.18 * (1.0 - h) * (1.0 - squash)  # falling fast: a little longer
        ry = radius * (1.0 - 0.28 * squash) * stretch
        rx = radius * (1.0 + 0.30 * squash) / stretch
        cy = floor - ry - (floor - radius - top) * h
        canvas = Canvas(GIF_SIZE, GIF_SIZE)
        spread = 1.0 - 0.5 * h
        canvas.fill(ellipse(50, floor + 3, 20 * spread + 4, 4.2 * spread + 1), DARK, 0.10 + 0.16 * (1.0 - h))
        canvas.fill(ellipse(50, cy, rx, ry), ACCENT)
        canvas.fill(ellipse(50 - rx * 0.35, cy - ry * 0.38, rx * 0.30, ry * 0.22), WHITE, 0.55)
        for side in (-1, 1):  # eyes, squeezed shut on landing
            canvas.fill(ellipse(50 + side * rx * 0.40, cy + ry * 0.08, 1.9, 2.4 * (1.0 - 0.65 * squash)), DARK)
        frames.append(rgb_frame(canvas))
    return encode_gif(frames, 4)


def pulsing_play(count=24):
    """The logo's play sign breathing in its dark disc while accent ripples spread and fade."""
    frames = []
    for f in range(count):
        t = f / count
        canvas = Canvas(GIF_SIZE, GIF_SIZE)
        for k in range(2):
            p = (t + k * 0.5) % 1.0
            radius = 30 + 18 * p
            canvas.fill(outline(circle(50, 50, radius), 3.0 - 1.6 * p), ACCENT, 0.9 * (1.0 - p) ** 1.3)
        s = 1.0 + 0.07 * math.sin(2.0 * math.pi * t)
        canvas.fill(circle(50, 50, 28 * s), DARK)
        canvas.fill(outline(circle(50, 50, 22 * s), 3.2), ACCENT)
        tri = [(50 + (x - 50) * s, 50 + (y - 50) * s) for x, y in ((44, 39), (44, 61), (62, 50))]
        canvas.fill(rounded_corners(tri), WHITE)
        frames.append(rgb_frame(canvas))
    return encode_gif(frames, 5)


def rounded_corners(points, radius=1.6):
    base = polygon(points)
    # Grow a slightly shrunk triangle back by the radius: the tips end up rounded.
    cx = sum(p[0] for p in points) / len(points)
    cy = sum(p[1] for p in points) / len(points)
    k = 0.86
    inner = polygon([(cx + (x - cx) * k, cy + (y - cy) * k) for x, y in points])
    return lambda x, y: max(base(x, y) - 0.5, inner(x, y) - radius)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resource")
    imgs = os.path.join(out, "imgs")
    files = {os.path.join(imgs, "shadow", name + ".png"): data for name, data in shadow_tiles().items()}
    files[os.path.join(imgs, "gif1.gif")] = bouncing_ball()
    files[os.path.join(imgs, "gif2.gif")] = pulsing_play()
    only = os.environ.get("ARTWORK_ONLY")  # "small" while trying a change, to skip the slow picture
    if only != "small":
        files[os.path.join(imgs, "welcome", "welcome_01.png")] = welcome()
    for path, data in files.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print(path, len(data))


if __name__ == "__main__":
    main()
