/*
 * Implements a growable bit set over 32-bit words, where bits past the allocated words count as
 * unset. Mutators grow the storage through reserveWords, which zeroes what it adds, so two vectors
 * of different lengths can still be equal. The binary operators allocate their result
 * uninitialised and then fill every word themselves, while the searches and the count read the
 * words directly.
 */
#include "ky/BitVec.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <ostream>
#include <utility>

namespace ky {
namespace {

// Rounds 5 up to 8, and 0 up to 1, so even an empty result gets one word. Counting in 64 bits lets
// the doubling pass INT32_MAX before it is clamped.
int32_t powerOfTwoAtLeast(int32_t n) {
    int64_t count = 1;
    while (count < n)
        count *= 2;
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

// Four words per step in SSE2 registers (the x86-64 baseline) through the
// compiler's vector extension; the word operations are where sets of unit types
// and vision masks spend their time.
using Words4 = uint32_t __attribute__((vector_size(16)));

inline Words4 load4(const uint32_t* p) {
    Words4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(uint32_t* p, Words4 v) { std::memcpy(p, &v, sizeof v); }

// The last n % 4 words are done singly. Since each step loads its inputs before storing, out may
// be the same array as a, as operator&= needs.
void andWords(uint32_t* out, const uint32_t* a, const uint32_t* b, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        store4(out + i, load4(a + i) & load4(b + i));
    for (; i < n; ++i)
        out[i] = a[i] & b[i];
}

void orWords(uint32_t* out, const uint32_t* a, const uint32_t* b, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        store4(out + i, load4(a + i) | load4(b + i));
    for (; i < n; ++i)
        out[i] = a[i] | b[i];
}

}  // namespace

BitVec::BitVec(const BitVec& other) {
    if (other.wordCount_ > 0) {
        words_ = new uint32_t[other.wordCount_];
        wordCount_ = other.wordCount_;
        std::memcpy(words_, other.words_, sizeof(uint32_t) * wordCount_);
    }
}

// Leaves the words unset; the caller must write every one of them before the vector is read.
BitVec::BitVec(int32_t wordCount, Uninitialised) : words_(new uint32_t[wordCount]), wordCount_(wordCount) {}

BitVec::BitVec(BitVec&& other) noexcept
    : words_(std::exchange(other.words_, nullptr)), wordCount_(std::exchange(other.wordCount_, 0)) {}

BitVec::~BitVec() { delete[] words_; }

// Never shrinks: assigning 2 words to a vector of 8 copies two and zeroes the other six, so no old
// bits remain set.
BitVec& BitVec::operator=(const BitVec& other) {
    if (this == &other)
        return *this;
    if (wordCount_ < other.wordCount_)
        reserveWords(other.wordCount_);
    if (wordCount_ > other.wordCount_)
        std::memset(words_ + other.wordCount_, 0, sizeof(uint32_t) * (wordCount_ - other.wordCount_));
    if (other.wordCount_ > 0)
        std::memcpy(words_, other.words_, sizeof(uint32_t) * other.wordCount_);
    return *this;
}

BitVec& BitVec::operator=(BitVec&& other) noexcept {
    if (this != &other) {
        delete[] words_;
        words_ = std::exchange(other.words_, nullptr);
        wordCount_ = std::exchange(other.wordCount_, 0);
    }
    return *this;
}

// Doubles from the present size, so 1 word asked to hold 5 grows to 8. The added words must be
// zeroed, because setWord keeps neighbouring bits and the searches read the whole allocation.
void BitVec::reserveWords(int32_t n) {
    if (wordCount_ >= n)
        return;
    int64_t count = wordCount_ == 0 ? 1 : int64_t(wordCount_) * 2;
    while (count < n)
        count *= 2;
    if (count > INT32_MAX)
        count = n;  // doubling past the signed count: take exactly what was asked
    auto* grown = new uint32_t[count];
    if (wordCount_ > 0)
        std::memcpy(grown, words_, sizeof(uint32_t) * wordCount_);
    std::memset(grown + wordCount_, 0, sizeof(uint32_t) * (count - wordCount_));
    delete[] words_;
    words_ = grown;
    wordCount_ = static_cast<int32_t>(count);
}

// Overwrites the 32 bits starting at bitIndex, clearing as well as setting, and ignores a negative
// index. The rounding by 63 reserves a second word just when the range straddles two: index 64
// needs 3 words, using word 2 alone, and index 40 also needs 3, using words 1 and 2.
void BitVec::setWord(int32_t bitIndex, uint32_t bits) {
    if (bitIndex < 0)
        return;
    // In 64 bits: bitIndex + 63 overflows a signed 32-bit number near its top.
    reserveWords(static_cast<int32_t>((int64_t(bitIndex) + 63) >> 5));
    const int32_t w = bitIndex >> 5;
    const int32_t s = bitIndex & 31;
    // The aligned case must leave early: bits >> (32 - s) would shift by 32, which is undefined,
    // and word w + 1 may not exist.
    if (s == 0) {
        words_[w] = bits;
        return;
    }
    // For index 40, s is 8 and low is 0xff: word 1 keeps its low 8 bits and takes the low 24 of
    // bits above them, and word 2 takes the remaining 8 at its bottom.
    const uint32_t low = (1u << s) - 1;  // the bits of word w below s
    words_[w] = (words_[w] & low) | (bits << s);
    words_[w + 1] = (words_[w + 1] & ~low) | (bits >> (32 - s));
}

// Sets bits 0 to n - 1 and leaves higher ones as they were. For n = 40 that is one full word plus
// 0xff in the next; for n = 64 rest is 0, so the word past the end is not touched.
void BitVec::setFirstBits(int32_t n) {
    if (n <= 0)
        return;
    reserveWords(static_cast<int32_t>((int64_t(n) + 31) >> 5));
    const int32_t full = n >> 5;
    std::memset(words_, 0xff, sizeof(uint32_t) * full);
    if (const int32_t rest = n & 31)
        words_[full] |= (1u << rest) - 1;
}

// The search excludes after itself, so a walk starts with -1 and feeds each result back in until
// -1 returns. The 64-bit start keeps after + 1 from overflowing at INT32_MAX.
int32_t BitVec::nextSetBit(int32_t after) const {
    const int64_t start = std::max<int64_t>(int64_t(after) + 1, 0);
    int64_t w = start >> 5;
    if (w >= wordCount_)
        return -1;
    // Drops the bits below start in the first word; later words are taken whole.
    uint32_t word = words_[w] & (~0u << (start & 31));
    for (;;) {
        if (word != 0)
            return static_cast<int32_t>(w * 32 + std::countr_zero(word));
        if (++w >= wordCount_)
            return -1;
        word = words_[w];
    }
}

// Finds the highest set bit at or above from, or -1. The first non-zero word from the top settles
// it, since lower words hold lower bits.
int32_t BitVec::lastSetBit(int32_t from) const {
    const int32_t lowest = std::max(from, 0) >> 5;
    for (int32_t w = wordCount_ - 1; w >= lowest; --w) {
        if (words_[w] != 0) {
            const int64_t bit = int64_t(w) * 32 + (31 - std::countl_zero(words_[w]));
            // The word holding from may have bits below it: with from = 40 and just bit 35 set,
            // the answer is -1.
            return bit >= from ? static_cast<int32_t>(bit) : -1;
        }
    }
    return -1;
}

// Counts two words at a time; an odd last word is added separately.
int64_t BitVec::countSetBits() const {
    int64_t count = 0;
    int32_t i = 0;
    for (; i + 1 < wordCount_; i += 2) {
        uint64_t pair;
        std::memcpy(&pair, words_ + i, sizeof pair);
        count += std::popcount(pair);
    }
    if (i < wordCount_)
        count += std::popcount(words_[i]);
    return count;
}

// Words the other vector lacks count as zero, so they are cleared here.
BitVec& BitVec::operator&=(const BitVec& other) {
    const int32_t common = std::min(wordCount_, other.wordCount_);
    andWords(words_, words_, other.words_, common);
    if (wordCount_ > common)
        std::memset(words_ + common, 0, sizeof(uint32_t) * (wordCount_ - common));
    return *this;
}

// Capacity does not matter: the longer vector may have extra words as long as they are zero.
bool BitVec::operator==(const BitVec& other) const {
    const int32_t common = std::min(wordCount_, other.wordCount_);
    if (common > 0 && std::memcmp(words_, other.words_, sizeof(uint32_t) * common) != 0)
        return false;
    const BitVec& longer = wordCount_ > common ? *this : other;
    for (int32_t i = common; i < longer.wordCount_; ++i)
        if (longer.words_[i] != 0)
            return false;
    return true;
}

BitVec operator&(const BitVec& a, const BitVec& b) {
    const int32_t common = std::min(a.wordCount(), b.wordCount());
    BitVec out(powerOfTwoAtLeast(common), BitVec::Uninitialised{});
    andWords(out.words_, a.words_, b.words_, common);
    std::memset(out.words_ + common, 0, sizeof(uint32_t) * (out.wordCount_ - common));
    return out;
}

// ORing 3 words with 5 allocates 8: words 0 to 2 are combined, 3 and 4 copied from the longer
// input, and 5 to 7 zeroed.
BitVec operator|(const BitVec& a, const BitVec& b) {
    const BitVec& longer = a.wordCount() >= b.wordCount() ? a : b;
    const BitVec& shorter = &longer == &a ? b : a;
    BitVec out(powerOfTwoAtLeast(longer.wordCount()), BitVec::Uninitialised{});
    orWords(out.words_, longer.words_, shorter.words_, shorter.wordCount_);
    const int32_t rest = longer.wordCount_ - shorter.wordCount_;
    if (rest > 0)
        std::memcpy(out.words_ + shorter.wordCount_, longer.words_ + shorter.wordCount_, sizeof(uint32_t) * rest);
    std::memset(out.words_ + longer.wordCount_, 0, sizeof(uint32_t) * (out.wordCount_ - longer.wordCount_));
    return out;
}

std::ostream& operator<<(std::ostream& os, const BitVec& v) {
    os << "BitVec(";
    for (int32_t i = 0; i < v.wordCount(); ++i)
        os << v.words()[i] << ' ';
    return os << ')';
}

// Fills exactly 36 characters, 32 digits and 4 hyphens, and adds no terminating null.
void uuidToString(const uint8_t bytes[16], char out[36]) {
    static const char kHex[] = "0123456789abcdef";
    int pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[pos++] = '-';
        out[pos++] = kHex[bytes[i] >> 4];
        out[pos++] = kHex[bytes[i] & 15];
    }
}

}  // namespace ky
