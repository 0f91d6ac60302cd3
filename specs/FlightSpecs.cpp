/*
 * Fills stage, damage volume, planet impact and planet weapon specs from JSON. The first two go
 * through readFields with a table that ties each key to a member; the other two read their keys
 * directly, the weapon converting units on the way. An absent key leaves its field as the caller
 * passed it in, so the values already in the struct act as the defaults.
 */
#include "ky/ContentRanges.h"
#include "ky/Json.h"
#include "specs/DamageVolumeSpec.h"
#include "specs/KeyTable.h"
#include "specs/PlanetWeaponSpec.h"
#include "specs/StageSpec.h"

namespace {

using namespace key_table;

// The helper chosen for a row fixes its conversion: climb_angle is written in degrees and stored
// in radians, so 90 becomes about 1.5708 if the key's content range admits it, while the other
// numbers keep the file's unit.
const Field<StageSpec> kStageFields[] = {
    flag("apply_thrust", &StageSpec::apply_thrust),
    flag("ignores_gravity", &StageSpec::ignores_gravity),
    flag("ignores_LOS", &StageSpec::ignores_LOS),
    flag("rotates_to_velocity", &StageSpec::rotates_to_velocity),
    flag("release_payload", &StageSpec::release_payload),
    flag("release_payload_on_impact", &StageSpec::release_payload_on_impact),
    flag("die_here", &StageSpec::die_here),
    number("stage_duration", &StageSpec::stage_duration),
    number("stage_turn_rate", &StageSpec::stage_turn_rate),
    number("stage_change_range", &StageSpec::stage_change_range),
    number("stage_change_height", &StageSpec::stage_change_height),
    number("stage_change_height_below", &StageSpec::stage_change_height_below),
    degrees("climb_angle", &StageSpec::climb_angle),
};

const Field<DamageVolumeSpec> kDamageVolumeFields[] = {
    number("initial_radius", &DamageVolumeSpec::initial_radius),
    number("radius_velocity", &DamageVolumeSpec::radius_velocity),
    number("radius_accel", &DamageVolumeSpec::radius_accel),
    number("delay", &DamageVolumeSpec::delay),
    flag("delay_damage", &DamageVolumeSpec::delay_damage),
    number("unit_remove_radius", &DamageVolumeSpec::unit_remove_radius),
    number("burnable_remove_radius", &DamageVolumeSpec::burnable_remove_radius),
};

}  // namespace

void StageSpec::parse(StageSpec& spec, ky::StringRange name, const ky::Json& json)
{
    readFields(spec, json, kStageFields);
}

void DamageVolumeSpec::parse(DamageVolumeSpec& spec, ky::StringRange name, const ky::Json& json)
{
    readFields(spec, json, kDamageVolumeFields);
}

void PlanetImpactSpec::parse(PlanetImpactSpec& spec, ky::StringRange name, const ky::Json& json)
{
    spec.delay_time = ky::readContentFloat(json, "delay_time", spec.delay_time);
}

void PlanetWeaponSpec::parse(PlanetWeaponSpec& spec, ky::StringRange name, const ky::Json& json)
{
    ky::Json charge = json.get("charge_up_time");
    // Seconds become whole milliseconds: 2.5 gives 2500 and 0.0019 gives 1. A product that does
    // not fit 32 signed bits keeps the current value.
    if (!charge.isNull())
        spec.charge_up_time = truncatedInt(charge.toNumber(spec.charge_up_time / 1000.0) * 1000.0, spec.charge_up_time);
    ky::Json turn = json.get("turn_rate");
    // The fallback is turned into degrees because the result is multiplied back into radians.
    // Skipping an absent key keeps the stored float exact, where dividing and multiplying again
    // could change its last bit.
    if (!turn.isNull())
        spec.turn_rate =
            ky::readContentFloat(json, "turn_rate", spec.turn_rate / kRadiansPerDegree) * kRadiansPerDegree;
}
