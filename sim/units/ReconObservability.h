// ObservabilityFlags: what every army knows of one observable entity, as one
// 4-bit code per army index. The low three bits are the level, bit 3 the
// radar bit; histories store the codes (without radar bits) in their
// "observability_flags" curve, and the history server shows each army only
// what its code allows.
//
// Threads: a plain value; its owner decides who writes it.
#pragma once

#include <cstdint>

#include "ky/BitVec.h"

// Levels, the low three bits of a code.
constexpr uint32_t kReconUnknown = 0;
constexpr uint32_t kReconGhostUnbuilt = 1;  // ghost of an entity under construction
constexpr uint32_t kReconGhostBuilt = 2;    // ghost of a complete entity
constexpr uint32_t kReconGhostDead = 3;     // ghost of a dead entity
constexpr uint32_t kReconInSight = 4;       // never carries the radar bit
constexpr uint32_t kReconForgotten = 5;     // final: never changed again
constexpr uint32_t kReconRadarBit = 8;      // a radar contact; meaningful with levels 0 to 3 only
constexpr uint32_t kReconLevelMask = 7;

inline uint32_t reconLevel(uint32_t code) { return code & kReconLevelMask; }
inline bool reconIsGhost(uint32_t code) { return reconLevel(code) >= 1 && reconLevel(code) <= 3; }

class ObservabilityFlags {
public:
    ObservabilityFlags() = default;
    explicit ObservabilityFlags(const ky::BitVec& bits) : bits_(bits), first_(bits.wordCount() > 0 ? bits.words()[0] : 0)
    {
    }

    // Army index i lives in bits 4 * (i mod 8) of word i / 8. An index beyond
    // the words, or a negative one, reads 0.
    uint32_t get(int32_t armyIndex) const;
    // Grows the words to fit; a negative index is ignored. Only the low four
    // bits of `code` are kept.
    void set(int32_t armyIndex, uint32_t code);
    // Every army's radar bit cleared: what a history may hold.
    ObservabilityFlags withoutRadar() const;

    const ky::BitVec& bits() const { return bits_; }
    // The codes of armies 0 to 7, army i in bits 4 * i, as get reads them.
    uint32_t firstWord() const { return first_; }
    // A hint to the cache, which changes nothing: the line firstWord reads.
    void prefetchFirstWord() const { __builtin_prefetch(&first_); }
    bool operator==(const ObservabilityFlags& other) const { return bits_ == other.bits_; }

private:
    ky::BitVec bits_;
    // A copy of the first word, armies 0 to 7, read without reaching the
    // words on the heap: the recon phase reads every record's codes.
    uint32_t first_ = 0;
};
