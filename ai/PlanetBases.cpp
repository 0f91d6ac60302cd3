// PlanetManager: founding bases, the main and most valuable base, rally
// points and control points.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/FactoryManager.h"
#include "ai/PlanetManager.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/StringUtil.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitSpecSet.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/PlanetConfig.h"
#include "trelproto/records/SnapshotEnums.h"

namespace {

// Factory kinds as unit types; any other value asks for any kind.
constexpr uint8_t kAnyFactoryKind = 68;
constexpr float kRallyMoveEpsilonSq = 1.0000001e-6f;

// The box a structure of this spec would fill at the site, centered on the site's position. Width
// and depth come from the placement size, height from the mesh: a placement size of 10 by 8 and a
// mesh height of 6 give half extents 5, 4 and 3.
ky::OBB moduleBox(const UnitSpec& spec, const ControlPointSite& point)
{
    ky::OBB box;
    box.center = point.position;
    box.halfExtents = {spec.placement_size.x * 0.5f, spec.placement_size.y * 0.5f, spec.mesh_bounds.z * 0.5f};
    // Rotating the three unit vectors by the site's orientation turns the box with the site, so
    // overlap tests see it as it would stand on the surface.
    box.axes[0] = ky::Quat<float>::rotate(point.orientation, ky::Vec3<float>{1, 0, 0});
    box.axes[1] = ky::Quat<float>::rotate(point.orientation, ky::Vec3<float>{0, 1, 0});
    box.axes[2] = ky::Quat<float>::rotate(point.orientation, ky::Vec3<float>{0, 0, 1});
    return box;
}

bool supportsAnyKind(const BaseManager& b)
{
    return b.canBuildFactoryType(kAnyFactoryKind);
}

}  // namespace

// Without a strategic manager there is no preference, and the result asks for any factory kind.
uint8_t PlanetManager::preferredFactoryKind() const
{
    return strategicManager_ ? strategicManager_->preferredBaseLayer() : kAnyFactoryKind;
}

bool PlanetManager::hasPreferredFactories(uint8_t kind) const
{
    // Without a preference the army counts as having its preferred factories.
    if (kind == kAnyFactoryKind || !strategicManager_)
        return true;
    // kind serves only to detect a missing preference; the search itself uses the strategic
    // manager's list of preferred specs and this planet.
    return brain_->army()->hasUnitOfTypes(strategicManager_->preferredFactorySpecs(), false, planet_.get());
}

std::vector<ky::Ref<BaseManager>> PlanetManager::getBases() const
{
    // The caller gets its own list of references, so it can keep iterating while bases_ changes.
    return bases_;
}

BaseManager* PlanetManager::createAIBase(const ky::Vec3<float>& location, float radius)
{
    AI_ZONE("PlanetManager::createAIBase");
    // Read before the new base is added; afterwards the list is never empty and the first base
    // could not be told from later ones.
    const bool hadBases = !bases_.empty();
    ky::Ref<BaseManager> base = new BaseManager(this, location, radius, brain_->takeBaseId());
    bases_.push_back(base);
    const ky::Vec3<float> r{radius, radius, radius};
    // The tree holds a plain pointer while bases_ holds the reference, so a base must leave the
    // tree before its last reference goes. Its box is a cube reaching radius to each side of the
    // location.
    baseTree_.insert(ky::AABB{location - r, location + r}, base.get(), 1);
    brain_->log(ky::format("Creating a new base with id %i on planet %i (%s)", base->baseId, id_,
                           planet_->config().name.c_str()));

    if (!hadBases) {
        setMainBase(base.get());
    } else if (mainBase_) {
        const uint8_t kind = preferredFactoryKind();
        UnitTypeDB* db = brain_->armyUnitTypeDB();
        bool replaced = false;
        // A main base without a free metal spot, or one that can build no factory at all, gives
        // way to the new base, but only while the army has no factory on this planet. Without a
        // unit type database the army counts as having none.
        if (!mainBase_->hasAvailableMetalSpot(true) || !supportsAnyKind(*mainBase_)) {
            const bool hasFactory =
                db && brain_->army()->hasUnitOfTypes(db->getSpecsOfType(uint8_t(UnitType::Factory)), false, planet_.get());
            if (!hasFactory) {
                setMainBase(base.get());
                replaced = true;
            }
        }
        if (!replaced) {
            const bool hasPreferred = hasPreferredFactories(kind);
            // The new base takes over only if it can build the preferred kind, the main base
            // can't, and the army has no preferred factory here. With no preference hasPreferred
            // is true, so the main base stays.
            if (!(mainBase_->canBuildFactoryType(kind) || !base->canBuildFactoryType(kind) || hasPreferred))
                setMainBase(base.get());
        }
    }
    if (bases_.size() == 1)
        mostValuableBase_ = base.get();
    return base.get();
}

// Null is accepted and leaves the planet without a main base, with no log line. The rally points
// are recomputed either way.
void PlanetManager::setMainBase(BaseManager* base)
{
    mainBase_ = base;
    if (base)
        brain_->log(ky::format("Base id %i is now the main base", base->baseId));
    updateRallyPoints();
}

void PlanetManager::evaluateNeedToMoveMainBase()
{
    AI_ZONE("PlanetManager::evaluateNeedToMoveMainBase");
    if (!mainBase_ || !hasTerrain_)
        return;
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (!db)
        return;
    SimArmy* army = brain_->army();
    const bool hasMetal = army->hasUnitOfTypes(db->getSpecsOfType(uint8_t(UnitType::MetalProduction)), false, planet_.get());
    const bool hasFactory = army->hasUnitOfTypes(db->getSpecsOfType(uint8_t(UnitType::Factory)), false, planet_.get());
    const uint8_t kind = preferredFactoryKind();
    const bool hasPreferred = hasPreferredFactories(kind);

    std::vector<BaseManager*> candidates;
    // Gathers the usable bases other than the main one that meet the condition of the chosen case.
    // An empty result leaves the main base where it is.
    auto collect = [&](auto&& pass) {
        for (const ky::Ref<BaseManager>& b : bases_) {
            if (b.get() != mainBase_ && b->isUsable() && pass(*b))
                candidates.push_back(b.get());
        }
    };
    // The cases are tried in order of need and only the first that applies is used: metal for an
    // army with neither factory nor metal production here, then the preferred factory kind, then
    // any factory kind.
    if (!hasFactory && !hasMetal && !mainBase_->hasAvailableMetalSpot(true)) {
        collect([](BaseManager& b) { return b.hasAvailableMetalSpot(true); });
    } else if (!hasPreferred && !mainBase_->canBuildFactoryType(kind)) {
        collect([&](BaseManager& b) { return b.canBuildFactoryType(kind); });
    } else {
        // Reached also when an earlier need is already met; a main base that can build some kind
        // of factory then has no reason to move.
        if (supportsAnyKind(*mainBase_))
            return;
        collect([](BaseManager& b) { return supportsAnyKind(b); });
    }
    BaseManager* best = nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (BaseManager* b : candidates) {
        const float d = surfaceDistanceTo(mainBase_->center(), b->center());
        // The nearest candidate wins and a tie keeps the earlier one: distances 300, 120 and 120
        // pick the second.
        if (!best || d < bestDistance) {
            best = b;
            bestDistance = d;
        }
    }
    if (best)
        setMainBase(best);
}

// Gives 0 without a strategic manager or influence map. All bases then tie in
// chooseMostValuableBase, and updateRallyPoints finds no position worth scoring.
float PlanetManager::ownInfluenceAt(const ky::Vec3<float>& p, float radius, InfluenceType type)
{
    // The army's own items around p in the planet's influence map, each
    // weighed by how fresh it is.
    StrategicManager* strategy = strategicManager();
    InfluenceMap* map = strategy ? strategy->influenceMap() : nullptr;
    if (!map)
        return 0;
    float sum = 0;
    SimArmy* own = brain_->army();
    for (const ky::Ref<InfluenceItem>& item : map->threatsInArea(p, radius)) {
        // Items of another army count too if this army's diplomatic state toward it is Self. An
        // item without an army is skipped before its index is asked for.
        if (item->army == own || (item->army && own->hasDiplomaticState(item->army->index(), DiplomaticState::Self)))
            sum += item->weight() * item->value(type);
    }
    return sum;
}

void PlanetManager::chooseMostValuableBase()
{
    if (bases_.empty()) {
        mostValuableBase_ = nullptr;
        return;
    }
    BaseManager* best = nullptr;
    float bestValue = -std::numeric_limits<float>::infinity();
    for (const ky::Ref<BaseManager>& b : bases_) {
        const float value = ownInfluenceAt(b->center(), baseRadius_, InfluenceType::EconomyProduction) +
                            ownInfluenceAt(b->center(), baseRadius_, InfluenceType::Economy);
        // The first base is taken whatever its value, so the result is null only without bases.
        // Ties keep the earlier base: values 0, 40 and 40 pick the second.
        if (!best || value > bestValue) {
            best = b.get();
            bestValue = value;
        }
    }
    mostValuableBase_ = best;
}

// Works in three steps: refresh the bases' deploy positions, choose the best land and the best
// naval one separately, and pass the pair on to the factories if either moved.
void PlanetManager::updateRallyPoints()
{
    for (const ky::Ref<BaseManager>& b : bases_) {
        b->updateDeployPosition(false);
        b->updateDeployPosition(true);
    }
    // Half the planet's circumference, the scale for the distance part of the score; a radius of
    // 500 gives about 1571.
    const float half = 0.5f * 2.0f * std::numbers::pi_v<float> * planet_->getRadius();
    ky::Vec3<float> bestPos[2]{};
    float bestScore[2]{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const ky::Ref<BaseManager>& b : bases_) {
        const ky::Vec3<float>* positions[2] = {&b->landDeployPosition(), &b->navalDeployPosition()};
        for (int k = 0; k < 2; ++k) {
            const ky::Vec3<float>& pos = *positions[k];
            // A position of all zeros stands for no deploy position and can't become a rally
            // point.
            if (pos.x == 0 && pos.y == 0 && pos.z == 0)
                continue;
            const float own = ownInfluenceAt(pos, 1.5f * baseRadius_, InfluenceType::EconomyProduction) +
                              ownInfluenceAt(pos, 1.5f * baseRadius_, InfluenceType::Economy);
            if (!(own > 0))
                continue;
            // The strategic manager's recorded positions: none until it exists.
            float near = std::numeric_limits<float>::infinity();
            if (near > half)
                near = 0;
            const float d = mostValuableBase_ ? surfaceDistanceTo(pos, mostValuableBase_->center()) : 0.0f;
            // Closeness to the most valuable base dominates, and 150 points of influence weigh as
            // much as one unit of distance. With half 1571, a distance of 71 and influence 300,
            // the distance part is 2250 and the influence adds 3.
            const float score = (half - d) * 1.5f - near + own / 100.0f;
            if (score > bestScore[k]) {
                bestScore[k] = score;
                bestPos[k] = pos;
            }
        }
    }
    bool changed = false;
    ky::Vec3<float>* rally[2] = {&landRallyPoint_, &navalRallyPoint_};
    for (int k = 0; k < 2; ++k) {
        // If no position qualified, bestPos is still zero, so a rally point set earlier goes back
        // to zero here and counts as moved.
        if (ky::lengthSquared(bestPos[k] - *rally[k]) >= kRallyMoveEpsilonSq) {
            *rally[k] = bestPos[k];
            changed = true;
        }
    }
    // A moved rally point is given to every factory, base by base.
    if (changed) {
        for (const ky::Ref<BaseManager>& b : bases_) {
            FactoryManager* factories = b->factoryManager();
            if (!factories)
                continue;
            // Iterates over a copy whose references keep the units alive, so a change to the
            // factory list during setRallyPoint can't break the loop.
            for (const ky::Ref<SimUnit>& u : std::vector<ky::Ref<SimUnit>>(factories->units()))
                factories->setRallyPoint(u.get(), landRallyPoint_, navalRallyPoint_);
        }
    }
    lastRallyUpdate_ = brain_->world()->now();
}

// Stores in each control point the blocked mark that availableControlPoints reads, so that list is
// as current as the last call here. If the spec is not found, the marks keep their old values.
void PlanetManager::updateControlPointStatus()
{
    const UnitSpec* module = brain_->specForFriendlyName("ControlModule");
    if (!module) {
        brain_->log("Control module name did not resolved to a spec. This is bad!", true);
        return;
    }
    std::vector<DynamicObj*> blockers;
    for (ControlPointSite& point : controlPoints_) {
        blockers.clear();
        point.blocked = planet_->checkStructurePlacement(moduleBox(*module, point), *module,
                                                         int32_t(brain_->army()->index()), blockers, false) == kBlockedForNow;
    }
}

// Combines the stored blocked mark with a fresh test against every base's reservations, so a
// reservation made since the last status update already counts. The sites returned are copies;
// changing them does not touch controlPoints_.
std::vector<ControlPointSite> PlanetManager::availableControlPoints()
{
    std::vector<ControlPointSite> out;
    const UnitSpec* module = brain_->specForFriendlyName("ControlModule");
    if (!module)
        return out;
    for (const ControlPointSite& point : controlPoints_) {
        if (point.blocked)
            continue;
        const ky::OBB box = moduleBox(*module, point);
        const bool reserved = std::any_of(bases_.begin(), bases_.end(),
                                          [&](const ky::Ref<BaseManager>& b) { return b->overlapsReservation(box); });
        if (!reserved)
            out.push_back(point);
    }
    return out;
}
