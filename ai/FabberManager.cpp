/*
 * Finds work for one army's fabbers on a planet and records each choice before a platoon task
 * carries it out. Units come in through takeUnit or adoptUnit, and those waiting for work sit in
 * idleFabbers_ until processIdleFabbers gets a true result from assignWork. assignWork draws one
 * of the item and base pairs that findItemsToBuild collects, notes it in the unit's AIUnitInfo and
 * sets the platoon's task. units_ holds the references that the raw pointers in idleFabbers_ lean
 * on, so an idle entry must go no later than its unit leaves units_. Choosing whom to help is
 * separate, in findUnitToAssist.
 */
#include "ai/FabberManager.h"

#include <algorithm>
#include <utility>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/BuildItem.h"
#include "ai/EconomyManager.h"
#include "ai/PlanetManager.h"
#include "ai/PlanetUtilities.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "ky/Saturate.h"
#include "ky/StringUtil.h"
#include "nav/AgentQueries.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tools/SimBuildArm.h"
#include "sim/units/SimUnit.h"
#include "sim/orders/SimOrder.h"
#include "sim/world/SimWorld.h"
#include "specs/AmmoSpec.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/OrderKind.h"

namespace unitmanager {

int32_t itemTaskType(const BuildItem& item)
{
    PlatoonTaskType type = PlatoonTaskType::Build;
    // A string the parser rejects gives Build whatever was left in type, so callers can cast the
    // result back to PlatoonTaskType without a check of their own.
    if (item.spec().task_type.empty() || !platoonTaskTypeFromString(type, item.spec().task_type))
        return int32_t(PlatoonTaskType::Build);
    return int32_t(type);
}

bool isBuilderOf(AIBrain& brain, const BuildItem& item, const UnitSpec& spec)
{
    // A builder entry is a friendly name that can stand for several specs, so the test is set
    // membership and not a comparison of names. An item with no builders matches nothing.
    for (const std::string& name : item.spec().builders) {
        if (brain.specsForFriendlyName(name).contains(&spec))
            return true;
    }
    return false;
}

bool canBuild(AIBrain& brain, SimUnit* unit, const UnitSpec& target, int32_t orderKind)
{
    // The caps are a bit mask indexed by order kind: kind 3 tests 1u << 3, which is 8. The kind
    // must stay below 32 for the shift to be defined.
    if (!unit->spec() || !(unit->spec()->command_caps & (1u << orderKind)))
        return false;
    // Ammo and unit specs are answered by different SimWorld checks, so the path decides which one
    // is asked.
    if (isAmmoSpecPath(target.id))
        return SimWorld::unitCanBuildAmmo(target.id, unit);
    return brain.world()->unitCanBuildSpec(target.id, unit);
}

}  // namespace unitmanager

namespace {

using unitmanager::itemTaskType;

constexpr int32_t kBuild = int32_t(PlatoonTaskType::Build);
constexpr int32_t kBuilderAssist = int32_t(PlatoonTaskType::BuilderAssist);
constexpr int32_t kAreaBuild = int32_t(PlatoonTaskType::AreaBuild);
constexpr int32_t kTransportToPlanet = int32_t(PlatoonTaskType::TransportToPlanet);

bool hasType(const SimUnit* unit, UnitType type)
{
    return unit->spec() && unit->spec()->unit_types.contains(type);
}

int32_t taskTypeOf(const AIUnitInfo* info)
{
    return info && info->platoon ? int32_t(info->platoon->taskType()) : int32_t(PlatoonTaskType::None);
}

// Copies the full set and swaps in an empty bit vector, so the result keeps whatever else allSpecs
// sets up for this database and differs only in holding no spec.
UnitSpecSet emptySet(UnitTypeDB& db)
{
    UnitSpecSet set = db.allSpecs();
    set.bits = ky::BitVec();
    return set;
}

}  // namespace

FabberManager::FabberManager(PlanetManager* planetManager)
    : brain_(planetManager->brain()), planetManager_(planetManager)
{
    rebuildSpecSets();
}

FabberManager::~FabberManager() = default;

void FabberManager::releaseUnits()
{
    for (const ky::Ref<SimUnit>& u : units_) {
        // A unit that has since passed to another manager keeps that manager's pointer.
        if (AIUnitInfo* info = brain_->findUnitInfo(u->id()); info && info->unitManager == this)
            info->unitManager = nullptr;
    }
    units_.clear();
    idleFabbers_.clear();
}

void FabberManager::rebuildSpecSets()
{
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    // Without a database the old sets and specGeneration_ stay as they are, so a later query can
    // still notice a differing generation and build the sets then.
    if (!db)
        return;
    builderSpecs_ = emptySet(*db);
    buildableSpecs_ = emptySet(*db);
    for (const ky::Ref<BuildItem>& item : brain_->fabberBuilds()) {
        for (const std::string& name : item->spec().builders)
            builderSpecs_.unite(brain_->specsForFriendlyName(name));
        // An item of priority 0 still makes its builders count as fabbers, but what it builds
        // stays out of the buildable set.
        if (item->spec().priority > 0)
            buildableSpecs_.unite(brain_->specsForFriendlyName(item->spec().to_build));
    }
    specGeneration_ = db->generation.load();
}

bool FabberManager::isFabberSpec(SimUnit* unit)
{
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    // The sets are only good for one database generation, so a change rebuilds them before the
    // lookup. isBuildableSpec does the same, and whichever is called first refreshes both sets.
    if (db && db->generation.load() != specGeneration_)
        rebuildSpecSets();
    return unit && unit->spec() && builderSpecs_.contains(unit->spec());
}

bool FabberManager::isBuildableSpec(const UnitSpec* spec)
{
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (db && db->generation.load() != specGeneration_)
        rebuildSpecSets();
    return spec && buildableSpecs_.contains(spec);
}

void FabberManager::removeUnit(SimUnit* unit)
{
    AIUnitInfo& info = brain_->getUnitInfo(unit);
    // Takes the unit out of its platoon and then clears the platoon, which was kept for this one
    // fabber. dropUnit alone would leave the platoon in place.
    if (Platoon* p = info.platoon) {
        p->removeUnit(unit);
        p->clear();
    }
    dropUnit(unit);
}

void FabberManager::onUnitIdle(SimUnit* unit)
{
    AIUnitInfo& info = brain_->getUnitInfo(unit);
    // A platoon in transfer keeps its task, and its unit is not queued; processIdleFabbers passes
    // over such units too.
    if (info.platoon && info.platoon->transferring)
        return;
    // The finished task comes off first: a platoon still showing BuilderAssist would put its
    // fabber last in the ranking of processIdleFabbers.
    if (info.platoon)
        info.platoon->setTask(PlatoonTaskType::None);
    takeUnit(unit);
}

void FabberManager::takeUnit(SimUnit* unit)
{
    if (!isFabberSpec(unit))
        return;
    AIUnitInfo& info = brain_->getUnitInfo(unit);
    // Old work is dropped before queueing, so the unit no longer passes canAssist as a builder to
    // help, nor counts as somebody's assister.
    info.clearBuildAssignment();
    info.stopAssisting();
    if (info.unitManager == this) {
        // The same fabber can be reported idle more than once, so it is queued only if absent. An
        // entry already there keeps its nextTime, so a new report does not cut a retry wait short.
        // A Commander is queued here as well, unlike in adoptUnit.
        const bool queued = std::any_of(idleFabbers_.begin(), idleFabbers_.end(),
                                        [&](const IdleEntry& e) { return e.unit == unit; });
        if (!queued)
            idleFabbers_.push_back({unit, 0});
        return;
    }
    // dropUnit does not touch the platoon, so the unit brings its old one along and adoptUnit
    // creates none.
    if (auto* other = dynamic_cast<FabberManager*>(info.unitManager))
        other->dropUnit(unit);
    adoptUnit(unit);
}

// Appends without looking for an earlier entry, so the unit must not be held by this manager
// already. takeUnit makes sure of that by testing info.unitManager first.
void FabberManager::adoptUnit(SimUnit* unit)
{
    AIUnitInfo& info = brain_->getUnitInfo(unit);
    if (!info.platoon) {
        ky::Ref<Platoon> p = planetManager_->platoonManager()->createPlatoon();
        p->addUnit(unit, int32_t(PlatoonSquadType::General));
    }
    // A Commander without a task gets the Commander task and is not queued here. It reaches the
    // idle list through takeUnit once this manager holds it.
    if (hasType(unit, UnitType::Commander)) {
        if (info.platoon && !info.platoon->task())
            info.platoon->setTask(PlatoonTaskType::Commander);
    } else {
        idleFabbers_.push_back({unit, 0});
    }
    info.unitManager = this;
    units_.emplace_back(unit);
}

void FabberManager::dropUnit(SimUnit* unit)
{
    auto idle = std::find_if(idleFabbers_.begin(), idleFabbers_.end(), [&](const IdleEntry& e) { return e.unit == unit; });
    if (idle != idleFabbers_.end())
        idleFabbers_.erase(idle);
    auto held = std::find(units_.begin(), units_.end(), unit);
    // The reference goes last: it may be the one keeping the unit alive.
    ky::Ref<SimUnit> keep = unit;
    if (held != units_.end())
        units_.erase(held);
    if (AIUnitInfo* info = brain_->findUnitInfo(unit->id()); info && info->unitManager == this)
        info->unitManager = nullptr;
}

bool FabberManager::hasFabbersOnPlanet(bool excludeCommanders, bool excludeOrbital) const
{
    for (const ky::Ref<SimUnit>& u : units_) {
        // A held unit may be on another planet, or on none, and then does not count.
        if (u->planet() != planetManager_->planet())
            continue;
        if (excludeCommanders && hasType(u.get(), UnitType::Commander))
            continue;
        if (excludeOrbital && hasType(u.get(), UnitType::Orbital))
            continue;
        return true;
    }
    return false;
}

bool FabberManager::commanderRuleApplies(SimUnit* fabber) const
{
    // "Unable to expand" is the strategic manager's answer; until it exists
    // the planet manager's own expansion wait stands in.
    return hasType(fabber, UnitType::Commander) && !planetManager_->expansionBlocked();
}

bool FabberManager::commanderRuleAllows(SimUnit* fabber, const BaseManager* base) const
{
    if (!commanderRuleApplies(fabber))
        return true;
    const BaseManager* main = planetManager_->mainBase();
    // Bases are matched by baseId and not by address. A missing main base or a null base fails the
    // test.
    return main && base && main->baseId == base->baseId;
}

void FabberManager::processIdleFabbers()
{
    AI_ZONE("FabberManager::processIdleFabbers");
    auto rank = [&](const IdleEntry& e) {
        const bool assisting = taskTypeOf(brain_->findUnitInfo(e.unit->id())) == kBuilderAssist;
        // False sorts before true, so fabbers that are not assisting come first, then Advanced
        // ones, then Commanders. An Advanced fabber that is no Commander ranks (false, false,
        // true) and goes before a basic Commander at (false, true, false); one that is assisting
        // goes after both.
        return std::tuple<bool, bool, bool>(assisting, !hasType(e.unit, UnitType::Advanced),
                                            !hasType(e.unit, UnitType::Commander));
    };
    // Stable: equal fabbers keep their order on every run.
    std::stable_sort(idleFabbers_.begin(), idleFabbers_.end(),
                     [&](const IdleEntry& a, const IdleEntry& b) { return rank(a) < rank(b); });
    const int32_t now = brain_->world()->now();
    int32_t evaluated = 0;
    // Only entries that reach assignWork use up the pass limit, so units that are waiting or
    // cannot act do not cost others their turn. The index stays put after an erase, because the
    // next entry slides into slot i.
    for (size_t i = 0; i < idleFabbers_.size() && evaluated < kMaxEvaluatedPerPass;) {
        SimUnit* unit = idleFabbers_[i].unit;
        AIUnitInfo& info = brain_->getUnitInfo(unit);
        if (idleFabbers_[i].nextTime > now || (unit->status & SimUnit::kHeldByFactory) || unit->isDead() ||
            (info.platoon && info.platoon->transferring) || unit->attachParentId(now) != 0xFFFFFFFFu) {
            ++i;
            continue;
        }
        ++evaluated;
        if (assignWork(unit)) {
            idleFabbers_.erase(idleFabbers_.begin() + std::ptrdiff_t(i));
            continue;
        }
        Platoon* p = info.platoon;
        // Reached when nothing suits the fabber, though its platoon may still be on a task such as
        // assisting. The assignment and the help are withdrawn along with the task, so no record
        // of work remains for an idle fabber.
        if (p && p->task()) {
            info.clearBuildAssignment();
            info.stopAssisting();
            p->stopUnits();
            p->setTask(PlatoonTaskType::None);
        }
        const ky::Vec3<float>& rally = hasType(unit, UnitType::Naval) ? planetManager_->navalRallyPoint()
                                                                      : planetManager_->landRallyPoint();
        // A fabber 8 units from the rally point is within the tolerance and stays where it is. The
        // planet test comes first because the distance is measured on that planet's surface.
        if (p && unit->planet() &&
            surfaceDistance(unit->getPosition(now), rally, *unit->planet()) > kRallyTolerance)
            p->moveTo(planetManager_->planet(), rally, false, false);
        // With now at 20000 the next try comes at 25000. Without the wait, the same few fabbers
        // with nothing to do could use up the pass limit every time.
        idleFabbers_[i].nextTime = ky::addMsSaturated(now, kRetryMs);
        ++i;
    }
}

// Fills items and bases as parallel lists: bases[i] is where items[i] would be built. Both are
// appended to and not cleared, and the result looks at the whole of items, so the caller must pass
// them in empty.
bool FabberManager::findItemsToBuild(SimUnit* fabber, std::vector<BuildItem*>& items, std::vector<BaseManager*>& bases)
{
    AI_ZONE("FabberManager::findItemsToBuild");
    if (!fabber || !fabber->spec())
        return false;
    const bool ruled = commanderRuleApplies(fabber);
    BaseManager* main = planetManager_->mainBase();
    std::vector<BaseManager*> order;
    for (const ky::Ref<BaseManager>& b : planetManager_->bases())
        order.push_back(b.get());
    SimPlanet& planet = *planetManager_->planet();
    const int32_t now = brain_->world()->now();
    const ky::Vec3<float> from = fabber->getPosition(now);
    // FromMainBase without a main base measures from each base's own centre.
    auto distanceFromMain = [&](const BaseManager* b) {
        // With no main base every key is 0, and the stable sort leaves the bases in their current
        // order.
        return main ? surfaceDistance(b->center(), main->center(), planet) : 0.0f;
    };
    bool sorted = false;
    auto sortBases = [&](AIBaseSort rule) {
        std::vector<std::pair<float, BaseManager*>> keyed;
        for (BaseManager* b : order) {
            const float d = rule == AIBaseSort::FromBuilder ? surfaceDistance(b->center(), from, planet)
                                                            : distanceFromMain(b);
            // Negating the distance puts the farthest first: bases 100 and 400 away from the main
            // base get the keys -100 and -400, and -400 sorts ahead.
            keyed.emplace_back(rule == AIBaseSort::FromPerimeter ? -d : d, b);
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < keyed.size(); ++i)
            order[i] = keyed[i].second;
    };

    const uint32_t assistPriority = getHighestPriBuildRequiresAssistance(fabber);
    uint32_t best = 0;
    const std::vector<ky::Ref<BuildItem>> list = brain_->fabberBuilds();  // a reload may not change it mid-walk
    for (const ky::Ref<BuildItem>& ref : list) {
        BuildItem& item = *ref;
        const uint32_t priority = item.spec().priority;
        const int32_t type = itemTaskType(item);
        // Until something is accepted, building has to beat the best build that wants help, while
        // BuilderAssist items pass at any priority. With assistPriority 50, a Build item of 50 is
        // skipped and an assist item of 50 is looked at. Once that one is accepted, best is 50 and
        // later Build items of 50 are looked at too.
        if (!(best != 0 || priority > assistPriority || type == kBuilderAssist))
            continue;
        // Ending the walk here relies on the list running from high to low priority. What has been
        // accepted then shares one priority, and assignWork can treat the pairs as equals.
        if (priority == 0 || priority < best)
            break;
        if (!unitmanager::isBuilderOf(*brain_, item, *fabber->spec()))
            continue;
        if (type == kBuild || type == kAreaBuild) {
            // An area build needs the one spec too (its economy is that spec's).
            const UnitSpec* target = brain_->specForFriendlyName(item.spec().to_build);
            if (!target)
                continue;
            // Tested for Build alone; an AreaBuild item goes on with just a known target spec.
            if (type == kBuild && !unitmanager::canBuild(*brain_, fabber, *target, int32_t(OrderKind::Build))) {
                brain_->log(ky::format("FabberManager: Attempted to order a fabber [%s] to build [%s], which it is "
                                       "not able to do.",
                                       fabber->spec()->id.c_str(), target->id.c_str()));
                continue;
            }
        }
        if (ruled) {
            // No main base: nothing is eligible under the commander rule.
            if (main && main->hasBuildLocationsFor(item) && item.getStatus(planetManager_, fabber, main)) {
                items.push_back(&item);
                bases.push_back(main);
                best = priority;
            }
            continue;
        }
        if (!sorted || item.spec().base_sort != AIBaseSort::FromPerimeter) {
            sortBases(item.spec().base_sort);
            sorted = true;
        }
        for (BaseManager* b : order) {
            // The first base in the sorted order that passes takes the item, so a list entry adds
            // at most one pair. getStatus stands last and runs only for active bases that have
            // build locations for the item.
            if (b->activityState == BaseManager::kActive && b->hasBuildLocationsFor(item) &&
                item.getStatus(planetManager_, fabber, b)) {
                items.push_back(&item);
                bases.push_back(b);
                best = priority;
                break;
            }
        }
    }
    return !items.empty();
}

bool FabberManager::assignWork(SimUnit* fabber)
{
    AIUnitInfo& info = brain_->getUnitInfo(fabber);
    const int32_t current = taskTypeOf(&info);
    std::vector<BuildItem*> items;
    std::vector<BaseManager*> bases;
    if (!findItemsToBuild(fabber, items, bases))
        return false;
    // One index serves both lists, which keeps the item with the base it was checked for.
    const uint32_t pick = brain_->pickIndex(uint32_t(items.size()));
    BuildItem* item = items[pick];
    BaseManager* base = bases[pick];
    const int32_t type = itemTaskType(*item);
    EconomyManager* economy = brain_->economyManager();
    const ResourcesMessage arm = EconomyManager::getBuildArmDemand(*fabber->spec());
    if (type == kBuilderAssist) {
        // A fabber that is already assisting carries on: no new assignment, no second addition to
        // demandWithQueued and no restart of its task.
        if (current == kBuilderAssist)
            return true;
        info.setBuildAssignment(base, item, ResourcesMessage{});
    } else if (type == kBuild || type == kAreaBuild) {
        const UnitSpec* s = brain_->specForFriendlyName(item->spec().to_build);
        if (!s)
            return false;
        const ResourcesMessage d = EconomyManager::getScaledBuildArmDemand(*s);
        // The sim keeps no economy rate multiplier: r is 1.
        const float r = 1.0f;
        // The entry is what the finished unit would add or take. A structure that produces 40
        // energy and consumes 10, with a build arm demand of 20 scaled by 0.9 to 18, gives 40 -
        // (10 + 18) = 12, a gain. A negative result is a drain.
        info.setBuildAssignment(base, item,
                                ResourcesMessage{r * s->production.energy - (s->consumption.energy + d.energy),
                                                 r * s->production.metal - (s->consumption.metal + d.metal)});
    } else {
        // Other task types carry no expected drain, and they return before the arm is added to the
        // queued demand.
        info.setBuildAssignment(base, item, ResourcesMessage{});
        if (info.platoon)
            info.platoon->setTask(PlatoonTaskType(type));
        return true;
    }
    if (economy) {
        // refresh took its snapshot before this pass, so the fabber's own arm is added by hand.
        // Whoever reads the figure later in the same tick finds this fabber in it.
        economy->demandWithQueued.energy += arm.energy;
        economy->demandWithQueued.metal += arm.metal;
    }
    // The task is set after the assignment is recorded, so a task that reads the unit's AIUnitInfo
    // as it starts finds the new item and base.
    if (info.platoon)
        info.platoon->setTask(PlatoonTaskType(type));
    return true;
}

std::vector<SimUnit*> FabberManager::assistCandidates() const
{
    // The fabber that asks is in the list too, and dead units may be; both callers skip these by
    // id and isDead.
    std::vector<SimUnit*> out;
    for (const ky::Ref<SimUnit>& u : units_)
        out.push_back(u.get());
    for (SimUnit* f : planetManager_->getFactories())
        out.push_back(f);
    return out;
}

bool FabberManager::canAssist(SimUnit* fabber, AIUnitInfo& fabberInfo, SimUnit* candidate, AIUnitInfo& ci) const
{
    (void)fabberInfo;
    if (!ci.buildItem() || !ci.base)
        return false;
    const int32_t t = taskTypeOf(&ci);
    // A candidate that is itself assisting is refused, so helpers do not line up behind other
    // helpers.
    if (ci.platoon && (t == kTransportToPlanet || t == kBuilderAssist))
        return false;
    SimBuildArm* arm = fabber->getBuildArm();
    // The arm is asked about the candidate itself, not about what the candidate is building.
    if (!arm || !arm->canBuildTarget(candidate))
        return false;
    return commanderRuleAllows(fabber, ci.base);
}

// Gives findItemsToBuild the priority that new building must exceed. The result is 0 when no build
// lacks help or the fabber has no build arm, and that holds no item of positive priority back.
uint32_t FabberManager::getHighestPriBuildRequiresAssistance(SimUnit* fabber)
{
    AI_ZONE("FabberManager::getHighestPriBuildRequiresAssistance");
    AIUnitInfo& own = brain_->getUnitInfo(fabber);
    if (!fabber->getBuildArm())
        return 0;
    uint32_t best = 0;
    for (SimUnit* c : assistCandidates()) {
        if (c->id() == fabber->id() || c->isDead())
            continue;
        AIUnitInfo* ci = brain_->findUnitInfo(c->id());
        if (!ci || !canAssist(fabber, own, c, *ci))
            continue;
        const AIBuildSpec& s = ci->buildItem()->spec();
        if (s.min_num_assisters <= 0)
            continue;
        // A build the fabber already helps still counts once its minimum is met. With a minimum of
        // 2 and two assisters, this fabber among them, 2 < 2 fails; without the second test the
        // fabber would be free to leave for lesser work and the build would be short again.
        if (ci->assisterCount() < s.min_num_assisters || own.assisted() == ci)
            best = std::max(best, s.priority);
    }
    return best;
}

// Scores builders by their item's priority, plus 1000 where a minimum number of assisters matters,
// and draws among the best. current may be null; otherwise its score is the bar that others must
// reach.
SimUnit* FabberManager::findUnitToAssist(SimUnit* fabber, SimUnit* current)
{
    AI_ZONE("FabberManager::findUnitToAssist");
    SimBuildArm* arm = fabber ? fabber->getBuildArm() : nullptr;
    if (!fabber || !fabber->navAgent() || !arm)
        return nullptr;
    AIUnitInfo& own = brain_->getUnitInfo(fabber);
    // Stays 0 when current is dead, has no assignment or breaks the commander rule; the search
    // then runs as if there were no current target.
    uint32_t currentScore = 0;
    if (current && !current->isDead()) {
        AIUnitInfo* ci = brain_->findUnitInfo(current->id());
        if (ci && ci->buildItem() && ci->base && commanderRuleAllows(fabber, ci->base)) {
            currentScore = ci->buildItem()->spec().priority;
            if (ci->buildItem()->spec().min_num_assisters >= 1)
                currentScore += 1000;
        }
    }
    uint32_t best = currentScore;
    std::vector<SimUnit*> chosen;
    nav::NavWorld* nav = planetManager_->planet()->navWorld();
    const int32_t now = brain_->world()->now();
    const float range = float(fabber->getBuildArmMaxRange());
    for (SimUnit* c : assistCandidates()) {
        if (c->id() == fabber->id() || c->isDead())
            continue;
        AIUnitInfo* ci = brain_->findUnitInfo(c->id());
        if (!ci || !canAssist(fabber, own, c, *ci))
            continue;
        const AIBuildSpec& s = ci->buildItem()->spec();
        if (s.max_num_assisters <= 0)
            continue;
        // A build at its maximum takes nobody new, but the current target stays in the running,
        // since this fabber may be one of the assisters counted.
        if (!(ci->assisterCount() < s.max_num_assisters || (c == current && currentScore != 0)))
            continue;
        ky::Vec3<float> at = c->getPosition(now);
        if (!nav || !nav::canPathToDestinationWithFixup(*nav, *fabber->navAgent(), at, range))
            continue;
        uint32_t score = s.priority;
        // The currentScore test keeps a satisfied target level with its own bar. At priority 50
        // with its minimum met, current sets a bar of 1050; without the bonus it would score 50
        // here and be dropped although nothing about it had changed.
        if (s.min_num_assisters > 0 && (ci->assisterCount() < s.min_num_assisters || currentScore != 0))
            score += 1000;
        // A better score empties the list and an equal one joins it, so chosen holds only units
        // that score best. Candidates below the current target's score do not enter.
        if (score > best)
            chosen.clear();
        if (score >= best) {
            chosen.push_back(c);
            best = score;
        }
    }
    // A current target that passed the tests would be in the list or beaten by one that is. An
    // empty list thus means that it failed as well, for example for want of a path, and null is
    // returned instead of current.
    if (chosen.empty())
        return nullptr;
    // A tie leaves the fabber with its current target, which avoids switching between equals and
    // takes no draw.
    if (best == currentScore)
        return current;
    return chosen[brain_->pickIndex(uint32_t(chosen.size()))];
}
