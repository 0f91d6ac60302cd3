/*
 * Tests the decoders that step over one value without storing it, and the encoders that write a
 * type's zero value. Neither needs an object, so decodeWith and encodeWith are passed null. Types
 * whose size is known in advance collapse to shared nodes, which is why several checks compare
 * pointers. Symbols are the one piece of state carried between decodes: a SymbolDecodeTable
 * remembers names for later references, even when the value that defined them was skipped.
 */
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

namespace {

const WireType* structOf(std::initializer_list<std::pair<const char*, const WireType*>> fields)
{
    std::vector<FieldSpec> f;
    for (const auto& [name, type] : fields)
        f.emplace_back(type, internName(name));
    return internStructWireType(std::move(f));
}

const WireType* unionOf(std::initializer_list<std::pair<const char*, const WireType*>> members)
{
    // A union value picks its member by name on the wire, so the names given here must match the
    // symbols in the test bytes.
    std::vector<MemberSpec> m;
    for (const auto& [name, type] : members)
        m.push_back({type, internName(name)});
    return internUnionWireType(std::move(m));
}

const WireType* sc(K k) { return scalarWireType(k); }

} // namespace

TEST(SkipDecoder, FixedRunsMerge)
{
    uint64_t n = 0;
    const DecoderImpl* threeFloats = skipDecoderFor(structOf({{"a", sc(K::Float32)}, {"b", sc(K::Float32)}, {"c", sc(K::Float32)}}));
    // fixedSize returns true when the length does not depend on the data and writes that length to
    // n. Here it is 3 * 4 = 12.
    ASSERT_TRUE(threeFloats->fixedSize(n));
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(threeFloats, fixedSkipDecoder(12));
    EXPECT_EQ(skipDecoderFor(vec3WireType()), threeFloats);  // same content, same node, same skip
    // An empty struct and Void both occupy no bytes, so they share the decoder that does nothing.
    // A null type is different: it has no decoder.
    EXPECT_EQ(skipDecoderFor(structOf({})), nopDecoder());
    EXPECT_EQ(skipDecoderFor(sc(K::Void)), nopDecoder());
    EXPECT_EQ(skipDecoderFor(nullptr), nullptr);

    // Nested fixed structs fold into their parent's run.
    const WireType* nested = structOf({{"p", vec3WireType()}, {"q", sc(K::Int64)}});
    ASSERT_TRUE(skipDecoderFor(nested)->fixedSize(n));
    // 12 bytes of vec3 and 8 of Int64.
    EXPECT_EQ(n, 20u);
}

TEST(SkipDecoder, ConsumesExactlyOneValue)
{
    // Mixes fixed and variable parts: 4 bytes, then a length byte and its text, then 8 + 1 bytes.
    // With "hi" that makes 16.
    const WireType* mixed = structOf({{"a", sc(K::Float32)}, {"s", sc(K::String)}, {"b", sc(K::Int64)}, {"c", sc(K::Byte)}});
    // Elements of this vector take no bytes, so even a count of 4294967295 is valid and only the
    // five count bytes are consumed.
    const WireType* empties = internVectorWireType(structOf({}));
    const WireType* floats = internVectorWireType(sc(K::Float32));
    const WireType* strings = internVectorWireType(sc(K::String));
    const WireType* u = unionOf({{"n", sc(K::VarInt)}, {"s", sc(K::String)}});

    struct Case {
        const char* what;
        const WireType* type;
        Bytes bytes;     // one value, then the marker byte AA
    };
    // Bools are packed eight to a byte, so nine of them need two bytes after the count. The union
    // case reads symbol index 1, the one-letter name "s" and then the string "ok", six bytes in
    // all.
    const Case cases[] = {
        {"mixed struct", mixed, {1, 2, 3, 4, 0x02, 'h', 'i', 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xaa}},
        {"varint", sc(K::VarInt), {0xff, 0xff, 0x01, 0xaa}},
        {"string", sc(K::String), {0x03, 'a', 'b', 'c', 0xaa}},
        {"vector of 9 bools", boolVectorWireType(), {0x09, 0xff, 0x01, 0xaa}},
        {"vector of floats", floats, {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0xaa}},
        {"vector of strings", strings, {0x02, 0x01, 'x', 0x00, 0xaa}},
        {"huge vector of empty structs", empties, {0xff, 0xff, 0xff, 0xff, 0x0f, 0xaa}},
        {"union member", u, {0x01, 0x01, 's', 0x02, 'o', 'k', 0xaa}},
        {"enum over Int16", internEnumWireType(sc(K::Int16), {}), {0x01, 0x02, 0xaa}},
    };
    for (const auto& c : cases) {
        // A fresh table for each case, so that index 1 in the union bytes is a new name followed
        // by its text.
        SymbolDecodeTable symbols;
        const DecoderImpl* d = skipDecoderFor(c.type);
        ASSERT_NE(d, nullptr) << c.what;
        uint64_t consumed = decodeWith(d, nullptr, c.bytes, symbols);
        // Everything but the marker must be consumed; stopping early or running into it changes
        // the count.
        EXPECT_EQ(consumed, c.bytes.size() - 1) << c.what;
    }

    // A skipped symbol that defines a name still defines it for later references.
    SymbolDecodeTable symbols;
    decodeWith(skipDecoderFor(sc(K::Symbol)), nullptr, Bytes{0x01, 0x02, 'h', 'p'}, symbols);
    Bytes ref = {0x01};
    // The reference is a lone index without text, so it can only resolve through the entry that
    // the skip left in the same table.
    Reader r(ref.data(), ref.size());
    EXPECT_EQ(symbols.read(r), internName("hp").get());
}

TEST(SkipDecoder, RefusesWhatTheMessageCannotHold)
{
    const WireType* strings = internVectorWireType(sc(K::String));
    const WireType* floats = internVectorWireType(sc(K::Float32));
    const WireType* u = unionOf({{"n", sc(K::VarInt)}});
    // Each string needs at least its length byte, so one remaining byte cannot satisfy a count of
    // 4294967295.
    EXPECT_THROW(decodeWith(skipDecoderFor(strings), nullptr, Bytes{0xff, 0xff, 0xff, 0xff, 0x0f, 0x00}), net::MessageShort);
    // The count is 2^64 - 1, so its size in bytes does not fit in 64 bits. It must still be
    // refused as too long for the four bytes that follow.
    EXPECT_THROW(decodeWith(skipDecoderFor(floats), nullptr,
                            Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0, 0, 0, 0}),
                 net::MessageShort);
    // 0x11 is 17 bools, which need three bytes, and only two follow.
    EXPECT_THROW(decodeWith(skipDecoderFor(boolVectorWireType()), nullptr, Bytes{0x11, 0xff, 0xff}), net::MessageShort);
    EXPECT_THROW(decodeWith(skipDecoderFor(sc(K::Int32)), nullptr, Bytes{1, 2, 3}), net::MessageShort);
    // A member name the union's schema does not list leaves no way to find the payload's end.
    EXPECT_THROW(decodeWith(skipDecoderFor(u), nullptr, Bytes{0x01, 0x01, 'z', 0x00}), net::MessageMalformed);
}

TEST(DefaultEncoder, ZeroValues)
{
    // The zero value takes 4 + 1 + 8 + 1 + 1 + 2 = 17 bytes: the string, symbol and vector shrink
    // to one zero byte each, while fixed-size fields keep their full width.
    const WireType* mixed = structOf({{"a", sc(K::Float32)}, {"s", sc(K::String)}, {"b", sc(K::Int64)}, {"y", sc(K::Symbol)},
                                      {"v", internVectorWireType(sc(K::String))}, {"c", sc(K::UInt16)}});
    struct Case {
        const char* what;
        const WireType* type;
        Bytes bytes;
    };
    const Case cases[] = {
        {"Bool", sc(K::Bool), {0}},
        {"VarUInt", sc(K::VarUInt), {0}},
        {"VarInt", sc(K::VarInt), {0}},
        {"UInt16", sc(K::UInt16), {0, 0}},
        {"Float32", sc(K::Float32), {0, 0, 0, 0}},
        {"Float64", sc(K::Float64), Bytes(8, 0)},
        {"Symbol", sc(K::Symbol), {0}},
        {"String", sc(K::String), {0}},
        {"Void", sc(K::Void), {}},
        {"vector", internVectorWireType(vec3WireType()), {0}},
        {"enum over UInt32", internEnumWireType(sc(K::UInt32), {}), {0, 0, 0, 0}},
        {"vec3", vec3WireType(), Bytes(12, 0)},
        {"mixed struct", mixed, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const EncoderImpl* e = cachedDefaultEncoder(c.type);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(encodeWith(e, nullptr), c.bytes) << c.what;
    }
    uint64_t n = 0;
    ASSERT_TRUE(cachedDefaultEncoder(vec3WireType())->fixedSize(n));
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(cachedDefaultEncoder(vec3WireType()), zerosEncoder(12));
    // A union has no default encoder, so callers must be ready for null.
    EXPECT_EQ(defaultEncoderFor(unionOf({{"n", sc(K::VarInt)}})), nullptr);
    EXPECT_EQ(defaultScalarEncoder(16), nullptr);
}
