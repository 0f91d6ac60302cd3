// nav::AgentSpec: how one kind of unit moves under navigation control, its
// unit spec's "navigation" block. Every unit of one unit spec shares the one
// record, which the spec library owns; read-only once parsed, any thread.
//
// Distances are world units, times seconds, speeds units per second,
// accelerations units per second squared, angles radians (degrees in the
// file). Fields are named after their JSON keys.
#pragma once

#include <cstdint>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "nav/MoveType.h"

namespace ky {
class Json;
}

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

namespace nav {

struct CostStampSpec;

struct AgentSpec {
    MoveType type = MoveType::LandSmall;
    InterPlanetaryMoveType inter_planetary_type = InterPlanetaryMoveType::None;  // kept; nothing reads it yet
    bool turn_in_place = false;  // a slow ground agent facing away from its way turns on the spot first
    float acceleration = 5.0f;
    float brake = 10.0f;  // 0 or less: the speed drops to the target at once
    float move_speed = 10.0f;
    bool ignore_overshoot = false;  // silences the braking-distance warning
    float turn_speed = 1.5707964f;  // radians per second
    float turn_accel = 0;           // radians per second squared; 0 or less: no turn inertia
    float vertical_speed = 20.0f;   // climb and sink drive of air and orbital agents
    float dodge_radius = 5.0f;      // contact-sensor radius; 0 or less turns contact sensing off
    float dodge_multiplier = 1.0f;
    GoalBehavior aggressive_behavior = GoalBehavior::Follow;  // the goal behaviour attack moves pass
    float aggressive_distance = 10.0f;
    float aggressive_height = 0;  // kept; nothing reads it yet
    float hover_time = -1.0f;     // seconds before a hovering agent's goal is re-anchored; negative never
    float circle_min_time = 1.0f;
    float circle_max_time = 3.0f;
    float bank_factor = 1.0f;
    float wobble_factor = 0.2f;
    float wobble_speed = 0.1f;
    GroupPreference group_preference = GroupPreference::None;
    const CostStampSpec* park_stamp = nullptr;  // owned by the spec library; null for none
    GoalBehavior leash_behavior = GoalBehavior::Point;  // kept; nothing reads it yet
    float leash_distance = 10.0f;                      // kept; nothing reads it yet

    // Reads every key in a fixed order, each absent key keeping the field's
    // value; "turn_speed" absent means 90 degrees whatever the field held.
    // `path` (the unit spec's) names the spec in the braking-distance
    // warning. Bad names are logged and keep the default; never throws.
    // One speed step toward `target`: down by at most brake x scale x dt,
    // up by at most acceleration x scale x dt; a rate of 0 or less jumps.
    void approachSpeed(float& speed, float target, float dt, float scale) const;

    static void parse(AgentSpec& spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher);
};

// Lowers `speed` so that the mover can still stop `stopDistance` short of a
// point `distance` away with deceleration `brake`; true when it was
// lowered. brake < 0 stops dead once there; 0 never brakes.
bool brakeSpeedForDistance(float& speed, float distance, float stopDistance, float brake);

}  // namespace nav
