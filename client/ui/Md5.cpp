/*
 * Computes MD5 incrementally. Fed bytes are cut into 64-byte blocks, each mixed into a four-word
 * state, and a remainder below 64 bytes waits in the object for the next call. Finishing pads a
 * copy of that remainder and runs the last one or two blocks on a copy of the state, which is why
 * feeding can go on afterwards. The hex helper works on a finished digest alone.
 */
#include "client/ui/Md5.h"

#include <cstring>

namespace client {

namespace {

// n must lie between 1 and 31, as a shift by 32 is undefined; the steps below pass 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads the low byte first whatever the host's byte order, and needs no alignment, so update can
// pass the caller's memory directly. Bytes 01 02 03 04 give 0x04030201. The casts come before the
// shifts to keep a high top byte out of signed arithmetic.
inline uint32_t load32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The four rounds of RFC 1321 on one 64-byte block, unrolled so that each
// step's shift and constant are immediates.
void transform(uint32_t state[4], const uint8_t* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load32(block + 4 * i);
    // Working copies: the old state has to survive the 64 steps, because it is added back at the
    // end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

// One step changes only its first argument. The calls rotate the names (a, d, c, b), which takes
// the place of moving four values after each step. Here x is the block's word array, while in the
// four function macros it is just a parameter.
#define QV_MD5_STEP(f, a, b, c, d, k, s, t) a = b + rotl(a + f(b, c, d) + x[k] + t, s)
// A bitwise choice: where x has a 1 the bit comes from y, elsewhere from z.
#define QV_MD5_F(x, y, z) (z ^ (x & (y ^ z)))
// The same choice with z as the selector: x where z has a 1, else y.
#define QV_MD5_G(x, y, z) (y ^ (z & (x ^ y)))
#define QV_MD5_H(x, y, z) (x ^ y ^ z)
#define QV_MD5_I(x, y, z) (y ^ (x | ~z))
    // Round one takes the words in order, 0 to 15.
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, 0, 7, 0xd76aa478u);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, 1, 12, 0xe8c7b756u);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, 2, 17, 0x242070dbu);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, 3, 22, 0xc1bdceeeu);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, 4, 7, 0xf57c0fafu);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, 5, 12, 0x4787c62au);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, 6, 17, 0xa8304613u);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, 7, 22, 0xfd469501u);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, 8, 7, 0x698098d8u);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, 9, 12, 0x8b44f7afu);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, 10, 17, 0xffff5bb1u);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, 11, 22, 0x895cd7beu);
    QV_MD5_STEP(QV_MD5_F, a, b, c, d, 12, 7, 0x6b901122u);
    QV_MD5_STEP(QV_MD5_F, d, a, b, c, 13, 12, 0xfd987193u);
    QV_MD5_STEP(QV_MD5_F, c, d, a, b, 14, 17, 0xa679438eu);
    QV_MD5_STEP(QV_MD5_F, b, c, d, a, 15, 22, 0x49b40821u);

    // Round two takes word (5i + 1) mod 16: 1, 6, 11, 0 and so on.
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, 1, 5, 0xf61e2562u);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, 6, 9, 0xc040b340u);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, 11, 14, 0x265e5a51u);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, 0, 20, 0xe9b6c7aau);
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, 5, 5, 0xd62f105du);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, 10, 9, 0x02441453u);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, 15, 14, 0xd8a1e681u);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, 4, 20, 0xe7d3fbc8u);
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, 9, 5, 0x21e1cde6u);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, 14, 9, 0xc33707d6u);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, 3, 14, 0xf4d50d87u);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, 8, 20, 0x455a14edu);
    QV_MD5_STEP(QV_MD5_G, a, b, c, d, 13, 5, 0xa9e3e905u);
    QV_MD5_STEP(QV_MD5_G, d, a, b, c, 2, 9, 0xfcefa3f8u);
    QV_MD5_STEP(QV_MD5_G, c, d, a, b, 7, 14, 0x676f02d9u);
    QV_MD5_STEP(QV_MD5_G, b, c, d, a, 12, 20, 0x8d2a4c8au);

    // Round three takes word (3i + 5) mod 16: 5, 8, 11, 14, 1 and so on.
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, 5, 4, 0xfffa3942u);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, 8, 11, 0x8771f681u);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, 11, 16, 0x6d9d6122u);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, 14, 23, 0xfde5380cu);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, 1, 4, 0xa4beea44u);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9u);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60u);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, 10, 23, 0xbebfbc70u);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, 13, 4, 0x289b7ec6u);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, 0, 11, 0xeaa127fau);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, 3, 16, 0xd4ef3085u);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, 6, 23, 0x04881d05u);
    QV_MD5_STEP(QV_MD5_H, a, b, c, d, 9, 4, 0xd9d4d039u);
    QV_MD5_STEP(QV_MD5_H, d, a, b, c, 12, 11, 0xe6db99e5u);
    QV_MD5_STEP(QV_MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8u);
    QV_MD5_STEP(QV_MD5_H, b, c, d, a, 2, 23, 0xc4ac5665u);

    // Round four takes word 7i mod 16: 0, 7, 14, 5, 12 and so on.
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, 0, 6, 0xf4292244u);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, 7, 10, 0x432aff97u);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, 14, 15, 0xab9423a7u);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, 5, 21, 0xfc93a039u);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, 12, 6, 0x655b59c3u);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92u);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, 10, 15, 0xffeff47du);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, 1, 21, 0x85845dd1u);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, 8, 6, 0x6fa87e4fu);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0u);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, 6, 15, 0xa3014314u);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, 13, 21, 0x4e0811a1u);
    QV_MD5_STEP(QV_MD5_I, a, b, c, d, 4, 6, 0xf7537e82u);
    QV_MD5_STEP(QV_MD5_I, d, a, b, c, 11, 10, 0xbd3af235u);
    QV_MD5_STEP(QV_MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bbu);
    QV_MD5_STEP(QV_MD5_I, b, c, d, a, 9, 21, 0xeb86d391u);
#undef QV_MD5_STEP
#undef QV_MD5_F
#undef QV_MD5_G
#undef QV_MD5_H
#undef QV_MD5_I

    // Adds modulo 2^32; unsigned overflow is meant to wrap.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void Md5::update(const void* bytes, uint64_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    total += count;
    if (blockLength > 0) {
        // Takes only what completes the waiting block. With 60 bytes waiting and 10 fed, 4 are
        // taken and 6 go on to the code below.
        const uint64_t take = count < 64 - blockLength ? count : 64 - blockLength;
        std::memcpy(block + blockLength, p, size_t(take));
        blockLength += uint32_t(take);
        p += take;
        count -= take;
        if (blockLength < 64)
            return;
        transform(state, block);
        blockLength = 0;
    }
    // Whole blocks are read straight from the caller's memory, without a copy through the buffer.
    for (; count >= 64; p += 64, count -= 64)
        transform(state, p);
    // The buffer is empty at this point, so the tail, 1 to 63 bytes, starts at its beginning.
    if (count > 0) {
        std::memcpy(block, p, size_t(count));
        blockLength = uint32_t(count);
    }
}

Md5::Digest Md5::finish() const
{
    uint32_t words[4] = {state[0], state[1], state[2], state[3]};
    uint8_t last[64];
    std::memcpy(last, block, blockLength);
    uint32_t n = blockLength;
    // There is always room for this marker byte, because blockLength stays below 64.
    last[n++] = 0x80;
    // The bit length needs the last 8 bytes of a block. With 55 waiting bytes n is 56 and one
    // block is enough; with 56 it is 57, so this block is closed with zeros and the length goes
    // into another.
    if (n > 56) {
        std::memset(last + n, 0, 64 - n);
        transform(words, last);
        n = 0;
    }
    std::memset(last + n, 0, 56 - n);
    // The length counts message bits, not padding, and is stored low byte first.
    const uint64_t bits = total * 8;
    for (int i = 0; i < 8; ++i)
        last[56 + i] = uint8_t(bits >> (8 * i));
    transform(words, last);
    Digest digest;
    // The state words are also written low byte first, the reverse of load32.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[size_t(4 * i + j)] = uint8_t(words[i] >> (8 * j));
    return digest;
}

std::string md5DigestToHex(const Md5::Digest& digest)
{
    static const char hex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        // A byte 0xd4 becomes "d" and then "4".
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    return text;
}

}  // namespace client
