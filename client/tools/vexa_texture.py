"""The packed texture file the client's texture scripts write: a Vexa file
holding one square A8R8G8B8 texture, its levels one after the other (the
format's header of 104 bytes, one 24-byte texture entry, then the texels).
The scripts import it from beside themselves; each keeps its own recipe."""
import os
import struct

FORMAT_A8R8G8B8 = 1
HEADER = 104


def sides(side):
    """The side of each level of a full chain, from `side` down to 2 (each
    half the last, rounded up)."""
    out = [side]
    while out[-1] > 2:
        out.append((out[-1] + 1) // 2)
    return out


def level(side, texel):
    """One level of side by side texels: texel(u, v) gives the (blue, green,
    red, alpha) bytes at the texel's centre, u and v in (0, 1)."""
    out = bytearray()
    for y in range(side):
        for x in range(side):
            out += bytes(texel((x + 0.5) / side, (y + 0.5) / side))
    return bytes(out)


def write(path, side, levels):
    """The file at `path` (its folders made) from the levels' texels, the
    first `side` by `side`."""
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
    entry = struct.pack("<HBBHHQq", 0xFFFF, FORMAT_A8R8G8B8, len(levels), side, side, len(pixels), data_at)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes(header) + entry + pixels)
