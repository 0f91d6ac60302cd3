/*
 * Keeps the lists of platoons bound for each planet and chooses which planet's request for help
 * another planet should answer. Requests sit in intrusive lists that own nothing, while the
 * platoon lists hold counted references. Both pick functions share one template that ranks
 * requests by the requester's strategic priority, and the recon lookup just takes the first
 * request that qualifies. A request is returned as a new counted reference, so it stays alive
 * while the caller uses it.
 */
#include "ai/InterplanetaryRequests.h"

#include <algorithm>

#include "ai/PlanetManager.h"
#include "ai/platoons/Platoon.h"
#include "ai/strategy/StrategicManager.h"
#include "specs/UnitSpecSet.h"

EntityPlatoonList::EntityPlatoonList() = default;
EntityPlatoonList::~EntityPlatoonList() = default;

void EntityPlatoonList::add(Platoon* platoon, uint32_t planetId)
{
    if (platoon)
        byPlanet[planetId].emplace_back(platoon);
}

void EntityPlatoonList::remove(Platoon* platoon, uint32_t planetId)
{
    // Looked up with find rather than the index operator, which would create an empty entry for a
    // planet that was never listed.
    auto it = byPlanet.find(planetId);
    if (it == byPlanet.end())
        return;
    auto& list = it->second;
    auto at = std::find(list.begin(), list.end(), platoon);
    if (at != list.end())
        list.erase(at);
}

const std::vector<ky::Ref<Platoon>>* EntityPlatoonList::find(uint32_t planetId) const
{
    auto it = byPlanet.find(planetId);
    return it == byPlanet.end() ? nullptr : &it->second;
}

bool EntityPlatoonList::anyPlatoonHasUnitsOfType(uint32_t planetId, bool skipTravelling, const UnitSpecSet& specs) const
{
    const std::vector<ky::Ref<Platoon>>* list = find(planetId);
    if (!list)
        return false;
    for (const ky::Ref<Platoon>& p : *list) {
        if (skipTravelling && p->isInTransit())
            continue;
        if (p->numUnitsOfType(specs, false) > 0)
            return true;
    }
    return false;
}

void EntityPlatoonList::clear(uint32_t planetId)
{
    // The planet's entry stays in the map, so a later find returns an empty list, not null.
    auto it = byPlanet.find(planetId);
    if (it != byPlanet.end())
        it->second.clear();
}

void EntityPlatoonList::removePlatoonsOf(const PlatoonManager* manager)
{
    for (auto& [planet, list] : byPlanet)
        std::erase_if(list, [manager](const ky::Ref<Platoon>& p) { return p->manager() == manager; });
}

InterplanetaryRequests::InterplanetaryRequests() = default;

InterplanetaryRequests::~InterplanetaryRequests()
{
    // The requesters' references may outlive the lists: they leave now, so
    // their own unlink later touches nothing of ours.
    while (!reconRequests.empty())
        reconRequests.nextItem()->unlink();
    while (!landRequests.empty())
        landRequests.nextItem()->unlink();
    while (!orbitalRequests.empty())
        orbitalRequests.nextItem()->unlink();
}

ky::Ref<OrbitalReconRequest> InterplanetaryRequests::firstActiveReconRequest(const PlanetManager* asker) const
{
    for (auto* i = reconRequests.nextItem(); i != &reconRequests; i = i->nextItem()) {
        OrbitalReconRequest* r = i->item();
        if (r->isActive() && r->isOpen() && r->requester() != asker)
            return ky::Ref<OrbitalReconRequest>(r);
    }
    return {};
}

namespace {

int32_t priorityOf(const PlanetManager* pm, RequestLevel by)
{
    // A planet without a strategic manager ranks at level 0, which still beats the bar of -1 but
    // not an asker at level 0 with its own request.
    const StrategicManager* s = pm ? pm->strategicManager() : nullptr;
    if (!s)
        return 0;
    return by == RequestLevel::Focus ? s->focusPriorityLevel() : s->resourcePriorityLevel();
}

// Example: the asker is at level 3 and holds a request, so the bar is 3. Requesters at 3, 5 and 5,
// in list order, give the second: 3 is not above the bar, and the last 5 does not exceed the best
// so far. Had nothing passed, the reference would be null.
template <class Request>
ky::Ref<Request> pickHighest(const ky::DListItem<Request>& list, const PlanetManager* asker, bool askerHasOne,
                             RequestLevel by)
{
    // Levels are never negative, so -1 lets every request through.
    int64_t best = askerHasOne ? int64_t(priorityOf(asker, by)) : -1;
    Request* found = nullptr;
    for (auto* i = list.nextItem(); i != &list; i = i->nextItem()) {
        Request* r = i->item();
        // The active test must come first, since requester() returns null once a request is
        // cancelled.
        if (!r->isActive() || !r->isOpen() || r->requester() == asker)
            continue;
        const int64_t level = priorityOf(r->requester(), by);
        if (level > best) {
            best = level;
            found = r;
        }
    }
    return ky::Ref<Request>(found);
}

}  // namespace

ky::Ref<LandUnitRequest> InterplanetaryRequests::pickLandRequest(const PlanetManager* asker, RequestLevel by) const
{
    return pickHighest(landRequests, asker, asker && asker->landRequest(), by);
}

ky::Ref<OrbitalUnitRequest> InterplanetaryRequests::pickOrbitalRequest(const PlanetManager* asker,
                                                                       RequestLevel by) const
{
    return pickHighest(orbitalRequests, asker, asker && asker->orbitalRequest(), by);
}
