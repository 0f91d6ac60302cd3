// ky::BitVec: a growable set of small non-negative integers, stored as 32-bit words.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace ky {

// Bit i lives in word i >> 5 at bit position i & 31. The word count is a capacity
// that only grows (by doubling) and is not part of the value: a bit beyond the array
// reads as 0, and two vectors with the same set bits are equal whatever their sizes.
//
// Single bits are set and tested on the words directly: when word i >> 5 lies beyond
// wordCount(), grow first with reserveWords((i >> 5) + 1).
//
// Bit indexes are non-negative; a negative index passed to a writer does nothing.
class BitVec {
public:
    BitVec() = default;
    BitVec(const BitVec& other);  // exactly other's word count
    BitVec(BitVec&& other) noexcept;
    ~BitVec();

    // Keeps this vector's capacity when it is the larger; clears the words beyond other's.
    BitVec& operator=(const BitVec& other);
    BitVec& operator=(BitVec&& other) noexcept;

    uint32_t* words() { return words_; }
    const uint32_t* words() const { return words_; }
    int32_t wordCount() const { return wordCount_; }

    // Grows the array to at least n words, doubling from the current count; never shrinks.
    void reserveWords(int32_t n);

    // Replaces bits bitIndex .. bitIndex + 31 with `bits`.
    void setWord(int32_t bitIndex, uint32_t bits);

    // Sets bits 0 .. n - 1, leaving the others as they are; n <= 0 does nothing.
    void setFirstBits(int32_t n);

    // The lowest set bit greater than `after` (-1 starts at bit 0), or -1 when none.
    int32_t nextSetBit(int32_t after) const;

    // The highest set bit of the whole vector when it is at least `from`, otherwise -1.
    int32_t lastSetBit(int32_t from) const;

    int64_t countSetBits() const;

    // ANDs the common words; words beyond other's count become 0. The count is unchanged.
    BitVec& operator&=(const BitVec& other);

    bool operator==(const BitVec& other) const;

private:
    friend BitVec operator&(const BitVec& a, const BitVec& b);
    friend BitVec operator|(const BitVec& a, const BitVec& b);

    // For results that write every word themselves; wordCount > 0.
    struct Uninitialised {};
    BitVec(int32_t wordCount, Uninitialised);

    uint32_t* words_ = nullptr;
    int32_t wordCount_ = 0;
};

// Word count: the smallest power of two at least the smaller of the two counts (min 1).
BitVec operator&(const BitVec& a, const BitVec& b);
// Word count: the smallest power of two at least the larger of the two counts (min 1).
BitVec operator|(const BitVec& a, const BitVec& b);

// "BitVec(" then every word, zero words included, as an unsigned decimal and a space, then ")".
std::ostream& operator<<(std::ostream& os, const BitVec& v);

// Writes the 36-character text of a 16-byte identifier into out (no terminating zero):
// the bytes in memory order as lowercase hex pairs, with dashes after bytes 4, 6, 8 and 10.
void uuidToString(const uint8_t bytes[16], char out[36]);

}  // namespace ky
