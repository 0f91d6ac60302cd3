/*
 * Turns each army's list of diplomatic states into two tables addressed by position in the span,
 * while the states themselves are looked up by armyIndex. The two numberings need not agree, so
 * stateToward does the translation, and a missing list or an index outside it reads as Hostile.
 */
#include "sim/world/ArmyRelations.h"

namespace {

DiplomaticState stateToward(const ArmyRelations& from, const ArmyRelations& to)
{
    if (!from.states || to.armyIndex < 0 || size_t(to.armyIndex) >= from.states->size())
        return DiplomaticState::Hostile;
    return (*from.states)[size_t(to.armyIndex)];
}

}  // namespace

std::vector<std::vector<int32_t>> buildSharingLists(std::span<const ArmyRelations> armies)
{
    std::vector<std::vector<int32_t>> lists(armies.size());
    for (size_t a = 0; a < armies.size(); ++a)
        for (size_t b = 0; b < armies.size(); ++b)
            if (armies[b].armyIndex != armies[a].armyIndex &&
                stateToward(armies[a], armies[b]) == DiplomaticState::AlliedEco)
                lists[a].push_back(int32_t(b));
    return lists;
}

std::vector<ky::BitVec> buildAllianceMatrix(std::span<const ArmyRelations> armies)
{
    std::vector<ky::BitVec> rows(armies.size());
    for (size_t i = 0; i < armies.size(); ++i)
        for (size_t j = 0; j < armies.size(); ++j) {
            if (armies[j].armyIndex == armies[i].armyIndex)
                continue;
            DiplomaticState s = stateToward(armies[i], armies[j]);
            if (s != DiplomaticState::Allied && s != DiplomaticState::AlliedEco)
                continue;
            // Army 37 lands in word 1, bit 5, so the row must hold two words before the bit is
            // set.
            rows[i].reserveWords(int32_t(j >> 5) + 1);
            rows[i].words()[j >> 5] |= 1u << (j & 31);
        }
    return rows;
}
