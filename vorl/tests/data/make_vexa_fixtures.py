#!/usr/bin/python3
# Packs the Vexa test fixtures straight from the format's tables, apart from
# the engine's writer, so that the reader and the writer are checked against
# a second reading of the layout. Run from this directory; the outputs are
# checked in.
import struct

NONE16 = 0xFFFF
ABSENT = -1


class File:
    def __init__(self):
        self.body = bytearray()
        self.base = 104

    def add(self, data):
        if not data:
            return ABSENT
        at = self.base + len(self.body)
        self.body += data
        return at


def build(strings, tables, header_extra=None):
    """tables: list of 8 (count, builder) where builder(file) returns entry bytes."""
    f = File()
    string_bytes = [f.add(s) for s in strings]
    entries = []
    for count, make in tables:
        entries.append((count, make(f) if count else b''))
    string_table = f.add(b''.join(struct.pack('<I4xq', len(s), o) for s, o in zip(strings, string_bytes)))
    offsets = [string_table if strings else ABSENT]
    for count, data in entries:
        offsets.append(f.add(data) if data else ABSENT)
    counts = [len(strings)] + [c for c, _ in entries]
    header = b'PYFIXTUR' + struct.pack('<9H6x', *counts) + struct.pack('<9q', *offsets)
    assert len(header) == 104
    return header + bytes(f.body)


def all_kinds():
    # strings: 0 "tex", 1 "unlit", 2 "color", 3 "Diffuse", 4 "hull", 5 "root", 6 "arm", 7 "tank", 8 "bind", 9 "walk"
    strings = [b'tex', b'unlit', b'color', b'Diffuse', b'hull', b'root', b'arm', b'tank', b'bind', b'walk']

    def textures(f):
        pixels = bytes(range(16))
        return struct.pack('<HBBHHQq', 0, 1, 1 | 0x80, 2, 2, len(pixels), f.add(pixels))

    def vbufs(f):
        data = struct.pack('<9f', 0, 0, 0, 1, 0, 0, 0, 1, 0)
        return struct.pack('<B3xIQq', 0, 3, len(data), f.add(data))

    def ibufs(f):
        data = struct.pack('<3H', 0, 1, 2)
        return struct.pack('<B3xIQq', 0, 3, len(data), f.add(data))

    def materials(f):
        vec = f.add(struct.pack('<H2x4f', 2, 1.0, 0.5, 0.25, 1.0))
        tex = f.add(struct.pack('<HH', 3, 0))
        return struct.pack('<HHHHqqq', 1, 1, 1, 0, vec, tex, ABSENT)

    def meshes(f):
        groups = f.add(struct.pack('<HHII B3x', 4, 0, 0, 1, 2))
        return struct.pack('<HHH2xq', 0, 0, 1, groups)

    def skeletons(f):
        bones = b''
        bones += struct.pack('<Hh3f4f9f16f', 5, -1, 1, 2, 3, 0, 0, 0, 1, *range(9), *range(16))
        bones += struct.pack('<Hh3f4f9f16f', 6, 0, 4, 5, 6, 0, 0, 1, 0, *([0] * 9), *([1] * 16))
        return struct.pack('<H6xq', 2, f.add(bones))

    def models(f):
        bone_map = f.add(struct.pack('<2H', 1, 0))
        binding = f.add(struct.pack('<HHH2x16fq', 8, 0, 2, *([2.0] * 16), bone_map))
        return struct.pack('<HHH2x16fq', 7, 0, 1, *([1.0] * 16), binding)

    def animations(f):
        names = f.add(struct.pack('<2H', 6, 5))
        transforms = b''.join(struct.pack('<7f', frame, bone, 0, 0, 0, 0, 1) for frame in range(3) for bone in range(2))
        return struct.pack('<HHIIIqq', 9, 2, 3, 30, 1, names, f.add(transforms))

    return build(strings, [(1, textures), (1, vbufs), (1, ibufs), (1, materials), (1, meshes), (1, skeletons),
                           (1, models), (1, animations)])


def empty():
    return b'PYFIXTUR' + struct.pack('<9H6x', *([0] * 9)) + struct.pack('<9q', *([ABSENT] * 9))


open('all_kinds.vexa', 'wb').write(all_kinds())
open('empty.vexa', 'wb').write(empty())
