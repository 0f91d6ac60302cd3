// Reading the per-army observability codes that the simulation records in an
// entity's observability_flags: one 4-bit code per observing army index,
// eight to a 32-bit word, the lowest army in the lowest bits. Of a code, the
// low three bits are a level (4: fully observed) and bit 3 a flag.
#pragma once

#include <cstdint>

#include "ky/BitVec.h"

class EntityHistory;
template <class T> class StepCurve;

// The code of army `armyIndex`, or -1 when the army lies beyond the stored words.
inline int observabilityCode(const ky::BitVec& flags, uint32_t armyIndex)
{
    const uint32_t word = armyIndex >> 3;
    if (word >= uint32_t(flags.wordCount()))
        return -1;
    return int((flags.words()[word] >> ((armyIndex & 7) * 4)) & 0xF);
}

// The observability_flags curve of a feature, unit, projectile, beam,
// dynamic decal or audio-visual effect; null for every other kind.
const StepCurve<ky::BitVec>* observabilityCurve(const EntityHistory& h);
