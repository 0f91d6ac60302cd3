#!/usr/bin/env python3
"""Draws the client's cursors (media/ui/main/shared/img/icons/<name>.png): the
default "cursor" and one per command the client view shows, each 32 x 32
RGBA with its point at the centre (the client puts the hot spot there).
Small, original glyphs: a ring or a mark in the command's colour over a
dark outline. Run it again after changing a recipe."""
import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media", "ui", "main", "shared", "img", "icons")
SIZE = 32


def write_png(path, pixels):
    rows = b"".join(b"\x00" + bytes(pixels[y * SIZE * 4:(y + 1) * SIZE * 4]) for y in range(SIZE))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(inside, colour):
    """inside(x, y) -> 0 outside, 1 outline, 2 fill, for pixel centres about
    the image centre."""
    out = []
    for y in range(SIZE):
        for x in range(SIZE):
            px, py = x + 0.5 - SIZE / 2, y + 0.5 - SIZE / 2
            k = inside(px, py)
            out += (0, 0, 0, 0) if k == 0 else (16, 16, 16, 230) if k == 1 else colour + (255,)
    return out


def ring(radius, width):
    def f(x, y):
        d = math.hypot(x, y)
        if abs(d - radius) <= width / 2:
            return 2
        if abs(d - radius) <= width / 2 + 1.2:
            return 1
        return 0
    return f


def with_centre(shape):
    # Every cursor marks its hot spot with a dot.
    def f(x, y):
        if math.hypot(x, y) <= 1.6:
            return 2
        if math.hypot(x, y) <= 2.6:
            return 1
        return shape(x, y)
    return f


def polygon(points):
    def contains(x, y, pts):
        hit = False
        for i in range(len(pts)):
            (x1, y1), (x2, y2) = pts[i], pts[(i + 1) % len(pts)]
            if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
                hit = not hit
        return hit

    grown = [(px * 1.18, py * 1.18) for px, py in points]

    def f(x, y):
        if contains(x, y, points):
            return 2
        if contains(x, y, grown):
            return 1
        return 0
    return f


def cross(arm, width):
    def f(x, y):
        if (abs(x) <= width / 2 and abs(y) <= arm) or (abs(y) <= width / 2 and abs(x) <= arm):
            return 2
        if (abs(x) <= width / 2 + 1.2 and abs(y) <= arm + 1.2) or (abs(y) <= width / 2 + 1.2 and abs(x) <= arm + 1.2):
            return 1
        return 0
    return f


def union(*shapes):
    def f(x, y):
        return max(s(x, y) for s in shapes)
    return f


ARROW = [(0, -13), (9, -2), (3, -2), (3, 12), (-3, 12), (-3, -2), (-9, -2)]
DIAMOND = [(0, -13), (13, 0), (0, 13), (-13, 0)]

CURSORS = {
    "cursor": (union(ring(9, 2.2), cross(13, 1.6)), (235, 240, 248)),
    "hover_friendly": (ring(11, 3), (80, 220, 110)),
    "hover_enemy": (ring(11, 3), (235, 70, 60)),
    "icons_command_move": (polygon(ARROW), (60, 200, 90)),
    "icons_command_move_special": (union(polygon(ARROW), ring(14, 1.6)), (60, 200, 90)),
    "icons_command_attack": (union(ring(10, 2.4), cross(15, 2)), (230, 60, 50)),
    "icons_command_attack_special": (union(ring(10, 2.4), cross(15, 2), ring(14, 1.4)), (230, 60, 50)),
    "icons_command_assist": (polygon(DIAMOND), (80, 220, 210)),
    "icons_command_repair": (cross(12, 5), (240, 200, 40)),
    "icons_command_reclaim": (ring(9, 6), (170, 120, 60)),
    "icons_command_patrol": (union(ring(12, 2), ring(6, 2)), (70, 160, 240)),
    "icons_command_use": (polygon([(-10, -10), (10, -10), (10, 10), (-10, 10)]), (200, 200, 210)),
    "icons_command_load": (polygon([(0, 12), (11, -4), (4, -4), (4, -12), (-4, -12), (-4, -4), (-11, -4)]),
                           (150, 110, 220)),
    "icons_command_unload": (polygon([(0, -12), (11, 4), (4, 4), (4, 12), (-4, 12), (-4, 4), (-11, 4)]),
                             (150, 110, 220)),
    "icons_command_ping": (union(ring(12, 1.6), ring(7, 1.6)), (250, 250, 120)),
    "icons_command_mass_teleport": (union(polygon(DIAMOND), ring(14, 1.4)), (210, 90, 230)),
    "icons_command_capture": (union(ring(11, 2), polygon([(0, -8), (8, 0), (0, 8), (-8, 0)])), (250, 150, 40)),
    "icons_command_link_gate": (union(ring(6, 2), cross(14, 1.6), ring(12, 1.6)), (120, 200, 250)),
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, (shape, colour) in CURSORS.items():
        write_png(os.path.join(HERE, name + ".png"), render(with_centre(shape), colour))


if __name__ == "__main__":
    main()
