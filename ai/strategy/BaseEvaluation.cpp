// The strategic manager's judgement of its planet's bases: each base calm,
// threatened, heavily threatened or lost from the anti-surface balance
// around it, the records of threatened bases the platoons answer, the main
// base re-chosen when it falls, and the focus target among the opposing
// armies.
#include "ai/strategy/StrategicManager.h"

#include <algorithm>
#include <limits>

#include "ai/AIBrain.h"
#include "ai/AIUnitInfo.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/PlanetManager.h"
#include "ai/platoons/PlatoonManager.h"
#include "ai/strategy/InfluenceMap.h"
#include "history/ArmyHistory.h"
#include "ky/StringUtil.h"
#include "physics/WorldLayer.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/OrderSupport.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconObservability.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"

namespace {

constexpr int32_t kSurfaceLayers = WL_AnySurface;
constexpr int32_t kNoWhereToRunMs = 180000;  // two main-base losses this close: nowhere to run
constexpr int32_t kOccupiedUnits = 10;       // built platoon units that hold a planet
constexpr float kFocusRange = 4000.0f;       // proximity counts up to this far from the main base
constexpr float kFocusKeep = 1.25f;          // a rival must score this much more to take the focus
constexpr float kWeakShare = 0.65f;          // of the mean economy: a weak army

bool isDefeated(const SimArmy& army, int32_t now)
{
    const ArmyHistory& h = army.armyHistory();
    return !h.defeated.empty() && h.defeated.sample(now);
}

}  // namespace

bool StrategicManager::hasActiveBase() const
{
    for (const ky::Ref<BaseManager>& b : planetManager_->bases()) {
        if (b->isLive())
            return true;
    }
    return false;
}

ThreatenedBase* StrategicManager::findThreatenedBase(const BaseManager* base)
{
    for (ThreatenedBase& t : threatenedBases_) {
        if (t.base == base)
            return &t;
    }
    return nullptr;
}

void StrategicManager::removeThreatenedBase(const BaseManager* base)
{
    auto it = std::find_if(threatenedBases_.begin(), threatenedBases_.end(),
                           [base](const ThreatenedBase& t) { return t.base == base; });
    if (it != threatenedBases_.end())
        threatenedBases_.erase(it);
}

void StrategicManager::addResponder(const BaseManager* base, int32_t platoonId)
{
    if (ThreatenedBase* t = findThreatenedBase(base))
        t->responders.insert(platoonId);
}

void StrategicManager::forgetResponder(int32_t platoonId)
{
    for (ThreatenedBase& t : threatenedBases_)
        t.responders.erase(platoonId);
}

ky::Vec3<float> StrategicManager::baseDefendedByPlatoon(int32_t platoonId) const
{
    for (const ThreatenedBase& t : threatenedBases_) {
        if (t.responders.count(platoonId))
            return t.base->center();
    }
    return {};
}

void StrategicManager::sortThreatenedBases()
{
    // Main base first, then the most friendly Economy; equal ones keep their
    // order (the sort is stable).
    const BaseManager* main = planetManager_->mainBase();
    std::stable_sort(threatenedBases_.begin(), threatenedBases_.end(),
                     [main](const ThreatenedBase& a, const ThreatenedBase& b) {
                         const bool am = a.base == main, bm = b.base == main;
                         if (am != bm)
                             return am;
                         return a.friendlyThreat[uint32_t(InfluenceType::Economy)] >
                                b.friendlyThreat[uint32_t(InfluenceType::Economy)];
                     });
}

bool StrategicManager::isOccupied()
{
    PlanetManager& pm = *planetManager_;
    if (!pm.fabbers().empty() || !pm.teleporters().empty())
        return true;
    SimArmy& army = *brain_->army();
    if (PlatoonManager* platoons = pm.platoonManager()) {
        if (army.countUnitsOfTypes(platoons->usableSpecs(), true, planet()) >= kOccupiedUnits)
            return true;
    }
    // A built commander by its spec's own types (the army's type database
    // holds only its unit list's specs), or any unit inside a live base.
    const int32_t now = brain_->world()->now();
    for (uint32_t id : pm.units()) {
        SimUnit* u = brain_->world()->getLiveUnit(id);
        if (!u)
            continue;
        if (u->isFullyBuilt() && u->spec() && u->spec()->unit_types.contains(UnitType::Commander))
            return true;
        if (pm.findBaseContaining(u->getPosition(now)))
            return true;
    }
    return false;
}

void StrategicManager::evaluateBase(BaseManager& base)
{
    PlanetManager& pm = *planetManager_;
    SimArmy& own = *brain_->army();
    const uint32_t ownIndex = own.index();
    const float radius = pm.baseRadius();
    std::vector<SimUnit*> structures, teleporters, economy;
    pm.enumUnitsAroundPoint(base.center(), radius, kSurfaceLayers, [&](SimUnit* u) {
        if (!u->army() || !own.isAlliedWith(u->army()->index()) || !isKnownByRecon(u, ownIndex))
            return true;
        const UnitSpec* spec = u->spec();
        if (!spec)
            return true;
        if (spec->unit_types.contains(UnitType::Structure))
            structures.push_back(u);
        if (spec->unit_types.contains(UnitType::Teleporter))
            teleporters.push_back(u);
        // By the spec's own types: the army's type database holds its unit
        // list's specs, not every spec a unit it owns may have.
        if (spec->unit_types.contains(UnitType::EnergyProduction) || spec->unit_types.contains(UnitType::MetalProduction))
            economy.push_back(u);
        return true;
    });
    InfluenceMap& map = *influenceMap_;
    const float D = threatForUnitGroup(structures, InfluenceType::AntiSurface);
    const float H = map.getThreatAtPosition(base.center(), radius, int32_t(DiplomaticState::Hostile),
                                            InfluenceType::AntiSurface);
    const float F = map.getThreatAtPosition(base.center(), radius, int32_t(DiplomaticState::Allied),
                                            InfluenceType::AntiSurface);
    ThreatenedBase* record = findThreatenedBase(&base);
    if (!(H > 0)) {
        base.activityState = BaseManager::kActive;
        if (record)
            removeThreatenedBase(&base);
        return;
    }
    bool assigned = false;
    for (uint32_t id : pm.units()) {
        SimUnit* u = brain_->world()->getLiveUnit(id);
        if (u && brain_->getUnitInfo(u).base == &base) {
            assigned = true;
            break;
        }
    }
    const bool overrun = ((H > 3 * D && H > F) || (!assigned && economy.empty())) && teleporters.empty();
    if (overrun) {
        base.activityState = BaseManager::kDeactivated;
        if (record && record->responders.empty() && &base != pm.mainBase())
            removeThreatenedBase(&base);
        return;
    }
    base.activityState = H > 2 * D && H > F ? 2 : 1;
    if (!record) {
        threatenedBases_.push_back(ThreatenedBase{&base, {}, {}, {}});
        record = &threatenedBases_.back();
    }
    for (uint32_t t = 0; t < kInfluenceTypeCount; ++t) {
        record->hostileThreat[t] =
            map.getThreatAtPosition(base.center(), radius, int32_t(DiplomaticState::Hostile), InfluenceType(t));
        record->friendlyThreat[t] =
            map.getThreatAtPosition(base.center(), radius, int32_t(DiplomaticState::Allied), InfluenceType(t));
    }
}

void StrategicManager::evaluateBases()
{
    AI_ZONE("StrategicManager::evaluateBases");
    PlanetManager& pm = *planetManager_;
    const int32_t now = brain_->world()->now();
    // A copy: evaluation never adds bases, but the list must not move under the walk.
    const std::vector<ky::Ref<BaseManager>> bases = pm.bases();
    if (!isOccupied()) {
        bool changed = false;
        for (const ky::Ref<BaseManager>& b : bases) {
            if (b->isLive()) {
                b->activityState = BaseManager::kDeactivated;
                changed = true;
            }
        }
        if (changed)
            brain_->log("StrategicManager: No presence on planet. Deactivating all bases.");
        noWhereToRun_ = false;
        threatenedBases_.clear();
        return;
    }
    for (const ky::Ref<BaseManager>& b : bases)
        evaluateBase(*b);
    BaseManager* main = pm.mainBase();
    if (main && main->isLive()) {
        noWhereToRun_ = false;
        return;
    }
    if (lastMainBaseLossTime_ > 0 && int64_t(now) < int64_t(lastMainBaseLossTime_) + kNoWhereToRunMs)
        noWhereToRun_ = true;
    else
        lastMainBaseLossTime_ = now;
    for (const ky::Ref<BaseManager>& b : bases) {
        if (b->isLive()) {
            pm.setMainBase(b.get());
            return;
        }
    }
    if (main) {
        brain_->log("StrategicManager: Reactivating main base. Nowhere else to run");
        main->activityState = BaseManager::kActive;
        noWhereToRun_ = true;
        return;
    }
    for (const ky::Ref<BaseManager>& b : bases) {
        if (b->activityState != 2) {
            pm.setMainBase(b.get());
            return;
        }
    }
    brain_->log("StrategicManager: No main base set");
    noWhereToRun_ = true;
}

void StrategicManager::chooseFocusTarget()
{
    AI_ZONE("StrategicManager::chooseFocusTarget");
    SimWorld& world = *brain_->world();
    const int32_t now = world.now();
    InfluenceMap& map = *influenceMap_;
    // In army order: the map the choice walks is the world's list of armies.
    std::vector<std::pair<SimArmy*, float>> economy;
    float sum = 0;
    for (const ky::Ref<SimArmy>& a : world.armies) {
        if (isDefeated(*a, now) || !isOpposing(a.get()))
            continue;
        if (std::any_of(economy.begin(), economy.end(), [&](const auto& e) { return e.first == a.get(); }))
            continue;
        const float value = map.getTotalPlanetThreatForArmy(a.get(), InfluenceType::Economy);
        economy.emplace_back(a.get(), value);
        sum += value;
    }
    if (economy.empty())
        return;
    // Measured from the main base; without one (a choice right after the
    // brain dropped an army) from the mean of the bases, else the origin.
    const BaseManager* main = planetManager_->mainBase();
    const ky::Vec3<float> from = main ? main->center() : baseCentre();
    auto proximity = [&](const SimArmy* a) {
        const float d = map.getClosestThreatDistForArmy(a, from, InfluenceType::Economy);
        return 2.0f - std::min(d / kFocusRange, 1.0f);
    };
    auto valueOf = [&](const SimArmy* a) {
        for (const auto& [army, value] : economy)
            if (army == a)
                return value;
        return 0.0f;
    };
    SimArmy* best = nullptr;
    float bestScore = -std::numeric_limits<float>::infinity();
    if (focusTarget_ && !isDefeated(*focusTarget_, now)) {
        best = focusTarget_;
        bestScore = valueOf(focusTarget_) * proximity(focusTarget_) * kFocusKeep;
    }
    const float mean = sum / float(economy.size());
    bool weakTaken = false;
    for (const auto& [army, value] : economy) {
        if (army == focusTarget_)
            continue;
        const float score = value * proximity(army);
        if (bestScore < score && !weakTaken) {
            best = army;
            bestScore = score;
        } else if (brain_->personality().go_for_the_kill && value < kWeakShare * mean &&
                   (bestScore > score || bestScore == -std::numeric_limits<float>::infinity())) {
            best = army;
            bestScore = score;
            weakTaken = true;
        }
    }
    focusTarget_ = best;
    brain_->log(ky::format("Setting focus target to %s", best ? best->armyHistory().name.c_str() : "null"));
}
