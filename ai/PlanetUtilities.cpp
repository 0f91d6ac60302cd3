#include "ai/PlanetUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ai/AIZone.h"
#include "history/PlanetHistory.h"
#include "ky/Mat3.h"
#include "nav/AgentSpec.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/VoxelOctree.h"
#include "nav/path/StructurePlacement.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/StructurePlacement.h"
#include "sim/features/SimFeature.h"
#include "specs/FeatureSpec.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"

namespace {

// Whether a voxel offends a footprint of the layer mask: it exists, has a
// layer outside the mask, and is blocked, lava or lacks every layer of the
// mask. `inside` and `outside` are the terrain bits of the mask and of the
// layers outside it (nav::Voxel::terrainFlagsOf), found once by the caller;
// the test a suitable voxel fails by its flags alone comes first.
bool voxelOffends(const nav::Voxel* v, int32_t layerMask, uint8_t inside, uint8_t outside)
{
    return v &&
           (v->isBlocked() || (v->flags & nav::VoxelFlags::Lava) || !v->matchesWorldLayers(layerMask, inside)) &&
           v->matchesWorldLayers(~layerMask, outside);
}

// The voxels one site search has judged, in a grid over the voxels its
// footprints can meet: the footprints of neighbouring sites share most of
// their voxels, and each look-up in the navigation world's own table is a
// cache miss. A voxel outside the grid is looked up each time it is asked.
// The same answers as that table's voxels give; for one search of one layer
// mask, in which nothing changes the voxels.
//
// The thread keeps the cells from one search to the next, so that a search
// neither allocates nor clears them once they have grown: a cell holds the
// number of the search that judged it beside its verdict, and a cell of an
// earlier search counts as not judged. The numbers go round every 63
// searches, which then clear the cells once.
class VoxelVerdicts {
public:
    // lo and hi: the grid's least and greatest voxel coordinates.
    VoxelVerdicts(const nav::NavWorld& world, int32_t layerMask, const int32_t lo[3], const int32_t hi[3])
        : world(world), layerMask(layerMask), inside(nav::Voxel::terrainFlagsOf(layerMask)),
          outside(nav::Voxel::terrainFlagsOf(~layerMask))
    {
        for (int a = 0; a < 3; ++a) {
            origin[a] = lo[a];
            size[a] = hi[a] >= lo[a] ? uint32_t(int64_t(hi[a]) - lo[a] + 1) : 0;
        }
        const uint64_t n = uint64_t(size[0]) * size[1] * size[2];
        if (n == 0 || n > kMostCells) {
            size[0] = size[1] = size[2] = 0;
            return;
        }
        Kept& k = kept();
        if (k.cells.size() < n)
            k.cells.resize(size_t(n), 0);
        if (++k.search > kLastSearch) {
            std::fill(k.cells.begin(), k.cells.end(), uint8_t(0));
            k.search = 1;
        }
        cells = k.cells.data();
        suits = uint8_t(k.search << 2 | 1);
        offends = uint8_t(k.search << 2 | 2);
    }

    // Whether any voxel of column (x, y) from z0 to z1 offends and meets(z).
    template <class Meets> bool anyOffends(int32_t x, int32_t y, int32_t z0, int32_t z1, Meets&& meets)
    {
        const uint32_t gx = uint32_t(x - origin[0]), gy = uint32_t(y - origin[1]);
        const uint32_t g0 = uint32_t(z0 - origin[2]), g1 = uint32_t(z1 - origin[2]);
        if (gx >= size[0] || gy >= size[1] || g0 >= size[2] || g1 >= size[2]) {
            for (int32_t z = z0; z <= z1; ++z) {
                if (judge(x, y, z) && meets(z))
                    return true;
            }
            return false;
        }
        uint8_t* cell = cells + (size_t(gx) * size[1] + gy) * size[2] + g0;
        for (int32_t z = z0; z <= z1; ++z, ++cell) {
            if ((*cell & ~3u) != (suits & ~3u))
                *cell = judge(x, y, z) ? offends : suits;
            if (*cell == offends && meets(z))
                return true;
        }
        return false;
    }

    int32_t mask() const { return layerMask; }

private:
    // 4 MiB of cells at most; a larger search looks its voxels up each time.
    static constexpr uint64_t kMostCells = uint64_t(1) << 22;
    static constexpr uint32_t kLastSearch = 63;  // six bits, beside the two of the verdict

    struct Kept {
        std::vector<uint8_t> cells;
        uint32_t search = 0;
    };
    static Kept& kept()
    {
        thread_local Kept k;
        return k;
    }

    bool judge(int32_t x, int32_t y, int32_t z) const
    {
        return voxelOffends(world.getVoxel(nav::VoxelPos{int16_t(x), int16_t(y), int16_t(z)}), layerMask, inside,
                            outside);
    }

    const nav::NavWorld& world;
    const int32_t layerMask;
    const uint8_t inside, outside;  // the terrain bits of the mask and of the layers outside it
    int32_t origin[3];
    uint32_t size[3];
    uint8_t* cells = nullptr;
    uint8_t suits = 0, offends = 0;
};

// Whether the ground under a structure's placement footprint suits it: no
// voxel the footprint meets offends it. The same answer as the voxel
// octree's walk of the footprint, found by looking up the voxels of the
// footprint's box one coordinate at a time: a site search asks thousands of
// small footprints, where the walk from the octree's root costs most. A
// search passes its verdicts of the mask the footprint is tested with.
bool footprintGroundSuits(nav::NavWorld& world, const ky::OBB& box, int32_t layerMask, VoxelVerdicts* verdicts)
{
    if (layerMask == WL_Air || layerMask == WL_Orbital)
        return true;
    if (layerMask & (WL_DeepWater | WL_WaterSurface))
        layerMask |= WL_Seafloor;
    if (verdicts && verdicts->mask() != layerMask)
        verdicts = nullptr;
    const ky::OBB footprint = nav::makePlacementFootprint(box);
    const nav::ObbShape shape{footprint};
    const float inv = nav::voxelSizeInv();
    // Voxel x spans [4x, 4x + 4]: it can meet [min, max] only for x from
    // ceil(min / 4) - 1 to floor(max / 4). The shape's own test decides.
    auto lo = [inv](float v) { return int32_t(std::ceil(v * inv)) - 1; };
    auto hi = [inv](float v) { return int32_t(std::floor(v * inv)); };
    const int32_t x0 = lo(shape.reach.min.x), x1 = hi(shape.reach.max.x);
    const int32_t y0 = lo(shape.reach.min.y), y1 = hi(shape.reach.max.y);
    const int32_t z0 = lo(shape.reach.min.z), z1 = hi(shape.reach.max.z);
    // Out of the grid's coordinates, or a box too large to list: the walk.
    constexpr int32_t kMost = 4096;
    if (x0 < -32768 || y0 < -32768 || z0 < -32768 || x1 > 32767 || y1 > 32767 || z1 > 32767 ||
        int64_t(x1 - x0 + 1) * (y1 - y0 + 1) * (z1 - z0 + 1) > kMost)
        return nav::getFootprintLayers(world, footprint, layerMask, false) == nav::kPlacementOk;
    auto meets = [&](int32_t x, int32_t y, int32_t z) {
        return shape.test(nav::voxelBox(nav::VoxelPos{int16_t(x), int16_t(y), int16_t(z)}));
    };
    if (verdicts) {
        for (int32_t x = x0; x <= x1; ++x) {
            for (int32_t y = y0; y <= y1; ++y) {
                if (verdicts->anyOffends(x, y, z0, z1, [&](int32_t z) { return meets(x, y, z); }))
                    return false;
            }
        }
        return true;
    }
    const uint8_t inside = nav::Voxel::terrainFlagsOf(layerMask), outside = nav::Voxel::terrainFlagsOf(~layerMask);
    for (int32_t x = x0; x <= x1; ++x) {
        for (int32_t y = y0; y <= y1; ++y) {
            for (int32_t z = z0; z <= z1; ++z) {
                const nav::VoxelPos pos{int16_t(x), int16_t(y), int16_t(z)};
                if (voxelOffends(world.getVoxel(pos), layerMask, inside, outside) && meets(x, y, z))
                    return false;
            }
        }
    }
    return true;
}

// A gas giant's distances are measured this far above its body.
constexpr float kNoTerrainSurfaceOffset = 400.0f;

bool moveTypeOf(const SimUnit* unit, uint8_t& out)
{
    if (!unit || !unit->spec() || !unit->spec()->navigation)
        return false;
    out = static_cast<uint8_t>(unit->spec()->navigation->type);
    return true;
}

constexpr float kFloatMin = 1.1754944e-38f;  // keeps a zero vector's direction at zero
// Sites are searched between just above the highest ground (or water) and
// just below the lowest.
constexpr float kSiteProbeMargin = 5.0f;
// Planets this poor in metal keep their metal spots free of other buildings.
constexpr float kMetalPoorDensity = 0.006f;

ky::Vec3<float> unitDirection(const ky::Vec3<float>& v)
{
    return v / (ky::length(v) + kFloatMin);
}

}  // namespace

void setAxes(ky::OBB& box, const ky::Quat<float>& q)
{
    // The three turned axes from one matrix: Quat::rotate makes this matrix
    // and this product for each.
    const ky::Mat3 turn = ky::Quat<float>::toMat3(q);
    box.axes[0] = turn * ky::Vec3<float>{1, 0, 0};
    box.axes[1] = turn * ky::Vec3<float>{0, 1, 0};
    box.axes[2] = turn * ky::Vec3<float>{0, 0, 1};
}

namespace {

// Any feature of the type bits whose box (position, orientation, half its
// placement size) overlaps `box`.
bool featureOverlaps(const SimPlanet& planet, uint32_t typeBits, const ky::OBB& box)
{
    bool found = false;
    planet.featurePlacementTree.queryBox(box.bounds(), [&](SimFeature* f) {
        ky::OBB fb;
        fb.center = f->position();
        fb.halfExtents = f->spec() ? f->spec()->placement_size * 0.5f : ky::Vec3<float>{0.5f, 0.5f, 0.5f};
        setAxes(fb, f->orientation());
        if (fb.overlaps(box)) {
            found = true;
            return false;
        }
        return true;
    }, typeBits);
    return found;
}

// A spec's footprint: half its placement size across, half its mesh height up.
ky::OBB footprintBox(const UnitSpec& spec, const ky::Vec3<float>& at, const ky::Quat<float>& orientation)
{
    ky::OBB box;
    box.center = at;
    box.halfExtents = ky::Vec3<float>{spec.placement_size.x * 0.5f, spec.placement_size.y * 0.5f,
                                      spec.mesh_bounds.z * 0.5f};
    setAxes(box, orientation);
    return box;
}

}  // namespace

float surfaceDistance(const ky::Vec3<float>& a, const ky::Vec3<float>& b, const SimPlanet& planet)
{
    AI_ZONE("surfaceDistance");
    float r = planet.getRadius();
    if (!planet.hasTerrain())
        r = (planet.physics() ? planet.physics()->planetRadius : r) + kNoTerrainSurfaceOffset;
    return ky::angleBetween(a, b) * r;
}

bool commonMoveType(uint8_t a, uint8_t b, uint8_t& out)
{
    if (a == b) {
        out = a;
        return true;
    }
    const uint8_t lo = std::min(a, b), hi = std::max(a, b);
    if (hi == 8 || hi == 9)
        out = lo;  // fliers follow whoever walks or swims
    else if (lo == 0 && (hi == 1 || hi == 3))
        out = 0;
    else if (lo == 1 && hi == 2)
        out = 2;
    else if (lo == 3 && hi == 4)
        out = 4;
    else if ((lo == 3 || lo == 5) && hi == 6)
        out = 6;
    else if ((lo == 3 || lo == 5) && hi == 7)
        out = 7;
    else if (lo == 6 && hi == 7)
        out = 6;
    else
        return false;
    return true;
}

std::pair<bool, uint8_t> mostRestrictiveCommonMoveType(const std::vector<SimUnit*>& units)
{
    AI_ZONE("mostRestrictiveCommonMoveType");
    uint8_t current = 0;
    if (units.empty() || !moveTypeOf(units.front(), current))
        return {false, 0};
    for (size_t i = 1; i < units.size(); ++i) {
        uint8_t t = 0;
        if (!moveTypeOf(units[i], t))
            return {false, 0};
        if (!commonMoveType(current, t, current))
            return {false, 0};
    }
    return {true, current};
}

std::set<uint8_t> validMoveTypesForGroup(const std::vector<SimUnit*>& units)
{
    AI_ZONE("validMoveTypesForGroup");
    std::set<uint8_t> types;
    for (const SimUnit* u : units) {
        uint8_t t = 0;
        if (!moveTypeOf(u, t))
            return {};
        types.insert(t);
    }
    return types;
}

float weaponDamageRate(const ToolSpec& tool, const AmmoSpec& ammo)
{
    float rate = tool.rate_of_fire;
    if (tool.ammo_source == AmmoSource::Energy || tool.ammo_source == AmmoSource::Metal) {
        // A zero divisor makes its term unbounded, so the supply sets no cap;
        // computed plainly, 0 / 0 would put a NaN into every sum the rate enters.
        if (tool.ammo_demand != 0 && tool.ammo_per_shot != 0)
            rate = std::min(rate, std::max(tool.ammo_capacity / tool.ammo_demand,
                                           tool.ammo_capacity / tool.ammo_per_shot));
    }
    const float d = ammo.damage, f = ammo.full_damage_splash_radius;
    if (d > 0 && ammo.splash_damage > 0)
        return d * rate * (1 + ammo.splash_damage * f / d / 100);
    if (d > 0 && ammo.damage_volume && f > 0 && ammo.burn_damage > 0)
        return d * rate * (1 + ammo.burn_damage * f / d / 100);
    return d * rate;
}

float maxWeaponRangeForUnits(const std::vector<SimUnit*>& units)
{
    AI_ZONE("maxWeaponRangeForUnits");
    float best = 0;
    for (const SimUnit* u : units)
        best = std::max(best, u->getMaxWeaponRange());
    return best;
}

float maxWeaponRangeForUnitsForLayers(const std::vector<SimUnit*>& units, int32_t layers)
{
    AI_ZONE("maxWeaponRangeForUnitsForLayers");
    float best = 0;
    for (const SimUnit* u : units)
        best = std::max(best, u->getMaxWeaponRangeForLayers(layers));
    return best;
}

float maxSightRangeForUnits(const std::vector<SimUnit*>& units)
{
    AI_ZONE("maxSightRangeForUnits");
    float best = 0;
    for (const SimUnit* u : units) {
        if (!u->spec())
            continue;
        for (const ReconObserverItem& item : u->spec()->recon.observer) {
            if (item.layer == ReconItemLayer::SurfaceAndAir && item.channel == ReconItemChannel::Sight)
                best = std::max(best, item.radius);
        }
    }
    return best;
}

namespace {
int32_t validateSite(const ky::OBB& box, float buffer, int32_t layers, SimPlanet& planet, bool checkObjects,
                     VoxelVerdicts* verdicts);
}  // namespace

namespace {

// The grid of one site search: the points' directions from the planet's
// centre, row by row, and the segment a point's probe casts along its own.
struct SiteGrid {
    ky::Vec3<float> up, axisA, axisB;
    float r = 0, stepA = 0, stepB = 0, top = 0, bottom = 0;
    int64_t nA = -1, nB = -1;  // -1: no points (a step that is not positive)
    int32_t mask = 0;
    bool orbital = false;
    const CollisionGeometry* geometry = nullptr;
    std::vector<ky::Quat<float>> turnsB;  // the turns about the second axis, the same for every row

    SiteGrid(const int32_t footprint[3], float buffer, int32_t layers, SimPlanet& planet,
             const ky::Vec3<float>& center, float radius)
    {
        up = unitDirection(center);
        const ky::Quat<float> q = ky::Quat<float>::fromToUnit(ky::Vec3<float>{0, 0, 1}, up);
        axisA = ky::Quat<float>::rotate(q, ky::Vec3<float>{1, 0, 0});
        axisB = ky::Quat<float>::rotate(q, ky::Vec3<float>{0, 1, 0});
        r = planet.getRadius();
        stepA = float(footprint[0]) * 1.25f + buffer;
        stepB = float(footprint[1]) * 1.25f + buffer;
        // A step at or below 0 would loop without end (or divide by zero);
        // such a footprint has no sites.
        if (!(stepA > 0) || !(stepB > 0) || !(r > 0) || !(radius >= 0))
            return;
        // Saturated: a huge radius over a tiny step must not overflow the count.
        nA = int64_t(std::min(radius / stepA, 1.0e4f));
        nB = int64_t(std::min(radius / stepB, 1.0e4f));
        const PlanetHistory& h = planet.planetHistory();
        const int32_t now = planet.world()->now();
        const float water = planet.physics() ? planet.physics()->waterRadius : 0.0f;
        top = std::max(water, h.maxGroundHeight.sample(now)) + kSiteProbeMargin;
        bottom = h.minGroundHeight.sample(now) - kSiteProbeMargin;
        orbital = (layers & WL_Orbital) != 0;
        mask = layers;
        if (mask & WL_DeepWater)
            mask |= WL_WaterSurface;
        geometry = planet.navGeom() && planet.navGeom()->collisionGeometry()
                       ? planet.navGeom()->collisionGeometry().get()
                       : nullptr;
        turnsB.reserve(size_t(2 * nB + 1));
        for (int64_t j = -nB; j <= nB; ++j)
            turnsB.push_back(ky::Quat<float>::fromAxisAngle(axisB, float(j) * stepB / r));
    }

    int64_t points() const { return nA < 0 ? 0 : (2 * nA + 1) * (2 * nB + 1); }
    ky::Quat<float> rowTurn(int64_t i) const { return ky::Quat<float>::fromAxisAngle(axisA, float(i) * stepA / r); }
    ky::Vec3<float> direction(const ky::Quat<float>& turnA, int64_t j) const
    {
        return ky::Quat<float>::rotate(turnA * turnsB[size_t(j + nB)], up);
    }
    SegmentHitResult probe(const ky::Vec3<float>& dir) const
    {
        return geometry->segmentHitTest({dir * top, dir * bottom}, mask, false, false);
    }

    SiteProbes::Key key(const ky::Vec3<float>& center) const
    {
        SiteProbes::Key k;
        k.geometry = geometry;
        k.changes = geometry ? geometry->changeCount() : 0;
        k.meshes = geometry ? geometry->meshCount() : 0;
        k.nextMeshId = geometry ? geometry->nextMeshId() : 0;
        k.center[0] = center.x;
        k.center[1] = center.y;
        k.center[2] = center.z;
        k.stepA = stepA;
        k.stepB = stepB;
        k.planetRadius = r;
        k.top = top;
        k.bottom = bottom;
        k.nA = nA;
        k.nB = nB;
        k.mask = mask;
        return k;
    }
};

bool sameKey(const SiteProbes::Key& a, const SiteProbes::Key& b)
{
    return a.geometry == b.geometry && a.changes == b.changes && a.meshes == b.meshes &&
           a.nextMeshId == b.nextMeshId &&
           std::memcmp(a.center, b.center, sizeof a.center) == 0 &&
           std::memcmp(&a.stepA, &b.stepA, sizeof(float)) == 0 && std::memcmp(&a.stepB, &b.stepB, sizeof(float)) == 0 &&
           std::memcmp(&a.planetRadius, &b.planetRadius, sizeof(float)) == 0 &&
           std::memcmp(&a.top, &b.top, sizeof(float)) == 0 && std::memcmp(&a.bottom, &b.bottom, sizeof(float)) == 0 &&
           a.nA == b.nA && a.nB == b.nB && a.mask == b.mask;
}

}  // namespace

size_t SiteProbes::advance(const int32_t footprint[3], float buffer, int32_t layers, SimPlanet& planet,
                           const ky::Vec3<float>& center, float radius, size_t count)
{
    AI_ZONE("SiteProbes::advance");
    const SiteGrid grid(footprint, buffer, layers, planet, center, radius);
    const SiteProbes::Key k = grid.key(center);
    if (!sameKey(k, key_)) {
        probes_.clear();
        key_ = k;
    }
    if (grid.orbital || !grid.geometry)
        return probes_.size();
    const int64_t points = grid.points();
    const int64_t row = 2 * grid.nB + 1;
    int64_t next = int64_t(probes_.size());
    const int64_t end = std::min<int64_t>(points, next + int64_t(std::min<size_t>(count, size_t(points))));
    if (next < end && probes_.capacity() < size_t(points))
        probes_.reserve(size_t(std::min<int64_t>(points, int64_t(1) << 20)));
    while (next < end) {
        const int64_t i = next / row - grid.nA;
        const ky::Quat<float> turnA = grid.rowTurn(i);
        for (int64_t j = next % row - grid.nB; j <= grid.nB && next < end; ++j, ++next) {
            const SegmentHitResult hit = grid.probe(grid.direction(turnA, j));
            Probe p;
            p.hit = hit.mesh && hit.triangle;
            if (p.hit) {
                p.point = hit.point;
                p.normal = hit.triangle->normal;
            }
            probes_.push_back(p);
        }
    }
    return probes_.size();
}

void SiteProbes::clear()
{
    probes_.clear();
    key_ = Key{};
}

std::vector<BuildLocation> findPlacesToBuild(const int32_t footprint[3], float buffer, int32_t layers,
                                             SimPlanet& planet, const ky::Vec3<float>& center, float radius,
                                             const SiteProbes* probes)
{
    AI_ZONE("findPlacesToBuild");
    std::vector<BuildLocation> out;
    const SiteGrid grid(footprint, buffer, layers, planet, center, radius);
    const int64_t points = grid.points();
    if (points == 0)
        return out;
    const ky::Vec3<float> z{0, 0, 1};
    const bool orbital = grid.orbital;
    const CollisionGeometry* geometry = grid.geometry;
    const float r = grid.r;
    const float orbitRadius = (planet.physics() ? planet.physics()->planetRadius : r) + kNoTerrainSurfaceOffset;
    const ky::Vec3<float> half{float(footprint[0]), float(footprint[1]), float(footprint[2])};
    // The probes made ahead for this very grid, over the geometry as it is.
    const std::vector<SiteProbes::Probe>* ahead =
        probes && !orbital && geometry && sameKey(probes->key(), grid.key(center)) ? &probes->probes() : nullptr;
    // A search of at most this many points keeps their directions, and its
    // ground test its voxels' verdicts; a larger one turns each point as it
    // comes and looks every voxel up.
    constexpr int64_t kMostKept = int64_t(1) << 20;
    std::vector<ky::Vec3<float>> dirs;
    if (points <= kMostKept) {
        dirs.reserve(size_t(points));
        for (int64_t i = -grid.nA; i <= grid.nA; ++i) {
            const ky::Quat<float> turnA = grid.rowTurn(i);
            for (int64_t j = -grid.nB; j <= grid.nB; ++j)
                dirs.push_back(grid.direction(turnA, j));
        }
    }
    // The footprints' ground test sees the mask with the sea floor of water
    // layers. Its verdicts cover the box of every probe, grown by the reach
    // of a footprint on its end.
    std::unique_ptr<VoxelVerdicts> verdicts;
    if (planet.navWorld() && !orbital && geometry && !dirs.empty()) {
        const float reach = half.x + half.y + 2 * half.z + 0.34f * std::max(half.x, half.y) + 1.0f;
        const float inv = nav::voxelSizeInv();
        ky::AABB reached = ky::AABB::empty();
        for (const ky::Vec3<float>& d : dirs) {
            reached.extend(d * grid.top);
            reached.extend(d * grid.bottom);
        }
        float lo[3], hi[3];
        bool finite = true;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::floor((reached.min[a] - reach) * inv) - 1.0f;
            hi[a] = std::floor((reached.max[a] + reach) * inv) + 1.0f;
            finite = finite && std::isfinite(lo[a]) && std::isfinite(hi[a]);
        }
        if (finite) {
            int32_t voxelLo[3], voxelHi[3];
            for (int a = 0; a < 3; ++a) {
                voxelLo[a] = int32_t(std::clamp(lo[a], -32768.0f, 32767.0f));
                voxelHi[a] = int32_t(std::clamp(hi[a], -32768.0f, 32767.0f));
            }
            verdicts = std::make_unique<VoxelVerdicts>(
                *planet.navWorld(), (layers & (WL_DeepWater | WL_WaterSurface)) ? layers | WL_Seafloor : layers,
                voxelLo, voxelHi);
        }
    }
    // Every point may give a site; a larger search grows its list.
    out.reserve(size_t(std::min<int64_t>(points, int64_t(1) << 16)));
    ky::OBB box;
    box.halfExtents = half;
    ky::Quat<float> orientation;
    ky::Vec3<float> turnedNormal;
    bool turned = false;
    size_t k = 0;
    for (int64_t i = -grid.nA; i <= grid.nA; ++i) {
        const ky::Quat<float> turnA = dirs.empty() ? grid.rowTurn(i) : ky::Quat<float>{};
        for (int64_t j = -grid.nB; j <= grid.nB; ++j, ++k) {
            const ky::Vec3<float> dir = dirs.empty() ? grid.direction(turnA, j) : dirs[k];
            if (orbital) {
                out.push_back({dir * orbitRadius, ky::Quat<float>::fromToUnit(z, unitDirection(dir)), false, false});
                continue;
            }
            if (!geometry)
                continue;
            ky::Vec3<float> point, normal;
            if (ahead && k < ahead->size()) {
                const SiteProbes::Probe& p = (*ahead)[k];
                if (!p.hit)
                    continue;
                point = p.point;
                normal = p.normal;
            } else {
                const SegmentHitResult hit = grid.probe(dir);
                if (!hit.mesh || !hit.triangle)
                    continue;
                point = hit.point;
                normal = hit.triangle->normal;
            }
            // Neighbouring points mostly meet the same triangle: its
            // orientation and turned axes are those of the point before.
            if (!turned || std::memcmp(&normal, &turnedNormal, sizeof normal) != 0) {
                turned = true;
                turnedNormal = normal;
                orientation = ky::Quat<float>::fromToUnit(z, unitDirection(normal));
                setAxes(box, orientation);
            }
            box.center = point;
            const int32_t code = validateSite(box, buffer, layers, planet, true, verdicts.get());
            if (code != kNotPlaceable)
                out.push_back({point, orientation, code == kBlockedForNow, code == kPlaceableMarginal});
        }
    }
    return out;
}

namespace {

int32_t validateSite(const ky::OBB& box, float buffer, int32_t layers, SimPlanet& planet, bool checkObjects,
                     VoxelVerdicts* verdicts)
{
    AI_ZONE("validateBuildPosition");
    if (!planet.navWorld())
        return kNotPlaceable;
    ky::OBB widened = box;
    widened.halfExtents.x += buffer;
    widened.halfExtents.y += buffer;
    std::vector<DynamicObj*> overlaps;
    // The ground first, as the placement check would test it, then the
    // overlaps by the check itself.
    if (checkObjects && !footprintGroundSuits(*planet.navWorld(), box, layers, verdicts))
        return kNotPlaceable;
    int32_t r = qvent::verifyStructurePlacementWithBuffer(*planet.navWorld(), box, widened, layers,
                                                          [](void*) { return false; }, overlaps, false);
    if (r != kNotPlaceable && checkObjects) {
        // Control points, and on a planet poor in metal its spots too, keep
        // other buildings off: one query of both kinds.
        const float density = planet.builder() && planet.builder()->config ? planet.builder()->config->metal_density : 0;
        uint32_t kept = FEATURETYPE_Control_Point;
        if (!(layers & WL_Orbital) && density <= kMetalPoorDensity)
            kept |= FEATURETYPE_Metal_Spot;
        if (featureOverlaps(planet, kept, widened))
            r = kNotPlaceable;
    }
    return r;
}

}  // namespace

int32_t validateBuildPosition(const ky::OBB& box, float buffer, int32_t layers, SimPlanet& planet, bool checkObjects)
{
    return validateSite(box, buffer, layers, planet, checkObjects, nullptr);
}

const nav::Voxel* projectToPlanetSurface(SimPlanet& planet, const ky::Vec3<float>& position, uint32_t moveType)
{
    if (!planet.navWorld())
        return nullptr;
    const ky::Vec3<float> dir = unitDirection(position);
    const float bottom = planet.planetHistory().minGroundHeight.sample(planet.world()->now()) - kSiteProbeMargin;
    return nav::findNearestVoxel(*planet.navWorld(), dir * (planet.getMaxSurfaceRadius() + kSiteProbeMargin),
                                 dir * bottom, moveType);
}

std::vector<MetalSpotInfo> findMetalSpotsToBuildOn(const UnitSpec& basic, const UnitSpec& advanced, int32_t armyIndex,
                                                   SimPlanet& planet, const ky::Vec3<float>& center, float radius)
{
    AI_ZONE("findMetalSpotsToBuildOn");
    std::vector<MetalSpotInfo> out;
    std::vector<SimFeature*> spots;
    const ky::AABB area{center - ky::Vec3<float>{radius, radius, radius}, center + ky::Vec3<float>{radius, radius, radius}};
    planet.featurePlacementTree.queryBox(area, [&](SimFeature* f) {
        spots.push_back(f);
        return true;
    }, FEATURETYPE_Metal_Spot);
    const float water = planet.physics() ? planet.physics()->waterRadius : 0.0f;
    std::vector<DynamicObj*> blockers;
    for (SimFeature* spot : spots) {
        MetalSpotInfo info;
        info.position = spot->position();
        info.orientation = spot->orientation();
        const nav::NavWorld* nav = planet.navWorld();
        const nav::Voxel* voxel = nav ? nav->findVoxel(info.position) : nullptr;
        if (voxel && (voxel->getWorldLayerMask() & WL_Seafloor)) {
            info.position = unitDirection(info.position) * water;
            info.underwater = true;
        }
        const ky::OBB basicBox = footprintBox(basic, info.position, info.orientation);
        const ky::OBB advancedBox = footprintBox(advanced, info.position, info.orientation);
        if (featureOverlaps(planet, FEATURETYPE_Control_Point, advancedBox))
            continue;
        blockers.clear();
        const int32_t r1 = planet.checkStructurePlacement(basicBox, basic, armyIndex, blockers,
                                                          !basic.feature_snap_ignores_pathability);
        if (r1 == kNotPlaceable)
            continue;
        info.basicPlaceable = r1 != kBlockedForNow;
        blockers.clear();
        const int32_t r2 = planet.checkStructurePlacement(advancedBox, advanced, armyIndex, blockers,
                                                          !advanced.feature_snap_ignores_pathability);
        if (r2 != kNotPlaceable)
            info.advancedPlaceable = r2 != kBlockedForNow;
        out.push_back(info);
    }
    return out;
}

std::vector<ControlPointSite> findControlPointsToBuildOn(const UnitSpec& module, int32_t armyIndex, SimPlanet& planet)
{
    AI_ZONE("findControlPointsToBuildOn");
    std::vector<SimFeature*> points;
    planet.featurePlacementTree.forEach(FEATURETYPE_Control_Point, [&](SimFeature* f) {
        points.push_back(f);
        return true;
    });
    std::vector<ControlPointSite> out;
    std::vector<DynamicObj*> blockers;
    for (SimFeature* point : points) {
        const ky::OBB box = footprintBox(module, point->position(), point->orientation());
        blockers.clear();
        const int32_t r = planet.checkStructurePlacement(box, module, armyIndex, blockers,
                                                         !module.feature_snap_ignores_pathability);
        if (r != kNotPlaceable)
            out.push_back({point->position(), point->orientation(), r == kBlockedForNow});
    }
    return out;
}
