/*
 * Spreads sample positions evenly over one planet and keeps each one's picture of enemy and
 * friendly presence, from which scout, attack and orbital recon choices are ranked. The lattice
 * must be laid first, since tick does nothing while there are no positions; after that each tick
 * refreshes only a slice picked by sim time, or by a cursor for the layer points. Scores and the
 * sorted order are computed on demand and reused while sim time stands still. positions_ owns the
 * objects in lattice order, while ranked_ and the neighbour lists borrow pointers to the same
 * objects, and sorting touches ranked_ alone.
 */
#include "ai/strategy/IntelManager.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/strategy/StrategicManager.h"
#include "history/PlanetHistory.h"
#include "ky/Log.h"
#include "nav/NavGeom.h"
#include "nav/NavSpec.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/PathGraph.h"
#include "nav/path/Voxel.h"
#include "nav/path/VoxelPos.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "physics/WorldLayer.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/world/DynamicObj.h"
#include "physics/world/PhysicsWorld.h"
#include "sim/armies/SimArmy.h"
#include "sim/features/SimFeature.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/Buildable.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/FeatureSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

namespace {

constexpr float kSqrt2 = 1.41421356f;
constexpr float kOuterMargin = 400.0f;  // outer radius above the built planet's
constexpr float kCastMargin = 5.0f;     // the ground probe starts and ends this far outside the terrain
// The surface layers and lava: what a lattice point may stand on.
constexpr int32_t kLatticeLayers = WL_AnySurface | WL_Lava;
constexpr const char* kStructureExpression = "Structure - (Orbital - Land)";
// Both masks are written as plain numbers, so a change to the WorldLayer bits has to be repeated
// here.
constexpr int32_t kSurfaceMask = 71;  // WL_AnySurface
constexpr int32_t kAirMask = 128;     // WL_Air
// Channel numbers handed to the recon query in updateVisibility.
constexpr int kSight = 1, kRadar = 0;
constexpr int32_t kThreatSlots = 200;  // threats: every position once in 20 s

// Prefers the radius held by the physics side and falls back to the planet's own radius when there
// is none.
float builtRadius(const SimPlanet& planet)
{
    return planet.physics() ? planet.physics()->planetRadius : planet.getRadius();
}

// The radius surfaceDistance measures on.
float surfaceRadius(const SimPlanet& planet)
{
    // Must stay the radius the lattice is laid on in generateIntelDataPositions: without terrain
    // the points float on a shell kOuterMargin above the built radius, and an angle times any
    // other radius would not be their distance along that shell.
    return planet.hasTerrain() ? planet.getRadius() : builtRadius(planet) + kOuterMargin;
}

// Grows the vector to hold the bit before writing it: index 37 needs two words and sets bit 5 of
// word 1.
void setBit(ky::BitVec& bits, uint32_t index)
{
    const int32_t word = int32_t(index / 32);
    bits.reserveWords(word + 1);
    bits.words()[word] |= 1u << (index % 32);
}

// An index past the stored words counts as not set. The bounds test has to come first, because a
// position with no hostile armies holds a freshly made vector.
bool hasBit(const ky::BitVec& bits, uint32_t index)
{
    const int32_t word = int32_t(index / 32);
    return word < bits.wordCount() && (bits.words()[word] >> (index % 32)) & 1u;
}

// Angle times radius, so height differences between the two points play no part. The limit itself
// is excluded.
bool closeEnough(const ky::Vec3<float>& a, const ky::Vec3<float>& b, float surfaceRadius, float maxDistance)
{
    // The same arithmetic as surfaceDistance.
    return ky::angleBetween(a, b) * surfaceRadius < maxDistance;
}

}  // namespace

// Run at creation and again before each refresh in updateLayerPositions, so a movement type whose
// search gives up part way reads as unconnected instead of keeping an old answer.
void IntelPosition::resetLayers()
{
    layerConnected.fill(0);
    layerPosition.fill(ky::Vec3<float>{});
    for (int j = 8; j < kIntelMoveTypes; ++j) {
        layerConnected[size_t(j)] = 1;
        layerPosition[size_t(j)] = position;
    }
}

// ---------------------------------------------------------------------------
// Lattice

float intelSpacing(float planetRadius)
{
    // The factor comes to about 0.204 per unit of radius: radius 700 gives about 143, while radii
    // below about 490 or above about 979 hit the limits.
    const float s = 2.0f * std::numbers::pi_v<float> * planetRadius * 0.0325f;
    return std::clamp(s, 100.0f, 200.0f);
}

// With 25 positions d is 2: the slice at 300 ms is [6, 8), and the last one, from 900 ms, is [18,
// 25) and picks up the remainder. Below ten positions d is 0, so the first nine slices are empty
// and the last takes everything. The slice depends on the time alone, so a 100 ms window in which
// no tick falls leaves its positions for the next second.
std::pair<size_t, size_t> intelVisibilitySlice(size_t count, int32_t now)
{
    const size_t d = count / 10;
    // The double modulo keeps the slot in 0 to 9 even for a negative time.
    const size_t k = size_t(((now % 1000) + 1000) % 1000 / 100);
    return {std::min(k * d, count), k == 9 ? count : std::min((k + 1) * d, count)};
}

// Works like the visibility slice but takes at least one position per slot. With 50 positions
// slots 0 to 49 take one each and the rest are empty; with 302, slots 0 to 198 take one each and
// slot 199 takes the remaining 103.
std::pair<size_t, size_t> intelThreatSlice(size_t count, int32_t now)
{
    const size_t e = std::max<size_t>(count / kThreatSlots, 1);
    const size_t c = size_t(((now % 20000) + 20000) % 20000 / 100);
    return {std::min(c * e, count), c == kThreatSlots - 1 ? count : std::min((c + 1) * e, count)};
}

// Higher means more worth scouting: the score grows with the time since the last contact, sight
// counting half as much as radar, and shrinks with distance through q. With q 0, radar 10 s ago
// and sight 20 s ago it is 2 * (10 + 10) = 40.
float intelScoutScore(const IntelPosition& p, float q, int32_t now, bool priorityMetalSpots)
{
    // Whole seconds since the last contact of each kind.
    const int64_t t1 = (int64_t(now) - p.lastRadarTime) / 1000;
    // A kind that has not happened yet holds -1, so its age is simply the time since the sim
    // began. The subtraction is done in 64 bits to rule out overflow.
    const int64_t t2 = (int64_t(now) - p.lastSightTime) / 1000;
    const float s = (2.0f - q) * (float(t1) + 0.5f * float(t2));
    // A single contact of either kind is enough to lose the bonus for unsensed positions below.
    if (p.lastRadarTime >= 0 || p.lastSightTime >= 0)
        return s;
    if (priorityMetalSpots) {
        const float start = p.isStart ? s * 4.0f : s * 2.0f;
        // The metal factor applies to start and ordinary positions alike, 0.2 per spot and held
        // between 0.1 and 1. From s = 30, a start with three spots gets 30 * 4 * 0.6 = 72, and an
        // ordinary position without metal gets 30 * 2 * 0.1 = 6, less than its plain score.
        return start * std::min(1.0f, std::max(0.1f, 0.2f * float(p.metalSpots)));
    }
    return s * 2.0f;
}

// Cuts the sphere into n slabs of equal height, which have equal area, and puts one point at the
// middle height of each, turned by the golden angle from the one before. For n = 4 the heights are
// -0.75, -0.25, 0.25 and 0.75. Doubles keep the angle accurate when i is large.
ky::Vec3<float> intelLatticeDirection(int64_t i, int64_t n)
{
    const double step = 2.0 / double(n);
    const double y = double(i) * step - 1.0 + step * 0.5;
    const double phi = double(i) * (3.0 - std::sqrt(5.0)) * std::numbers::pi;
    // Rounding could push the difference just below zero near the poles, and the root would then
    // be NaN.
    const double s = std::sqrt(std::max(0.0, 1.0 - y * y));
    return ky::normalize(ky::Vec3<float>{float(std::cos(phi) * s), float(y), float(std::sin(phi) * s)});
}

// Sphere area divided by spacing squared, rounded up. Where intelSpacing is not clamped, spacing
// is proportional to radius, so planets with terrain come to the same count: radius 500 with
// spacing 102.1 gives 302.
int64_t intelLatticeCount(float radius, float spacing)
{
    // Written as negated comparisons so that NaN also ends in an empty lattice.
    if (!(radius > 0) || !(spacing > 0))
        return 0;
    const double n = std::ceil(4.0 * std::numbers::pi * double(radius) * double(radius) /
                               (double(spacing) * double(spacing)));
    // Saturated: a huge radius over a small spacing must not overflow (the
    // spacing is at least 100, so real planets stay far below this).
    return int64_t(std::min(n, double(1 << 24)));
}

// Each list comes out ascending without a sort: entry i first receives its lower neighbours, while
// they are the outer index, and then its higher ones during its own pass.
std::vector<std::vector<uint32_t>> intelNeighboursAllPairs(const std::vector<ky::Vec3<float>>& points,
                                                           float surfaceRadius, float maxDistance)
{
    std::vector<std::vector<uint32_t>> out(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        for (size_t j = i + 1; j < points.size(); ++j) {
            if (closeEnough(points[i], points[j], surfaceRadius, maxDistance)) {
                out[i].push_back(uint32_t(j));
                out[j].push_back(uint32_t(i));
            }
        }
    }
    return out;
}

std::vector<std::vector<uint32_t>> intelNeighbours(const std::vector<ky::Vec3<float>>& points, float surfaceRadius,
                                                   float maxDistance)
{
    // Two directions closer than angle T have a chord below 2 sin(T / 2);
    // with a grid of that cell size (a little more, against rounding) every
    // neighbour lies in one of the 27 cells around a point. The exact test
    // is the all-pairs one, on the pair in the same order, so the sets are
    // the same; a dot product first rejects the candidates plainly too far.
    const double angle = surfaceRadius > 0 ? double(maxDistance) / double(surfaceRadius) : 0.0;
    // A radius or distance that is not positive gives no usable angle, a quarter turn or more
    // makes the cells too coarse to help, and a small set gains nothing from a grid. Those cases
    // go to the plain test of all pairs.
    if (!(angle > 0) || angle >= std::numbers::pi / 2 || points.size() < 64)
        return intelNeighboursAllPairs(points, surfaceRadius, maxDistance);
    const double cell = 2.0 * std::sin(angle / 2.0) * 1.01 + 1e-5;
    // Enough cells to span -1 to 1, plus a spare one for the upper edge. Radius 500 with a limit
    // of 144.4 gives an angle of 0.289, a cell of about 0.291 and 8 cells per axis.
    const int64_t cells = int64_t(std::ceil(2.0 / cell)) + 1;
    if (cells > 512)  // a grid of more than 2^27 cells: the spacing is far below any planet's
        return intelNeighboursAllPairs(points, surfaceRadius, maxDistance);
    // Taken from a slightly wider angle, so rounding in this cheap test cannot drop a pair that
    // closeEnough would accept.
    const float rejectDot = float(std::cos(std::min(angle * 1.001 + 1e-6, std::numbers::pi)));
    auto coord = [&](float v) {
        // The clamp catches components that rounding leaves just outside -1 to 1, which would
        // otherwise index outside the grid.
        return std::clamp(int64_t(std::floor((double(v) + 1.0) / cell)), int64_t(0), cells - 1);
    };

    // Points by cell, in index order within a cell (a counting sort).
    const size_t n = points.size();
    std::vector<ky::Vec3<float>> dirs(n);
    std::vector<std::array<int64_t, 3>> cellOf(n);
    // One entry more than there are cells, so that start[k + 1] is the end of cell k for the last
    // cell too.
    std::vector<uint32_t> start(size_t(cells * cells * cells) + 1, 0);
    auto key = [cells](int64_t x, int64_t y, int64_t z) { return size_t((x * cells + y) * cells + z); };
    for (size_t i = 0; i < n; ++i) {
        dirs[i] = ky::normalize(points[i]);
        cellOf[i] = {coord(dirs[i].x), coord(dirs[i].y), coord(dirs[i].z)};
        // Counted one slot further on, so that the running sum below turns start[k] into the first
        // member of cell k.
        ++start[key(cellOf[i][0], cellOf[i][1], cellOf[i][2]) + 1];
    }
    for (size_t k = 1; k < start.size(); ++k)
        start[k] += start[k - 1];
    std::vector<uint32_t> members(n);
    {
        // A copy serves as the write cursors, because start itself must survive as the cell limits
        // for the search.
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < n; ++i)
            members[fill[key(cellOf[i][0], cellOf[i][1], cellOf[i][2])]++] = uint32_t(i);
    }

    std::vector<std::vector<uint32_t>> out(n);
    for (size_t i = 0; i < n; ++i) {
        for (int64_t x = std::max<int64_t>(cellOf[i][0] - 1, 0); x <= std::min(cellOf[i][0] + 1, cells - 1); ++x) {
            for (int64_t y = std::max<int64_t>(cellOf[i][1] - 1, 0); y <= std::min(cellOf[i][1] + 1, cells - 1); ++y) {
                for (int64_t z = std::max<int64_t>(cellOf[i][2] - 1, 0); z <= std::min(cellOf[i][2] + 1, cells - 1);
                     ++z) {
                    const size_t k = key(x, y, z);
                    for (uint32_t m = start[k]; m < start[k + 1]; ++m) {
                        const uint32_t j = members[m];
                        if (j <= i || ky::dot(dirs[i], dirs[j]) < rejectDot)
                            continue;  // each pair once, from its lower index
                        if (closeEnough(points[i], points[j], surfaceRadius, maxDistance)) {
                            out[i].push_back(j);
                            out[j].push_back(uint32_t(i));
                        }
                    }
                }
            }
        }
    }
    // Cells are visited in grid order, not index order, so the lists need sorting to match the
    // all-pairs result.
    for (std::vector<uint32_t>& list : out)
        std::sort(list.begin(), list.end());
    return out;
}

// ---------------------------------------------------------------------------
// Manager

IntelManager::IntelManager(StrategicManager* owner) : owner(owner)
{
    spacing_ = intelSpacing(owner->planet()->getRadius());
}

IntelManager::~IntelManager() = default;

// Shared by the lattice links, the threat radius in updateThreats and the voxel search in
// updateLayerPositions; changing it alters all three.
float IntelManager::neighbourDistance() const { return spacing_ * kSqrt2; }

// On terrain each direction is probed from above the highest surface inwards to below the lowest
// ground, and the hit becomes the position. A direction that hits nothing is logged and dropped,
// so there can be fewer positions than the lattice count and a position's index need not equal its
// direction's. Run it once, before ticking: scanned_ is not reset here, so positions laid later
// would go without their metal and start data.
void IntelManager::generateIntelDataPositions()
{
    AI_ZONE("IntelManager::generateIntelDataPositions");
    SimPlanet& planet = *owner->planet();
    const bool terrain = planet.hasTerrain();
    const float outer = builtRadius(planet) + kOuterMargin;
    const float r = terrain ? planet.getRadius() : outer;
    const int64_t n = intelLatticeCount(r, spacing_);
    const CollisionGeometry* geometry = planet.navGeom() && planet.navGeom()->collisionGeometry()
                                            ? planet.navGeom()->collisionGeometry().get()
                                            : nullptr;
    const float top = planet.getMaxSurfaceRadius() + kCastMargin;
    const float bottom = planet.getMinGroundHeight() - kCastMargin;
    std::vector<ky::Vec3<float>> points;
    for (int64_t i = 0; i < n; ++i) {
        const ky::Vec3<float> d = intelLatticeDirection(i, n);
        if (!terrain) {
            points.push_back(d * outer);
            continue;
        }
        SegmentHitResult hit;
        if (geometry)
            hit = geometry->segmentHitTest({d * top, d * bottom}, kLatticeLayers, false, false);
        if (!hit.mesh) {
            owner->brain()->log("generateIntelDataPositions segHitTest missed!");
            continue;
        }
        points.push_back(hit.point);
    }
    positions_.clear();
    ranked_.clear();
    for (const ky::Vec3<float>& p : points) {
        ky::Ref<IntelPosition> pos(new IntelPosition);
        pos->position = p;
        pos->resetLayers();
        // Taken before the move below, which hands the reference over to positions_.
        ranked_.push_back(pos.get());
        positions_.push_back(std::move(pos));
    }
    // Linked only after every position exists, since the lists hold raw pointers. These stay valid
    // as long as positions_ keeps the objects.
    const std::vector<std::vector<uint32_t>> links = intelNeighbours(points, surfaceRadius(planet), neighbourDistance());
    for (size_t i = 0; i < links.size(); ++i) {
        for (uint32_t j : links[i])
            positions_[i]->neighbours.push_back(positions_[j].get());
    }
}

void IntelManager::tick()
{
    if (positions_.empty())
        return;
    AI_ZONE("IntelManager::tick");
    if (!scanned_)
        scanStaticInfo();
    updateVisibility();
    updateThreats();
    updateLayerPositions();
}

// Collects what is treated as fixed for the whole game, so tick runs it a single time. Metal spots
// are counted in a cube reaching baseRadius each way, and its corners therefore lie further out
// than that radius.
void IntelManager::scanStaticInfo()
{
    AI_ZONE("IntelManager::scanStaticInfo");
    scanned_ = true;
    SimPlanet& planet = *owner->planet();
    const float r = owner->baseRadius();
    for (const ky::Ref<IntelPosition>& pos : positions_) {
        const ky::Vec3<float> half{r, r, r};
        uint32_t count = 0;
        planet.featureTree.queryBox(ky::AABB{pos->position - half, pos->position + half}, [&](SimFeature*) {
            ++count;
            return true;
        }, FEATURETYPE_Metal_Spot);
        pos->metalSpots = count;
    }
    // On a planet of mirrored starts the enemy lands across the plane z = 0
    // from each start offered here: positions inside such a mirrored zone
    // are start positions, which scouts with metal priority favour.
    const PlanetBP* bp = planet.builder() ? planet.builder()->config.get() : nullptr;
    if (!bp || !bp->symmetrical_starts)
        return;
    for (const ky::Ref<IntelPosition>& pos : positions_) {
        for (const AIStartLocation& start : owner->planetManager()->startCandidates) {
            // A start at (100, 200, 300) marks positions around (100, 200, -300). The zone is
            // measured in a straight line, against the start's own radius.
            const ky::Vec3<float> mirrored{start.position.x, start.position.y, -start.position.z};
            if (ky::lengthSquared(pos->position - mirrored) < start.radius * start.radius) {
                pos->isStart = true;
                break;
            }
        }
    }
}

// Stamps the current slice with the sim time for each kind of contact separately. A position the
// query rejects keeps its old stamp, and that is what lets its scout score grow.
void IntelManager::updateVisibility()
{
    AI_ZONE("IntelManager::updateVisibility");
    SimWorld& world = *owner->brain()->world();
    const ReconDatabase* db = world.reconDatabase.get();
    if (!db)
        return;
    const int32_t now = world.now();
    const size_t count = positions_.size();
    const auto [begin, end] = intelVisibilitySlice(count, now);
    const int32_t army = int32_t(owner->brain()->army()->index());
    const int32_t planetId = int32_t(owner->planet()->id());
    std::vector<int32_t> allies;
    for (const ky::Ref<SimArmy>& a : world.armies) {
        if (a.get() != owner->brain()->army() && owner->brain()->army()->isAlliedWithOther(a->index()))
            allies.push_back(int32_t(a->index()));
    }
    for (size_t i = begin; i < end && i < count; ++i) {
        IntelPosition& p = *positions_[i];
        if (db->isVisibleToArmies(army, planetId, allies, kRadar, p.position, 1.0f)) {
            p.lastRadarTime = now;
            latestRadarTime_ = std::max(latestRadarTime_, now);
        }
        if (db->isVisibleToArmies(army, planetId, allies, kSight, p.position, 1.0f)) {
            p.lastSightTime = now;
            latestSightTime_ = std::max(latestSightTime_, now);
        }
    }
}

// Rebuilds the enemy and friendly picture of each position in the current slot from the influence
// map. Everything is cleared first, clearedLayers included, so marks set by attack platoons last
// only until the position's next turn.
void IntelManager::updateThreats()
{
    AI_ZONE("IntelManager::updateThreats");
    SimWorld& world = *owner->brain()->world();
    const int32_t now = world.now();
    const size_t count = positions_.size();
    const auto [begin, end] = intelThreatSlice(count, now);
    if (begin >= end)
        return;
    InfluenceMap& map = *owner->influenceMap();
    const UnitSpecSet& structures = world.sharedUnitTypes().evalExpressionCached(kStructureExpression);
    SimArmy* const own = owner->brain()->army();
    const float radius = neighbourDistance();
    for (size_t i = begin; i < end && i < count; ++i) {
        IntelPosition& p = *positions_[i];
        p.hasCommander = false;
        p.hasStructures = false;
        p.armies = ky::BitVec();
        p.enemyLayers = 0;
        p.clearedLayers = 0;
        p.enemyThreat.fill(0);
        p.alliedThreat.fill(0);

        std::vector<ky::Ref<SimUnit>> units;
        for (const ky::Ref<InfluenceItem>& item : map.threatsInArea(p.position, radius)) {
            // Fully aged items are dropped, as are items marked seen whose unit is dead. An item
            // that is not marked seen passes even when its unit has died, and its threat goes on
            // counting until it ages out.
            if (!(item->age < 1.0f) || (item->seen && item->unit->isDead()))
                continue;
            if (item->army == own || !map.passesFilter(item->army, int32_t(DiplomaticState::Hostile)))
                continue;
            const InfluenceItemSnapshot s = InfluenceMap::snapshot(*item);
            // Threat fades linearly with age: a value of 40 at age 0.25 adds 30.
            const float w = 1.0f - s.age;
            SimUnit* unit = s.unit.get();
            if (unit && !unit->isDead()) {
                const Buildable* build = unit->buildable();
                const bool factoryBuilt = unit->spec() && unit->spec()->unit_types.contains(UnitType::FactoryBuild);
                // Factory-built units count as present only once complete, whereas other units
                // count while still under construction. This governs armies, layers, structures
                // and the unit statistics, not the threat sums below.
                if (!factoryBuilt || (build && build->isCompleteAt(now))) {
                    if (unit->army())
                        setBit(p.armies, unit->army()->id());
                    const UnitSpec* spec = unit->spec();
                    if (spec && (spec->unit_types.contains(UnitType::Structure) ||
                                 spec->unit_types.contains(UnitType::Mobile)))
                        units.push_back(s.unit);
                    if (spec && structures.contains(spec))
                        p.hasStructures = true;
                    if (DynamicObj* body = unit->dynamicObj())
                        p.enemyLayers |= body->worldLayer;
                }
            } else if (!item->seen && (item->observability & kReconRadarBit) && item->unit && !item->unit->isDead()) {
                // A contact on radar only: its threat is counted here, and so
                // is the layer it is sensed on. Without the layer no attack
                // search ever picks the spot (the searches skip positions whose
                // enemy layers miss theirs), and armies that sense each other
                // only by radar would never attack.
                if (DynamicObj* body = item->unit->dynamicObj())
                    p.enemyLayers |= body->worldLayer;
            }
            // Uses the unweighted threat, so an ageing commander contact keeps the flag until the
            // item is dropped.
            if (s.threat[uint32_t(InfluenceType::Commander)] > 0)
                p.hasCommander = true;
            for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
                p.enemyThreat[t] += w * s.threat[t];
        }
        // The friendly side comes from one map query over the same radius, without the per-item
        // filters used for enemies.
        p.alliedThreat = map.getThreatDataAtPosition(p.position, radius).values;
        p.surfaceStats = gatherUnitNeuralNetData(world, units, kSurfaceMask);
        p.airStats = gatherUnitNeuralNetData(world, units, kAirMask);

        p.enemyThreatTotal = 0;
        p.alliedThreatTotal = 0;
        bool above = false;
        for (uint32_t t = 0; t < kInfluenceTypeCount; ++t) {
            p.enemyThreatTotal += p.enemyThreat[t];
            p.alliedThreatTotal += p.alliedThreat[t];
            // Compared type by type, not by totals: enemy Air 5 against friendly Air 3 makes the
            // position hostile even where friendly Land is 100. Equal values do not count as
            // above.
            above = above || p.enemyThreat[t] > p.alliedThreat[t];
        }
        p.state = above                      ? IntelPosition::kHostile
                  : p.enemyThreatTotal > 0   ? IntelPosition::kContested
                  : p.alliedThreatTotal > 0  ? IntelPosition::kFriendly
                                             : IntelPosition::kEmpty;
    }
}

// Handles one position per call, so 302 positions take 302 calls for a full round. For each ground
// movement type it looks for a pathable point near the position and asks whether that point
// connects to the rally point of the type. Without terrain or a nav world the ground entries keep
// their unconnected defaults.
void IntelManager::updateLayerPositions()
{
    AI_ZONE("IntelManager::updateLayerPositions");
    SimPlanet& planet = *owner->planet();
    nav::NavWorld* nav = planet.navWorld();
    if (!planet.hasTerrain() || !nav || positions_.empty())
        return;
    if (layerCursor >= positions_.size())
        layerCursor = 0;
    IntelPosition& p = *positions_[layerCursor++];
    p.resetLayers();
    nav::PathGraphImpl* graph = nav->pathGraph();
    for (uint32_t j = 0; j < 8; ++j) {
        const ky::Vec3<float> anchor = owner->rallyPoint(j);
        // A zero vector means there is no rally point for this type.
        if (anchor == ky::Vec3<float>{})
            continue;
        const nav::Voxel* anchorVoxel = projectToPlanetSurface(planet, anchor, j);
        if (!anchorVoxel)
            continue;
        // Starts at the position and passes through both helpers below; what they leave in it is
        // stored as the layer position.
        ky::Vec3<float> point = p.position;
        nav::fixupGoalOutsideStructure(*nav, nav::voxelCentre(anchorVoxel->pos), j, point);
        nav::Voxel* found = nav::findNearestPathableVoxel(*nav, point, j, nullptr,
                                                          std::max(neighbourDistance(), nav::voxelSize()));
        if (!found)
            continue;
        p.layerPosition[j] = point;
        // The point above is stored even when it cannot be reached, so readers must check
        // layerConnected before using it. Without a path graph nothing counts as connected.
        p.layerConnected[j] = graph && graph->areVoxelsConnected(*anchorVoxel, *found, uint8_t(j)) ? 1 : 0;
    }
}

// ---------------------------------------------------------------------------
// Ranking and targets

float IntelManager::scoutScoreOf(const IntelPosition& p, const ky::Vec3<float>& baseCentre, int32_t now) const
{
    const float R = owner->planet()->getRadius();
    // The square of half the circumference, compared with a squared straight-line distance. For
    // two opposite points at radius R the ratio is 4 / (pi * pi), about 0.41, so distance lowers a
    // score by roughly a fifth at most there.
    const float D = (std::numbers::pi_v<float> * R) * (std::numbers::pi_v<float> * R);
    const float q = D > 0 ? std::min(1.0f, ky::lengthSquared(p.position - baseCentre) / D) : 1.0f;
    return intelScoutScore(p, q, now, owner->brain()->personality().priority_scout_metal_spots);
}

void IntelManager::computeScoutScores()
{
    const int32_t now = owner->brain()->world()->now();
    // At most one pass per sim time, so contacts recorded later in the same step do not show until
    // time moves on.
    if (lastScoutScoring == now)
        return;
    lastScoutScoring = now;
    const ky::Vec3<float> centre = owner->baseCentre();
    for (const ky::Ref<IntelPosition>& p : positions_)
        p->scoutScore = scoutScoreOf(*p, centre, now);
}

// Fills two scores per position: a raw value of what stands there, and an adjusted one that also
// weighs the focus army and the defences. With EconomyProduction 5 and Economy 10 the raw score is
// 50; undefended and without a commander it is adjusted to 500, while AntiSurface 20 makes it 50 -
// 2 = 48.
void IntelManager::computeAttackScores()
{
    AI_ZONE("IntelManager::computeAttackScores");
    SimWorld& world = *owner->brain()->world();
    const int32_t now = world.now();
    if (lastAttackScoring == now)
        return;
    lastAttackScoring = now;
    SimArmy& army = *owner->brain()->army();
    // Owning a nuke raises the weight of enemy anti-nuke threat from 50 to 200.
    bool nuke = false;
    if (UnitTypeDB* db = army.unitTypes())
        nuke = army.hasUnitOfTypes(db->getSpecsOfType(uint8_t(UnitType::Nuke)), true, nullptr);
    const InfluenceMap& map = *owner->influenceMap();
    const bool economy = map.getTotalPlanetEnemyThreat(InfluenceType::Economy) > 0 ||
                         map.getTotalPlanetEnemyThreat(InfluenceType::EconomyProduction) > 0;
    const SimArmy* focus = owner->focusTarget();
    auto T = [](const IntelPosition& p, InfluenceType t) { return p.enemyThreat[uint32_t(t)]; };
    for (const ky::Ref<IntelPosition>& ref : positions_) {
        IntelPosition& p = *ref;
        float a = (nuke ? 200.0f : 50.0f) * T(p, InfluenceType::AntiNuke) + 350.0f * T(p, InfluenceType::Nuke);
        if (p.hasCommander)
            a += T(p, InfluenceType::Commander);
        // Plain military threat is worth attacking only while no enemy economy is known on the
        // planet.
        if (!economy)
            a += T(p, InfluenceType::Land) + T(p, InfluenceType::Air) + T(p, InfluenceType::Naval) +
                 T(p, InfluenceType::Orbital);
        const float b = 8.0f * T(p, InfluenceType::EconomyProduction);
        const float score = b + a + T(p, InfluenceType::Economy);
        // Defensive threat adds nothing to the score, so a position holding only defences lands
        // here and sorts behind the scored ones.
        if (score == 0) {
            p.attackScore = kLowestScore;
            p.adjustedAttackScore = kLowestScore;
            continue;
        }
        float adjusted = score;
        if (focus && hasBit(p.armies, focus->id()))
            adjusted *= 2.0f;
        const float defence = (T(p, InfluenceType::AntiSurface) + T(p, InfluenceType::AntiAir) +
                               T(p, InfluenceType::AntiSub) + T(p, InfluenceType::AntiOrbital)) /
                              10.0f;
        if (!p.hasCommander && b > 0 && defence == 0)
            adjusted *= 10.0f;
        p.attackScore = score;
        // The defence is subtracted after the multipliers, so the focus bonus does not enlarge it.
        p.adjustedAttackScore = adjusted - defence;
    }
}

// Sorts ranked_ in place, best first: mode 0 by scout score, mode 1 by adjusted and mode 2 by raw
// attack score. The attack modes put commander positions ahead of all others whatever their
// scores. An unknown mode leaves the order alone.
void IntelManager::rank(int32_t mode)
{
    AI_ZONE("IntelManager::rank");
    if (mode == 0)
        computeScoutScores();
    else if (mode == 1 || mode == 2)
        computeAttackScores();
    else
        return;
    const int32_t now = owner->brain()->world()->now();
    // The time alone is not enough, because all modes share one array: after rank(0) and rank(1)
    // at the same time, another rank(0) has to sort again.
    if (lastSortTime[size_t(mode)] == now && lastSortMode == mode)
        return;
    lastSortTime[size_t(mode)] = now;
    lastSortMode = mode;
    // Stable: equal scores keep the previous ranking's order.
    if (mode == 0) {
        std::stable_sort(ranked_.begin(), ranked_.end(),
                         [](const IntelPosition* a, const IntelPosition* b) { return a->scoutScore > b->scoutScore; });
    } else {
        const bool adjusted = mode == 1;
        std::stable_sort(ranked_.begin(), ranked_.end(), [adjusted](const IntelPosition* a, const IntelPosition* b) {
            if (a->hasCommander != b->hasCommander)
                return a->hasCommander;
            return adjusted ? a->adjustedAttackScore > b->adjustedAttackScore : a->attackScore > b->attackScore;
        });
    }
}

// The caller keeps the iterator and gives it to removeScoutClaim once. Being a list, other claims
// coming and going do not invalidate it.
IntelManager::ClaimList::iterator IntelManager::addScoutClaim(const ky::Vec3<float>& position, float radius)
{
    scoutClaims.push_front(IntelClaim{position, radius});
    return scoutClaims.begin();
}

// Returns the best-ranked position that is unclaimed and reachable, or a zero vector when there is
// none. It does not claim the result; unless the caller adds a claim, the next search can return
// the same spot.
ky::Vec3<float> IntelManager::findScoutTarget(const ky::Vec3<float>& from, uint8_t moveType)
{
    AI_ZONE("IntelManager::findScoutTarget");
    rank(0);
    SimPlanet& planet = *owner->planet();
    for (IntelPosition* p : ranked_) {
        bool claimed = false;
        for (const IntelClaim& c : scoutClaims) {
            // A claim of radius 200 blocks positions up to 180 away, the limit included.
            if (surfaceDistance(p->position, c.position, planet) <= 0.9f * c.radius) {
                claimed = true;
                break;
            }
        }
        if (claimed)
            continue;
        // Without a starting point, or for air and orbital movement, there is no path to test.
        // Ground types do need a nav world and find nothing without one.
        if (from == ky::Vec3<float>{} || moveType >= 8)
            return p->position;
        if (planet.navWorld() && nav::arePositionsConnected(*planet.navWorld(), from, p->position, moveType))
            return p->position;
    }
    return {};
}

// Returns one of the army's own bases, not an enemy position: it walks the attack ranking, takes
// the base nearest to each position, and picks the first base not yet covered by an orbital claim.
// A zero vector means no base qualifies.
ky::Vec3<float> IntelManager::findOrbitalReconTarget(const IntelClaim* current)
{
    AI_ZONE("IntelManager::findOrbitalReconTarget");
    computeAttackScores();
    rank(1);
    // The empty check below also protects bases[best], which starts at index 0.
    const std::vector<ky::Vec3<float>> bases = owner->liveBasePositions();
    if (bases.empty() || !owner->hasBuildersForRecon())
        return {};
    SimPlanet& planet = *owner->planet();
    for (IntelPosition* p : ranked_) {
        size_t best = 0;
        float bestDistance = std::numeric_limits<float>::infinity();
        for (size_t i = 0; i < bases.size(); ++i) {
            const float d = surfaceDistance(bases[i], p->position, planet);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        const ky::Vec3<float>& base = bases[best];
        // Tested before the coverage loop, because the caller's own claim could otherwise mark its
        // base as covered and push it elsewhere. Within 10 units counts as the same base.
        if (current && ky::lengthSquared(current->position - base) < 100.0f)
            return base;
        bool covered = false;
        for (const IntelClaim& c : orbitalClaims) {
            if (surfaceDistance(c.position, base, planet) <= 0.5f * c.radius) {
                covered = true;
                break;
            }
        }
        if (!covered)
            return base;
    }
    return {};
}

// A linear search by straight-line distance; on a tie the lower lattice index wins. The result is
// null when there are no positions, and otherwise a borrowed pointer.
IntelPosition* IntelManager::nearestIntelPosition(const ky::Vec3<float>& point) const
{
    IntelPosition* best = nullptr;
    float bestSq = std::numeric_limits<float>::infinity();
    for (const ky::Ref<IntelPosition>& p : positions_) {
        const float d = ky::lengthSquared(p->position - point);
        if (d < bestSq) {
            bestSq = d;
            best = p.get();
        }
    }
    return best;
}

void IntelManager::logIntelPositions()
{
    const std::string prefix = owner->brain()->name() + " " + owner->planet()->config().name + " ";
    if (positions_.empty()) {
        KY_LOG(Info) << prefix << "no intel spots";
        return;
    }
    auto threats = [](std::ostream& out, const ThreatValues& v) {
        for (uint32_t t = 0; t < kInfluenceTypeCount; ++t)
            out << (t ? ", " : "") << influenceTypeName(InfluenceType(t)) << ":" << v[t];
    };
    for (const ky::Ref<IntelPosition>& p : positions_) {
        // Assembled in a string first, so that each position becomes a single log entry.
        std::ostringstream out;
        out << prefix << p->position << " " << p->metalSpots << " metal ";
        if (p->isStart)
            out << "start ";
        if (p->hasStructures)
            out << "stuctures ";
        if (p->hasCommander)
            out << "com ";
        out << p->enemyLayers << " " << p->armies << " armies ";
        threats(out, p->enemyThreat);
        out << " threat ";
        threats(out, p->alliedThreat);
        out << " allied ";
        KY_LOG(Info) << out.str();
    }
}
