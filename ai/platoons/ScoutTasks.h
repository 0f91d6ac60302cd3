// The tasks that gather intel for the strategic manager: the scout walks
// its platoon to the best unscouted intel position, claiming the positions
// on its way so other scouts go elsewhere; orbital recon parks radar units
// over the positions the intel manager asks for, or circles the planet; the
// recon transfer sends one orbital recon unit to another planet that asked
// for one.
//
// Claims are nodes of the intel manager's claim lists; a task removes its
// own when it drops them or ends. The planet manager ends its platoons
// before its strategic manager, so a claim never outlives its list.
//
// Threads: the owning brain's tick; the path callbacks come from the
// strategic manager's path processing in the same step.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "ai/platoons/PlatoonTask.h"
#include "ai/strategy/IntelManager.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class InfluenceMap;
class OrbitalReconRequest;
class PathRequest;
class SimPlanet;
class SimUnit;

class PlatoonScoutTask : public PlatoonTask {
public:
    enum State : int32_t { Choose = 0, AwaitPath = 1, Moving = 2 };
    static constexpr float kArrived = 20.0f;  // world units from the target

    explicit PlatoonScoutTask(Platoon* platoon);
    ~PlatoonScoutTask() override;

    int32_t tick() override;

    // Five times the hostile surplus the movement types fear around the point.
    static float pathCost(InfluenceMap& map, const std::set<uint8_t>& moveTypes, const ky::Vec3<float>& point,
                          float radius);
    size_t claimCount() const { return claims.size(); }

    int32_t state = Choose;
    ky::Vec3<float> target{};
    ky::Vec3<float> lastPosition{};
    std::vector<ky::Vec3<float>> waypoints;
    ky::Ref<PathRequest> pathRequest;
    std::set<uint8_t> moveTypes;
    float sightRange = 0;  // every claim's radius
    bool pathReady = false;

private:
    IntelManager* intel() const;
    void dropClaims();
    void claim(const ky::Vec3<float>& position);

    IntelManager* claimsIntel = nullptr;  // the list the claims are in
    std::vector<IntelManager::ClaimList::iterator> claims;
};

class PlatoonOrbitalReconTask : public PlatoonTask {
public:
    static constexpr int32_t kRetargetTicks = 1200;  // two minutes

    explicit PlatoonOrbitalReconTask(Platoon* platoon);
    ~PlatoonOrbitalReconTask() override;

    int32_t tick() override;
    // The largest radar radius of recon layer 1 among the typed squads' units.
    static float maxRadarRange(const Platoon& platoon);

    float radarRange = 0;

private:
    void dropClaim();

    IntelManager* claimIntel = nullptr;
    bool hasClaim = false;
    IntelManager::ClaimList::iterator claim_;
};

class PlatoonTransferReconToPlanetTask : public PlatoonTask {
public:
    enum State : int32_t { Go = 0, Travelling = 1, Done = 2 };

    explicit PlatoonTransferReconToPlanetTask(Platoon* platoon);
    ~PlatoonTransferReconToPlanetTask() override;

    int32_t tick() override;
    // Not done: the platoon no longer heads for the destination.
    void finish(bool success) override;

    int32_t state = Go;
    ky::Ref<SimUnit> unit;
    ky::Ref<OrbitalReconRequest> request;
    ky::Ref<SimPlanet> destinationPlanet;
    ky::Vec3<float> destination{};
};
