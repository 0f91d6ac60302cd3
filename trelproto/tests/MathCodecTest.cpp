/*
 * Checks the byte forms of vectors, quaternions, matrices and bit vectors, and how they decode
 * when the sender describes them differently. A test picks an encoder or decoder for a type and a
 * wire schema, runs it on literal bytes and checks the result. Struct fields are matched by name,
 * converted where the scalar kinds allow it, and left as they were when the sender omits them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestUtil.h"
#include "ky/BitVec.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/codec/MathCodecs.h"
#include "trelproto/codec/VectorCodec.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

namespace {

// Builds a sender's struct schema with the fields in the order given, which is also the order of
// their bytes.
const WireType* structOf(std::initializer_list<std::pair<const char*, K>> fields)
{
    std::vector<FieldSpec> f;
    for (const auto& [name, kind] : fields)
        f.emplace_back(scalarWireType(kind), internName(name));
    return internStructWireType(std::move(f));
}

} // namespace

TEST(MathCodec, Vec3OnAFreshStream)
{
    // The schema ahead of the first value, then the value; a second value alone.
    Stream s;
    ky::Vec3<float> v{1.0f, 2.0f, 3.0f};
    ByteArray out;
    // The schema and the value share one symbol table, and the schema must come first so that a
    // reader knows the layout before the floats arrive.
    writeWireType(wireTypeOf<ky::Vec3<float>>(), out, s.sendSymbols);
    const EncoderImpl* e = encoderFor<ky::Vec3<float>>(wireTypeOf<ky::Vec3<float>>());
    e->encode(&v, out, s.sendSymbols);
    EXPECT_EQ(out, (Bytes{0x02, 0x03, 0x01, 0x01, 'x', 0x00, 0x01, 0x00, 0x0b, 0x02, 0x01, 'y', 0x00, 0x01, 0x03, 0x01,
                          'z', 0x00, 0x01, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40}));
    EXPECT_EQ(encodeWith(e, &v, s.sendSymbols), (Bytes{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40}));

    // Arrays of them move as one block.
    std::vector<ky::Vec3<float>> points = {{1, 2, 3}, {4, 5, 6}};
    const WireType* vt = wireTypeOf<std::vector<ky::Vec3<float>>>();
    Bytes b = encodeWith(encoderFor<std::vector<ky::Vec3<float>>>(vt), &points);
    // One count byte plus two points of 12 bytes each.
    ASSERT_EQ(b.size(), 25u);
    std::vector<ky::Vec3<float>> back;
    EXPECT_EQ(decodeWith(decoderFor<std::vector<ky::Vec3<float>>>(vt), &back, b), 25u);
    EXPECT_EQ(back, points);
    uint64_t n = 0;
    EXPECT_TRUE(decoderFor<ky::Vec3<float>>(vec3WireType())->blitSize(n));
    EXPECT_EQ(n, 12u);
}

TEST(MathCodec, SenderVariantsOfVec3)
{
    struct Case {
        const char* what;
        const WireType* sender;
        Bytes bytes;
        ky::Vec3<float> expect;  // decoded into {7, 8, 9}
    };
    // In the last case x is the double 1.0, the four bytes 1 2 3 4 are the unknown w and are
    // skipped, FE FF is the Int16 -2, and the zigzag varint 5 is -3.
    const Case cases[] = {
        {"reordered", structOf({{"z", K::Float32}, {"y", K::Float32}, {"x", K::Float32}}),
         {0, 0, 0x40, 0x40, 0, 0, 0, 0x40, 0, 0, 0x80, 0x3f}, {1, 2, 3}},
        {"no z", structOf({{"x", K::Float32}, {"y", K::Float32}}), {0, 0, 0x80, 0x3f, 0, 0, 0, 0x40}, {1, 2, 9}},
        {"doubles and an extra w", structOf({{"x", K::Float64}, {"w", K::Float32}, {"y", K::Int16}, {"z", K::VarInt}}),
         {0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 1, 2, 3, 4, 0xfe, 0xff, 0x05}, {1, -2, -3}},
    };
    for (const auto& c : cases) {
        // Values the senders do not send, so a field that was left alone stands out, as z = 9 does
        // in the "no z" case.
        ky::Vec3<float> v{7, 8, 9};
        const DecoderImpl* d = decoderFor<ky::Vec3<float>>(c.sender);
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_EQ(decodeWith(d, &v, c.bytes), c.bytes.size()) << c.what;
        EXPECT_EQ(v, c.expect) << c.what;
    }
    EXPECT_EQ(decoderFor<ky::Vec3<float>>(scalarWireType(K::Float32)), nullptr);
}

TEST(MathCodec, QuatAndMat4Names)
{
    ky::Quat<float> q;  // identity
    Bytes b = encodeWith(encoderFor<ky::Quat<float>>(quatWireType()), &q);
    EXPECT_EQ(b, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f}));

    // "m12" is float 4*1+2 of the sixteen.
    ky::Mat4 m;
    const DecoderImpl* d = decoderFor<ky::Mat4>(structOf({{"m12", K::Float32}, {"m30", K::Float32}}));
    decodeWith(d, &m, Bytes{0, 0, 0x80, 0x40, 0, 0, 0, 0x41});
    EXPECT_EQ(m.m[6], 4.0f);
    EXPECT_EQ(m.m[12], 8.0f);
    // Not sent, so it keeps the 1 of the default matrix.
    EXPECT_EQ(m.m[0], 1.0f);
    ky::Mat4 round;
    // Moves the target away from its default so that the decode has to restore this element.
    round.m[0] = 0;
    decodeWith(decoderFor<ky::Mat4>(buildMat4WireType()), &round, encodeWith(encoderFor<ky::Mat4>(buildMat4WireType()), &m));
    EXPECT_EQ(round, m);
}

TEST(MathCodec, BitVecPacksLowBitFirst)
{
    const EncoderImpl* e = encoderFor<ky::BitVec>(boolVectorWireType());
    const DecoderImpl* d = decoderFor<ky::BitVec>(boolVectorWireType());
    ky::BitVec none;
    EXPECT_EQ(encodeWith(e, &none), Bytes{0x00});

    ky::BitVec bits;
    bits.reserveWords(2);
    // The count written is 9, one past the highest set bit, though 64 bits are reserved; bit 8
    // opens the second byte.
    bits.words()[0] = 0x101;  // bits 0 and 8
    EXPECT_EQ(encodeWith(e, &bits), (Bytes{0x09, 0x01, 0x01}));

    ky::BitVec wide;
    wide.reserveWords(2);
    // The top bit of word 1 is 32 + 31 = 63, so the count is 64 and the last of eight bytes is
    // 0x80.
    wide.words()[1] = 0x80000000u;  // bit 63 only
    Bytes w = encodeWith(e, &wide);
    EXPECT_EQ(w, (Bytes{0x40, 0, 0, 0, 0, 0, 0, 0, 0x80}));
    ky::BitVec back;
    back.reserveWords(4);
    back.words()[3] = 7;  // emptied before reading
    EXPECT_EQ(decodeWith(d, &back, w), w.size());
    EXPECT_TRUE(back == wide);
    EXPECT_EQ(back.countSetBits(), 1);

    // A count of 17 bits needs three bytes and just two follow.
    EXPECT_THROW(decodeWith(d, &back, Bytes{0x11, 0xff, 0xff}), net::MessageShort);
    // A vector of bytes is a different wire type from a vector of bools, so there is no encoder
    // for it.
    EXPECT_EQ(encoderFor<ky::BitVec>(internVectorWireType(scalarWireType(K::Byte))), nullptr);
}
