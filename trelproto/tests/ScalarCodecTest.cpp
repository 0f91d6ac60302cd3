/*
 * Pins how single values convert between C++ types and wire kinds, in both directions. A codec is
 * looked up by the pair of local type and wire type, and the lookup yields null when the pair
 * cannot convert; otherwise the codec handles the bytes through encodeWith or decodeWith. The
 * tests cover exact bytes, narrowing, sign extension, rounding and out-of-range floats, then the
 * refused pairs, block-copy sizes and strings. Symbols also depend on tables kept per stream, so
 * their messages must be decoded in the order they were encoded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "TestUtil.h"
#include "trelproto/codec/ScalarCodecs.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

namespace {

enum class Color : int32_t { Red = 0, Green = 1 };

// A missing encoder is reported as a test failure and yields empty bytes, so a table loop goes on
// to its next case instead of crashing on null.
template <class T> Bytes encodeAs(T value, K kind)
{
    const EncoderImpl* e = encoderFor<T>(scalarWireType(kind));
    EXPECT_NE(e, nullptr);
    return e ? encodeWith(e, &value) : Bytes{};
}

// Without a decoder the result stays value-initialized and `consumed` is not written, so callers
// should initialize it first.
template <class T> T decodeAs(const Bytes& bytes, K kind, uint64_t* consumed = nullptr)
{
    T value{};
    const DecoderImpl* d = decoderFor<T>(scalarWireType(kind));
    EXPECT_NE(d, nullptr);
    if (d) {
        uint64_t n = decodeWith(d, &value, bytes);
        if (consumed)
            *consumed = n;
    }
    return value;
}

Bytes f32(float f)
{
    ByteArray out;
    writeFloat32(out, f);
    return out;
}

Bytes f64(double d)
{
    ByteArray out;
    writeFloat64(out, d);
    return out;
}

} // namespace

TEST(ScalarCodec, EncodeGoldenBytes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct UCase { unsigned int v; K kind; Bytes bytes; };
    // Narrow kinds keep the low bytes: 300 is 0x12C, so Byte sends 2C and UInt16 sends 2C 01.
    const UCase unsignedCases[] = {
        {300, K::Byte, {0x2c}},
        {300, K::UInt16, {0x2c, 0x01}},
        {0x12345678, K::UInt32, {0x78, 0x56, 0x34, 0x12}},
        {0xffffffff, K::UInt64, {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}},
        {0xffffffff, K::VarUInt, {0xff, 0xff, 0xff, 0xff, 0x0f}},
        {0xffffffff, K::VarInt, {0xfe, 0xff, 0xff, 0xff, 0x1f}}, // zero-extended, then zigzag
        {16777217, K::Float32, {0x00, 0x00, 0x80, 0x4b}},         // nearest: 16777216
        {3, K::Float64, {0, 0, 0, 0, 0, 0, 0x08, 0x40}},
    };
    for (const auto& c : unsignedCases)
        EXPECT_EQ(encodeAs<unsigned int>(c.v, c.kind), c.bytes) << c.v << " as " << int(c.kind);

    struct ICase { int v; K kind; Bytes bytes; };
    // A signed value is sign-extended to 64 bits before it is written. So -1 as VarUInt takes the
    // full ten bytes, while zigzag in VarInt maps it to 1 and needs one.
    const ICase intCases[] = {
        {-1, K::VarUInt, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
        {-1, K::VarInt, {0x01}},
        {-1, K::Int64, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {-1, K::UInt16, {0xff, 0xff}},
        {2147483647, K::VarInt, {0xfe, 0xff, 0xff, 0xff, 0x0f}},
        {-2, K::Float32, {0x00, 0x00, 0x00, 0xc0}},
    };
    for (const auto& c : intCases)
        EXPECT_EQ(encodeAs<int>(c.v, c.kind), c.bytes) << c.v << " as " << int(c.kind);

    struct FCase { float v; K kind; Bytes bytes; };
    // Floats are cut toward zero, so -3.7 becomes -3, or FD FF as Int16. Kinds narrower than 32
    // bits then keep the low bytes: 257.9 becomes 257, 0x101, and Byte sends 01. Values from 2^63
    // up to 2^64 still fit the unsigned 64-bit kinds.
    const FCase floatCases[] = {
        {3.7f, K::Int32, {0x03, 0, 0, 0}},
        {-3.7f, K::Int16, {0xfd, 0xff}},
        {1e10f, K::Int32, {0x00, 0x00, 0x00, 0x80}}, // out of range: most negative
        {nan, K::Int32, {0x00, 0x00, 0x00, 0x80}},
        {nan, K::Int64, {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {-1.0f, K::UInt64, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {1.8446744e19f, K::UInt64, {0, 0, 0, 0, 0, 0, 0, 0x80}}, // 2^64: saturates to 2^63
        {1.3835058e19f, K::VarUInt, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xc0, 0x01}}, // 3 * 2^62
        {-2.5f, K::VarInt, {0x03}},
        {5e9f, K::UInt32, {0x00, 0xf2, 0x05, 0x2a}}, // trunc64, low 32
        {1.5f, K::Float32, {0x00, 0x00, 0xc0, 0x3f}},
        {1.5f, K::Float64, {0, 0, 0, 0, 0, 0, 0xf8, 0x3f}},
        {257.9f, K::Byte, {0x01}},
    };
    for (const auto& c : floatCases)
        EXPECT_EQ(encodeAs<float>(c.v, c.kind), c.bytes) << c.v << " as " << int(c.kind);

    EXPECT_EQ(encodeAs<bool>(true, K::UInt32), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(encodeAs<bool>(true, K::VarInt), (Bytes{0x02}));
    EXPECT_EQ(encodeAs<unsigned char>(200, K::Float32), f32(200.0f));
    EXPECT_EQ(encodeAs<Color>(Color::Green, K::VarInt), (Bytes{0x02}));
}

TEST(ScalarCodec, DecodeConversions)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(decodeAs<unsigned int>({0x2c}, K::Byte), 44u);
    // The wire kind decides the extension, not the local type: FF is -1 as Int8 and wraps to
    // 4294967295, but as Byte it stays 255.
    EXPECT_EQ(decodeAs<unsigned int>({0xff}, K::Int8), 4294967295u);
    EXPECT_EQ(decodeAs<unsigned int>({0xff}, K::Byte), 255u);
    EXPECT_EQ(decodeAs<unsigned int>({0xfe, 0xff}, K::Int16), 0xfffffffeu);
    EXPECT_EQ(decodeAs<unsigned int>({0x01, 0, 0, 0, 1, 0, 0, 0}, K::UInt64), 1u); // low 32
    EXPECT_EQ(decodeAs<unsigned int>(f32(5e9f), K::Float32), uint32_t(5000000000ULL));
    EXPECT_EQ(decodeAs<int>({0x01}, K::VarInt), -1);
    // The varint holds 4294967295; its low 32 bits are reinterpreted as a signed -1.
    EXPECT_EQ(decodeAs<int>({0xff, 0xff, 0xff, 0xff, 0x0f}, K::VarUInt), -1);
    EXPECT_EQ(decodeAs<int>(f32(-3.7f), K::Float32), -3);
    EXPECT_EQ(decodeAs<int>(f32(nan), K::Float32), std::numeric_limits<int>::min());
    EXPECT_EQ(decodeAs<int>(f64(2.9), K::Float64), 2);

    // A double arrives at single precision; a float sent as a double comes back unchanged.
    EXPECT_EQ(decodeAs<float>(f64(0.1), K::Float64), 0.1f);
    // Widening a float to a double is exact, so narrowing it again gives back the same value.
    EXPECT_EQ(decodeAs<float>(encodeAs<float>(0.1f, K::Float64), K::Float64), 0.1f);
    EXPECT_EQ(decodeAs<float>({0xff}, K::Int8), -1.0f);
    EXPECT_EQ(decodeAs<float>({0xff}, K::Byte), 255.0f);
    // A float has 24 significant bits, so 4294967295 rounds up to 2^32.
    EXPECT_EQ(decodeAs<float>({0xff, 0xff, 0xff, 0xff}, K::UInt32), 4294967296.0f);
    EXPECT_EQ(decodeAs<float>({0xff, 0xff, 0xff, 0xff}, K::Int32), -1.0f);
    EXPECT_EQ(decodeAs<float>({0x03}, K::VarInt), -2.0f);

    EXPECT_EQ(decodeAs<unsigned char>({0x34, 0x12}, K::UInt16), 0x34);
    // Zigzag 3 is -2, whose low byte is FE.
    EXPECT_EQ(decodeAs<unsigned char>({0x03}, K::VarInt), 0xfe);
    EXPECT_EQ(decodeAs<unsigned char>(f32(258.0f), K::Float32), 2);

    // NaN compares unequal to zero, so it counts as true.
    EXPECT_TRUE(decodeAs<bool>(f32(nan), K::Float32));
    EXPECT_FALSE(decodeAs<bool>({0x00}, K::VarInt));
    // The value is 0x0100: the whole number is tested against zero, since its low byte alone would
    // give false.
    EXPECT_TRUE(decodeAs<bool>({0x00, 0x01}, K::UInt16));
    // A wire byte of 2 is true, and the bool holds a proper true.
    bool b = decodeAs<bool>({0x02}, K::Bool);
    uint8_t raw;
    // Copies out the stored byte, because comparing `b` itself could not tell a stored 2 from a 1.
    std::memcpy(&raw, &b, 1);
    EXPECT_EQ(raw, 1);

    EXPECT_EQ(decodeAs<Color>({0x02}, K::VarInt), Color::Green);

    uint64_t consumed = 0;
    // 80 80 00 is zero spelled in three bytes. Reading stops at the first byte without the high
    // bit, so 55 is left over.
    decodeAs<unsigned int>({0x80, 0x80, 0x00, 0x55}, K::VarUInt, &consumed);
    EXPECT_EQ(consumed, 3u);
}

// Refusal happens at lookup, before a message byte is read, so callers must check for null.
TEST(ScalarCodec, TablesRefuseWhatCannotConvert)
{
    for (K k : {K::Symbol, K::String, K::Void}) {
        EXPECT_EQ(encoderFor<unsigned int>(scalarWireType(k)), nullptr);
        EXPECT_EQ(decoderFor<float>(scalarWireType(k)), nullptr);
        EXPECT_EQ(decoderFor<bool>(scalarWireType(k)), nullptr);
    }
    // Enumerations are stricter than plain integers: a floating-point kind is refused here, yet
    // accepted for int below.
    EXPECT_EQ(encoderFor<Color>(scalarWireType(K::Float32)), nullptr);
    EXPECT_EQ(decoderFor<Color>(scalarWireType(K::Float64)), nullptr);
    EXPECT_NE(decoderFor<int>(scalarWireType(K::Float64)), nullptr);
    EXPECT_EQ(decoderFor<unsigned int>(vec3WireType()), nullptr);
    EXPECT_EQ(decoderFor<unsigned int>(boolVectorWireType()), nullptr);
    EXPECT_EQ(encoderFor<std::string>(scalarWireType(K::UInt32)), nullptr);

    // An enumeration schema is followed to its base.
    EnumEntry entries[] = {{"Red", 0}, {"Green", 1}};
    const WireType* colorWire = buildEnumWireType(K::VarInt, entries, 2);
    EXPECT_EQ(decodeAs<unsigned int>({0x02}, K::VarInt), 1u);
    unsigned int v = 0;
    decodeWith(decoderFor<unsigned int>(colorWire), &v, Bytes{0x02});
    EXPECT_EQ(v, 1u);

    uint64_t n = 0;
    // blitSize reports whether values can be copied as raw memory, and how many bytes each takes.
    // UInt32 and Int32 share one 4-byte layout, so the sign does not matter.
    EXPECT_TRUE(encoderFor<unsigned int>(scalarWireType(K::Int32))->blitSize(n));
    EXPECT_EQ(n, 4u);
    EXPECT_TRUE(decoderFor<unsigned char>(scalarWireType(K::Bool))->blitSize(n));
    EXPECT_EQ(n, 1u);
    // A bool cannot be copied raw even from a Bool, because a wire byte of 2 has to be stored as
    // 1.
    EXPECT_FALSE(decoderFor<bool>(scalarWireType(K::Bool))->blitSize(n));
    // Equal size is not enough: both are 4 bytes, but an integer must be converted to a float.
    EXPECT_FALSE(decoderFor<float>(scalarWireType(K::Int32))->blitSize(n));
}

TEST(ScalarCodec, Strings)
{
    // Holds separate send and receive symbol tables, which stay in step as messages pass in order.
    Stream s;
    const std::string empty, hello = "hello";
    EXPECT_EQ(encodeWith(encoderFor<std::string>(scalarWireType(K::String)), &empty), Bytes{0x00});
    EXPECT_EQ(encodeWith(encoderFor<std::string>(scalarWireType(K::String)), &hello),
              (Bytes{0x05, 'h', 'e', 'l', 'l', 'o'}));

    // As a symbol: the empty string is the null symbol; a name goes as text once.
    const EncoderImpl* symEnc = encoderFor<std::string>(scalarWireType(K::Symbol));
    const DecoderImpl* symDec = decoderFor<std::string>(scalarWireType(K::Symbol));
    Bytes a = encodeWith(symEnc, &empty, s.sendSymbols);
    Bytes b = encodeWith(symEnc, &hello, s.sendSymbols);
    // The repeat sends 01 alone, which can be resolved only after the receiver has decoded the
    // message that carried the text.
    Bytes c = encodeWith(symEnc, &hello, s.sendSymbols);
    EXPECT_EQ(a, Bytes{0x00});
    EXPECT_EQ(b, (Bytes{0x01, 0x05, 'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(c, Bytes{0x01});
    // Starts non-empty to show that the null symbol overwrites the target with an empty string.
    std::string out = "junk";
    decodeWith(symDec, &out, a, s.receiveSymbols);
    EXPECT_EQ(out, "");
    decodeWith(symDec, &out, b, s.receiveSymbols);
    EXPECT_EQ(out, "hello");
    // Cleared so that the second "hello" must come from the receive table and not from the
    // previous decode.
    out.clear();
    decodeWith(symDec, &out, c, s.receiveSymbols);
    EXPECT_EQ(out, "hello");

    // A length beyond the message is refused before anything is allocated.
    std::string target = "kept";
    const DecoderImpl* strDec = decoderFor<std::string>(scalarWireType(K::String));
    // The length reads as 4294967295 with one byte left, so the decoder throws and the target
    // keeps its old text.
    EXPECT_THROW(decodeWith(strDec, &target, Bytes{0xff, 0xff, 0xff, 0xff, 0x0f, 'a'}), net::MessageShort);
    EXPECT_EQ(target, "kept");
}
