/*
 * Keeps the client's view of one army: its energy efficiency, its diplomacy toward others and the
 * summary shown in the interface. Construction registers the army under its index and computes the
 * first efficiency; after that, stateChanged uses the change mask to refresh only what is affected
 * and to notify the viewer through its optional callbacks. Diplomacy lookups go from an id to an
 * army and then by its index into this army's own list.
 */
#include "client/entities/ClientArmy.h"

#include <algorithm>
#include <cmath>

#include "client/game/ClientWorld.h"
#include "client/ui/UIBridge.h"
#include "ky/Json.h"

namespace client {

namespace {

// Toward zero, as an integer reads: -0.5 is 0, not -0.
double truncated(float v)
{
    // trunc turns -0.5 into -0.0, and adding 0.0 makes that a positive zero.
    return std::trunc(double(v)) + 0.0;
}

// The member pointer selects energy or metal, so both summaries share one layout.
ky::Json resourceSummary(const ArmyState& s, float ResourcesMessage::*component)
{
    ky::Json o = ky::Json::makeObject();
    o.set("production", truncated(s.total_production.*component));
    o.set("demand", truncated(s.total_demand.*component));
    o.set("storage", truncated(s.total_storage.*component));
    o.set("current", truncated(s.current_resources.*component));
    o.set("shared", truncated(s.shared_resources.*component));
    return o;
}

ky::Json armyIdentity(const ClientArmy& army)
{
    ky::Json o = ky::Json::makeObject();
    o.set("name", army.armyState().name);
    o.set("index", army.armyState().index);
    o.set("id", army.id());
    return o;
}

}  // namespace

// The share of demand that production covers, once the store is empty: production 50 against
// demand 200 gives 0.25, but 1 while anything is stored. No demand also gives 1.
float ClientArmy::computeEfficiency(float production, float demand, float current)
{
    // !(current > 0) is false for a NaN: a NaN store counts as energy held.
    if (demand > 0 && !(current > 0 || std::isnan(current))) {
        const float ratio = production / demand;
        // NaN is tested separately because clamp would let it through.
        return std::isnan(ratio) ? 0.0f : std::clamp(ratio, 0.0f, 1.0f);
    }
    return 1.0f;
}

ClientArmy::ClientArmy(ClientWorld& world, const ArmyState& state) : ClientEntity(world, state, 0)
{
    world.armyMap[state.index] = state.id;  // a newer army of the index replaces the older
    // Computed here so that the value is right before the first stateChanged.
    efficiency = computeEfficiency(state.total_production.energy, state.total_demand.energy,
                                   state.current_resources.energy);
}

ClientArmy::~ClientArmy()
{
    // Only our own entry: an army that took the index since keeps it.
    auto it = world.armyMap.find(armyState().index);
    if (it != world.armyMap.end() && it->second == id())
        world.armyMap.erase(it);
}

void ClientArmy::stateChanged(uint64_t mask, const TimescopeTime&)
{
    const ArmyState& s = armyState();
    ++updates;
    if (mask & kEfficiencyBits)
        efficiency = computeEfficiency(s.total_production.energy, s.total_demand.energy, s.current_resources.energy);
    EntityViewer& viewer = world.viewer;
    // A viewerArmyId of -1 lets a diplomacy change of any army refresh the flags. They are rebuilt
    // whole from the vision ids.
    if ((mask & kDiplomacyBit) && (viewer.viewerArmyId == id() || viewer.viewerArmyId == -1) &&
        viewer.setVisionFlags)
        viewer.setVisionFlags(visionFlags(world, viewer.visionArmyIds));
    if (mask & kDefeatedBit)
        reportDefeat();
    if (mask & kHandicapBit) {
        ++viewer.handicapChecksum;
        if (viewer.handicapChanged)
            viewer.handicapChanged();
    }
}

std::vector<bool> ClientArmy::visionFlags(const ClientWorld& world, const std::vector<int32_t>& visionArmyIds)
{
    // Sized by the largest index, not the number of armies: indices of
    // armies that are gone leave gaps.
    int32_t largest = -1;
    for (const auto& [index, id] : world.armyMap)
        largest = std::max(largest, index);
    // Armies at indices 0 and 3 give four flags; an empty map gives none.
    std::vector<bool> flags(size_t(largest + 1), false);
    std::vector<int32_t> ids = visionArmyIds;
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids)
        if (ClientArmy* army = world.findArmy(id)) {
            const int32_t index = army->armyIndex();
            if (index < 0)
                continue;
            // A living army's index can be absent from armyMap: a newer army that took the index
            // erases the entry when it goes.
            if (size_t(index) >= flags.size())
                flags.resize(size_t(index) + 1, false);
            flags[size_t(index)] = true;
        }
    return flags;
}

// One direction only: how this army regards the other, which may differ from the reverse. On
// false, out is left unwritten, so callers must test the result before reading it.
bool ClientArmy::stateToward(const ClientArmy& other, DiplomaticState& out) const
{
    const std::vector<DiplomaticState>& allies = armyState().allies;
    const int32_t index = other.armyIndex();
    if (index < 0 || size_t(index) >= allies.size())
        return false;
    out = allies[size_t(index)];
    return true;
}

bool ClientArmy::isAlliedWith(int32_t armyId) const
{
    const ClientArmy* other = world.findArmy(armyId);
    if (!other)
        return false;
    // Compared by index, so an army counts as allied with itself; isAlliedOther is the variant
    // that leaves it out.
    if (other->armyIndex() == armyIndex())
        return true;
    DiplomaticState s;
    return stateToward(*other, s) && (s == DiplomaticState::Allied || s == DiplomaticState::AlliedEco);
}

bool ClientArmy::isHostileTo(int32_t armyId) const
{
    const ClientArmy* other = world.findArmy(armyId);
    // An unknown army counts as hostile, and so does one without an entry in the list. This is not
    // the opposite of isAlliedWith: a listed state that is neither allied nor hostile makes both
    // false.
    if (!other)
        return true;
    if (other->armyIndex() == armyIndex())
        return false;
    DiplomaticState s;
    return !stateToward(*other, s) || s == DiplomaticState::Hostile;
}

bool ClientArmy::isAlliedOther(int32_t armyId) const
{
    const ClientArmy* other = world.findArmy(armyId);
    if (!other || other->armyIndex() == armyIndex())
        return false;
    DiplomaticState s;
    return stateToward(*other, s) && (s == DiplomaticState::Allied || s == DiplomaticState::AlliedEco);
}

void ClientArmy::writeJson(ky::Json& o) const
{
    const ArmyState& s = armyState();
    o.set("name", s.name);
    o.set("index", s.index);
    o.set("energy", resourceSummary(s, &ResourcesMessage::energy));
    o.set("metal", resourceSummary(s, &ResourcesMessage::metal));
    o.set("handicap", s.econ_handicap);
    // Stays 1 when the viewer's commander is not found. Otherwise 150 of 200 health gives 0.75,
    // and a maximum of 0 gives 0 instead of a division by zero.
    double commanderHealth = 1;
    if (ClientUnit* commander = world.findUnit(world.viewer.commanderId)) {
        const UnitState& u = commander->unitState();
        commanderHealth = u.max_health > 0 ? double(u.health) / double(u.max_health) : 0.0;
    }
    o.set("commander_health", commanderHealth);
    o.set("army_size", s.unit_count);
    o.set("units_lost", s.units_lost);
    o.set("metal_lost", s.metal_lost);
    o.set("units_destroyed", s.enemy_units_destroyed);
    o.set("metal_destroyed", s.enemy_metal_destroyed);
    o.set("units_in_combat", s.total_combat_units_in_combat);
    o.set("mobile_army_count", s.mobile_army_count);
    o.set("fabber_army_count", s.fabber_army_count);
    o.set("factory_army_count", s.factory_army_count);
    o.set("total_army_metal", s.total_army_metal);
}

void ClientArmy::reportDefeat()
{
    EntityViewer& viewer = world.viewer;
    // The set lives in the viewer, so a repeated change of the defeat bit sends no second message
    // for the same id.
    if (viewer.reportedDefeats.count(id()))
        return;
    ky::Json message = makeUIMessage("army_defeated");
    message.set("defeated", armyIdentity(*this));
    // Without a known bounty army the message simply has no "killer" member.
    if (const ClientArmy* killer = world.findArmy(armyState().bounty_army))
        message.set("killer", armyIdentity(*killer));
    if (viewer.sendUiJson)
        viewer.sendUiJson(message);
    // Recorded even when no sender is set, so that defeat is not sent later either.
    viewer.reportedDefeats.insert(id());
}

}  // namespace client
