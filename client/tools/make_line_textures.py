#!/usr/bin/env python3
"""Writes the command previews' line textures under media/qv/effects/
textures/particles/: uncompressed/dashed_line.vexa, white dashes along u
(the first 5/8 of each repeat opaque, the rest clear, with soft ends),
path_direction.vexa, a white arrow head pointing along +u, and
uncompressed/order_line.vexa, the orders' solid line, opaque across the
middle half of v with soft edges, and metalWeaponBeam.vexa, the planet
weapon's beam, brightest along the middle of v and fading smoothly to its
edges. All are 16 by 16
A8R8G8B8 texels with a full mip chain to 2 by 2, packed as Vexa files of
one texture each (vexa_texture.py). Lines multiply
them by their colour. Run it again after changing a recipe."""
import os

import vexa_texture

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media", "qv", "effects", "textures",
                    "particles")
SIDE = 16


def dash(u, v):
    # Opaque over [0.05, 0.6) of the repeat, fading over 0.05 at each end.
    if u < 0.05:
        return u / 0.05
    if u < 0.6:
        return 1.0
    if u < 0.65:
        return (0.65 - u) / 0.05
    return 0.0


def arrow(u, v):
    # A chevron: opaque within 0.18 (in u) behind the line u = 0.8 - |v - 0.5|.
    d = (0.8 - abs(v - 0.5)) - u
    return 1.0 if 0 <= d < 0.3 else 0.0


def band(u, v):
    # Opaque within 0.25 of the middle, fading to clear over the next 0.2.
    d = abs(v - 0.5)
    return 1.0 if d < 0.25 else max(0.0, (0.45 - d) / 0.2)


def glow(u, v):
    # 1 on the middle line, falling off as (1 - d²)² to clear at the edges.
    d = min(1.0, abs(v - 0.5) * 2)
    return (1.0 - d * d) ** 2


def write(path, alpha):
    def texel(u, v):
        return (255, 255, 255, int(round(max(0.0, min(1.0, alpha(u, v))) * 255)))  # B, G, R, A

    levels = [vexa_texture.level(side, texel) for side in vexa_texture.sides(SIDE)]
    vexa_texture.write(os.path.join(HERE, path), SIDE, levels)


def main():
    write(os.path.join("uncompressed", "dashed_line.vexa"), dash)
    write("path_direction.vexa", arrow)
    write(os.path.join("uncompressed", "order_line.vexa"), band)
    write("metalWeaponBeam.vexa", glow)


if __name__ == "__main__":
    main()
