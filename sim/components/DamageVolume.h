// DamageVolume: an expanding region of splash damage on one planet (a shell's
// blast, a beam's hit, a dying unit's explosion, a scripted clearing of
// trees): a sphere, or a capsule around a segment, whose radius grows every
// tick. Units it reaches take damage once, full in its core and falling off
// linearly to its edge, or are removed outright close to its centre;
// features it reaches are removed, burnt out or set alight, each once.
//
// A volume adds itself to its planet's pending list when made; the planet's
// execute steps it until it is done and then drops it. The maker sets the
// geometry, the growth and any delay right after construction.
//
// Threads: the sim thread, inside its planet's execute. It queues health
// changes and never changes health directly.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ky/Counted.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class SimFeature;
class SimPlanet;
class SimUnit;

class DamageVolume : public ky::Counted {
public:
    using UnitFilter = std::function<bool(SimUnit&)>;
    using FeatureFilter = std::function<bool(SimFeature&)>;
    static constexpr float kIgniteAmount = 200.0f;

    // One channel's radii: removal inside removeRadius, full damage (units)
    // or burning out (features) inside the middle radius, a lesser effect out
    // to maxRadius.
    struct Channel {
        float damage = 0;
        float removeRadius = 0;
        float middleRadius = 0;  // fullDamageRadius for units, burnOutRadius for features
        float maxRadius = 0;
        bool active = false;
    };

    // Everything zero; joins the planet's pending volumes. `creditArmy` (-1:
    // nobody) is credited with the unit damage.
    DamageVolume(SimPlanet* planet, int32_t creditArmy);

    // Negative values count as 0, and each radius is at least the one inside
    // it; the channel is active when its max radius is above 0.
    void setUnitDamage(float damage, float removeRadius, float fullDamageRadius, float maxRadius,
                       UnitFilter filter = {});
    void setBurnableDamage(float damage, float removeRadius, float burnOutRadius, float maxRadius,
                           FeatureFilter filter = {});
    // Multipliers of the unit damage by armour type; types without an entry take it plainly.
    void setArmorDamageMap(const std::unordered_map<int32_t, float>& map) { armorDamageMap = map; }

    // One tick.
    void update(int32_t from, int32_t to);

    SimPlanet* planet() const { return planet_; }
    const Channel& unitChannel() const { return unit; }
    const Channel& burnableChannel() const { return burnable; }
    bool hasHit(uint32_t unitId) const { return hitUnits.count(unitId) != 0; }

    bool done = false;
    int32_t creditArmy = -1;
    float delayRemaining = 0;  // seconds; the radius holds still meanwhile
    bool delayDamage = false;  // no damage during the delay
    ky::Vec3<float> segmentStart{};
    ky::Vec3<float> segmentEnd{};  // segmentStart for a sphere
    float radius = 0;
    float radiusVelocity = 0;  // per second
    float radiusAccel = 0;     // per second squared

private:
    void applyDamage(int32_t to);
    void damageUnits(int32_t to);
    void burnFeatures(int32_t to);
    float unitDamageFor(const SimUnit& unit) const;

    SimPlanet* planet_;  // not counted: the planet holds its volumes
    Channel unit;
    std::unordered_map<int32_t, float> armorDamageMap;
    std::unordered_set<uint32_t> hitUnits;  // membership only
    UnitFilter unitFilter;
    Channel burnable;
    std::vector<ky::Ref<SimFeature>> candidateFeatures;
    bool candidatesGathered = false;
    FeatureFilter featureFilter;
};
