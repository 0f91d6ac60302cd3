#!/usr/bin/env python3
"""Writes the render chain's three stock effect textures into
media/qv/effects/textures/, each a Vexa file of one 64 by 64 grey A8R8G8B8
texture (one level: the chain reads them texel by texel or at full size):

- exposureCenterWeighting.vexa: how much each part of the frame counts
  toward the exposure, 1 at the centre falling smoothly to a quarter at the
  corners, so that what the camera looks at sets the exposure;
- Noise.vexa: the tiled dither pattern the HDR compose adds (+-0.5 / 255),
  every value (k + 0.5) / 256, k = 0..255, sixteen times over, in an order
  fixed by a xorshift shuffle, so that the pattern has no visible structure
  and averages to no offset;
- NormalsFittingTexture.vexa: the G-buffer's normal-fitting lookup: for a
  direction whose two smaller components are (u, v) times the largest, the
  length (of at most 1) at which that unit normal, scaled and stored in 8
  bits a component, comes back nearest to its own direction.

Run it again after changing a recipe."""
import math
import os

import vexa_texture

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media", "qv", "effects", "textures")
SIDE = 64


def grey(values):
    out = bytearray()
    for v in values:
        b = max(0, min(255, int(round(v * 255))))
        out += bytes((b, b, b, 255))  # B, G, R, A
    return out


def exposure_weighting():
    values = []
    for y in range(SIDE):
        for x in range(SIDE):
            dx = (x + 0.5) / SIDE * 2 - 1
            dy = (y + 0.5) / SIDE * 2 - 1
            r = min(1.0, math.sqrt(dx * dx + dy * dy) / math.sqrt(2))  # 1 at the corners
            s = r * r * (3 - 2 * r)
            values.append(1 - 0.75 * s)
    return values


def noise():
    values = [((k % 256) + 0.5) / 256 for k in range(SIDE * SIDE)]
    state = 0x2545F491
    for i in range(len(values) - 1, 0, -1):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        j = state % (i + 1)
        values[i], values[j] = values[j], values[i]
    return values


def normals_fitting():
    values = []
    lengths = [k / 255 for k in range(1, 256)]
    for y in range(SIDE):
        for x in range(SIDE):
            u = (x + 0.5) / SIDE
            v = (y + 0.5) / SIDE
            n = math.sqrt(1 + u * u + v * v)
            d = (1 / n, u / n, v / n)
            best, best_cos = 1.0, -2.0
            for length in lengths:
                # Stored as unsigned bytes of c * 0.5 + 0.5, read back the same way.
                q = [round((c * length * 0.5 + 0.5) * 255) / 255 * 2 - 1 for c in d]
                ql = math.sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2])
                if ql == 0:
                    continue
                cos = (q[0] * d[0] + q[1] * d[1] + q[2] * d[2]) / ql
                if cos > best_cos:
                    best, best_cos = length, cos
            values.append(best)
    return values


def write(name, values):
    vexa_texture.write(os.path.join(HERE, name), SIDE, [grey(values)])


def main():
    write("exposureCenterWeighting.vexa", exposure_weighting())
    write("Noise.vexa", noise())
    write("NormalsFittingTexture.vexa", normals_fitting())


if __name__ == "__main__":
    main()
