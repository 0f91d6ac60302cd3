#include "history/BitVecCompact.h"

#include <gtest/gtest.h>

#include <vector>

#include "ky/BitVec.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Reader.h"

namespace {

ky::BitVec bits(const std::vector<int32_t>& set)
{
    ky::BitVec v;
    for (int32_t b : set) {
        v.reserveWords((b >> 5) + 1);
        v.words()[b >> 5] |= 1u << (b & 31);
    }
    return v;
}

std::vector<uint8_t> encode(const ky::BitVec& v)
{
    std::vector<uint8_t> out;
    writeCompact(v, out);
    return out;
}

ky::BitVec decode(const std::vector<uint8_t>& bytes)
{
    ky::BitVec v;
    trelproto::Reader r(bytes.data(), bytes.size());
    readCompact(v, r);
    EXPECT_EQ(r.remaining(), 0u);
    return v;
}

TEST(BitVecCompact, GoldenFormsRoundTrip)
{
    struct Case {
        std::vector<int32_t> set;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {{}, {0x00}},
        {{5}, {0x06, 0x00}},
        {{0, 1}, {0x01, 0x01, 0x03, 0x00, 0x00, 0x00}},
        {{3, 40}, {0x04, 0x25, 0x01, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00}},
        {{31, 32, 63, 64}, {0x20, 0x21, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        ky::BitVec v = bits(c.set);
        EXPECT_EQ(encode(v), c.bytes);
        EXPECT_EQ(decode(c.bytes), v);
    }
    // Words that are all zero write the empty form and read back without words.
    ky::BitVec zeros;
    zeros.reserveWords(4);
    EXPECT_EQ(encode(zeros), std::vector<uint8_t>{0x00});
    EXPECT_EQ(decode({0x00}).wordCount(), 0);
}

TEST(BitVecCompact, ManyPatternsRoundTrip)
{
    uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    for (int round = 0; round < 500; ++round) {
        std::vector<int32_t> set;
        int n = static_cast<int>(next() % 6);
        int32_t base = static_cast<int32_t>(next() % 200);
        for (int i = 0; i < n; ++i)
            set.push_back(base + static_cast<int32_t>(next() % 150));
        ky::BitVec v = bits(set);
        ASSERT_EQ(decode(encode(v)), v) << "round " << round;
    }
}

TEST(BitVecCompact, RefusesBadInputAndKeepsTheOldValue)
{
    const std::vector<std::vector<uint8_t>> bad = {
        {0x80},                                      // varint cut short
        {0x01, 0x21},                                // span 33 needs two chunks, none given
        {0x01, 0xff, 0xff, 0xff, 0xff, 0x0f},        // a count of chunks far beyond the bytes
        {0x01, 0x01, 0x03, 0x00, 0x00},              // chunk cut short
        {0xff, 0xff, 0xff, 0xff, 0x0f, 0x05},        // highest bit beyond the signed range
        {0xf7, 0xff, 0xff, 0xff, 0x07, 0x00},        // one bit near 2^31: a 256 MiB vector
        {0x81, 0x80, 0x04, 0x00},                    // one bit at 65536, just over the cap
        {0x01, 0x01, 0x02, 0x00, 0x00, 0x00},        // lowest bit not set in chunk 0
        {0x01, 0x01, 0x07, 0x00, 0x00, 0x00},        // a bit above the highest one
    };
    for (const auto& bytes : bad) {
        ky::BitVec v = bits({7});
        trelproto::Reader r(bytes.data(), bytes.size());
        EXPECT_THROW(readCompact(v, r), net::MessageError);
        EXPECT_EQ(v, bits({7}));
    }
    // The cap itself is still a value.
    EXPECT_EQ(decode(encode(bits({3, kMaxCompactBit}))), bits({3, kMaxCompactBit}));
}

}  // namespace
