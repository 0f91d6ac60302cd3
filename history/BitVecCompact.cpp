#include "history/BitVecCompact.h"

#include <utility>

#include "ky/BitVec.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

void writeCompact(const ky::BitVec& v, std::vector<uint8_t>& out)
{
    int32_t low = v.nextSetBit(-1);
    if (low < 0) {
        trelproto::writeVarUInt32(out, 0);
        return;
    }
    int32_t high = v.lastSetBit(low);
    trelproto::writeVarUInt32(out, static_cast<uint32_t>(low) + 1);
    trelproto::writeVarUInt32(out, static_cast<uint32_t>(high - low));
    const uint32_t* words = v.words();
    int32_t count = v.wordCount();
    auto word = [&](int64_t i) -> uint64_t { return i < count ? words[i] : 0; };
    for (int64_t p = low; p < high; p += 32) {
        int64_t w = p >> 5;
        int shift = static_cast<int>(p & 31);
        uint64_t pair = word(w) | (word(w + 1) << 32);
        trelproto::writeUInt32(out, static_cast<uint32_t>(pair >> shift));
    }
}

void readCompact(ky::BitVec& v, trelproto::Reader& r)
{
    uint32_t first = trelproto::readVarUInt32(r);
    if (first == 0) {
        v = ky::BitVec();
        return;
    }
    int64_t low = static_cast<int64_t>(first) - 1;
    int64_t span = trelproto::readVarUInt32(r);
    int64_t high = low + span;
    // The vector is dense, so its highest bit sizes the allocation: five bytes
    // must not make us clear hundreds of megabytes.
    if (high > kMaxCompactBit)
        trelproto::throwMalformed();
    int64_t chunks = (span + 31) / 32;
    trelproto::require(r, static_cast<uint64_t>(chunks) * 4);

    ky::BitVec result;
    result.reserveWords(static_cast<int32_t>((high + 63) / 32));
    for (int64_t p = low; p < high; p += 32) {
        uint32_t bits = trelproto::readUInt32(r);
        // The writer's form is canonical: chunk 0 starts with the lowest set bit
        // and nothing lies above the highest one. Anything else would not read
        // back as the value its header names.
        if (p == low && !(bits & 1))
            trelproto::throwMalformed();
        if (high - p < 31 && (bits >> (high - p + 1)) != 0)
            trelproto::throwMalformed();
        result.setWord(static_cast<int32_t>(p), bits);
    }
    int32_t h = static_cast<int32_t>(high);
    result.reserveWords((h >> 5) + 1);
    result.words()[h >> 5] |= 1u << (h & 31);
    v = std::move(result);
}
