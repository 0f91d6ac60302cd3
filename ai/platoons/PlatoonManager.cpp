#include "ai/platoons/PlatoonManager.h"

#include <algorithm>
#include <cmath>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BuildItem.h"
#include "ai/PlanetManager.h"
#include "ai/platoons/PlatoonTask.h"
#include "ai/strategy/StrategicManager.h"
#include "ky/StringUtil.h"
#include "ky/Saturate.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "specs/UnitType.h"
#include "specs/UnitTypeDB.h"

namespace {

constexpr int32_t kGeneral = int32_t(PlatoonSquadType::General);

bool eligible(SimUnit* unit, const UnitSpecSet& specs, int32_t now)
{
    return unit->spec() && specs.contains(unit->spec()) && !(unit->status & SimUnit::kHeldByFactory) &&
           unit->attachParentId(now) == 0xFFFFFFFFu;
}

// Takes eligible candidates in order, up to `limit` (no limit when < 0),
// out of `candidates`.
std::vector<SimUnit*> take(std::vector<SimUnit*>& candidates, const UnitSpecSet& specs, int64_t limit, int32_t now)
{
    std::vector<SimUnit*> taken;
    for (auto it = candidates.begin(); it != candidates.end() && (limit < 0 || int64_t(taken.size()) < limit);) {
        if (eligible(*it, specs, now)) {
            taken.push_back(*it);
            it = candidates.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

int32_t squadOf(const PlatoonTemplateUnit& entry)
{
    PlatoonSquadType type = PlatoonSquadType::General;
    platoonSquadTypeFromString(type, entry.squad);
    return int32_t(type);
}

void append(std::vector<SimUnit*>& into, const std::vector<SimUnit*>& taken, int64_t atMost)
{
    const size_t n = atMost < 0 ? taken.size() : std::min(taken.size(), size_t(atMost));
    into.insert(into.end(), taken.begin(), taken.begin() + std::ptrdiff_t(n));
}

}  // namespace

PlatoonManager::PlatoonManager(PlanetManager* planetManager)
    : brain_(planetManager->brain()), planetManager_(planetManager)
{
    unassignedPool_ = new Platoon(this, true);
    rebuildUsableSpecs();
}

PlatoonManager::~PlatoonManager()
{
    shutdown();
}

void PlatoonManager::shutdown()
{
    if (unassignedPool_)
        unassignedPool_->clear();
    // A platoon someone still holds must not reach this manager later: no
    // units, no task and no build item are left to give back.
    for (const ky::Ref<Platoon>& p : platoons_) {
        p->clear();
        p->releaseBuildItem();
    }
    platoons_.clear();
    unassignedPool_ = nullptr;
}

bool PlatoonManager::unitUsableByPlatoons(SimUnit* unit)
{
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (!db || !unit || !unit->spec())
        return false;
    if (db->generation.load() != usableSpecsGeneration_)
        rebuildUsableSpecs();
    return usableSpecs_.contains(unit->spec());
}

void PlatoonManager::rebuildUsableSpecs()
{
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (!db)
        return;
    usableSpecs_ = db->allSpecs();
    usableSpecs_.bits = ky::BitVec();
    for (const auto& [name, t] : brain_->platoonTemplates()) {
        for (const PlatoonTemplateUnit& entry : t.units) {
            if (entry.unit_types.empty())
                continue;
            const UnitSpecSet& set = db->evalExpressionCached(entry.unit_types);
            if (set.any())
                usableSpecs_.unite(set);
        }
    }
    usableSpecs_.unite(db->getSpecsOfType(uint8_t(UnitType::Transport)));
    usableSpecsGeneration_ = db->generation.load();
}

ky::Ref<Platoon> PlatoonManager::createPlatoon()
{
    ky::Ref<Platoon> p = new Platoon(this);
    platoons_.push_back(p);
    return p;
}

void PlatoonManager::disbandPlatoon(Platoon* platoon)
{
    if (!platoon || !unassignedPool_ || std::find(platoons_.begin(), platoons_.end(), platoon) == platoons_.end())
        return;
    // Through transferUnitsTo, so every unit's record stops naming it.
    platoon->transferUnitsTo(*unassignedPool_, kGeneral);
}

void PlatoonManager::adoptPlatoon(Platoon* platoon)
{
    PlatoonManager* from = platoon->manager();
    if (from == this)
        return;
    ky::Ref<Platoon> keep = platoon;
    auto& list = from->platoons_;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    platoons_.push_back(keep);
    platoon->manager_ = this;
}

void PlatoonManager::removeUnit(SimUnit* unit)
{
    if (!unassignedPool_)
        return;  // shut down
    unassignedPool_->removeUnit(unit);
    for (const ky::Ref<Platoon>& p : platoons_)
        p->removeUnit(unit);
}

Platoon* PlatoonManager::findMergeablePlatoon(const ky::Vec3<float>& position, float radius, PlatoonTaskType taskType,
                                              const Platoon* exclude) const
{
    for (const ky::Ref<Platoon>& p : platoons_) {
        if (!p->mergeAllowed || p.get() == exclude || p->taskType() != taskType)
            continue;
        if (ky::lengthSquared(p->position() - position) <= radius * radius)
            return p.get();
    }
    return nullptr;
}

void PlatoonManager::removeEmptyPlatoons()
{
    AI_ZONE("PlatoonManager::removeEmptyPlatoons");
    std::vector<ky::Ref<Platoon>> removed;
    std::erase_if(platoons_, [&](const ky::Ref<Platoon>& p) {
        if (p->hasTypedUnits() && p->manager() == this)
            return false;
        removed.push_back(p);
        return true;
    });
    // The threatened bases they answered forget them.
    if (StrategicManager* strategy = planetManager_->strategicManager()) {
        for (const ky::Ref<Platoon>& p : removed)
            strategy->forgetResponder(int32_t(p->id()));
    }
    // Their tasks end here even where someone else holds the platoon (the
    // list of platoons heading for a planet does): the end takes it off
    // such lists.
    for (const ky::Ref<Platoon>& p : removed) {
        if (p->manager() == this && p->task())
            p->setTask(PlatoonTaskType::None);
    }
    removed.clear();  // the last holders: the platoons end here
}

void PlatoonManager::formNewPlatoons()
{
    AI_ZONE("PlatoonManager::formNewPlatoons");
    if (!unassignedPool_ || !unassignedPool_->hasTypedUnits())
        return;
    // A copy: a reload of the build lists may not change the list under the walk.
    const std::vector<ky::Ref<BuildItem>> items = brain_->platoonBuilds();
    for (const ky::Ref<BuildItem>& item : items) {
        if (item->spec().priority == 0)
            break;  // every later item has priority 0 too
        if (!item->getStatus(planetManager_, nullptr, planetManager_->mainBase()))
            continue;
        PlatoonTaskType type = PlatoonTaskType::None;
        if (!platoonTaskTypeFromString(type, item->spec().task_type)) {
            brain_->log(ky::format("PlatoonManager: Unknown task type %s.", item->spec().task_type.c_str()));
            continue;
        }
        std::map<int32_t, std::vector<SimUnit*>> gathered;
        if (!gatherTemplateUnits(item->spec().to_build, gathered))
            continue;
        ky::Ref<Platoon> p = createPlatoon();
        for (const auto& [squad, units] : gathered) {
            // Held here while they move: the pool may hold the last reference.
            std::vector<ky::Ref<SimUnit>> keep(units.begin(), units.end());
            p->addUnits(units, squad);
            unassignedPool_->removeUnits(units);
        }
        p->setBuildItem(item.get());
    }
}

bool PlatoonManager::gatherTemplateUnits(const std::string& templateName, std::map<int32_t, std::vector<SimUnit*>>& out)
{
    AI_ZONE("PlatoonManager::gatherTemplateUnits");
    const auto& templates = brain_->platoonTemplates();
    auto found = templates.find(templateName);
    if (!unassignedPool_ || found == templates.end() || found->second.units.empty())
        return false;
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (!db)
        return false;
    const int32_t now = brain_->world()->now();
    std::vector<SimUnit*> candidates = unassignedPool_->units(kAllSquads);
    std::map<int32_t, std::vector<SimUnit*>> gathered;
    // An empty expression selects nothing (and is not evaluated, which would
    // log it as a fault).
    auto specsOf = [&](const PlatoonTemplateUnit& e) -> UnitSpecSet {
        if (e.unit_types.empty()) {
            UnitSpecSet none = db->allSpecs();
            none.bits = ky::BitVec();
            return none;
        }
        return db->evalExpressionCached(e.unit_types);
    };

    int64_t total = 0;
    for (const PlatoonTemplateUnit& e : found->second.units) {
        if (!(e.max_count > 0 || !(e.percent > 0)))
            continue;
        const std::vector<SimUnit*> taken = take(candidates, specsOf(e), e.max_count > 0 ? e.max_count : -1, now);
        if (e.min_count > 0 && int64_t(taken.size()) < e.min_count)
            return false;
        std::vector<SimUnit*>& into = gathered[squadOf(e)];
        const size_t before = into.size();
        append(into, taken, e.max_count < 0 ? -1 : e.max_count);
        total += int64_t(into.size() - before);
    }
    if (total == 0)
        return false;
    for (const PlatoonTemplateUnit& e : found->second.units) {
        if (e.percent == 0)
            continue;
        // A huge or negative share is saturated rather than converted out of range.
        const int64_t want = std::max<int64_t>(0, ky::saturatingInt32(std::ceil(double(float(total) * e.percent))));
        const std::vector<SimUnit*> taken = take(candidates, specsOf(e), want, now);
        if (int64_t(taken.size()) < want && e.min_count > 0 && int64_t(taken.size()) < e.min_count)
            return false;
        append(gathered[squadOf(e)], taken, want);
    }
    std::erase_if(gathered, [](const auto& entry) { return entry.second.empty(); });
    out = std::move(gathered);
    return true;
}

void PlatoonManager::tickPlatoons()
{
    AI_ZONE("PlatoonManager::tickPlatoons");
    // A copy: platoons made during the pass wait for the next one. Counted,
    // so a platoon a task lets go of stays valid until the pass is over.
    const std::vector<ky::Ref<Platoon>> pass = platoons_;
    const int32_t now = brain_->world()->now();
    for (const ky::Ref<Platoon>& p : pass) {
        for (int32_t reticks = 0;; ++reticks) {
            PlatoonTask* task = p->task();
            if (!task || !p->hasTypedUnits() || now < task->nextTickTime || p->isInTransit())
                break;
            if (reticks == PlatoonTask::kMaxRetickPerPass) {
                // A task that keeps asking for another tick at once would
                // hang the AI step: it gets its next chance on the next pass.
                brain_->log(ky::format("PlatoonManager: platoon %u (task type %d) asked to be ticked again %d times "
                                       "in one pass; ticking it again on the next pass.",
                                       p->id(), int32_t(p->taskType()), reticks));
                break;
            }
            const int32_t r = task->tick();
            if (r < 0) {
                p->setTask(PlatoonTaskType::None);
                break;
            }
            if (r > 0) {
                // The task may have replaced itself through its platoon.
                if (PlatoonTask* current = p->task())
                    current->nextTickTime = PlatoonTask::nextTickAfter(now, r);
                break;
            }
        }
    }
}
