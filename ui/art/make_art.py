#!/usr/bin/env python3
"""Draws the workbench's pictures and writes them as PNG files plus ArtData.h.

Run from anywhere: python3 ui/art/make_art.py. Pure Python (zlib), no image library.
"""
import math, os, struct, zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # supersampling for smooth edges


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * (w * SS) for _ in range(h * SS)]

    def fill(self, inside, colour):
        for y in range(self.h * SS):
            for x in range(self.w * SS):
                if inside((x + 0.5) / SS, (y + 0.5) / SS):
                    self.px[y][x] = colour

    def shade(self, inside, colour_at):
        """Like fill, with the colour a function of the position (gradients)."""
        for y in range(self.h * SS):
            for x in range(self.w * SS):
                px, py = (x + 0.5) / SS, (y + 0.5) / SS
                if inside(px, py):
                    self.px[y][x] = colour_at(px, py)

    def png(self):
        rows = []
        for y in range(self.h):
            row = bytearray([0])
            for x in range(self.w):
                acc = [0, 0, 0, 0]
                for dy in range(SS):
                    for dx in range(SS):
                        r, g, b, a = self.px[y * SS + dy][x * SS + dx]
                        acc[0] += r * a; acc[1] += g * a; acc[2] += b * a; acc[3] += a
                a = acc[3]
                if a:
                    row += bytes([acc[0] // a, acc[1] // a, acc[2] // a, a // (SS * SS)])
                else:
                    row += bytes(4)
            rows.append(bytes(row))
        raw = b"".join(rows)

        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1, a0, a1):
    def f(x, y):
        d = math.hypot(x - cx, y - cy)
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return r0 <= d <= r1 and (a0 <= a <= a1 if a0 <= a1 else (a >= a0 or a <= a1))
    return f


def triangle(p, q, r):
    def s(a, b, c):
        return (a[0] - c[0]) * (b[1] - c[1]) - (b[0] - c[0]) * (a[1] - c[1])
    def f(x, y):
        pt = (x, y)
        d1, d2, d3 = s(pt, p, q), s(pt, q, r), s(pt, r, p)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)
    return f


def scaled(f, k):
    return lambda x, y: f(x / k, y / k)


def icon(size=32):
    """The page with its seal, drawn on a 32 unit grid and scaled to size pixels."""
    c = Canvas(size, size)
    k = size / 32.0
    c.fill(scaled(rect(5, 2, 24, 30), k), (90, 90, 110, 255))          # page outline
    c.fill(scaled(rect(6, 3, 23, 29), k), (250, 250, 252, 255))        # page
    for y in (8, 12, 16, 20):
        c.fill(scaled(rect(9, y, 20, y + 1.2), k), (120, 140, 190, 255))  # text lines
    c.fill(scaled(circle(22, 23, 8), k), (150, 20, 30, 255))           # seal
    c.fill(scaled(circle(22, 23, 6), k), (200, 40, 45, 255))
    c.fill(scaled(ring(22, 23, 3, 4.2, 0, 360), k), (245, 200, 120, 255))
    return c


def about():
    """215 x 150: a stack of pages, the top one sealed, a quill across it, on a dusk sky."""
    c = Canvas(215, 150)
    top, bottom = (28, 52, 96), (120, 150, 200)
    c.shade(rect(0, 0, 215, 150), lambda x, y: tuple(int(t + (b - t) * y / 150) for t, b in zip(top, bottom)) + (255,))
    for i, (dx, dy) in enumerate(((22, 30), (14, 22), (6, 14))):    # three pages, the front one last
        grey = 200 + 20 * i
        c.fill(rect(40 + dx, 10 + dy, 130 + dx, 128 + dy), (70, 70, 90, 255))
        c.fill(rect(41 + dx, 11 + dy, 129 + dx, 127 + dy), (grey, grey, grey + 5, 255))
    for y in range(42, 110, 9):                                       # text lines of the front page
        c.fill(rect(58, y, 120 if y % 2 else 110, y + 2.2), (120, 140, 190, 255))
    c.fill(circle(124, 116, 22), (130, 15, 25, 255))                  # seal
    c.fill(circle(124, 116, 18), (195, 35, 45, 255))
    c.fill(ring(124, 116, 10, 13, 0, 360), (245, 200, 120, 255))
    c.fill(circle(124, 116, 5), (245, 200, 120, 255))
    # The quill: a long slanted vane with a dark shaft, the nib on the seal's edge.
    c.fill(triangle((150, 96), (205, 12), (192, 8)), (245, 245, 235, 255))
    c.fill(triangle((150, 96), (205, 12), (212, 24)), (225, 225, 210, 255))
    c.fill(triangle((145, 104), (152, 92), (156, 97)), (40, 40, 50, 255))
    c.fill(lambda x, y: abs((y - 96) + (x - 150) * 84 / 55) < 1.1 and 150 <= x <= 205, (90, 80, 60, 255))
    for i in range(5):                                                # stars
        c.fill(circle(20 + 37 * i, 8 + (i * 13) % 20, 1.2), (250, 245, 210, 255))
    return c


def folder():
    c = Canvas(17, 17)
    c.fill(rect(1, 3, 8, 6), (200, 150, 40, 255))           # tab
    c.fill(rect(1, 5, 16, 15), (200, 150, 40, 255))
    c.fill(rect(2, 6, 15, 14), (250, 205, 90, 255))
    return c


def refresh():
    c = Canvas(16, 16)
    c.fill(ring(8, 8, 4, 6.5, 40, 320), (40, 140, 60, 255))
    c.fill(triangle((10.5, 1.5), (15.5, 6.5), (9.5, 8.0)), (40, 140, 60, 255))
    return c


def tips():
    c = Canvas(44, 35)
    c.fill(circle(22, 13, 10), (230, 180, 20, 255))         # bulb
    c.fill(circle(22, 13, 8.5), (255, 230, 90, 255))
    c.fill(circle(19, 10, 2.5), (255, 250, 210, 255))       # shine
    c.fill(rect(18, 22, 26, 25), (255, 230, 90, 255))
    c.fill(rect(17.5, 25, 26.5, 32), (130, 130, 140, 255))  # socket
    for y in (26.5, 29):
        c.fill(rect(17.5, y, 26.5, y + 1), (90, 90, 100, 255))
    for a in (200, 240, 300, 340):                          # rays
        r = math.radians(a)
        cx, cy = 22 + 15 * math.cos(r), 13 + 15 * math.sin(r)
        c.fill(circle(cx, cy, 1.6), (240, 170, 30, 255))
    return c


def main():
    pictures = [("icon", icon()), ("folder", folder()), ("refresh", refresh()), ("tips", tips()), ("about", about())]
    # The desktop entry's icon, installed beside the program (not built into it).
    with open(os.path.join(HERE, "quillmark-128.png"), "wb") as f:
        f.write(icon(128).png())
    out = ["// Generated by make_art.py: the workbench's own pictures as PNG data.", "#pragma once", ""]
    for name, canvas in pictures:
        data = canvas.png()
        with open(os.path.join(HERE, name + ".png"), "wb") as f:
            f.write(data)
        out.append("static const unsigned char art_%s_png[] = {" % name)
        for i in range(0, len(data), 16):
            out.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
        out.append("};")
        out.append("")
    with open(os.path.join(HERE, "ArtData.h"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
