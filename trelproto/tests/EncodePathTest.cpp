// The encode fast paths: a writer growing from empty across many write sizes,
// a symbol table holding many names, and records whose adjacent fields are
// copied or zero-filled as merged runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/VectorCodec.h"
#include "trelproto/codec/Writer.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

namespace runs {

// Adjacent floats, a byte, a varint between them, then more adjacent floats.
struct Mixed {
    float a = 0;
    float b = 0;
    uint8_t c = 0;
    int32_t d = 0;
    float e = 0;
    float f = 0;
};
template <class V> void visitFields(Mixed& m, V&& v)
{
    v("a", m.a);
    v("b", m.b);
    v("c", m.c);
    v("d", m.d, K::VarInt);
    v("e", m.e);
    v("f", m.f);
}

} // namespace runs

template <> struct trelproto::CodecTraits<runs::Mixed> : trelproto::RecordCodec<runs::Mixed> {};
template struct trelproto::RecordCodec<runs::Mixed>;

namespace {

void appendLE(Bytes& b, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

TEST(Writer, GrowsFromEmptyAcrossManySizes)
{
    ByteArray out;  // no reserve: every growth step is taken
    Bytes expected;
    std::vector<uint8_t> block(300);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7 + 1);
    for (uint32_t i = 0; i < 3000; ++i) {
        switch (i % 7) {
        case 0: writeUInt8(out, uint8_t(i)); appendLE(expected, i, 1); break;
        case 1: writeUInt16(out, uint16_t(i * 3)); appendLE(expected, i * 3, 2); break;
        case 2: writeUInt32(out, i * 0x01010101u); appendLE(expected, i * 0x01010101u, 4); break;
        case 3: writeUInt64(out, uint64_t(i) << 40 | i); appendLE(expected, uint64_t(i) << 40 | i, 8); break;
        case 4: {
            uint32_t v = i * 977;  // one to three varint bytes
            writeVarUInt32(out, v);
            for (; v >= 0x80; v >>= 7)
                expected.push_back(uint8_t(v | 0x80));
            expected.push_back(uint8_t(v));
            break;
        }
        case 5: {
            size_t n = i % block.size();  // zero included
            writeBytes(out, block.data(), n);
            expected.insert(expected.end(), block.begin(), block.begin() + n);
            break;
        }
        case 6: writeVarInt64(out, -int64_t(i)); {
            uint64_t v = (uint64_t(-int64_t(i)) << 1) ^ uint64_t(-int64_t(i) >> 63);
            for (; v >= 0x80; v >>= 7)
                expected.push_back(uint8_t(v | 0x80));
            expected.push_back(uint8_t(v));
            break;
        }
        }
        ASSERT_EQ(out.size(), expected.size()) << "after write " << i;
    }
    EXPECT_EQ(Bytes(out.begin(), out.end()), expected);
}

TEST(SymbolTable, ManyNamesKeepTheirIdsAcrossGrowth)
{
    SymbolEncodeTable send;
    SymbolDecodeTable receive;
    std::vector<SymbolRef> names;
    for (int i = 0; i < 2000; ++i)
        names.push_back(internName("encode-path-name-" + std::to_string(i)));

    ByteArray first;
    for (const SymbolRef& n : names)
        send.write(n, first);
    EXPECT_EQ(send.size(), 2001u);
    Reader r1(first.data(), first.size());
    for (const SymbolRef& n : names)
        EXPECT_EQ(receive.read(r1), n.get());
    EXPECT_EQ(r1.remaining(), 0u);

    // Every name again, in another order, and the null symbol: ids only.
    ByteArray again;
    send.write(nullptr, again);
    for (size_t i = names.size(); i-- > 0;)
        send.write(names[i], again);
    EXPECT_EQ(send.size(), 2001u);
    EXPECT_EQ(again[0], 0x00);
    Reader r2(again.data(), again.size());
    EXPECT_EQ(receive.read(r2), nullptr);
    for (size_t i = names.size(); i-- > 0;) {
        uint64_t at = r2.pos;
        ASSERT_EQ(receive.read(r2), names[i].get());
        Reader id(again.data() + at, again.size() - at);
        EXPECT_EQ(readVarUInt32(id), uint32_t(i + 1));
    }
    EXPECT_EQ(r2.remaining(), 0u);
}

TEST(RecordCodec, MergedRunsWriteEachFieldInOrder)
{
    runs::Mixed m;
    m.a = 1.0f;
    m.b = -2.0f;
    m.c = 0x7f;
    m.d = -3;
    m.e = 0.5f;
    m.f = 4.0f;
    Bytes own = encodeWith(encoderFor<runs::Mixed>(wireTypeOf<runs::Mixed>()), &m);
    EXPECT_EQ(own, (Bytes{0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0,  // a, b: one run
                          0x7f, 0x05,                       // c, d
                          0, 0, 0, 0x3f, 0, 0, 0x80, 0x40})); // e, f: one run

    // A schema with fields we lack between ours, and ours reordered: runs
    // must break where the memory order and the wire order part.
    const WireType* f32 = scalarWireType(K::Float32);
    const WireType* other = internStructWireType({
        {f32, internName("b")},
        {f32, internName("a")},
        {scalarWireType(K::UInt64), internName("gone1")},
        {scalarWireType(K::UInt16), internName("gone2")},
        {f32, internName("e")},
        {f32, internName("f")},
        {scalarWireType(K::Byte), internName("gone3")},
    });
    Bytes foreign = encodeWith(encoderFor<runs::Mixed>(other), &m);
    EXPECT_EQ(foreign, (Bytes{0, 0, 0, 0xc0, 0, 0, 0x80, 0x3f,  // b, a
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // gone1, gone2: zeros
                              0, 0, 0, 0x3f, 0, 0, 0x80, 0x40,  // e, f
                              0}));                             // gone3

    // Arrays of the record still work element by element.
    std::vector<runs::Mixed> list(3, m);
    list[1].d = 100;
    const EncoderImpl* ve = encoderFor<std::vector<runs::Mixed>>(wireTypeOf<std::vector<runs::Mixed>>());
    Bytes vb = encodeWith(ve, &list);
    ASSERT_EQ(vb.size(), 1 + 3 * own.size() + 1);  // 100 takes two varint bytes
    EXPECT_EQ(Bytes(vb.begin() + 1, vb.begin() + 1 + own.size()), own);
}

} // namespace
