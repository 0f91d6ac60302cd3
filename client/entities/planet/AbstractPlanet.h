// client::AbstractPlanet: what the client's entities, cursor and camera ask
// of a planet, whichever kind it is (the client planet of a game, the system
// editor's planet). Transforms are in world space, the sun at the origin.
//
// Threads: the thread that runs the client views.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Color.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "vorl/resources/Material.h"

class CollisionMesh;
struct PlanetBP;

namespace client {

// Whether the parameters' archetype has terrain ("enable_terrain"); false
// without parameters or archetype. (Out of line: the archetype's brush
// enums clash with the history's in one translation unit.)
bool archetypeHasTerrain(const PlanetBP* params);
// The archetype's name; empty without parameters or archetype.
const char* archetypeName(const PlanetBP* params);

// What a planet is lit and drawn with, from its archetype, in the HDR or the
// LDR variant (the same clash keeps it out of line). `found` is false, and
// the rest as made, without parameters or archetype.
struct PlanetLook {
    bool found = false;
    ky::Color sunDiffuse, sunSpecular;
    ky::Color daySky, dayGround, nightSky, nightGround;
    ky::Color atmosphere;
    float atmosphereDensity = 0;  // 0: no atmosphere
    std::vector<ky::Color> gasColors;  // the ramp over the temperature
    vorl::Material gasMaterial;        // none for a planet without gas
};
PlanetLook archetypeLook(const PlanetBP* params, bool hdr);

class AbstractPlanet {
public:
    // Added to the radius: what lies within it counts as the planet's
    // (orbits, the camera's near limit).
    static constexpr float kOuterMargin = 400.0f;

    // The nearest hit of the ray (origin, direction) with the planet's
    // surfaces of the flags: the mesh hit, or null; out the point and the
    // distance.
    virtual const CollisionMesh* rayHitTest(ky::Vec3<float>& hitPoint, float& hitDistance,
                                                 const ky::Vec3<float>& origin, const ky::Vec3<float>& direction,
                                                 int32_t flags) = 0;
    virtual ky::Vec3<float> getPosition() const = 0;
    virtual ky::Quat<float> getOrientation() const = 0;
    // translation(position) · rotation(orientation), and its inverse.
    virtual ky::Mat4 getWorldMatrix() const = 0;
    virtual ky::Mat4 getInverseWorldMatrix() const = 0;
    // The planet's generation parameters, or null.
    virtual const PlanetBP* getPlanetParams() const = 0;
    virtual bool isAlive() const { return true; }
    virtual float getOuterRadius() const;
    virtual bool hasTerrain() const = 0;
    virtual void setHovered(bool) {}
    virtual bool isHovered() const { return false; }
    virtual ~AbstractPlanet() = default;
};

}  // namespace client
