/*
 * Turns single values into bytes and back for the curve codecs; the readers take from one shared
 * trelproto::Reader, so calls must follow the order in which the fields were written.
 */
#include "history/CurveValueCodecs.h"

#include "history/BitVecCompact.h"
#include "ky/BitVec.h"
#include "ky/Vec.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

void writeVec3Floats(const ky::Vec3<float>& v, std::vector<uint8_t>& out)
{
    trelproto::writeFloat32(out, v.x);
    trelproto::writeFloat32(out, v.y);
    trelproto::writeFloat32(out, v.z);
}

std::string readString(trelproto::Reader& in)
{
    uint32_t n = trelproto::readVarUInt32(in);
    // Must come before the string is built: the constructor copies n bytes straight from the
    // buffer and advances nothing.
    trelproto::require(in, n);
    std::string s(reinterpret_cast<const char*>(in.bytes + in.pos), n);
    in.pos += n;
    return s;
}

uint32_t readColor4b(trelproto::Reader& in)
{
    uint8_t b[4];
    trelproto::readBytes(in, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

ky::BitVec readBitVec(trelproto::Reader& in)
{
    ky::BitVec v;
    readCompact(v, in);
    return v;
}

void readUIntVector(trelproto::Reader& in, std::vector<uint32_t>& v)
{
    uint32_t n = trelproto::readVarUInt32(in);
    // Each element takes at least one byte.
    trelproto::require(in, n);
    v.resize(n);
    for (uint32_t& e : v)
        e = trelproto::readVarUInt32(in);
}
