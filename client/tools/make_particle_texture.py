#!/usr/bin/env python3
"""Writes the stock particle texture (media/qv/effects/textures/particles/
default_particle.vexa): a white disc whose alpha falls off smoothly to its
rim, 32 by 32 A8R8G8B8 texels with a full mip chain to 2 by 2, packed as a
Vexa file of one texture (vexa_texture.py). Run it again after changing the
recipe."""
import math
import os

import vexa_texture

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media", "qv", "effects", "textures",
                    "particles")
SIDE = 32


def texel(u, v):
    dx = u * 2 - 1
    dy = v * 2 - 1
    r = min(1.0, math.sqrt(dx * dx + dy * dy))
    a = (1 - r) ** 2 * (3 - 2 * (1 - r)) if r < 1 else 0.0
    return (255, 255, 255, int(round(a * 255)))  # B, G, R, A


def main():
    levels = [vexa_texture.level(side, texel) for side in vexa_texture.sides(SIDE)]
    vexa_texture.write(os.path.join(HERE, "default_particle.vexa"), SIDE, levels)


if __name__ == "__main__":
    main()
