/*
 * Turns directions on a planet into metal spot boxes, from the planet source's list or from seeded
 * random clusters. Both ways share the spot size, the cast onto the ground and the amphibious
 * voxel test, then hand boxes to the callback and return a share of the surface. The random way
 * gathers its spots in one PlacementState, whose tree of accepted boxes keeps later spots apart,
 * and calls back only once the limit is applied. A draw added, dropped or moved changes what an
 * existing seed gives.
 */
#include "planet/MetalSpots.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>

#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "ky/Random.h"
#include "nav/NavWorld.h"
#include "nav/path/StructurePlacement.h"
#include "nav/path/StructureQueries.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/GroundBox.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetSource.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "specs/FeatureSpec.h"
#include "specs/SpecCallbacks.h"
#include "vorl/geometry/SwizzleTree.h"

namespace qvent {

namespace {

using V3 = ky::Vec3<float>;
using Q = ky::Quat<float>;

constexpr float kGuard = 1.1754944e-38f;
constexpr float kCastMargin = 5;       // the casts start this far above the highest ground and end this far below the lowest
constexpr uint32_t kAmphibious = 1;    // the move type whose ground a spot must be usable for
constexpr int32_t kSpotCastLayers = WL_LandHorizontal | WL_Seafloor;  // 9
constexpr int32_t kFootprintLayers = WL_AnyHorizontalGroundOrWaterSurface;  // 77
constexpr int32_t kAttemptsPerSpot = 30;

// The guard keeps a zero vector from dividing by zero: it stays (0, 0, 0).
V3 unit(const V3& v) { return v / (ky::length(v) + kGuard); }

// A metal spot's box: `half` across and high, at `point`, its third axis
// along `normal`.
ky::OBB spotBox(const V3& point, const V3& normal, const V3& half)
{
    return orientedBox(point, half, Q::fromToUnit(V3{0, 0, 1}, normal));
}

// What both forms take from the metal spot spec.
struct SpotSize {
    V3 placementSize;  // the full size the content file gives; the shares use it
    V3 half;           // the box's half extents (A, A, h.z)
    bool valid = false;
};

// Empty without a config, archetype or spec. Both placement functions return 0 in that case, so
// they may dereference the config afterwards.
std::optional<SpotSize> loadSpotSize(vorl::SpecLib& lib, const MetalSpotParams& params)
{
    const PlanetArchetypeSpec* archetype = params.config ? params.config->archetype : nullptr;
    const FeatureSpec* spec = archetype ? loadSpec<FeatureSpec>(lib, archetype->metalSpotSpec, nullptr) : nullptr;
    if (!spec) {
        KY_LOG(Error) << "Unable to load metal spot spec.";
        return std::nullopt;
    }
    SpotSize size;
    size.placementSize = spec->placement_size;
    V3 h = spec->placement_size * 0.5f;
    float h2 = h.x * h.x + h.y * h.y + h.z * h.z;
    // NaN sizes from a mod fail here too, instead of making NaN boxes.
    size.valid = h2 > 0 && std::isfinite(h2);
    if (!size.valid) {
        KY_LOG(Error) << "Unable to find a valid metal spot placement size.";
        h = {1, 1, 1};
    }
    // Half the diagonal of a square on the longer side, plus one unit, so that the footprint fits
    // inside at any turn about the normal: a size of 20 x 20 x 10 gives h = (10, 10, 5) and A =
    // 15.14.
    float A = std::max(h.x, h.y) * 1.4142135f + 1;
    size.half = {A, A, h.z};
    return size;
}

const CollisionGeometry* collisionOf(nav::NavWorld& world)
{
    PhysicsWorld* physics = world.state ? world.state->physicsWorld : nullptr;
    return physics ? physics->collisionGeometry.get() : nullptr;
}

struct PlacedSpot {
    V3 point;
    V3 normal;
};

// Everything one random placement keeps for its duration.
struct PlacementState {
    nav::NavWorld& world;
    const CollisionGeometry* geometry;
    PhysicsWorld* physics;
    ky::Random random;
    V3 half;
    float halfSpacingAngle;
    float castTop, castBottom;
    float waterRadius;
    std::vector<PlacedSpot> spots{};
    // The tree points into `boxes`; unique_ptr keeps the boxes put as it grows.
    std::vector<std::unique_ptr<ky::OBB>> boxes{};
    // Declared after `boxes`, so it is destroyed first and never points at freed boxes.
    ky::SwizzleTree<ky::OBB> boxTree{};
    std::vector<DynamicObj*> overlaps{};
    uint64_t placed = 0;
    uint64_t casts = 0;
};

// An angle in [-half spacing, +half spacing) from one draw.
float drawAngle(PlacementState& s) { return s.halfSpacingAngle * (2 * s.random.uniform() - 1); }

// The tree narrows the search by bounds, then the boxes themselves are tested. `hit` is
// overwritten for each box, so the query has to end at the first overlap, which the callback asks
// for by returning false.
bool overlapsPlaced(PlacementState& s, const ky::OBB& candidate)
{
    bool hit = false;
    s.boxTree.queryBox(
        candidate.bounds(),
        [&](ky::OBB* placed) {
            ky::OBB other = *placed;
            other.halfExtents = candidate.halfExtents;
            hit = other.overlaps(candidate);
            return !hit;
        },
        ~0u);
    return hit;
}

// Up to `size` spots around `p`, within 30 failed attempts per spot asked.
void placeMetalSpotCluster(PlacementState& s, const V3& p, int32_t size)
{
    if (size <= 0 || !s.geometry)
        return;
    const V3 d = unit(p);
    // a1 and a2 are the two axes the direction is tilted about. The cross product vanishes when d
    // lies along x, so another axis is tried then; a2 needs no unit() because d and a1 are
    // perpendicular unit vectors.
    V3 a1 = ky::cross(d, V3{1, 0, 0});
    if (std::fabs(ky::length(a1)) <= 0.001f)
        a1 = ky::cross(d, V3{0, 1, 0});
    if (std::fabs(ky::length(a1)) <= 0.001f)
        a1 = ky::cross(d, V3{0, 0, 1});
    a1 = unit(a1);
    const V3 a2 = ky::cross(d, a1);
    int32_t done = 0, failed = 0;
    // Only failures use up the budget: a cluster of 3 stops at 3 spots or at 90 failures and keeps
    // what it has.
    while (done < size && failed < kAttemptsPerSpot * size) {
        // Both draws are named first because C++ leaves the order of calls within one product
        // unspecified, and a seed must give the same two angles each time.
        float first = drawAngle(s);
        float second = drawAngle(s);
        V3 dir = Q::rotate(Q::fromAxisAngle(a1, second) * Q::fromAxisAngle(a2, first), d);
        SegmentHitResult hit = s.geometry->segmentHitTest({dir * s.castTop, dir * s.castBottom}, kSpotCastLayers,
                                                          false, true);
        ++s.casts;
        const nav::Voxel* voxel = hit.mesh ? s.world.findVoxel(hit.point) : nullptr;
        if (!voxel || !voxel->isPathableFor(kAmphibious)) {
            ++failed;
            continue;
        }
        const V3 normal = hit.triangle ? hit.triangle->normal : dir;
        ky::OBB candidate = spotBox(hit.point, normal, s.half);
        if (overlapsPlaced(s, candidate)) {
            ++failed;
            continue;
        }
        // Over the sea floor the spot's structures stand on the water.
        ky::OBB test = candidate;
        if (voxel->getWorldLayerMask() & WL_Seafloor)
            test.center = unit(hit.point) * s.waterRadius;
        ky::OBB footprint = nav::makePlacementFootprint(test);
        if ((s.physics && nav::findOverlappingStructures(*s.physics, s.overlaps, footprint)) ||
            nav::getFootprintLayers(s.world, footprint, kFootprintLayers, false) != nav::kPlacementOk) {
            ++failed;
            continue;
        }
        // The box on the ground is stored, not the one raised to the water, so spots are compared
        // with each other where they are handed out. Only accepted spots enter the tree.
        s.boxes.push_back(std::make_unique<ky::OBB>(candidate));
        s.boxTree.insert(candidate.bounds(), s.boxes.back().get(), 1);
        s.spots.push_back({hit.point, normal});
        ++s.placed;
        ++done;
    }
}

// std::clamp would let NaN through, as comparisons with it are false; here it counts as density 0.
float densityOf(float metalDensity) { return std::isnan(metalDensity) ? 0.0f : std::clamp(metalDensity, 0.0f, 1.0f); }

}  // namespace

std::vector<MetalClusterEntry> metalClusterTable(float metalClusters, float metalDensity, size_t sampleCount)
{
    const float density = densityOf(metalDensity);
    std::vector<MetalClusterEntry> table;
    // t is 1 at the neutral setting, and tilt runs from -1 for size 1 to +1 for size 4.
    // metalClusters 0 gives weights 20, 11 and 2 and no size 4 (its w is -0.75); 1 gives no size 1
    // (its w is 0) and weights 5, 9 and 13 for sizes 2 to 4.
    const float t = 2 * metalClusters;
    uint32_t s = 0;
    for (int32_t i = 0; i < 4; ++i) {
        float w = 1 - 0.25f * float(i);
        float tilt = 2 * float(i) / 3 - 1;
        if (t < 1)
            w -= tilt * (1 - t);
        if (t > 1)
            w += tilt * (t - 1);
        if (w > 0) {
            // Weights past 2^24 lose nothing of meaning; keep the sum within 32 bits.
            uint32_t weight = uint32_t(std::min(std::ceil(10 * w), 16777216.0f));
            table.push_back({weight, i + 1});
            s += weight;
        }
    }
    if (density >= -0.001f && density <= 0.001f)
        table.clear();
    // The sum of the other weights is part of this entry, so even density 1 leaves about half of
    // the draws without a cluster. 100 points at density 0.5 and weights summing to 26 give 75 +
    // 26 = 101, so 26 draws in 127 ask for a cluster.
    const float none = float(sampleCount) * 1.5f * (1 - density) + float(s);
    table.push_back({uint32_t(std::min(none, 4.0e9f)), 0});
    return table;
}

float placeListedMetalSpots(vorl::SpecLib& lib, nav::NavWorld& world, MetalSpotParams params,
                            MetalSpotCallback spotCallback)
{
    std::optional<SpotSize> size = loadSpotSize(lib, params);
    if (!size)
        return 0;
    const CollisionGeometry* geometry = collisionOf(world);
    ky::Json list = params.config->source.get("metal_spots");
    uint64_t handedOut = 0;
    for (uint64_t i = 0; geometry && i < list.size(); ++i) {
        V3 d = unit(ky::jsonToVec3(list.at(i), V3{0, 0, 0}));
        SegmentHitResult hit = geometry->segmentHitTest(
            {d * (params.maxSurfaceRadius + kCastMargin), d * (params.minRadius - kCastMargin)}, kSpotCastLayers,
            false, false);
        if (params.castCount)
            ++*params.castCount;
        if (!hit.mesh)
            continue;
        const nav::Voxel* voxel = world.findVoxel(hit.point);
        if (!voxel || !voxel->isPathableFor(kAmphibious))
            continue;
        spotCallback(spotBox(hit.point, hit.triangle ? hit.triangle->normal : d, size->half));
        ++handedOut;
    }
    if (!size->valid)
        return 0;
    return float(handedOut) * size->placementSize.x * size->placementSize.y * 2 / params.surfaceArea;
}

float placeRandomMetalSpots(vorl::SpecLib& lib, nav::NavWorld& world, MetalSpotParams params,
                            const std::vector<V3>& samplePoints, const std::vector<V3>& extraPoints,
                            MetalSpotCallback spotCallback)
{
    std::optional<SpotSize> size = loadSpotSize(lib, params);
    if (!size)
        return 0;
    const PlanetBP& bp = *params.config;
    const std::vector<MetalClusterEntry> table =
        metalClusterTable(bp.metal_clusters, bp.metal_density, samplePoints.size());
    uint64_t total = 0;
    for (const MetalClusterEntry& e : table)
        total += e.weight;

    // Arc over radius is an angle in radians: a spacing of 100 on a radius of 500 allows 0.1
    // either way about each axis.
    PlacementState s{.world = world,
                     .geometry = collisionOf(world),
                     .physics = world.state ? world.state->physicsWorld : nullptr,
                     .random = ky::Random(bp.random_seed),
                     .half = size->half,
                     .halfSpacingAngle = params.spacing * 0.5f / params.planetRadius,
                     .castTop = params.maxSurfaceRadius + kCastMargin,
                     .castBottom = params.minRadius - kCastMargin,
                     .waterRadius = params.waterRadius};
    const bool mirror = bp.symmetry_type == SYMMETRY_TerrainAndCsg && bp.symmetrical_metal;

    for (const V3& p : samplePoints) {
        // Skipped before the draw, so these points take nothing from the random sequence.
        if (mirror && p.z < 0)
            continue;
        // The draw is taken even when the table has no weight, so that the
        // sequence stays the same; such a table places nothing.
        uint64_t v = s.random.next();
        if (total == 0)
            continue;
        // Walks the table by subtracting weights: with 10, 8, 5, 3 and a size-0 weight of 26 the
        // total is 52, so a draw of 70 becomes 18, then 8, then 0, which is below 5 and picks size
        // 3.
        v %= total;
        for (const MetalClusterEntry& e : table) {
            if (v < e.weight) {
                placeMetalSpotCluster(s, p, e.size);
                break;
            }
            v -= e.weight;
        }
    }
    // By now the spots of the sample points are in the tree and can take the room here.
    for (const V3& p : extraPoints)
        placeMetalSpotCluster(s, p, 3);
    if (params.castCount)
        *params.castCount += s.casts;

    std::vector<PlacedSpot>& spots = s.spots;
    if (bp.metal_spot_limit != -1) {
        // The shuffle has its own seed, apart from random_seed, and runs even when the limit
        // exceeds the number of spots. std::shuffle may order the same seed differently in another
        // standard library.
        std::mt19937 shuffle(params.limitShuffleSeed ? *params.limitShuffleSeed : std::random_device()());
        std::shuffle(spots.begin(), spots.end(), shuffle);
        // The sign is tested first, as a negative limit would turn into a huge size_t. The limit
        // counts spots before mirroring: 10 with `mirror` hands out 20 boxes.
        if (bp.metal_spot_limit >= 0 && size_t(bp.metal_spot_limit) < spots.size())
            spots.resize(size_t(bp.metal_spot_limit));
    }
    uint64_t handedOut = 0;
    for (const PlacedSpot& spot : spots) {
        spotCallback(spotBox(spot.point, spot.normal, size->half));
        ++handedOut;
        if (mirror) {
            // The copy is neither cast nor tested again; it relies on the terrain being
            // symmetrical about z = 0.
            spotCallback(spotBox({spot.point.x, spot.point.y, -spot.point.z},
                                 {spot.normal.x, spot.normal.y, -spot.normal.z}, size->half));
            ++handedOut;
        }
    }
    if (!size->valid)
        return 0;
    float I = std::max(size->placementSize.x, size->placementSize.y);
    return float(handedOut) * I * I / params.surfaceArea;
}

float placeMetalSpots(vorl::SpecLib& lib, nav::NavWorld& world, MetalSpotParams params,
                      const std::vector<V3>& samplePoints, const std::vector<V3>& extraPoints,
                      MetalSpotCallback spotCallback)
{
    // Without a config the random form is taken, which logs the failed spec load and returns 0.
    if (params.config && planetSourceHasMetalSpots(*params.config))
        return placeListedMetalSpots(lib, world, std::move(params), spotCallback);
    return placeRandomMetalSpots(lib, world, std::move(params), samplePoints, extraPoints, spotCallback);
}

}  // namespace qvent
