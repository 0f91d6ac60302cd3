# An independent peer for the LZ4 pipe and the framing: reads frames (a varint
# length, then the bytes) from the file named first, where each frame is one
# message of our LZ4 pipe, checks it with python-lz4's block API, and writes
# the decoded messages, framed the same way, to the file named second. Then
# it appends messages it compressed itself, so our side decodes them too.
import sys
import lz4.block


def read_varint(data, pos):
    value = 0
    shift = 0
    while True:
        if pos >= len(data) or shift > 28:
            raise ValueError("bad varint")
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        if not b & 0x80:
            return value, pos
        shift += 7


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def main():
    data = open(sys.argv[1], "rb").read()
    pos = 0
    out = bytearray()
    while pos < len(data):
        length, pos = read_varint(data, pos)
        message = data[pos:pos + length]
        pos += length
        if len(message) < 10:
            plain = message
        else:
            size, at = read_varint(message, 0)
            plain = lz4.block.decompress(message[at:], uncompressed_size=size)
            if len(plain) != size:
                raise ValueError("size mismatch")
        out += varint(len(plain)) + plain
    for sample in [b"python says hello, hello, hello, hello", bytes(range(256)) * 8]:
        block = lz4.block.compress(sample, store_size=False)
        wire = varint(len(sample)) + block
        out += varint(len(wire)) + wire
    open(sys.argv[2], "wb").write(out)


main()
