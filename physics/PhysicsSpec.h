// PhysicsSpec: the JSON block that configures a body (its physics type,
// size, shape, collision layers and motion), which unit and ammunition specs
// load by path through the spec library. Read-only once parsed; any thread.
#pragma once

#include <cstdint>

#include "ky/Vec.h"
#include "physics/WorldLayer.h"

namespace ky {
class Json;
}

struct PhysicsSpec {
    int32_t type = PT_Mobile;
    float radius = 3.0f;  // collision radius, world units
    int32_t shape = PS_Sphere;
    int32_t collisionLayers = WL_AnyGround;  // world layers its surface snaps consider
    int32_t collideWithTypes = -1;           // physics types it collides with; all by default
    float airFriction = 0;                   // fraction of the velocity removed per second
    float gravityScale = 1.0f;               // times the 10 units/s^2 of the Air and Orbital layers
    float orientationRate = 0;               // radians per second; 0 records the physical orientation directly
    bool ignoreGravity = false;
    bool addToSpatialDb = true;
    bool allowPushing = true;
    bool pushSideways = true;
    bool allowUnderground = false;
    bool syncRadiusToExtents = true;
    bool underwater = false;

    // Fills a spec that already holds the defaults (or a base spec's values):
    // each key present replaces its field. Never throws; a bad entry of
    // "collide_with_types" is logged and skipped.
    static void parse(PhysicsSpec& spec, const ky::Json& json);

    // One point-mass step of a free shot over `dt` seconds, with planet space
    // positions (origin at the planet centre): gravity of 10 units/s^2 times
    // the scale toward the centre unless ignored, then drag; a speed that
    // falls to 0.01 units/s or a drag step of a whole second's worth stops
    // the shot. The position moves by the mean of the old and new velocity.
    void step(ky::Vec3<float>& position, ky::Vec3<float>& velocity, float dt) const;
};
