// The unit kind: its field table and the dump forms of its stances.
#include "history/UnitHistory.h"

#include "history/HistoryFields.h"
#include "trelproto/records/UnitSnapshot.h"

namespace {

// A stance prints its name, or its signed number when it has none.
void showMovementStance(std::ostream& os, const MovementStance& v) { trelproto::printEnum(os, v); }
// The stance functions differ only in type; each is passed by address, so it needs the exact
// signature of its row's print function.
void showBuildStance(std::ostream& os, const BuildStance& v) { trelproto::printEnum(os, v); }
void showWeaponStance(std::ostream& os, const WeaponStance& v) { trelproto::printEnum(os, v); }
void showEnergyStance(std::ostream& os, const EnergyStance& v) { trelproto::printEnum(os, v); }

} // namespace

// Has to stay above the Table alias and the constants below: the return type is deduced from this
// body, and they read the curves' bits out of that type at compile time.
const auto& UnitHistory::fieldTable()
{
    using H = UnitHistory;
    using S = UnitHistoryStorage;
    using T = historyfields::Table<H, S>;
    // Row order matters here. The curves' mask bits come from the table's type, and the rows of a
    // weapon group must follow each other in slot order, or the static_asserts below fail. Masks
    // are uint64_t with a bit for each curve, which leaves room for 64 curves; this table has 39.
    // In the stance rows the empty braces fill the value argument so that the print function can
    // follow it.
    static const auto table = std::make_tuple(
        T::fixed("specid", &H::specid, &S::specid),
        T::fixed("army", &H::army, &S::army),
        T::curve<&H::planet>("planet", &S::planet_curve_times, &S::planet),
        T::curve<&H::orbitalParameters>("orbital_parameters", &S::orbital_parameters_curve_times,
                                        &S::orbital_parameters),
        T::curve<&H::celestialItinerary>("celestial_itinerary", &S::celestial_itinerary_curve_times,
                                         &S::celestial_itinerary),
        T::curve<&H::attachParent>("attach_parent", &S::attach_parent_curve_times, &S::attach_parent),
        T::curve<&H::attachBone>("attach_bone", &S::attach_bone_curve_times, &S::attach_bone),
        T::curve<&H::pos>("pos", &S::pos_curve_times, &S::pos),
        T::curve<&H::orient>("orient", &S::orient_curve_times, &S::orient),
        T::curve<&H::currentReclaimValue>("current_reclaim_value", &S::current_reclaim_value_curve_times,
                                          &S::current_reclaim_value),
        T::curve<&H::totalReclaimValue>("total_reclaim_value", &S::total_reclaim_value_curve_times,
                                        &S::total_reclaim_value),
        T::curve<&H::health>("health", &S::health_curve_times, &S::health),
        T::curve<&H::maxHealth>("max_health", &S::max_health_curve_times, &S::max_health),
        T::curve<&H::builtFrac>("built_frac", &S::built_frac_curve_times, &S::built_frac),
        T::curve<&H::movementStance>("movement_stance", &S::movement_stance_curve_times, &S::movement_stance, {},
                                     &showMovementStance),
        T::curve<&H::buildStance>("build_stance", &S::build_stance_curve_times, &S::build_stance, {},
                                  &showBuildStance),
        T::curve<&H::enable>("enable", &S::enable_curve_times, &S::enable),
        T::curve<&H::orderQueue>("order_queue", &S::order_queue_curve_times, &S::order_queue),
        T::curve<&H::buildQueue>("build_queue", &S::build_queue_curve_times, &S::build_queue),
        T::curve<&H::events>("events", &S::events_curve_times, &S::events),
        T::curve<&H::buildTarget>("build_target", &S::build_target_curve_times, &S::build_target),
        T::curve<&H::observabilityFlags>("observability_flags", &S::observability_flags_curve_times,
                                         &S::observability_flags),
        // Slot 0's snapshot fields have no suffix, slots 1 to 3 "_1" to "_3".
        T::curveAt<&H::weaponTarget, 0>("weapon_target[0]", &S::weapon_target_curve_times, &S::weapon_target),
        T::curveAt<&H::weaponTarget, 1>("weapon_target[1]", &S::weapon_target_1_curve_times, &S::weapon_target_1),
        T::curveAt<&H::weaponTarget, 2>("weapon_target[2]", &S::weapon_target_2_curve_times, &S::weapon_target_2),
        T::curveAt<&H::weaponTarget, 3>("weapon_target[3]", &S::weapon_target_3_curve_times, &S::weapon_target_3),
        T::curve<&H::weaponStance>("weapon_stance", &S::weapon_stance_curve_times, &S::weapon_stance, {},
                                   &showWeaponStance),
        T::curveAt<&H::weaponYaw, 0>("weapon_yaw[0]", &S::weapon_yaw_curve_times, &S::weapon_yaw),
        T::curveAt<&H::weaponYaw, 1>("weapon_yaw[1]", &S::weapon_yaw_1_curve_times, &S::weapon_yaw_1),
        T::curveAt<&H::weaponYaw, 2>("weapon_yaw[2]", &S::weapon_yaw_2_curve_times, &S::weapon_yaw_2),
        T::curveAt<&H::weaponYaw, 3>("weapon_yaw[3]", &S::weapon_yaw_3_curve_times, &S::weapon_yaw_3),
        T::curveAt<&H::weaponPitch, 0>("weapon_pitch[0]", &S::weapon_pitch_curve_times, &S::weapon_pitch),
        T::curveAt<&H::weaponPitch, 1>("weapon_pitch[1]", &S::weapon_pitch_1_curve_times, &S::weapon_pitch_1),
        T::curveAt<&H::weaponPitch, 2>("weapon_pitch[2]", &S::weapon_pitch_2_curve_times, &S::weapon_pitch_2),
        T::curveAt<&H::weaponPitch, 3>("weapon_pitch[3]", &S::weapon_pitch_3_curve_times, &S::weapon_pitch_3),
        T::curve<&H::weaponCurrentAmmo>("weapon_current_ammo", &S::weapon_current_ammo_curve_times,
                                        &S::weapon_current_ammo),
        T::curve<&H::energyStance>("energy_stance", &S::energy_stance_curve_times, &S::energy_stance, {},
                                   &showEnergyStance),
        T::curve<&H::linkedEntity>("linked_entity", &S::linked_entity_curve_times, &S::linked_entity),
        T::curve<&H::teleportableParameters>("teleportable_parameters", &S::teleportable_parameters_curve_times,
                                             &S::teleportable_parameters),
        T::curve<&H::subgroupIndex>("subgroup_index", &S::subgroup_index_curve_times, &S::subgroup_index),
        T::curve<&H::meshHidden>("mesh_hidden", &S::mesh_hidden_curve_times, &S::mesh_hidden));
    // The alias below takes decltype of a call to this function, which does not run it; the table
    // itself is built at the first real call.
    return table;
}

namespace {

using Table = decltype(UnitHistory::fieldTable());

// Slot i's curve of a weapon group owns slot 0's bit shifted left by i.
template <auto Slots> constexpr bool slotsInARow()
{
    // Slot 0's bit is the base the other slots are measured from. If it were 16, slots 1, 2 and 3
    // would have to own 32, 64 and 128.
    constexpr uint64_t first = historyfields::curveBit<Table, Slots, 0>();
    return [&]<int... I>(std::integer_sequence<int, I...>) {
        // The test against 0 is needed because 0 shifted by any slot number is still 0, so a group
        // whose bits were all 0 would otherwise pass. The fold then compares every slot up to
        // kWeaponSlots; raising that constant calls for a further row in each group.
        return first != 0 && ((historyfields::curveBit<Table, Slots, I>() == first << I) && ...);
    }(std::make_integer_sequence<int, UnitHistory::kWeaponSlots>());
}
// Guards code that reaches a slot's bit by shifting: with two rows swapped, a change to one
// weapon's target would be noted under another's bit.
static_assert(slotsInARow<&UnitHistory::weaponTarget>(), "the weapon_target curves stand in slot order, in a row");
// Each group is checked by itself, so the weapon_stance row may stand between the target and yaw
// groups, but not inside one.
static_assert(slotsInARow<&UnitHistory::weaponYaw>(), "the weapon_yaw curves stand in slot order, in a row");
// The pitch rows directly follow the yaw rows, yet nothing here requires that; only the order
// within the group is fixed.
static_assert(slotsInARow<&UnitHistory::weaponPitch>(), "the weapon_pitch curves stand in slot order, in a row");

} // namespace

// The mask for slot i is this constant shifted left by i. It is worked out from the table, so
// adding or moving other rows needs no edit here, but files that use it get the value by linking,
// not from the header.
constinit const uint64_t UnitHistory::kWeaponTargetBit = historyfields::curveBit<Table, &UnitHistory::weaponTarget, 0>();
// constinit makes the compiler reject a run-time initialiser, so static objects in other files can
// use the value whatever their order of construction.
constinit const uint64_t UnitHistory::kWeaponYawBit = historyfields::curveBit<Table, &UnitHistory::weaponYaw, 0>();
// A shift by kWeaponSlots or more leaves the pitch group and hits the bit of some other curve,
// such as weapon_current_ammo, the next row.
constinit const uint64_t UnitHistory::kWeaponPitchBit = historyfields::curveBit<Table, &UnitHistory::weaponPitch, 0>();

// Sets the two fixed rows only. Health, stances, queues and the weapon slots are curves without
// keys at this point, so whoever spawns a unit has to append their first values before sampling
// them.
UnitHistory::UnitHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, const std::string& specid,
                         uint32_t army)
    : KindHistory(world, id, spawnTime), specid(specid), army(army)
{
    // Done after specid and army are stored, so that a lookup through the world finds both filled
    // in.
    registerInWorld();
}

// Placed last, where the deduced type of fieldTable() and the weapon bit constants are already
// defined.
QV_HISTORY_KIND(UnitHistory);
