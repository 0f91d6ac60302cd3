/*
 * Fills an agent's movement record from JSON and supplies the speed arithmetic that goes with it.
 * Parsing writes over a record that already holds defaults, so a number read through the key
 * tables falls back to what its field held. The two speed functions change a speed passed by
 * reference: approachSpeed moves it toward a target at limited rates, and brakeSpeedForDistance
 * caps it by the room left to stop. Neither keeps state between calls.
 */
#include "nav/AgentSpec.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "ky/ContentRanges.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "nav/CostStampSpec.h"

namespace nav {

namespace {

constexpr float kRadiansPerDegree = 0.017453292f;
// Braking distances from here on are warned about: the radius of a small moon.
constexpr float kLargeBrakingDistance = 150.0f;

// The plain numbers, in reading order; the named values, flags and the stamp
// go between them where parse says.
struct NumberKey {
    const char* key;
    // A pointer to member, so one table row ties a key to the float it fills in whichever spec is
    // passed.
    float AgentSpec::*field;
};

void readNumbers(AgentSpec& spec, const ky::Json& json, std::initializer_list<NumberKey> keys)
{
    for (const NumberKey& k : keys)
        spec.*k.field = ky::readContentFloat(json, k.key, spec.*k.field);
}

std::string name(const ky::Json& json, const char* key) { return json.get(key).toString("null"); }

}  // namespace

void AgentSpec::parse(AgentSpec& spec, ky::StringRange path, const ky::Json& json, vorl::SpecLib& lib,
                      ky::RefNoCount<vorl::ChangeWatcher> watcher)
{
    moveTypeFromString(spec.type, name(json, "type"), spec.type);
    // The type has to be read first, because this fallback depends on it: an orbital unit defaults
    // to System, other types to None.
    interPlanetaryMoveTypeFromString(spec.inter_planetary_type, name(json, "inter_planetary_type"),
                                     spec.type == MoveType::Orbital ? InterPlanetaryMoveType::System
                                                                    : InterPlanetaryMoveType::None);
    spec.turn_in_place = json.get("turn_in_place").toBool(spec.turn_in_place);
    readNumbers(spec, json,
                {{"acceleration", &AgentSpec::acceleration},
                 {"brake", &AgentSpec::brake},
                 {"move_speed", &AgentSpec::move_speed}});
    // The fallback is given in degrees because the result is converted: 90 becomes 1.5708, the
    // field's initial value. Passing the field itself would scale radians a second time.
    spec.turn_speed = ky::readContentFloat(json, "turn_speed", 90.0) * kRadiansPerDegree;
    spec.turn_accel = ky::readContentFloat(json, "turn_accel", spec.turn_accel) * kRadiansPerDegree;
    readNumbers(spec, json,
                {{"vertical_speed", &AgentSpec::vertical_speed},
                 {"dodge_radius", &AgentSpec::dodge_radius},
                 {"dodge_multiplier", &AgentSpec::dodge_multiplier}});
    goalBehaviorFromString(spec.aggressive_behavior, name(json, "aggressive_behavior"), spec.aggressive_behavior);
    readNumbers(spec, json,
                {{"aggressive_distance", &AgentSpec::aggressive_distance},
                 {"aggressive_height", &AgentSpec::aggressive_height},
                 {"hover_time", &AgentSpec::hover_time},
                 {"circle_min_time", &AgentSpec::circle_min_time},
                 {"circle_max_time", &AgentSpec::circle_max_time},
                 {"bank_factor", &AgentSpec::bank_factor},
                 {"wobble_factor", &AgentSpec::wobble_factor},
                 {"wobble_speed", &AgentSpec::wobble_speed}});
    groupPreferenceFromString(spec.group_preference, name(json, "group_preference"));
    spec.park_stamp = costStampSpecFromJson(lib, {}, json.get("park_stamp"), watcher);
    spec.ignore_overshoot = json.get("ignore_overshoot").toBool(spec.ignore_overshoot);
    readNumbers(spec, json, {{"leash_distance", &AgentSpec::leash_distance}});
    goalBehaviorFromString(spec.leash_behavior, name(json, "leash_behavior"), spec.leash_behavior);

    // Stopping from speed v takes v * v / (2 * brake): the defaults of 10 and 10 give 5 units,
    // while speed 60 with brake 10 gives 180 and is logged. The brake test also keeps the division
    // from zero. The spec itself is not changed here.
    if (!spec.ignore_overshoot && spec.brake > 0) {
        float distance = spec.move_speed * spec.move_speed / spec.brake * 0.5f;
        if (distance >= kLargeBrakingDistance)
            KY_LOG(Warn) << "nav spec[" << path.toString() << "] moveSpeed[" << spec.move_speed << "] vs brake["
                         << spec.brake << "] results in a VERY LARGE distanceToStartBraking[" << distance
                         << "]!!!\n"
                         << " It's recommended that brake be increased or max move speed be decreased so "
                            "'distanceToStartBraking' is less than the radius of a small moon[150].";
    }
}

void AgentSpec::approachSpeed(float& v, float t, float dt, float k) const
{
    const float diff = t - v;
    // diff is negative here, so max picks the shorter step and the speed cannot fall past t. From
    // 10 toward 4 with brake 10, k 1 and dt 0.1 it drops to 9; from 4.5 it lands on 4.
    if (diff < 0)
        v = brake > 0 ? v + std::max(-brake * k * dt, diff) : t;
    else if (diff > 0)
        v = acceleration > 0 ? v + std::min(acceleration * k * dt, diff) : t;
}

bool brakeSpeedForDistance(float& v, float d, float s, float b)
{
    // Clamped so that inside the stop distance the room left is 0, not negative.
    const float rem = d > s ? d - s : 0.0f;
    if (b <= 0) {
        if (b < 0 && rem == 0)
            v = 0;
        return false;
    }
    // The square of the highest speed that can still stop within rem. With d 12, s 2 and b 5 it is
    // 100: a speed of 15 is cut to 10 and true returned, while 8 passes unchanged.
    const float m = 2 * rem * b;
    if (v * v > m) {
        // A remainder this small yields exactly 0 instead of a creeping speed of 0.01 or less.
        v = m > 0.0001f ? std::sqrt(m) : 0.0f;
        return true;
    }
    return false;
}

}  // namespace nav
