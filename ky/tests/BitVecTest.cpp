/*
 * Pins the behaviour of ky::BitVec, a growable set of bits held in 32-bit words, and of
 * uuidToString(), in cases that share no state. Inputs mostly come from make(), which writes raw
 * words through setBit() instead of setWord() or setFirstBits(), so those two are not needed to
 * build them. Results are read back as index lists by setBits(), as single bits by testBit(), or
 * as text by print(). Many cases check wordCount() beside the bits, because capacity is visible to
 * callers yet must not affect equality.
 */
#include "ky/BitVec.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string print(const ky::BitVec& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

void setBit(ky::BitVec& v, int32_t i) {
    // The array must cover word i >> 5 before it is written. Bit 100 lives in word 3 under mask 1
    // << 4, so four words are reserved first.
    v.reserveWords((i >> 5) + 1);
    v.words()[i >> 5] |= 1u << (i & 31);
}

bool testBit(const ky::BitVec& v, int32_t i) {
    // The bound is tested first, so a bit past the last word reads as clear instead of reading
    // outside the array.
    return (i >> 5) < v.wordCount() && (v.words()[i >> 5] >> (i & 31) & 1u) != 0;
}

// A larger words value gives the same bits more capacity, which the equality and assignment cases
// rely on; setBit() still grows the array when a bit needs it.
ky::BitVec make(std::initializer_list<int32_t> bits, int32_t words = 0) {
    ky::BitVec v;
    v.reserveWords(words);
    for (int32_t b : bits)
        setBit(v, b);
    return v;
}

std::vector<int32_t> setBits(const ky::BitVec& v) {
    std::vector<int32_t> out;
    // nextSetBit() searches strictly after its argument. Starting at -1 therefore includes bit 0,
    // and passing i back moves the loop forward until -1 ends it.
    for (int32_t i = v.nextSetBit(-1); i >= 0; i = v.nextSetBit(i))
        out.push_back(i);
    return out;
}

TEST(BitVec, EmptyVector) {
    ky::BitVec v;
    EXPECT_EQ(v.wordCount(), 0);
    EXPECT_EQ(v.nextSetBit(-1), -1);
    EXPECT_EQ(v.lastSetBit(0), -1);
    EXPECT_EQ(v.countSetBits(), 0);
    EXPECT_EQ(print(v), "BitVec()");
    EXPECT_EQ(v, ky::BitVec());
}

TEST(BitVec, ReserveDoublesAndNeverShrinks) {
    ky::BitVec v;
    v.reserveWords(0);
    EXPECT_EQ(v.wordCount(), 0);
    v.reserveWords(1);
    EXPECT_EQ(v.wordCount(), 1);
    v.reserveWords(3);
    EXPECT_EQ(v.wordCount(), 4);
    v.words()[3] = 7;
    v.reserveWords(5);
    EXPECT_EQ(v.wordCount(), 8);
    EXPECT_EQ(v.words()[3], 7u);  // old words survive growth
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(v.words()[i], 0u);
    v.reserveWords(2);
    EXPECT_EQ(v.wordCount(), 8);
}

TEST(BitVec, SetWordAlignedAndStraddling) {
    ky::BitVec v;
    v.setWord(0, 5);
    EXPECT_EQ(v.wordCount(), 1);
    EXPECT_EQ(print(v), "BitVec(5 )");

    ky::BitVec s;
    // The index counts bits, not words. The low two bits of 0xF land in bits 30 and 31 of word 0,
    // the other two in bits 0 and 1 of word 1.
    s.setWord(30, 0xF);
    ASSERT_EQ(s.wordCount(), 2);
    EXPECT_EQ(setBits(s), (std::vector<int32_t>{30, 31, 32, 33}));
    EXPECT_EQ(s.words()[0], 0xC0000000u);
    EXPECT_EQ(s.words()[1], 0x3u);

    ky::BitVec one;
    one.setWord(0, 1);
    one.setWord(32, 9);
    EXPECT_EQ(one.wordCount(), 2);
    EXPECT_EQ(print(one), "BitVec(1 9 )");
}

TEST(BitVec, SetWordReplacesOnlyItsOwnBits) {
    ky::BitVec v;
    v.setFirstBits(96);  // three full words
    // Bit 40 is bit 8 of word 1, so the low 8 bits of word 1 stay set, and in word 2 only the low
    // 8 are cleared.
    v.setWord(40, 0);     // clears 40..71 only
    EXPECT_EQ(v.words()[0], 0xFFFFFFFFu);
    EXPECT_EQ(v.words()[1], 0x000000FFu);
    EXPECT_EQ(v.words()[2], 0xFFFFFF00u);
    EXPECT_EQ(v.countSetBits(), 96 - 32);
    v.setWord(40, 0xA5A5A5A5u);
    for (int32_t i = 0; i < 32; ++i)
        EXPECT_EQ(testBit(v, 40 + i), ((0xA5A5A5A5u >> i) & 1u) != 0) << i;
    EXPECT_TRUE(testBit(v, 39));
    EXPECT_TRUE(testBit(v, 72));
}

TEST(BitVec, SetWordWithNegativeIndexDoesNothing) {
    ky::BitVec v;
    v.setWord(-1, ~0u);
    EXPECT_EQ(v.wordCount(), 0);
}

TEST(BitVec, SetFirstBits) {
    ky::BitVec v;
    v.setFirstBits(99);
    EXPECT_EQ(v.wordCount(), 4);
    EXPECT_EQ(v.countSetBits(), 99);
    EXPECT_EQ(v.nextSetBit(98), -1);
    EXPECT_EQ(v.lastSetBit(0), 98);

    // Bit 200 sits in word 6, far above the filled range, and must survive: filling adds bits and
    // clears none.
    ky::BitVec keep = make({200});
    keep.setFirstBits(3);
    EXPECT_EQ(setBits(keep), (std::vector<int32_t>{0, 1, 2, 200}));

    ky::BitVec none;
    none.setFirstBits(0);
    none.setFirstBits(-5);
    EXPECT_EQ(none.wordCount(), 0);

    ky::BitVec exact;
    exact.setFirstBits(64);
    EXPECT_EQ(exact.wordCount(), 2);
    EXPECT_EQ(exact.countSetBits(), 64);
}

TEST(BitVec, NextAndLastSetBit) {
    const ky::BitVec v = make({3, 5, 31, 32, 100});
    struct Case { int32_t after, next; };
    const Case kNext[] = {{-1, 3}, {-7, 3}, {2, 3}, {3, 5}, {5, 31}, {31, 32},
                          {32, 100}, {99, 100}, {100, -1}, {127, -1}, {5000, -1}};
    for (const Case& c : kNext)
        EXPECT_EQ(v.nextSetBit(c.after), c.next) << "after " << c.after;

    const ky::BitVec small = make({3, 5});
    // The argument is a lower bound, inclusive. Bits 3 and 5 share a word with 10, so the bits
    // below the bound have to be masked out, not just whole words skipped.
    EXPECT_EQ(small.lastSetBit(10), -1);
    EXPECT_EQ(small.lastSetBit(4), 5);
    EXPECT_EQ(small.lastSetBit(5), 5);
    EXPECT_EQ(small.lastSetBit(-3), 5);
    EXPECT_EQ(small.lastSetBit(40), -1);  // beyond the array
    EXPECT_EQ(v.lastSetBit(0), 100);
    EXPECT_EQ(make({}, 8).lastSetBit(0), -1);
}

TEST(BitVec, CountSetBitsOverOddAndEvenWordCounts) {
    for (int32_t words : {1, 2, 3, 7, 8}) {
        ky::BitVec v;
        v.reserveWords(words);
        // The loop runs to wordCount(), not words, since reserving may round up. Bits 0 and 31 are
        // set so that losing either end of a word changes the count.
        for (int32_t i = 0; i < v.wordCount(); ++i)
            v.words()[i] = 0x80000001u;
        EXPECT_EQ(v.countSetBits(), 2 * v.wordCount()) << words;
    }
}

TEST(BitVec, EqualityIgnoresCapacity) {
    EXPECT_EQ(make({3}, 8), make({3}));
    EXPECT_EQ(make({3}), make({3}, 8));
    EXPECT_NE(make({3, 40}, 8), make({3}));
    EXPECT_NE(make({3}), make({3, 40}, 8));
    EXPECT_NE(make({3}), make({4}));
    EXPECT_EQ(ky::BitVec(), make({}, 4));
}

TEST(BitVec, CopyAndAssignment) {
    const ky::BitVec src = make({1, 33, 70});
    ky::BitVec copy(src);
    EXPECT_EQ(copy.wordCount(), src.wordCount());
    EXPECT_EQ(copy, src);
    copy.words()[0] = 0;
    EXPECT_EQ(src.words()[0], 2u);  // deep copy

    ky::BitVec big = make({5, 200}, 8);
    const ky::BitVec three = make({3});
    // The target keeps its 8 words, so the words beyond the source must be zeroed; otherwise bit
    // 200 would remain.
    big = three;
    EXPECT_EQ(big.wordCount(), 8);
    EXPECT_EQ(print(big), "BitVec(8 0 0 0 0 0 0 0 )");

    ky::BitVec small = make({0});
    small = src;
    EXPECT_GE(small.wordCount(), src.wordCount());
    EXPECT_EQ(small, src);

    ky::BitVec& alias = small;
    small = alias;
    EXPECT_EQ(small, src);

    ky::BitVec moved(std::move(small));
    EXPECT_EQ(moved, src);
}

TEST(BitVec, AndOr) {
    ky::BitVec a = make({1, 40, 100}, 4);
    const ky::BitVec b = make({1, 2, 100});  // 4 words too: bit 100 is in word 3
    const ky::BitVec shortB = make({1, 2});
    ky::BitVec inPlace = a;
    // Bits 40 and 100 lie past the single word of shortB and count as clear there. In-place AND
    // keeps the left side's four words, while operator& below yields the shorter count.
    inPlace &= shortB;
    EXPECT_EQ(inPlace.wordCount(), 4);
    EXPECT_EQ(setBits(inPlace), (std::vector<int32_t>{1}));

    const ky::BitVec both = a & shortB;
    EXPECT_EQ(both.wordCount(), 1);
    EXPECT_EQ(setBits(both), (std::vector<int32_t>{1}));
    EXPECT_EQ(setBits(a & b), (std::vector<int32_t>{1, 100}));

    const ky::BitVec either = shortB | a;
    EXPECT_EQ(either.wordCount(), 4);
    EXPECT_EQ(setBits(either), (std::vector<int32_t>{1, 2, 40, 100}));

    EXPECT_EQ((ky::BitVec() & ky::BitVec()).wordCount(), 1);
    EXPECT_EQ((ky::BitVec() | ky::BitVec()).wordCount(), 1);
    EXPECT_EQ((ky::BitVec() | a), a);
    EXPECT_EQ((ky::BitVec() & a), ky::BitVec());
}

TEST(BitVec, UuidText) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    char out[37];
    // The text fills exactly 36 characters, so the 37th holds a marker that shows any write past
    // the end.
    out[36] = '#';
    ky::uuidToString(bytes, out);
    EXPECT_EQ(std::string(out, 36), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(out[36], '#');  // no terminator written

    const uint8_t high[16] = {0xff, 0xa0, 0x0b, 0xc9, 0xde, 0xad, 0xbe, 0xef,
                              0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x8f};
    ky::uuidToString(high, out);
    EXPECT_EQ(std::string(out, 36), "ffa00bc9-dead-beef-1020-30405060708f");
}

}  // namespace
