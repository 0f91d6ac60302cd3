// The AI's stateless helpers on a planet: the surface distance between two
// points, the movement type and ranges of a group of units, and the damage
// rate the AI credits a weapon with. Each opens a profiler zone named after
// itself.
//
// Threads: any brain's tick; they only read the sim.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "nav/MoveType.h"
#include "vorl/geometry/OBB.h"

struct AmmoSpec;
class SimPlanet;
namespace nav {
struct Voxel;
}
class SimUnit;
class UnitSpec;
struct ToolSpec;

// The AI keeps positions as vectors and means "no position" by the zero
// vector: rally points, landing and deploy positions not found.
inline bool isZero(const ky::Vec3<float>& v)
{
    return v.x == 0 && v.y == 0 && v.z == 0;
}

// The great-circle distance of two planet-relative points at the planet's
// surface (for a planet without terrain, 400 above its body).
float surfaceDistance(const ky::Vec3<float>& a, const ky::Vec3<float>& b, const SimPlanet& planet);

// A candidate build site: where and how a structure would stand, and whether
// it is blocked for now or only marginal.
struct BuildLocation {
    ky::Vec3<float> position;
    ky::Quat<float> orientation;
    bool blocked = false;
    bool marginal = false;
};

// Turns the box's axes by q: the columns of q's rotation matrix, made once,
// the same products as Quat::rotate of each unit axis.
void setAxes(ky::OBB& box, const ky::Quat<float>& q);

// Placement result codes.
inline constexpr int32_t kPlaceable = 0;
inline constexpr int32_t kPlaceableMarginal = 1;
inline constexpr int32_t kBlockedForNow = 2;
inline constexpr int32_t kNotPlaceable = 3;

// The probes of a site search made ahead, a slice at a time: where each
// grid point's segment, from above the highest ground to below the lowest,
// first meets the ground of the search's layers. They belong to one grid
// (centre, radius, steps, the planet's radius and ground heights, layers)
// over one collision geometry: a search of the same grid, while the geometry
// has had no mesh added or removed, takes them as its own casts would find
// them, and casts only the points not probed yet. Anything else starts over.
class SiteProbes {
public:
    // Probes up to `count` more points of the search findPlacesToBuild would
    // make with these arguments now. Returns the number of points probed.
    size_t advance(const int32_t footprint[3], float buffer, int32_t layers, SimPlanet& planet,
                   const ky::Vec3<float>& center, float radius, size_t count);
    // Forgets every probe (keeping the memory).
    void clear();

    // One point's probe: the ground's point and the normal of the triangle met.
    struct Probe {
        ky::Vec3<float> point;
        ky::Vec3<float> normal;
        bool hit = false;
    };
    // What a probe depends on, compared bit for bit.
    struct Key {
        const void* geometry = nullptr;
        uint64_t changes = 0;
        uint64_t meshes = 0;
        int32_t nextMeshId = 0;  // a load's renumbering moves it
        float center[3] = {0, 0, 0};
        float stepA = 0, stepB = 0, planetRadius = 0, top = 0, bottom = 0;
        int64_t nA = 0, nB = 0;
        int32_t mask = 0;
    };
    const Key& key() const { return key_; }
    const std::vector<Probe>& probes() const { return probes_; }

private:
    Key key_;
    std::vector<Probe> probes_;  // grid order, row by row
};

// The sites of a grid around `center` (planet-relative) within `radius`,
// stepped by 1.25 footprints plus the buffer along the surface, each tested
// with validateBuildPosition; in grid order. Orbital footprints take every
// grid point, 400 above the planet's body, untested. A step that is not
// positive (a zero footprint and buffer) finds nothing. `probes`, when given
// and made for this search's grid, stand for the casts of the points they
// cover; the sites are the same either way.
std::vector<BuildLocation> findPlacesToBuild(const int32_t footprint[3], float buffer, int32_t layers,
                                             SimPlanet& planet, const ky::Vec3<float>& center, float radius,
                                             const SiteProbes* probes = nullptr);
// The placement code of a box (its first two half extents widened by the
// buffer for the overlap test): the ground and the structures, then, with
// checkObjects, metal spots (on planets poor in metal) and control points
// overlapping the widened box make it not placeable.
int32_t validateBuildPosition(const ky::OBB& box, float buffer, int32_t layers, SimPlanet& planet, bool checkObjects);
// A metal spot a basic and (maybe) an advanced extractor may stand on.
struct MetalSpotInfo {
    ky::Vec3<float> position;  // on the water surface for a spot under the sea
    ky::Quat<float> orientation;
    bool basicPlaceable = false;
    bool advancedPlaceable = false;
    bool underwater = false;
};

// A control point a control module may stand on.
struct ControlPointSite {
    ky::Vec3<float> position;
    ky::Quat<float> orientation;
    bool blocked = false;
};

// The metal spots whose boxes meet the cube centre ± radius, in tree order,
// on which the basic extractor could stand (for `army`), skipping those a
// control point covers.
std::vector<MetalSpotInfo> findMetalSpotsToBuildOn(const UnitSpec& basic, const UnitSpec& advanced, int32_t armyIndex,
                                                   SimPlanet& planet, const ky::Vec3<float>& center, float radius);
// Every control point of the planet the module could stand on (for `army`).
std::vector<ControlPointSite> findControlPointsToBuildOn(const UnitSpec& module, int32_t armyIndex, SimPlanet& planet);

// The navigation voxel of the movement type nearest the surface under
// `position`, or null.
const nav::Voxel* projectToPlanetSurface(SimPlanet& planet, const ky::Vec3<float>& position, uint32_t moveType);

// The movement type every unit of the group can use; {false, 0} for an empty
// group, a unit without navigation, or two types no unit of the pair shares.
std::pair<bool, uint8_t> mostRestrictiveCommonMoveType(const std::vector<SimUnit*>& units);
// The more restrictive of two movement types that units of both can follow
// together; false for a pair that shares none (such as land-small and
// amphibious-large).
bool commonMoveType(uint8_t a, uint8_t b, uint8_t& out);
// The distinct movement types of the group; empty when a unit has no navigation.
std::set<uint8_t> validMoveTypesForGroup(const std::vector<SimUnit*>& units);

// Damage per second of a weapon with that ammunition: fire rate (capped by
// an energy or metal ammunition supply) times direct damage, raised by
// splash, or burn with a damage volume. 0 without direct damage.
float weaponDamageRate(const ToolSpec& tool, const AmmoSpec& ammo);

// Over the group: the longest weapon range, the longest among weapons that
// target any of `layers`, and the longest surface-and-air sight radius; 0 for
// an empty group.
float maxWeaponRangeForUnits(const std::vector<SimUnit*>& units);
float maxWeaponRangeForUnitsForLayers(const std::vector<SimUnit*>& units, int32_t layers);
float maxSightRangeForUnits(const std::vector<SimUnit*>& units);
