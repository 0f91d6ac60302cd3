/*
 * Runs one planet for the brain: units enter through addUnit or transferUnit, are filed with a
 * base, the fabber manager, a base's factory manager or the platoon pool, and leave through
 * removeUnit or shutdown. The tick first drops the per-tick caches, then refreshes requests,
 * strategy, rally points and expansion, then the bases, and the platoons last, so that later steps
 * work on what earlier ones decided. Bases are kept when they die and can be revived, so code that
 * walks them must ask isLive. Once the manager is gone, the tick does nothing beyond clearing
 * caches and counting.
 */
#include "ai/PlanetManager.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "ai/AIBrain.h"
#include "ai/AITeleporter.h"
#include "ai/AIUnitInfo.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/StrategicManager.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/FabberManager.h"
#include "ai/FactoryManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/PlatoonManager.h"
#include "history/PlanetHistory.h"
#include "ky/Saturate.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/ToolSpec.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/PlanetConfig.h"

namespace {

// A new base's radius as a share of the circumference, and its bounds.
constexpr float kBaseRadiusShare = 0.0325f;
constexpr float kMinBaseRadius = 100.0f;
constexpr float kMaxBaseRadius = 200.0f;
constexpr float kSqrt2 = 1.4142135f;
// A unit this many base radii from every base founds a new one.
constexpr float kNewBaseDistance = 2.0f;
constexpr int32_t kRallyInterval = 10000;
constexpr int32_t kBuildLocationInterval = 2000;
constexpr int32_t kDeployInterval = 10000;
constexpr int32_t kFullUpdateMs = 1000;

// Entries whose tool spec is null are skipped, so a spec with unresolved tools simply has no build
// arm.
bool hasBuildArm(const UnitSpec& spec)
{
    for (const UnitToolEntry& e : spec.tools) {
        if (e.toolSpec && e.toolSpec->tool_type == ToolType::BuildArm)
            return true;
    }
    return false;
}

// Removes every copy of the id and keeps the others in order, which the unit lists promise their
// readers. An absent id changes nothing.
void eraseId(std::vector<uint32_t>& ids, uint32_t id)
{
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

}  // namespace

// The sub-managers receive this while the constructor is still running, so the name, radii and
// terrain flag are filled in first. The control points come after them; if the module's spec does
// not resolve, the list stays empty and the manager works on without it.
PlanetManager::PlanetManager(AIBrain* brain, SimPlanet* planet)
    : brain_(brain), planet_(planet), id_(brain->takePlanetManagerId())
{
    hasTerrain_ = planet->hasTerrain();
    circumference_ = 2.0f * std::numbers::pi_v<float> * planet->getRadius();
    name_ = brain->name() + " " + planet->config().name;
    // A planet of radius 700 has a circumference of about 4398, which gives a base radius of about
    // 143. Below a planet radius of about 490 the lower bound applies, and above about 979 the
    // upper one.
    baseRadius_ = std::clamp(kBaseRadiusShare * circumference_, kMinBaseRadius, kMaxBaseRadius);
    outerBaseRadius_ = baseRadius_ * kSqrt2;
    intelRadius_ = baseRadius_;
    platoonManager_ = std::make_unique<PlatoonManager>(this);
    strategicManager_ = std::make_unique<StrategicManager>(brain, this);
    fabberManager_ = std::make_unique<FabberManager>(this);
    if (const UnitSpec* module = brain->specForFriendlyName("ControlModule"))
        controlPoints_ = findControlPointsToBuildOn(*module, int32_t(brain->army()->index()), *planet);
    else
        brain->log("Control module name did not resolved to a spec. This is bad!", true);
}

// Members die in reverse order of declaration, so without the explicit reset the strategic manager
// would be destroyed before the platoon manager.
PlanetManager::~PlanetManager()
{
    // Leaves walk no tree that outlives them: the base tree goes first.
    baseTree_.clear();
    // Platoon tasks hold claims and path requests of the strategy: they end
    // before it.
    platoonManager_.reset();
}

// Uses find rather than operator[], so asking about an unknown name gives 0 and adds no entry.
int32_t PlanetManager::activeCountForInstance(const std::string& name) const
{
    auto it = sharedCounts.find(name);
    return it == sharedCounts.end() ? 0 : it->second;
}

bool PlanetManager::hasLiveBase() const
{
    return std::any_of(bases_.begin(), bases_.end(), [](const ky::Ref<BaseManager>& b) { return b->isLive(); });
}

void PlanetManager::tick(bool fullUpdate)
{
    AI_ZONE("PlanetManager::tick");
    ++ticks;
    // The cached lists hold raw object pointers, so they are dropped before anything else, even
    // when the planet is gone.
    sphereQueryCache_.clear();
    capsuleQueryCache_.clear();
    buildSearchDone = false;
    if (isGone())
        return;
    // Counted after the check above, so fullUpdates stops on a gone planet while ticks goes on.
    if (fullUpdate)
        ++fullUpdates;
    const int32_t now = brain_->world()->now();

    if (fullUpdate && brain_->planetManagers().size() > 1) {
        evaluateReconNeed();
        evaluateLandUnitNeed();
        evaluateOrbitalUnitNeed();
    }
    if (strategicManager_)
        strategicManager_->tick(fullUpdate);

    if (!bases_.empty() && now >= lastRallyUpdate_ + kRallyInterval) {
        chooseMostValuableBase();
        updateRallyPoints();
    }

    // expand() uses the strategic manager without checking it, so the test here is its
    // precondition.
    if (fullUpdate && hasLiveBase()) {
        updateControlPointStatus();
        if (fabberManager_->hasFabbersOnPlanet(false, false) && strategicManager_)
            expand();
    }

    // Walks a copy of the list, so an update that adds or removes a teleporter cannot invalidate
    // the loop, and the copied references keep each one alive until its turn is over.
    for (const ky::Ref<AITeleporter>& t : std::vector<ky::Ref<AITeleporter>>(teleporters_))
        t->update();

    // At most one base gets each round-robin update per tick.
    if (!bases_.empty()) {
        // Each pass offers a turn to one base per cursor, and the loop stops after the first pass
        // in which either update ran. With three bases, the build cursor at 2 and the deploy
        // cursor at 0, if only base 0 is due for a deploy update, that update runs, the cursors
        // move to 0 and 1, and the loop ends. When nothing is due, all the bases are tried once.
        const size_t n = bases_.size();
        for (size_t pass = 0; pass < n; ++pass) {
            bool ran = false;
            if (buildLocationCursor_ >= n)
                buildLocationCursor_ = 0;
            BaseManager* b = bases_[buildLocationCursor_].get();
            // A last update of 0 counts as due at once, without waiting for the interval.
            if (b->isLive() && !b->buildLocationData().empty() &&
                (b->lastBuildLocationUpdate() == 0 || now - b->lastBuildLocationUpdate() >= kBuildLocationInterval)) {
                b->updateBuildLocationData();
                ran = true;
            }
            buildLocationCursor_ = (buildLocationCursor_ + 1) % n;
            if (deployCursor_ >= n)
                deployCursor_ = 0;
            b = bases_[deployCursor_].get();
            if (b->isLive() && (b->lastDeployUpdate() == 0 || now - b->lastDeployUpdate() >= kDeployInterval)) {
                b->updateDeployData();
                ran = true;
            }
            deployCursor_ = (deployCursor_ + 1) % n;
            if (ran)
                break;
        }
    }

    {
        AI_ZONE("BaseManager::tick");
        for (const ky::Ref<BaseManager>& b : bases_) {
            if (b->isLive() && fullUpdate) {
                b->updateMetalSpotData();
                b->updateFactoryData();
            }
            if (b->isLive())
                b->probeNextSearch();
            // Whatever the base's state.
            if (b->factoryManager())
                b->factoryManager()->processIdleFactories();
        }
    }
    // Then the fabbers' idle pass and the platoons, last.
    platoonManager_->removeEmptyPlatoons();
    if (fullUpdate && hasLiveBase())
        platoonManager_->respondToThreats();
    // Platoons formed here are already present when tickPlatoons runs, so they need not wait for
    // the next tick.
    platoonManager_->formNewPlatoons();
    fabberManager_->processIdleFabbers();
    platoonManager_->tickPlatoons();
}

void PlanetManager::expand()
{
    // After the personality's delay per expansion, a base at the strategic
    // manager's site; without a site the wait counts toward giving up.
    const AIPersonality& personality = brain_->personality();
    // Mode 0 means no expansion is wanted. That also lifts an earlier blocked state, but leaves
    // the time already waited as it is.
    const int32_t mode = strategicManager_->expansionMode();
    if (mode == 0) {
        evaluateNeedToMoveMainBase();
        expansionBlocked_ = false;
        return;
    }
    // With a delay of 3000 the first three calls find 0, 1000 and 2000 and only add to the wait;
    // the fourth finds 3000 and looks for a site. The sum is formed in double so that it cannot
    // overflow the integer.
    if (personality.per_expansion_delay > float(expansionWait_)) {
        expansionWait_ = ky::saturatingInt32(double(expansionWait_) + kFullUpdateMs);
        return;
    }
    // A zero vector stands for "no site", both when there is no main base to search from and when
    // the search fails.
    const ky::Vec3<float> site = bases_.empty() || !mainBase_ ? ky::Vec3<float>{}
                                                               : strategicManager_->findLocationForAIResourceExpansion(
                                                                     mode, mainBase_->center());
    if (site != ky::Vec3<float>{}) {
        // The wait restarts only when a base is founded. After a failed search it stays full, so
        // the next full update that wants to expand searches again.
        expansionWait_ = 0;
        createAIBase(site, baseRadius_);
        expansionBlocked_ = false;
        return;
    }
    evaluateNeedToMoveMainBase();
    // With a delay of 2000, the third failed search sets the flag, provided
    // evaluateNeedToMoveMainBase leaves the wait alone.
    if (float(moveMainBaseWait_) >= personality.unable_to_expand_delay)
        expansionBlocked_ = true;
    else
        moveMainBaseWait_ = ky::saturatingInt32(double(moveMainBaseWait_) + kFullUpdateMs);
}

// Records the unit first, then settles its base, then files it by kind. The order matters because
// the factory step needs the base found or founded before it. Teleporters and fabbers return early
// and so never reach the factory manager or the unassigned pool, while a factory may enter both.
void PlanetManager::addUnit(SimUnit* unit)
{
    AIUnitInfo& info = brain_->getUnitInfo(unit);
    info.planetManager = this;
    units_.push_back(unit->id());
    if (strategicManager_) {
        // The map may already hold the unit, so it is looked up first to avoid a second entry.
        InfluenceMap& map = *strategicManager_->influenceMap();
        if (!map.findItem(unit))
            map.addUnit(unit, brain_->world()->now());
    }

    const ky::Vec3<float> p = unit->getPosition(brain_->world()->now());
    BaseManager* base = findClosestBase(p);
    // With a base radius of 143, a unit more than 286 from the nearest base founds a new one. The
    // nearest base may be a dead one; within that distance it is revived instead of being doubled
    // by a new base.
    if (!base || surfaceDistanceTo(base->center(), p) > kNewBaseDistance * baseRadius_) {
        // The strategic manager picks the site near the unit; the unit's own
        // position stands in whenever it finds none (a base at the planet's
        // centre would have no direction and no sites).
        ky::Vec3<float> site =
            strategicManager_ ? strategicManager_->findLocationForAIResourceExpansion(2, p) : ky::Vec3<float>{};
        base = createAIBase(site == ky::Vec3<float>{} ? p : site, baseRadius_);
    } else if (!base->isLive()) {
        base->activityState = BaseManager::kActive;
    }

    const UnitSpec* spec = unit->spec();
    // A unit with the teleporter type but no teleporter object falls through and is filed like
    // other units.
    if (spec && spec->unit_types.contains(UnitType::Teleporter) && unit->teleporter()) {
        teleporters_.push_back(new AITeleporter(this, brain_, unit));
        return;
    }
    // Builders are also listed here for the economy figures.
    if (spec && hasBuildArm(*spec)) {
        if (spec->unit_types.contains(UnitType::Mobile))
            fabbers_.push_back(unit->id());
        else if (spec->unit_types.contains(UnitType::Structure))
            factories_.push_back(unit->id());
    }
    if (fabberManager_->isFabberSpec(unit)) {
        fabberManager_->adoptUnit(unit);
        return;
    }
    if (FactoryManager* factories = base->factoryManager(); factories && factories->isFactorySpec(unit))
        factories->addUnit(unit);
    if (Platoon* pool = platoonManager_->unassignedPool(); pool && platoonManager_->unitUsableByPlatoons(unit))
        pool->addUnit(unit, -1);
}

void PlanetManager::eraseFromLists(SimUnit* unit)
{
    eraseId(units_, unit->id());
    eraseId(fabbers_, unit->id());
    eraseId(factories_, unit->id());
}

// Mirrors addUnit, but takes the unit's manager from its AIUnitInfo, so the same call serves a
// fabber manager and a factory manager. The unit's base is left as it is, even if this was its
// last unit.
void PlanetManager::removeUnit(SimUnit* unit)
{
    if (strategicManager_)
        strategicManager_->influenceMap()->removeUnit(unit);
    eraseFromLists(unit);
    const UnitSpec* spec = unit->spec();
    if (spec && spec->unit_types.contains(UnitType::Teleporter)) {
        auto it = std::find_if(teleporters_.begin(), teleporters_.end(),
                               [&](const ky::Ref<AITeleporter>& t) { return t->unit() == unit; });
        if (it != teleporters_.end())
            teleporters_.erase(it);
    } else if (AIUnitInfo* info = brain_->findUnitInfo(unit->id()); info && info->unitManager) {
        info->unitManager->removeUnit(unit);
    }
    if (platoonManager_->unitUsableByPlatoons(unit))
        platoonManager_->removeUnit(unit);
}

// Unlike addUnit, this founds no base and does not touch the factory managers or the pool. A unit
// already held here is left alone, which keeps its id from being listed twice, and one with no
// former manager skips the removal steps.
void PlanetManager::transferUnit(SimUnit* unit)
{
    AIUnitInfo& info = brain_->getUnitInfo(unit);
    PlanetManager* old = info.planetManager;
    if (old == this)
        return;
    const UnitSpec* spec = unit->spec();
    const bool builder =
        spec && (spec->unit_types.contains(UnitType::Fabber) || spec->unit_types.contains(UnitType::Commander));
    // Only the old lists and fabber manager let the unit go: it keeps its
    // platoon, which a platoon changing planets brings along.
    if (old) {
        if (builder) {
            // The build assignment belongs to the old planet, so it is cleared before the old
            // fabber manager lets the unit go.
            info.clearBuildAssignment();
            old->fabberManager()->dropUnit(unit);
        }
        if (old->strategicManager_)
            old->strategicManager_->influenceMap()->removeUnit(unit);
        old->eraseFromLists(unit);
    }
    info.planetManager = this;
    units_.push_back(unit->id());
    if (strategicManager_) {
        InfluenceMap& map = *strategicManager_->influenceMap();
        if (!map.findItem(unit))
            map.addUnit(unit, brain_->world()->now());
    }
    if (builder) {
        if (spec && hasBuildArm(*spec))
            fabbers_.push_back(unit->id());
        fabberManager_->adoptUnit(unit);
        // A builder's arrival revives a dead main base; other units do not.
        if (mainBase_ && !mainBase_->isLive())
            mainBase_->activityState = BaseManager::kActive;
    }
}

// The platoons are shut down before the strategic manager is destroyed, because their tasks hold
// its claims and path requests. The platoon and fabber managers themselves stay allocated, as do
// the bases, but strategicManager() is null from here on, so callers must check it.
void PlanetManager::shutdown()
{
    cancelRequests();
    fabberManager_->releaseUnits();
    for (const ky::Ref<BaseManager>& b : bases_) {
        if (b->factoryManager())
            b->factoryManager()->releaseUnits();
    }
    platoonManager_->shutdown();
    units_.clear();
    fabbers_.clear();
    factories_.clear();
    sharedCounts.clear();
    teleporters_.clear();
    strategicManager_.reset();  // stops listening to recon for a planet that is gone
    state = kStateGone;
}

// The planet's death is sampled at the current time, so this can turn true before shutdown has run
// and while the lists still hold units.
bool PlanetManager::isGone() const
{
    return state == kStateGone || planet_->planetHistory().dead.sample(brain_->world()->now());
}

// Built from the factory managers of live bases, so it can differ from factories_, which is filled
// by build arm and ignores the state of the base.
std::vector<SimUnit*> PlanetManager::getFactories() const
{
    std::vector<SimUnit*> out;
    for (const ky::Ref<BaseManager>& b : bases_) {
        if (!b->isLive() || !b->factoryManager())
            continue;
        for (const ky::Ref<SimUnit>& u : b->factoryManager()->units()) {
            if (!u->isDead())
                out.push_back(u.get());
        }
    }
    return out;
}

// Builds the whole list to count it, so a caller that also needs the units should call
// getFactories once.
uint32_t PlanetManager::numFactories() const
{
    return uint32_t(getFactories().size());
}

float PlanetManager::surfaceDistanceTo(const ky::Vec3<float>& a, const ky::Vec3<float>& b) const
{
    return surfaceDistance(a, b, *planet_);
}

// Without a main base the centre prints as a zero vector. A planet without terrain logs neither
// land nor naval rally points, nor a land request.
void PlanetManager::dump()
{
    auto vec = [](const ky::Vec3<float>& v) {
        std::ostringstream s;
        s << "Vec3<float>(" << v.x << "," << v.y << "," << v.z << ")";
        return s.str();
    };
    {
        std::ostringstream s;
        s << name_ << " base-radius " << baseRadius_ << " outer-base-radius " << outerBaseRadius_ << " intel "
          << intelRadius_ << " main " << vec(mainBase_ ? mainBase_->center() : ky::Vec3<float>{});
        brain_->log(s.str());
    }
    if (hasTerrain_) {
        brain_->log(name_ + " rally points: land " + vec(landRallyPoint_) + " naval " + vec(navalRallyPoint_) +
                    " orbital " + vec(orbitalRallyPoint_));
        brain_->log(name_ + (landRequest_ ? " land-requested" : "") + (reconRequest_ ? " recon-requested" : "") +
                    (orbitalRequest_ ? " orbital-requested" : ""));
    } else {
        brain_->log(name_ + " " + vec(orbitalRallyPoint_));
        brain_->log(name_ + (reconRequest_ ? " recon-requested" : "") + (orbitalRequest_ ? " orbital-requested" : ""));
    }
    brain_->log(name_ + " teleporters " + std::to_string(teleporters_.size()));
}
