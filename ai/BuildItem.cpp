/*
 * Decides whether one build list entry may be built now, from instance limits and condition
 * groups. createConditions fills the groups from the brain's condition list and has to run before
 * getStatus, since an item without groups passes on its limits alone. addActive and removeActive
 * keep the counts that getStatus compares, one per item and planet and one per shared name in the
 * PlanetManager.
 */
#include "ai/BuildItem.h"

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BuildCondition.h"
#include "ai/EconomyManager.h"
#include "ai/PlanetManager.h"
#include "ky/StringUtil.h"

BuildItem::BuildItem(AIBrain* owner, AIBuildSpec entry) : brain(owner), spec_(std::move(entry)) {}

BuildItem::~BuildItem() = default;

void BuildItem::createConditions()
{
    // Clearing first lets this run again without doubling the groups.
    groups.clear();
    for (const std::vector<BuildConditionSpec>& group : spec_.build_conditions) {
        groups.emplace_back();
        for (const BuildConditionSpec& entry : group)
            groups.back().push_back(brain->buildConditions()->acquire(brain, entry));
    }
}

void BuildItem::debugLine(const char* format, const char* condition)
{
    // Without a condition the format must hold a single %s, for the item's name.
    if (spec_.debug)
        brain->log(condition ? ky::format(format, spec_.name.c_str(), condition) : ky::format(format, spec_.name.c_str()));
}

int32_t BuildItem::activeCount(const PlanetManager* pm) const
{
    if (!pm)
        return 0;
    auto it = activeCounts.find(pm->id());
    return it == activeCounts.end() ? 0 : it->second;
}

void BuildItem::addActive(PlanetManager* pm)
{
    if (!pm)
        return;
    ++activeCounts[pm->id()];
    if (!spec_.shared_instance_count.empty())
        ++pm->sharedCounts[spec_.shared_instance_count];
}

void BuildItem::removeActive(PlanetManager* pm)
{
    if (!pm)
        return;
    // Nothing stops the count at zero, so each call must match an earlier addActive on the same
    // planet.
    --activeCounts[pm->id()];
    if (spec_.shared_instance_count.empty())
        return;
    auto it = pm->sharedCounts.find(spec_.shared_instance_count);
    if (it != pm->sharedCounts.end())
        --it->second;
}

bool BuildItem::getStatus(PlanetManager* pm, SimUnit* unit, BaseManager* base)
{
    AI_ZONE("BuildItem::getStatus");
    const int32_t limit = spec_.instance_count;
    // A negative instance_count lifts the shared limit as well; 0 blocks the item while its count
    // is 0 or more.
    if (limit >= 0) {
        if (activeCount(pm) >= limit) {
            debugLine("BuildItem [%s] failed: active count higher than instance count");
            return false;
        }
        if (!spec_.shared_instance_count.empty()) {
            bool full = false;
            if (spec_.cross_planet_shared_count) {
                // 64 bits: counts near the 32-bit limit on many planets must
                // not wrap below the limit.
                int64_t sum = 0;
                for (const ky::Ref<PlanetManager>& other : brain->planetManagers()) {
                    auto it = other->sharedCounts.find(spec_.shared_instance_count);
                    if (it != other->sharedCounts.end())
                        sum += it->second;
                    if (sum >= limit) {
                        full = true;
                        break;
                    }
                }
            } else if (pm) {
                auto it = pm->sharedCounts.find(spec_.shared_instance_count);
                // The shared count is held against this item's own instance_count: with a limit of
                // 3, two active here and one from another item of that name make it full.
                full = it != pm->sharedCounts.end() && it->second >= limit;
            }
            if (full) {
                debugLine("BuildItem [%s] failed: active count higher than shared instance count");
                return false;
            }
        }
    }
    if (groups.empty())
        return true;
    for (const std::vector<ky::Ref<BuildCondition>>& group : groups) {
        // An empty group would otherwise count as all true and pass the item. If every group is
        // empty, the result is false.
        if (group.empty())
            continue;
        bool all = true;
        for (const ky::Ref<BuildCondition>& c : group) {
            // The first false ends the group, so its later conditions are not evaluated.
            if (!c->checkCondition(unit, pm, base, this)) {
                debugLine("BuildItem [%s] condition [%s] returned false", c->spec().test_type.c_str());
                all = false;
                break;
            }
        }
        if (all)
            return true;
    }
    return false;
}

