// StageSpec: one flight stage of a staged projectile. The seeking flight
// model copies the fields of the stage it enters into its own state. A path
// or an inline object in an ammunition spec's "stages"; read-only once parsed.
#pragma once

#include "ky/StringRange.h"

namespace ky {
class Json;
}

struct StageSpec {
    bool apply_thrust = true;  // the projectile thrusts during the stage
    bool ignores_gravity = false;
    bool ignores_LOS = false;
    bool rotates_to_velocity = true;  // the nose turns along the velocity
    bool release_payload = false;     // when the stage begins
    bool release_payload_on_impact = false;
    bool die_here = false;  // the projectile dies where it is when the stage begins
    float stage_duration = 0;      // milliseconds; 0 or less for no time limit
    float stage_turn_rate = 360;   // degrees per second, kept in degrees: the flight model converts it
    float stage_change_range = 0;  // stage-change conditions of the flight model
    float stage_change_height = 0;
    float stage_change_height_below = 0;
    float climb_angle = 0;  // radians (degrees in the file)

    // Every key absent or null keeps its field; never throws, logs nothing.
    static void parse(StageSpec& spec, ky::StringRange name, const ky::Json& json);
};
