#!/usr/bin/env python3
"""Writes the two projector patterns of media/qv/effects/textures/gobo/.

square_gobo.vexa, the placement ghost's: the light a structure being placed
throws on the ground, stretched over its footprint. A bright frame along the
square's edges (the outer eighth of each side, fading in over the next
sixteenth) around a dim fill a quarter as bright, so that the footprint's
edges read on any ground.

spotlight_gobo.vexa, a unit headlight's unless its spec names another: a
round spot, full in the middle out to 0.3 of the side from the centre,
falling off smoothly to dark at 0.48, dark beyond (the corners), so that
the beam's rectangle lands as a soft disc.

The projector multiplies its colour by the texels' red, green and blue;
alpha is opaque. 32 by 32 A8R8G8B8 texels with a full mip chain to 2 by 2,
one texture in a Vexa file (vexa_texture.py). Run it again after changing a
recipe."""
import os

import vexa_texture

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media", "qv", "effects", "textures", "gobo")
SIDE = 32
FRAME = 0.125  # of the side, from each edge
FADE = 0.0625
FILL = 0.25


SPOT_FULL = 0.3  # of the side, from the centre
SPOT_DARK = 0.48


def texel(u, v):
    edge = min(u, v, 1 - u, 1 - v)  # distance to the nearest edge
    if edge < FRAME:
        k = 1.0
    elif edge < FRAME + FADE:
        k = 1.0 - (1.0 - FILL) * (edge - FRAME) / FADE
    else:
        k = FILL
    b = int(round(k * 255))
    return (b, b, b, 255)  # B, G, R, A


def spot_texel(u, v):
    r = ((u - 0.5) ** 2 + (v - 0.5) ** 2) ** 0.5
    t = min(1.0, max(0.0, (r - SPOT_FULL) / (SPOT_DARK - SPOT_FULL)))
    k = 1.0 - t * t * (3 - 2 * t)  # smoothstep down
    b = int(round(k * 255))
    return (b, b, b, 255)


def main():
    for name, recipe in (("square_gobo.vexa", texel), ("spotlight_gobo.vexa", spot_texel)):
        levels = [vexa_texture.level(side, recipe) for side in vexa_texture.sides(SIDE)]
        vexa_texture.write(os.path.join(HERE, name), SIDE, levels)


if __name__ == "__main__":
    main()
