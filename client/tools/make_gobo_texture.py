#!/usr/bin/env python3
"""Writes the placement ghost's projector pattern (media/qv/effects/textures/
gobo/square_gobo.vexa): the light a structure being placed throws on the
ground, stretched over its footprint. A bright frame along the square's
edges (the outer eighth of each side, fading in over the next sixteenth)
around a dim fill a quarter as bright, so that the footprint's edges read
on any ground. The projector multiplies its colour by the texels' red,
green and blue; alpha is opaque. 32 by 32 A8R8G8B8 texels with a full mip
chain to 2 by 2, one texture in a Vexa file (vexa_texture.py). Run it again
after changing the recipe."""
import os

import vexa_texture

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media", "qv", "effects", "textures", "gobo")
SIDE = 32
FRAME = 0.125  # of the side, from each edge
FADE = 0.0625
FILL = 0.25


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


def main():
    levels = [vexa_texture.level(side, texel) for side in vexa_texture.sides(SIDE)]
    vexa_texture.write(os.path.join(HERE, "square_gobo.vexa"), SIDE, levels)


if __name__ == "__main__":
    main()
