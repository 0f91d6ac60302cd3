// client::AbstractPlanet: what the cameras need of a planet: its frame, its
// radii, whether it may be focused, and a ray cast against its terrain. The
// client planets implement it; the camera tests implement it over a sphere
// or a built planet's collision geometry.
//
// Cameras never keep a planet pointer past a call: controllers hold the
// planet's entity id and find the planet in their owner's planet list
// (client::CameraOwner::findPlanet) each time they use it, so a planet the
// world removes cannot dangle in a controller, a blend or an anchor.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <optional>

#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "vorl/geometry/Ray.h"

namespace client {

// Where a terrain ray cast met the ground, in the planet's frame.
struct PlanetRayHit {
    ky::Vec3<float> position;
    ky::Vec3<float> normal;  // unit, outward
};

class AbstractPlanet {
public:
    virtual ~AbstractPlanet() = default;

    // The nearest terrain hit of a ray given in the planet's frame. `mode`
    // is the caller's layer mask of the collision geometry (0: every
    // layer), `value` the longest hit distance in units of the ray's
    // direction (0: no limit).
    virtual std::optional<PlanetRayHit> rayCast(const ky::Ray& ray, int32_t mode, float value) const = 0;
    virtual ky::Vec3<float> position() const = 0;     // world
    virtual ky::Quat<float> orientation() const = 0;  // planet frame to world
    virtual ky::Mat4 worldTransform() const = 0;      // planet frame to world
    virtual ky::Mat4 inverseWorldTransform() const = 0;
    virtual float radius() const = 0;  // the configuration's radius
    // False while the planet is being built or removed: cameras never focus it.
    virtual bool isReady() const = 0;
    virtual float outerRadius() const = 0;  // radius + 400 for a client planet
    // Set when cameras use the bare radius instead of the outer radius.
    virtual bool usesBareRadius() const = 0;
    virtual bool isAlive() const = 0;
    virtual int32_t entityId() const = 0;
    // The celestial view's hover highlight.
    virtual void setHovered(bool) {}
};

}  // namespace client
