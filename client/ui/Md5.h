// Md5: the MD5 digest of RFC 1321, fed in pieces, and its text form. Used for
// downloaded files and the interface's content bundles, where it names
// content; it is no protection against anyone who chooses the bytes.
//
// Threads: one object per thread; no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace client {

class Md5 {
public:
    using Digest = std::array<uint8_t, 16>;

    // Feeds `count` bytes; any split of the same bytes gives the same digest.
    void update(const void* bytes, uint64_t count);
    // The digest of everything fed so far. The state is left as it was, so
    // more bytes may follow and finish may be called again.
    Digest finish() const;

private:
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    uint8_t block[64] = {};
    uint64_t total = 0;         // bytes fed
    uint32_t blockLength = 0;   // bytes of `block` filled, below 64
};

// 32 lower-case hexadecimal characters, two per byte in digest order, the
// high half of each byte first.
std::string md5DigestToHex(const Md5::Digest& digest);

}  // namespace client
