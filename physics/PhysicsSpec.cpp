/*
 * Overlays a JSON block on a PhysicsSpec that already holds values, and moves a free shot by the
 * result. Numbers and flags are read with the field's present value as fallback, so a base spec
 * shows through where the block is silent. Names go through the text readers of WorldLayer.h;
 * step() depends on gravityScale, ignoreGravity and airFriction alone.
 */
#include "physics/PhysicsSpec.h"

#include <sstream>
#include <string>

#include "ky/ContentRanges.h"
#include "ky/Json.h"
#include "ky/Log.h"

namespace {

constexpr float kDegreesPerRadian = 57.295776f;
constexpr float kRadiansPerDegree = 0.017453292f;

float number(const ky::Json& json, const char* key, float current)
{
    return ky::readContentFloat(json, key, current);
}

bool flag(const ky::Json& json, const char* key, bool current) { return json.get(key).toBool(current); }

// The fallback "null" is a text the readers take as no value, so type and collisionLayers get
// their present value back and shape is left alone.
std::string text(const ky::Json& json, const char* key) { return json.get(key).toString("null"); }

}  // namespace

void PhysicsSpec::parse(PhysicsSpec& spec, const ky::Json& json)
{
    physicsTypeFromString(spec.type, text(json, "type"), spec.type);
    spec.radius = number(json, "radius", spec.radius);
    physicsShapeFromString(spec.shape, text(json, "shape"));
    worldLayerFromString(spec.collisionLayers, text(json, "collision_layers"), spec.collisionLayers);
    spec.airFriction = number(json, "air_friction", spec.airFriction);
    spec.gravityScale = number(json, "gravity_scalar", spec.gravityScale);
    // The key is in degrees, the field in radians, so the fallback is converted both ways; 90 in
    // the JSON stores about 1.571.
    spec.orientationRate =
        number(json, "orient_interp_rate", spec.orientationRate * kDegreesPerRadian) * kRadiansPerDegree;
    spec.ignoreGravity = flag(json, "ignore_gravity", spec.ignoreGravity);
    spec.addToSpatialDb = flag(json, "add_to_spatial_db", spec.addToSpatialDb);
    spec.allowPushing = flag(json, "allow_pushing", spec.allowPushing);
    spec.pushSideways = flag(json, "push_sideways", spec.pushSideways);
    spec.allowUnderground = flag(json, "allow_underground", spec.allowUnderground);
    spec.syncRadiusToExtents = flag(json, "sync_radius_to_extents", spec.syncRadiusToExtents);
    spec.underwater = flag(json, "underwater", spec.underwater);

    ky::Json types = json.get("collide_with_types");
    if (types.type() == ky::Json::TYPE_Array && types.size() > 0) {
        // Cleared only for a non-empty array, so an absent or empty list keeps the old mask.
        // "Mobile" and "Structure" give 1 | 4 = 5; bad entries alone leave 0.
        spec.collideWithTypes = 0;
        for (uint64_t i = 0; i < types.size(); ++i) {
            ky::Json entry = types.at(i);
            if (entry.type() != ky::Json::TYPE_String) {
                std::ostringstream value;
                entry.write(value);
                KY_LOG(Error) << "PhysicsSpec: \"collide_with_types\" entry " << i << " is not a text: " << value.str();
                continue;
            }
            std::string name = entry.toString();
            int32_t type = PT_None;
            if (!physicsTypeFromString(type, name, PT_None) || name.empty()) {
                KY_LOG(Error) << "Invalid physics type! Type " << name << " not found.";
                continue;
            }
            spec.collideWithTypes |= type;
        }
    }
    // Comes after the flag is read, so a box overrides a false in the JSON.
    if (spec.shape == PS_Box)
        spec.syncRadiusToExtents = true;
}

void PhysicsSpec::step(ky::Vec3<float>& position, ky::Vec3<float>& velocity, float dt) const
{
    const ky::Vec3<float> up = ky::normalize(position);
    ky::Vec3<float> next = velocity;
    if (!ignoreGravity)
        next = velocity + up * (gravityScale * -10.0f * dt);
    // With airFriction 0.2 and dt 0.05, r is 0.01 and a speed of 100 drops to 99. An r above 1
    // would turn the velocity round, hence the test below.
    const float r = dt * airFriction;
    if (ky::lengthSquared(next) > 0.0001f && r < 1.0f)
        next = next - next * r;
    else
        next = {};
    // Needs the old velocity, so the new one is stored only afterwards.
    position = position + (next + velocity) * dt * 0.5f;
    velocity = next;
}
