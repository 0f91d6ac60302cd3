#!/usr/bin/env python3
"""Writes the stock skybox (media/qv/terrain/sky/textures/): skybox_01.json
and its six faces, 512 by 512 RGB PNG images of a blue-black sky with
scattered stars of a few sizes and tints. The faces are read as linear
colour and brightened on the way to the screen, so the ground colour is
nearly black here. A face spans 90 degrees: at 512 texels a star is about
a pixel in a game view. The stars come from a fixed seed, so the faces are
the same on every run. Run it again after changing the recipe."""
import json
import os
import random
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media", "qv", "terrain", "sky", "textures")
SIDE = 512
FACES = ["right", "left", "front", "back", "bottom", "top"]
BASE = (0, 0, 1)
STARS = 450


def face(rng):
    pixels = [[list(BASE) for _ in range(SIDE)] for _ in range(SIDE)]
    for _ in range(STARS):
        x, y = rng.randrange(SIDE), rng.randrange(SIDE)
        bright = rng.choice([40, 70, 110, 170, 230])
        tint = rng.choice([(1.0, 1.0, 1.0), (0.8, 0.9, 1.0), (1.0, 0.9, 0.75)])
        big = bright >= 180 and rng.random() < 0.3
        for dy in (-1, 0, 1) if big else (0,):
            for dx in (-1, 0, 1) if big else (0,):
                fall = 1.0 if dx == 0 and dy == 0 else 0.35
                px = pixels[(y + dy) % SIDE][(x + dx) % SIDE]
                for c in range(3):
                    px[c] = max(px[c], int(bright * fall * tint[c]))
    return pixels


def png(pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIDE, SIDE, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    os.makedirs(HERE, exist_ok=True)
    rng = random.Random(20261231)
    spec = {}
    for name in FACES:
        file = "skybox_01_%s.png" % name
        with open(os.path.join(HERE, file), "wb") as f:
            f.write(png(face(rng)))
        spec[name] = file
    with open(os.path.join(HERE, "skybox_01.json"), "w") as f:
        json.dump(spec, f, indent=4)
        f.write("\n")


if __name__ == "__main__":
    main()
