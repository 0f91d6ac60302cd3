// Tasks that carry units to another planet of the system in answer to that
// planet's requests. PlatoonTransferOrbitalToPlanetTask flies orbital units
// to the main base of the planet whose orbital-unit request ranks highest
// by focus priority (above this planet's own level when this planet asks
// too), listing the platoon under that planet while it travels, and gives
// the units to that planet's pool on arrival. A destination whose planet
// manager goes on the way ends the trip, logged, the units back in a pool.
//
// Threads: the owning brain's tick.
#pragma once

#include <cstdint>

#include "ai/platoons/PlatoonTask.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class OrbitalUnitRequest;
class SimPlanet;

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
