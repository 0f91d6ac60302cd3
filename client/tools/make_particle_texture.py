#!/usr/bin/env python3
"""Writes the stock particle texture (media/qv/effects/textures/particles/
default_particle.vexa): a white disc whose alpha falls off smoothly to its
rim, 32 by 32 A8R8G8B8 texels with a full mip chain to 2 by 2, packed as a
Vexa file of one texture. Run it again after changing the recipe."""
import math
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media", "qv", "effects", "textures",
                    "particles")
SIDE = 32
FORMAT_A8R8G8B8 = 1
HEADER = 104


def level(side):
    out = bytearray()
    for y in range(side):
        for x in range(side):
            dx = (x + 0.5) / side * 2 - 1
            dy = (y + 0.5) / side * 2 - 1
            r = min(1.0, math.sqrt(dx * dx + dy * dy))
            a = (1 - r) ** 2 * (3 - 2 * (1 - r)) if r < 1 else 0.0
            out += bytes((255, 255, 255, int(round(a * 255))))  # B, G, R, A
    return out


def main():
    levels = []
    side = SIDE
    while True:
        levels.append(level(side))
        if side <= 2:
            break
        side = (side + 1) // 2
    pixels = b"".join(levels)
    texture_table = HEADER
    data_at = texture_table + 24
    header = bytearray(HEADER)
    header[0:8] = b"QVVEXA01"
    struct.pack_into("<H", header, 8, 0)  # no strings
    struct.pack_into("<H", header, 10, 1)  # one texture
    struct.pack_into("<q", header, 32, -1)  # string table
    for t in range(1, 9):
        struct.pack_into("<q", header, 32 + 8 * t, texture_table if t == 1 else -1)
    entry = struct.pack("<HBBHHQq", 0xFFFF, FORMAT_A8R8G8B8, len(levels), SIDE, SIDE, len(pixels), data_at)
    os.makedirs(HERE, exist_ok=True)
    with open(os.path.join(HERE, "default_particle.vexa"), "wb") as f:
        f.write(bytes(header) + entry + pixels)


if __name__ == "__main__":
    main()
