// The planet and dynamic brush kinds: their field tables and the brush's dump forms.
#include "history/PlanetHistory.h"

#include "history/DynamicBrushHistory.h"
#include "history/HistoryFields.h"
#include "trelproto/records/PlanetSnapshot.h"

namespace {

// A brush enumeration prints its name, or its signed number when it has none.
void showProjection(std::ostream& os, const trelproto::BrushProjection& v) { trelproto::printEnum(os, v); }
void showOperation(std::ostream& os, const trelproto::BrushOp& v) { trelproto::printEnum(os, v); }

} // namespace

// ------------------------------------------------------------------ planet

const auto& PlanetHistory::fieldTable()
{
    using H = PlanetHistory;
    using S = PlanetHistoryStorage;
    using T = historyfields::Table<H, S>;
    // Each row ties a name to a history member and to its counterpart in PlanetHistoryStorage; a
    // curve has two counterparts there, one for the key times and one for the values. A new saved
    // field needs a row here as well as its members. weapon_info and target_planet also pass a
    // value of their own, Idle with 0xFFFFFFFF twice and -1, where the other rows pass none.
    static const auto table = std::make_tuple(
        T::fixed("config_index", &H::configIndex, &S::config_index),
        T::curve<&H::pos>("pos", &S::pos_curve_times, &S::pos),
        T::curve<&H::orient>("orient", &S::orient_curve_times, &S::orient),
        T::curve<&H::minGroundHeight>("min_ground_height", &S::min_ground_height_curve_times, &S::min_ground_height),
        T::curve<&H::maxGroundHeight>("max_ground_height", &S::max_ground_height_curve_times, &S::max_ground_height),
        T::curve<&H::orbitalParameters>("orbital_parameters", &S::orbital_parameters_curve_times,
                                        &S::orbital_parameters),
        T::curve<&H::celestialItinerary>("celestial_itinerary", &S::celestial_itinerary_curve_times,
                                         &S::celestial_itinerary),
        T::curve<&H::celestialState>("celestial_state", &S::celestial_state_curve_times, &S::celestial_state),
        T::curve<&H::armyThrustPower>("army_thrust_power", &S::army_thrust_power_curve_times, &S::army_thrust_power),
        T::curve<&H::thrustControlArmy>("thrust_control_army", &S::thrust_control_army_curve_times,
                                        &S::thrust_control_army),
        T::curve<&H::weaponInfo>("weapon_info", &S::weapon_info_curve_times, &S::weapon_info,
                                 PlanetWeaponInfo{0xFFFFFFFFu, 0xFFFFFFFFu, PlanetWeaponState::Idle}),
        T::curve<&H::targetPlanet>("target_planet", &S::target_planet_curve_times, &S::target_planet, -1),
        T::curve<&H::collisionImminent>("collision_imminent", &S::collision_imminent_curve_times,
                                        &S::collision_imminent),
        T::curve<&H::dead>("dead", &S::dead_curve_times, &S::dead),
        T::curve<&H::selfGuided>("self_guided", &S::self_guided_curve_times, &S::self_guided),
        T::curve<&H::velocity>("velocity", &S::velocity_curve_times, &S::velocity),
        T::curve<&H::respawn>("respawn", &S::respawn_curve_times, &S::respawn));
    // The table is a function-local static, built on the first call, so the reference stays valid
    // until the program exits.
    return table;
}

// Takes only the one fixed field. The curves start without keys, and sampling an empty step curve
// is fatal, so a new planet needs its first appends before anyone samples, say, dead or
// targetPlanet.
PlanetHistory::PlanetHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime, uint32_t configIndex)
    : KindHistory(world, id, spawnTime), configIndex(configIndex)
{
    // Runs in the body, after the base and configIndex are set, so the world does not get a
    // half-filled planet.
    registerInWorld();
}

// Stands below fieldTable() because that method's return type is deduced: a use ahead of its
// definition does not compile.
QV_HISTORY_KIND(PlanetHistory);

// ------------------------------------------------------------------ dynamic brush

const auto& DynamicBrushHistory::fieldTable()
{
    using H = DynamicBrushHistory;
    using S = DynamicBrushHistoryStorage;
    using T = historyfields::Table<H, S>;
    using historyfields::Enc;
    // All seven rows are fixed, so a brush has no curves and no key times. The two enumerations
    // spell out Enc::Plain only because the print function comes after it in the argument list.
    static const auto table = std::make_tuple(
        T::fixed("activation_time", &H::activationTime, &S::activation_time),
        T::fixed("planet", &H::planet, &S::planet),
        T::fixed("specid", &H::specid, &S::specid),
        T::fixed("projection", &H::projection, &S::projection, Enc::Plain, &showProjection),
        T::fixed("operation", &H::operation, &S::operation, Enc::Plain, &showOperation),
        T::fixed("transform", &H::transform, &S::transform),
        T::fixed("voxel_invalidate_radius", &H::voxelInvalidateRadius, &S::voxel_invalidate_radius));
    return table;
}

// activationTime is unsigned while spawnTime is signed. Comparing the two directly converts
// spawnTime to unsigned, so a spawn time of -1 would count as 4294967295.
DynamicBrushHistory::DynamicBrushHistory(HistoryWorld* world, uint32_t id, int32_t spawnTime,
                                         uint32_t activationTime, uint32_t planet, const std::string& specid,
                                         trelproto::BrushProjection projection, trelproto::BrushOp operation, const ky::Mat4& transform,
                                         float voxelInvalidateRadius)
    : KindHistory(world, id, spawnTime), activationTime(activationTime), planet(planet), specid(specid),
      projection(projection), operation(operation), transform(transform),
      voxelInvalidateRadius(voxelInvalidateRadius)
{
    registerInWorld();
}

QV_HISTORY_KIND(DynamicBrushHistory);
