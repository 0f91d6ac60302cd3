// InterplanetaryRequests: the help one AI army's planets ask of each other.
// A planet manager that needs orbital scouting, land units or orbital units
// raises a request; the platoon tasks that carry units between planets take
// the most urgent one (marking it satisfied) and list their platoon under
// the planet they head for; the needy planet counts those platoons when it
// next evaluates its need, and drops the request once it is satisfied or no
// longer needed.
//
// Life: the requester's field holds the one reference; the brain's lists
// hold the requests without one and a request unlinks itself as it goes.
// A request whose requester shut down is cancelled: it stays listed until
// the requester's reference goes, but nothing reads its requester again.
//
// Threads: the owning brain's tick only. No locks.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ky/Counted.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"

class Platoon;
class PlatoonManager;
class PlanetManager;
struct UnitSpecSet;

class InterplanetaryRequest : public ky::Counted {
public:
    explicit InterplanetaryRequest(PlanetManager* requester) : requester_(requester) {}

    // The planet manager that raised it; null once cancelled, when the
    // requester may be gone.
    PlanetManager* requester() const { return cancelled ? nullptr : requester_; }
    // Open: not satisfied. Active: not cancelled.
    bool isOpen() const { return !satisfied; }
    bool isActive() const { return !cancelled; }

    bool satisfied = false;  // a platoon task took it
    bool cancelled = false;  // the requester shut down

private:
    PlanetManager* const requester_;  // borrowed while not cancelled
};

class OrbitalReconRequest : public InterplanetaryRequest, public ky::DListItem<OrbitalReconRequest> {
public:
    using InterplanetaryRequest::InterplanetaryRequest;
    ~OrbitalReconRequest() override { unlink(); }
};

class LandUnitRequest : public InterplanetaryRequest, public ky::DListItem<LandUnitRequest> {
public:
    using InterplanetaryRequest::InterplanetaryRequest;
    ~LandUnitRequest() override { unlink(); }
};

class OrbitalUnitRequest : public InterplanetaryRequest, public ky::DListItem<OrbitalUnitRequest> {
public:
    using InterplanetaryRequest::InterplanetaryRequest;
    ~OrbitalUnitRequest() override { unlink(); }
};

// The platoons heading for each planet, by the planet's entity id. The
// platoons are held counted, so an entry a task forgot to remove never
// dangles.
class EntityPlatoonList {
public:
    EntityPlatoonList();
    ~EntityPlatoonList();
    EntityPlatoonList(const EntityPlatoonList&) = delete;
    EntityPlatoonList& operator=(const EntityPlatoonList&) = delete;

    // Appends, creating the entry; a platoon listed already is listed again.
    void add(Platoon* platoon, uint32_t planetId);
    // The first occurrence only, keeping the order of the rest.
    void remove(Platoon* platoon, uint32_t planetId);
    // The planet's platoons, or null.
    const std::vector<ky::Ref<Platoon>>* find(uint32_t planetId) const;
    // Some listed platoon has a unit of the set; with skipTravelling, those
    // in transit are not looked at.
    bool anyPlatoonHasUnitsOfType(uint32_t planetId, bool skipTravelling, const UnitSpecSet& specs) const;
    void clear(uint32_t planetId);
    // Every platoon of the manager, wherever listed: a planet shutting down
    // lets go of the platoons it made.
    void removePlatoonsOf(const PlatoonManager* manager);

private:
    std::map<uint32_t, std::vector<ky::Ref<Platoon>>> byPlanet;  // walked by id: deterministic
};

// Which of the requesters' priority levels ranks requests: the resource
// level (the planet conditions) or the focus level (the transfer tasks).
enum class RequestLevel { Resource, Focus };

class InterplanetaryRequests {
public:
    InterplanetaryRequests();
    ~InterplanetaryRequests();
    InterplanetaryRequests(const InterplanetaryRequests&) = delete;
    InterplanetaryRequests& operator=(const InterplanetaryRequests&) = delete;

    EntityPlatoonList platoonsByPlanet;
    // Newest first.
    ky::DListItem<OrbitalReconRequest> reconRequests;
    ky::DListItem<LandUnitRequest> landRequests;
    ky::DListItem<OrbitalUnitRequest> orbitalRequests;

    // The first active, unsatisfied recon request of another planet manager.
    ky::Ref<OrbitalReconRequest> firstActiveReconRequest(const PlanetManager* asker) const;
    // The active, unsatisfied request of another planet manager whose
    // requester's priority level (resource unless told) is highest and
    // above the bar: the asker's own level when it holds a request of the
    // kind, else -1. Ties keep the earlier (newer) request.
    ky::Ref<LandUnitRequest> pickLandRequest(const PlanetManager* asker,
                                             RequestLevel by = RequestLevel::Resource) const;
    ky::Ref<OrbitalUnitRequest> pickOrbitalRequest(const PlanetManager* asker,
                                                   RequestLevel by = RequestLevel::Resource) const;
};
