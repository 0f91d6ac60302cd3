// What projectiles, beams, weapons and dying units share when their damage
// reaches an entity: the splash filter of friendly units, the one way a
// weapon's damage is taken off an entity (health, or metal through its
// reclaim value), and the damage volume and decal an ammunition leaves.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/components/DamageVolume.h"
#include "vorl/geometry/OBB.h"

class SimArmy;
class SimEntity;
class SimPlanet;
class SimUnit;
class SimWorld;
struct AmmoSpec;

// The same army or an Allied or AlliedEco one; a unit already removed from
// the game is never friendly.
bool isFriendlyUnit(const SimArmy* owner, SimUnit* unit);
// The same army or any relation but Hostile; a removed unit never is.
bool isNonHostileUnit(const SimArmy* owner, SimUnit* unit);

// Takes `amount` of the ammunition's damage off `entity` at `time` (metal at
// `from` for Metal damage) for `owner` (may be null). With `armor` the
// unit's armour multiplier applies first. Returns the amount applied.
float applyWeaponDamage(SimWorld* world, SimArmy* owner, const AmmoSpec& spec, SimEntity* entity, float amount,
                        int32_t from, int32_t time, bool armor);

// The distance from a point to the nearest point of a box (0 inside).
float distanceToBox(const ky::Vec3<float>& point, const ky::OBB& box);

// The splash factor at distance d from the box of a unit: 1 when full >=
// radius, else (radius - full - (d - full)) / (radius - full) clamped to [0, 1].
float splashFactor(float d, float full, float radius);

// A damage volume on `planet` credited to `creditArmy` (-1: nobody), filled
// from the ammunition's "damage_volume" (required): the segment from `start`
// to `end` (equal for a sphere), its radius, growth and delay, the armour
// map, the unit channel when "damage" > 0 and the burnable channel when
// "burn_damage" > 0, with the given filters. The planet steps it from its
// next execute on.
ky::Ref<DamageVolume> makeAmmoDamageVolume(SimPlanet* planet, int32_t creditArmy, const AmmoSpec& spec,
                                           const ky::Vec3<float>& start, const ky::Vec3<float>& end,
                                           DamageVolume::UnitFilter unitFilter,
                                           DamageVolume::FeatureFilter featureFilter);

// The splash filter as a damage volume's unit filter: refuses the unit with
// id `exceptId` (kNoEntity: none) and, unless the ammunition's
// "splash_damages_allies" is set, units friendly to `owner` that are still in
// the game. The owner is held for as long as the volume lives.
DamageVolume::UnitFilter splashUnitFilter(SimArmy* owner, const AmmoSpec& spec, uint32_t exceptId);
// Feature filters of damage volumes: features whose spec burns, or whose
// spec takes damage.
bool isBurnableFeature(SimFeature& feature);
bool isDamageableFeature(SimFeature& feature);

// One of `decals` picked by the world's generator (one draw), left on
// `planet` for `army` at `position`. Without a planet or decals: nothing,
// and no draw.
void leaveDecal(SimWorld* world, SimPlanet* planet, SimArmy* army, const std::vector<std::string>& decals,
                const ky::Vec3<float>& position, const ky::Quat<float>& orientation);

// The shortest rotation from +Z to the direction of `point` from the planet's
// centre: how impact effects stand on the surface.
ky::Quat<float> surfaceOrientation(const ky::Vec3<float>& point);
