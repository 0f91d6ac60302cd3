// Tasks that carry units to another planet of the system. Each lists its
// platoon under the planet it heads for while it travels (and sets the
// platoon's transferring flag); the task's end without success takes it off
// that list.
//
// PlatoonTransferOrbitalToPlanetTask flies orbital units to the main base of
// the planet whose orbital-unit request ranks highest by focus priority
// (above this planet's own level when this planet asks too), and gives the
// units to that planet's pool on arrival. A destination whose planet
// manager goes on the way ends the trip, logged, the units back in a pool.
//
// PlatoonTeleportLandToPlanetTask answers the best land-unit request the
// same way through the teleporter nearest the platoon, which it claims for
// the requesting planet so that the teleporter links there. Units that
// cannot teleport go back to the pool at once; each unit that comes out on
// the far side joins the requester's pool and walks to its land rally
// point. The task ends when its teleporter, its link partner's planet
// teleporters or the request go, or when the platoon stops moving.
//
// PlatoonTeleportFabberToPlanetTask walks one fabber through a claimed
// teleporter to a planet where the army has no presence yet; on the far
// side the platoon passes to that planet's managers. A lost teleporter or
// destination, or a fabber that stops moving, sends the fabber back to its
// fabber manager.
//
// PlatoonTransportToPlanetTask (and its safe form) loads its one fabber
// into a lander from the pool and flies it to the landing position of a
// planet without presence, founding the main base there when the planet
// has no live one; the lander sets the fabber down and joins that planet's
// pool. Without a lander the fabber goes back to its fabber manager.
//
// Threads: the owning brain's tick.
#pragma once

#include <cstdint>
#include <memory>

#include "ai/AITeleporter.h"
#include "ai/platoons/PlatoonTask.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class BaseManager;
class LandUnitRequest;
class OrbitalUnitRequest;
class PlanetManager;
class SimPlanet;
class SimUnit;

class PlatoonTransferOrbitalToPlanetTask : public PlatoonTask {
public:
    enum State : int32_t { Go = 0, Travelling = 1, Done = 2 };

    explicit PlatoonTransferOrbitalToPlanetTask(Platoon* platoon);
    ~PlatoonTransferOrbitalToPlanetTask() override;
    int32_t tick() override;
    // Without success the platoon leaves the destination's list.
    void finish(bool success) override;

    int32_t state() const { return state_; }
    OrbitalUnitRequest* request() const { return request_.get(); }
    SimPlanet* destinationPlanet() const { return destinationPlanet_.get(); }
    const ky::Vec3<float>& destination() const { return destination_; }

private:
    int32_t state_ = Go;
    ky::Ref<OrbitalUnitRequest> request_;
    ky::Ref<SimPlanet> destinationPlanet_;
    ky::Vec3<float> destination_{};
    bool listed = false;
};

// What the teleport tasks share: the destination's listing, the teleporter
// and its claim, and the stuck watch.
class PlatoonTeleportTask : public PlatoonTask {
public:
    enum State : int32_t { PickTeleporter = 0, WaitForLink = 1, Teleporting = 2, Done = 3 };
    static constexpr int32_t kStuckTests = 20;

    ~PlatoonTeleportTask() override;
    void finish(bool success) override;

    int32_t state() const { return state_; }
    SimPlanet* destinationPlanet() const { return destinationPlanet_.get(); }
    AITeleporter* teleporter() const { return teleporter_.get(); }
    int32_t stuckCount() const { return stuckCount_; }

protected:
    explicit PlatoonTeleportTask(Platoon* platoon) : PlatoonTask(platoon) {}
    // Lists the platoon under the destination and marks it transferring.
    void list(SimPlanet* destination);
    void unlist();
    // State 0: the nearest teleporter, claimed for the destination.
    int32_t pickTeleporter();
    // State 1: the use order once the link leads to the destination and is ready.
    int32_t waitForLink();
    // This planet still has teleporters and ours lives.
    bool ownTeleporterLives() const;
    // The link leads to the destination planet and is ready.
    bool linkServes() const;
    // Counts a tick on which the platoon moved less than `minMove`; true at
    // kStuckTests. A tick that moved resets the count.
    bool stuck(float minMoveSquared);

    int32_t state_ = PickTeleporter;
    ky::Ref<SimPlanet> destinationPlanet_;
    ky::Ref<AITeleporter> teleporter_;
    std::unique_ptr<AITeleporter::Claim> claim_;
    ky::Vec3<float> lastPosition_{};
    int32_t stuckCount_ = 0;
    bool listed = false;
};

class PlatoonTeleportLandToPlanetTask : public PlatoonTeleportTask {
public:
    explicit PlatoonTeleportLandToPlanetTask(Platoon* platoon);
    ~PlatoonTeleportLandToPlanetTask() override;
    int32_t tick() override;

    LandUnitRequest* request() const { return request_.get(); }

private:
    // The request still stands and its planet has teleporters.
    bool destinationServed() const;
    // Units out on the destination planet join the requester's pool.
    bool takeArrivals();
    int32_t end(int32_t r);

    ky::Ref<LandUnitRequest> request_;
};

class PlatoonTeleportFabberToPlanetTask : public PlatoonTeleportTask {
public:
    explicit PlatoonTeleportFabberToPlanetTask(Platoon* platoon);
    ~PlatoonTeleportFabberToPlanetTask() override;
    int32_t tick() override;

    SimUnit* fabber() const { return fabber_.get(); }

private:
    bool checkPasses();
    // The fabber back to its fabber manager; the task ends.
    void giveUp();

    ky::Ref<SimUnit> fabber_;
    bool handBack = false;  // a creation that found nothing to do
};

class PlatoonTransportToPlanetTask : public PlatoonTask {
public:
    enum State : int32_t { TakeLander = 0, Loading = 1, Flying = 2, Unloading = 3, Done = 4 };

    PlatoonTransportToPlanetTask(Platoon* platoon, bool safe);
    ~PlatoonTransportToPlanetTask() override;
    int32_t tick() override;
    void finish(bool success) override;

    int32_t state() const { return state_; }
    SimUnit* cargo() const { return cargo_.get(); }
    SimUnit* lander() const;
    SimPlanet* destinationPlanet() const { return destinationPlanet_.get(); }
    BaseManager* foundedBase() const { return foundedBase_.get(); }
    const ky::Vec3<float>& landingPosition() const { return landingPosition_; }
    bool safe() const { return safe_; }

private:
    // The cargo back to its fabber manager; the task ends.
    void giveUp();
    void unlist();

    int32_t state_ = TakeLander;
    ky::Ref<SimUnit> cargo_;
    ky::Ref<SimPlanet> destinationPlanet_;
    ky::Ref<BaseManager> foundedBase_;
    ky::Vec3<float> landingPosition_{};
    bool safe_;
    bool listed = false;
    bool handBack = false;  // a creation that found nothing to do
};
