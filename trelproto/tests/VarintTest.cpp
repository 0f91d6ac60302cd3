/*
 * Checks the integer and float readers and writers against literal byte sequences. The varint read
 * tests walk tables of cases through run, which turns the two reader exceptions into an Outcome,
 * so good and bad input share one loop. The case loops for the varint writers compare the bytes
 * produced and then read them back for the value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

using namespace trelproto;
using Bytes = std::vector<uint8_t>;

namespace {

// Short means that further bytes could still complete the value, Malformed that none could: four
// bytes of 0xff are Short to the 32-bit reader, while a fifth byte of 0x10 makes them Malformed.
enum Outcome { Ok, Short, Malformed };

struct VarintCase {
    Bytes bytes;
    Outcome outcome;
    uint64_t value;    // when Ok
    uint64_t consumed; // when Ok
};

// value and consumed are set only when the read returns, so on Short and Malformed they keep what
// the caller put in. An exception of another type is not caught here and fails the test.
template <class F> Outcome run(const Bytes& bytes, F&& read, uint64_t& value, uint64_t& consumed)
{
    Reader r(bytes.data(), bytes.size());
    try {
        value = read(r);
        consumed = r.pos;
        return Ok;
    } catch (const net::MessageShort&) {
        return Short;
    } catch (const net::MessageMalformed&) {
        return Malformed;
    }
}

// Nine 0xff bytes carry 9 * 7 = 63 one bits and each asks for another byte, so the tenth has room
// for bit 63 alone. A tenth byte of 0x01 gives 2^64-1 and 0x00 gives 2^63-1, while 0x02 no longer
// fits.
Bytes nineFF(uint8_t tenth)
{
    Bytes b(9, 0xff);
    b.push_back(tenth);
    return b;
}

} // namespace

TEST(Varint, Read32)
{
    // Each byte carries seven bits, lowest group first, and its top bit says that another follows.
    // For 0xac 0x02 that is 44 + (2 << 7) = 300. Four bytes supply 28 bits, so a fifth may add 4
    // at most, which makes 0x0f its highest value.
    const VarintCase cases[] = {
        {{0x00}, Ok, 0, 1},
        {{0x7f}, Ok, 127, 1},
        {{0x80, 0x01}, Ok, 128, 2},
        {{0x80, 0x00}, Ok, 0, 2},  // non-minimal forms are accepted
        {{0xac, 0x02}, Ok, 300, 2},
        {{0x7f, 0x55}, Ok, 127, 1}, // trailing bytes are left for the next read
        {{0xff, 0xff, 0xff, 0xff, 0x0f}, Ok, 0xffffffff, 5},
        {{0x80, 0x80, 0x80, 0x80, 0x00}, Ok, 0, 5},
        {{0xff, 0xff, 0xff, 0xff, 0x10}, Malformed, 0, 0}, // fifth byte over 4 bits
        {{0x80, 0x80, 0x80, 0x80, 0x8f}, Malformed, 0, 0}, // fifth byte asks for a sixth
        {{0xff, 0xff, 0xff, 0xff}, Short, 0, 0},
        {{0x80}, Short, 0, 0},
        {{}, Short, 0, 0},
    };
    for (const auto& c : cases) {
        uint64_t value = 0, consumed = 0;
        Outcome got = run(c.bytes, [](Reader& r) { return uint64_t(readVarUInt32(r)); }, value, consumed);
        ASSERT_EQ(got, c.outcome) << ::testing::PrintToString(c.bytes);
        if (got == Ok) {
            EXPECT_EQ(value, c.value) << ::testing::PrintToString(c.bytes);
            EXPECT_EQ(consumed, c.consumed) << ::testing::PrintToString(c.bytes);
        }
    }
}

TEST(Varint, Read64)
{
    // The five-byte case gives 28 + 5 = 33 one bits, a value the 32-bit reader would refuse. Nine
    // bytes of 0xff are Short because a tenth could finish them; a tenth of 0x81 is Malformed
    // because it asks for an eleventh.
    const VarintCase cases[] = {
        {{0x00}, Ok, 0, 1},
        {{0x80, 0x00}, Ok, 0, 2},
        {{0x80, 0x80, 0x01}, Ok, 16384, 3},
        {{0xff, 0xff, 0xff, 0xff, 0x1f}, Ok, 0x1ffffffffULL, 5}, // fine at 64 bits
        {nineFF(0x01), Ok, 0xffffffffffffffffULL, 10},
        {nineFF(0x00), Ok, 0x7fffffffffffffffULL, 10},
        {nineFF(0x02), Malformed, 0, 0},
        {nineFF(0x81), Malformed, 0, 0},
        {Bytes(9, 0xff), Short, 0, 0},
        {{}, Short, 0, 0},
    };
    for (const auto& c : cases) {
        uint64_t value = 0, consumed = 0;
        Outcome got = run(c.bytes, [](Reader& r) { return readVarUInt64(r); }, value, consumed);
        ASSERT_EQ(got, c.outcome) << ::testing::PrintToString(c.bytes);
        if (got == Ok) {
            EXPECT_EQ(value, c.value) << ::testing::PrintToString(c.bytes);
            EXPECT_EQ(consumed, c.consumed) << ::testing::PrintToString(c.bytes);
        }
    }
}

TEST(Varint, WritersEmitShortestFormAndRoundTrip)
{
    struct Case {
        uint64_t value;
        Bytes bytes;
    };
    const Case cases64[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x80, 0x01}},
        {300, {0xac, 0x02}},
        {16384, {0x80, 0x80, 0x01}},
        {4294967295ULL, {0xff, 0xff, 0xff, 0xff, 0x0f}},
        {18446744073709551615ULL, nineFF(0x01)},
    };
    for (const auto& c : cases64) {
        ByteArray out;
        writeVarUInt64(out, c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
        Reader r(out.data(), out.size());
        EXPECT_EQ(readVarUInt64(r), c.value);
        EXPECT_EQ(r.pos, out.size());
        if (c.value <= 0xffffffffULL) {
            ByteArray out32;
            writeVarUInt32(out32, uint32_t(c.value));
            EXPECT_EQ(out32, c.bytes) << c.value;
            Reader r32(out32.data(), out32.size());
            EXPECT_EQ(readVarUInt32(r32), c.value);
        }
    }
    ByteArray negative;
    writeVarUInt32(negative, uint32_t(-1));
    EXPECT_EQ(negative, (Bytes{0xff, 0xff, 0xff, 0xff, 0x0f}));
}

// Zigzag maps n >= 0 to 2n and n < 0 to -2n - 1, which keeps numbers near zero short: -2 becomes
// 3. The lowest int64_t maps to 2^64-1, so the whole unsigned range is used.
TEST(Varint, Zigzag)
{
    struct Case {
        int64_t value;
        uint64_t mapped;
    };
    const Case cases[] = {
        {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {2, 4},
        {2147483647, 4294967294ULL},
        {std::numeric_limits<int64_t>::max(), 18446744073709551614ULL},
        {std::numeric_limits<int64_t>::min(), 18446744073709551615ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zigzagEncode(c.value), c.mapped) << c.value;
        EXPECT_EQ(zigzagDecode(c.mapped), c.value) << c.value;
        ByteArray out, expect;
        writeVarInt64(out, c.value);
        writeVarUInt64(expect, c.mapped);
        EXPECT_EQ(out, expect);
        Reader r(out.data(), out.size());
        EXPECT_EQ(readVarInt64(r), c.value);
    }
    // -1 takes one byte here, against five when it is cast to uint32_t in the test above.
    ByteArray minusOne;
    writeVarInt64(minusOne, -1);
    EXPECT_EQ(minusOne, Bytes{0x01});
}

TEST(Reader, EveryReadAtEndIsShortExceptEmptyBlock)
{
    uint8_t dummy[8];
    Reader r(dummy, 0);
    // A read of zero bytes asks for nothing, so it must return even at the end.
    readBytes(r, dummy, 0);
    EXPECT_THROW(readBytes(r, dummy, 1), net::MessageShort);
    EXPECT_THROW(readUInt8(r), net::MessageShort);
    EXPECT_THROW(readUInt16(r), net::MessageShort);
    EXPECT_THROW(readUInt32(r), net::MessageShort);
    EXPECT_THROW(readUInt64(r), net::MessageShort);
    EXPECT_THROW(readFloat32(r), net::MessageShort);
    EXPECT_THROW(readFloat64(r), net::MessageShort);
    EXPECT_THROW(readVarUInt32(r), net::MessageShort);
    EXPECT_THROW(readVarUInt64(r), net::MessageShort);

    // A fixed-width value cut short by one byte, and a block longer than what is
    // left (including one whose size would wrap a 64-bit offset).
    const uint8_t three[3] = {1, 2, 3};
    Reader partial(three, 3);
    EXPECT_THROW(readUInt32(partial), net::MessageShort);
    Reader huge(three, 3);
    EXPECT_THROW(skipBytes(huge, ~uint64_t(0)), net::MessageShort);
    EXPECT_EQ(huge.pos, 0u);
}

TEST(Reader, FixedWidthAndFloatsAreLittleEndian)
{
    const Bytes in = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    Reader r(in.data(), in.size());
    EXPECT_EQ(readUInt16(r), 0x1234);
    EXPECT_EQ(readUInt32(r), 0x12345678u);
    EXPECT_EQ(readUInt64(r), 0x0102030405060708ULL);
    EXPECT_EQ(r.remaining(), 0u);

    ByteArray out;
    writeFloat32(out, 1.5f);
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0xc0, 0x3f}));
    out.clear();
    writeFloat64(out, 1.5);
    EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0, 0, 0xf8, 0x3f}));
    out.clear();
    writeUInt16(out, 0x1234);
    writeUInt32(out, 0x12345678u);
    writeUInt64(out, 0x0102030405060708ULL);
    EXPECT_EQ(out, in);

    // A double on the wire arrives rounded to single precision.
    out.clear();
    // 16777217 is 2^24 + 1, which a float cannot hold; it lies halfway between two floats and
    // rounds to the even one, 16777216.
    writeFloat64(out, 16777217.0);
    Reader d(out.data(), out.size());
    EXPECT_EQ(readFloat64(d), 16777216.0f);
}
