// What projectiles and beams share when their damage reaches an entity: the
// splash filter of friendly units and the one way a weapon's damage is taken
// off an entity (health, or metal through its reclaim value).
//
// Threads: the sim thread.
#pragma once

#include <cstdint>

#include "ky/Vec.h"
#include "vorl/geometry/OBB.h"

class SimArmy;
class SimEntity;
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
