// ArmyRelations: what the tick's "economies" and "recon" phases read of the
// armies' diplomacy: which armies share economy excess with which, and the
// alliance matrix. Both are built per phase, in army list order, from each
// army's index and its list of DiplomaticState by army index; an index
// beyond an army's list counts as not allied.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ky/BitVec.h"
#include "trelproto/records/SnapshotEnums.h"

struct ArmyRelations {
    int32_t armyIndex = -1;
    const std::vector<DiplomaticState>* states = nullptr;  // by army index; null holds none
};

// Per army (position in `armies`), the positions of the other armies it is
// AlliedEco toward, in army order; every army gets a list, maybe empty.
// Relations are one-sided: A sharing with B says nothing of B.
std::vector<std::vector<int32_t>> buildSharingLists(std::span<const ArmyRelations> armies);

// Row i, bit j: army j has another index than army i and army i is Allied or
// AlliedEco toward it. A row grows only to fit its highest bit, so a row with
// no ally holds no words.
std::vector<ky::BitVec> buildAllianceMatrix(std::span<const ArmyRelations> armies);
