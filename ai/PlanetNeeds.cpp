// The planet manager's calls for help from the army's other planets:
// orbital recon, land units and orbital units. Each need is evaluated on
// full updates while the brain holds more than one planet manager; a
// request is raised once and kept until it is satisfied or the need goes.
#include <cstdint>

#include "ai/AIBrain.h"
#include "ai/AIZone.h"
#include "ai/BaseManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/PlanetManager.h"
#include "ai/platoons/Platoon.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/StrategicManager.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"

namespace {

constexpr float kReconSpacing = 350.0f;  // planet radius per orbital scout that needs no more
constexpr const char* kOrbitalScouts = "Orbital & (Recon | Scout) - Structure";

// Each need keeps one live request: while the field is set, calls on later updates return here, so
// the list gains no duplicate. Field and list refer to the same object.
template <class Request> void raise(ky::Ref<Request>& field, ky::DListItem<Request>& list, PlanetManager* pm)
{
    if (field)
        return;
    field = new Request(pm);
    field->insertBefore(list.nextItem());  // newest first
}

// Run at the start of an evaluation, so that a need that still holds after its request was met can
// raise a fresh one in the same pass.
template <class Request> void dropSatisfied(ky::Ref<Request>& field)
{
    if (field && field->satisfied)
        field = nullptr;
}

// A unit without a spec has no types and answers false for each, which the negated tests below
// turn into true.
bool hasType(const SimUnit& u, UnitType t) { return u.spec() && u.spec()->unit_types.contains(t); }

}  // namespace

// A null field counts as not open, so callers need not check whether a request was raised.
bool PlanetManager::hasOpenReconRequest() const { return reconRequest_ && reconRequest_->isOpen(); }
bool PlanetManager::hasOpenLandRequest() const { return landRequest_ && landRequest_->isOpen(); }
bool PlanetManager::hasOpenOrbitalRequest() const { return orbitalRequest_ && orbitalRequest_->isOpen(); }

void PlanetManager::evaluateReconNeed()
{
    AI_ZONE("PlanetManager::evaluateReconNeed");
    dropSatisfied(reconRequest_);
    if (!planet_->hasTerrain())
        return;
    UnitTypeDB* db = brain_->armyUnitTypeDB();
    if (!db)
        return;
    const SimArmy& army = *brain_->army();
    // An orbital factory found on this planet ends the need, whatever the number of scouts.
    if (army.hasUnitOfTypes(db->evalExpressionCached("Orbital & Factory"), false, planet_.get())) {
        reconRequest_ = nullptr;
        return;
    }
    const UnitSpecSet scouts = db->evalExpressionCached(kOrbitalScouts);
    const int32_t n = army.countUnitsOfTypes(scouts, false, planet_.get());
    // The test on n also guards the division. With a radius of 700, two scouts give 350, which is
    // not below the spacing, so the need stays; three give about 233 and end it.
    if (n > 0 && planet_->getRadius() / float(n) < kReconSpacing) {
        reconRequest_ = nullptr;
        return;
    }
    // Scouts in a platoon already listed for this planet count as help on its way. Without this
    // test the request would stand until they were counted on the planet itself.
    if (brain_->interplanetaryRequests().platoonsByPlanet.anyPlatoonHasUnitsOfType(planet_->id(), false, scouts)) {
        reconRequest_ = nullptr;
        return;
    }
    raise(reconRequest_, brain_->interplanetaryRequests().reconRequests, this);
}

void PlanetManager::evaluateLandUnitNeed()
{
    AI_ZONE("PlanetManager::evaluateLandUnitNeed");
    if (!planet_->hasTerrain() || !strategicManager_)
        return;
    dropSatisfied(landRequest_);
    StrategicManager& strategy = *strategicManager_;
    // The need is dropped outright here, even if its request was still unmet.
    if (!hasLiveBase() || strategy.isAloneOnPlanet()) {
        landRequest_ = nullptr;
        return;
    }
    InfluenceMap& map = *strategy.influenceMap();
    const SimPlanet* here = planet_.get();
    // Not const, since platoons listed for this planet may be added to it below.
    float a = map.getTotalPlanetAllyThreatOnPlanet(InfluenceType::Land);
    // Enemy land threat plus a tenth of the summed threat of units here, leaving out those that
    // are orbital and not land. A sum of 50 adds 5.
    const float e = map.getTotalPlanetEnemyThreat(InfluenceType::Land) +
                    0.1f * map.sumThreat([here](SimUnit* u) {
                        return u->planet() == here &&
                               (hasType(*u, UnitType::Land) || !hasType(*u, UnitType::Orbital));
                    });
    const float c = map.getTotalPlanetEnemyThreat(InfluenceType::Commander);
    // With neither land nor commander threat there is nothing to answer. Past this point at least
    // one is nonzero, so a planet without allied land threat goes straight to the raise.
    if (e == 0 && c == 0) {
        landRequest_ = nullptr;
        return;
    }
    bool busyElsewhere = false;
    // One other planet whose strategic manager reports production is enough to demand the higher
    // margin below. This planet is skipped, and so are managers without a strategic manager.
    for (const ky::Ref<PlanetManager>& other : brain_->planetManagers()) {
        if (other.get() != this && other->strategicManager() && other->strategicManager()->isProductionPlanet()) {
            busyElsewhere = true;
            break;
        }
    }
    if (a > 0) {
        if (busyElsewhere) {
            // With e at 20, allied threat must reach 200 here, against 60 in the other branch. Any
            // commander threat keeps the need alive at either margin.
            if (a >= 10 * e && c == 0) {
                landRequest_ = nullptr;
                return;
            }
        } else {
            if (a >= 3 * e && c == 0) {
                landRequest_ = nullptr;
                return;
            }
            // Platoons listed for this planet are counted only once the force already here falls
            // short. With e at 20 and a at 40, a platoon worth 25 lifts a to 65, past the 60
            // needed.
            if (const auto* coming = brain_->interplanetaryRequests().platoonsByPlanet.find(planet_->id())) {
                for (const ky::Ref<Platoon>& p : *coming)
                    a += strategy.threatForUnitGroup(p->units(kAllSquads), InfluenceType::Land);
            }
            if (a >= 3 * e && c == 0) {
                landRequest_ = nullptr;
                return;
            }
        }
    }
    raise(landRequest_, brain_->interplanetaryRequests().landRequests, this);
}

void PlanetManager::evaluateOrbitalUnitNeed()
{
    // Unlike the other two needs, this one has no terrain test, so planets without terrain are
    // evaluated too.
    dropSatisfied(orbitalRequest_);
    if (!strategicManager_)
        return;
    StrategicManager& strategy = *strategicManager_;
    if (!hasLiveBase() || strategy.isAloneOnPlanet()) {
        orbitalRequest_ = nullptr;
        return;
    }
    InfluenceMap& map = *strategy.influenceMap();
    const SimPlanet* here = planet_.get();
    float a = map.getTotalPlanetAllyThreatOnPlanet(InfluenceType::Orbital);
    // The counterpart of the land sum: only units that are orbital and not land add their tenth. A
    // unit of both types is left to the land need, and one without a spec adds nothing here.
    const float e = map.getTotalPlanetEnemyThreat(InfluenceType::Orbital) +
                    0.1f * map.sumThreat([here](SimUnit* u) {
                        return u->planet() == here && hasType(*u, UnitType::Orbital) && !hasType(*u, UnitType::Land);
                    });
    const float c = map.getTotalPlanetEnemyThreat(InfluenceType::Commander);
    if (e == 0 && c == 0) {
        orbitalRequest_ = nullptr;
        return;
    }
    // The margin is three to one whatever the other planets do. Without any allied orbital threat
    // the listed platoons are not weighed and the request is raised.
    if (a > 0) {
        if (a >= 3 * e && c == 0) {
            orbitalRequest_ = nullptr;
            return;
        }
        if (const auto* coming = brain_->interplanetaryRequests().platoonsByPlanet.find(planet_->id())) {
            for (const ky::Ref<Platoon>& p : *coming)
                a += strategy.threatForUnitGroup(p->units(kAllSquads), InfluenceType::Orbital);
        }
        if (a >= 3 * e && c == 0) {
            orbitalRequest_ = nullptr;
            return;
        }
    }
    raise(orbitalRequest_, brain_->interplanetaryRequests().orbitalRequests, this);
}

void PlanetManager::cancelRequests()
{
    // The casts give the three pointers one type, which the braced list needs. Requests are only
    // flagged: the fields keep their references, and whoever else holds a request can see that it
    // was cancelled.
    for (InterplanetaryRequest* r : {static_cast<InterplanetaryRequest*>(reconRequest_.get()),
                                     static_cast<InterplanetaryRequest*>(landRequest_.get()),
                                     static_cast<InterplanetaryRequest*>(orbitalRequest_.get())}) {
        if (r)
            r->cancelled = true;
    }
    // Entries go from both sides: those filed under this planet's id, then those of this manager's
    // own platoons, whichever planet they are filed under.
    EntityPlatoonList& coming = brain_->interplanetaryRequests().platoonsByPlanet;
    coming.clear(planet_->id());
    coming.removePlatoonsOf(platoonManager_.get());
}
