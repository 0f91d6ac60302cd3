// Two tasks that take fabbers off their planet's routine work.
//
// PlatoonOrbitalFabberMoveToPlanetTask: orbital fabbers sent to a planet
// where the army has no presence yet (a safe one for the safe type). On
// the way out it founds a main base at the landing unless the planet has a
// live one, and the platoon passes to that planet's managers; once every
// unit stands there the base it founded wakes up. Without a destination or
// a landing, or when the destination's planet manager goes, the fabbers go
// back to their fabber managers.
//
// PlatoonGiveUpTask: the platoon's one unit goes to the richest enemy
// economy near the strategic manager's attack place and self-destructs
// there; without a way there it goes back to the fabber manager.
//
// Threads: the owning brain's tick.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "ai/platoons/PlatoonTask.h"
#include "ky/Ref.h"
#include "ky/Vec.h"

class BaseManager;
class PathRequest;
class SimPlanet;
class SimUnit;

class PlatoonOrbitalFabberMoveToPlanetTask : public PlatoonTask {
public:
    enum State : int32_t { Departing = 0, Travelling = 1, Done = 2 };

    PlatoonOrbitalFabberMoveToPlanetTask(Platoon* platoon, bool safe);
    ~PlatoonOrbitalFabberMoveToPlanetTask() override;
    int32_t tick() override;
    // Without success the platoon leaves the destination's list of platoons
    // heading there.
    void finish(bool success) override;

    int32_t state() const { return state_; }
    SimPlanet* destinationPlanet() const { return destinationPlanet_.get(); }
    const ky::Vec3<float>& landingPosition() const { return landingPosition_; }
    BaseManager* transferBase() const { return transferBase_.get(); }

private:
    // Every fabber back to its fabber manager; the task ends at its next tick.
    void abandon();

    int32_t state_ = Departing;
    ky::Ref<SimPlanet> destinationPlanet_;
    ky::Ref<BaseManager> transferBase_;
    ky::Vec3<float> landingPosition_{};
    bool listed = false;
};

class PlatoonGiveUpTask : public PlatoonTask {
public:
    enum State : int32_t { Choosing = 0, AwaitingPath = 1, Travelling = 2, Destructed = 3, Finished = 4 };
    static constexpr float kEconomySearchRadius = 100.0f;
    static constexpr float kEconomyProbeRadius = 50.0f;
    static constexpr float kDestructDistance = 20.0f;

    explicit PlatoonGiveUpTask(Platoon* platoon);
    ~PlatoonGiveUpTask() override;
    int32_t tick() override;
    // Either way the platoon is no longer transferring.
    void finish(bool success) override;

    void onPathFound(const std::vector<ky::Vec3<float>>& path);
    // 2 x max(0, the hostile over allied anti-threat of the units' movement
    // types: AntiSurface for land, AntiAir for air, AntiSub for water).
    float pathCost(const ky::Vec3<float>& position, float radius);

    int32_t state() const { return state_; }
    const ky::Vec3<float>& targetPosition() const { return targetPosition_; }

private:
    int32_t choose();
    void giveBack();

    int32_t state_ = Choosing;
    ky::Vec3<float> targetPosition_{};
    std::vector<ky::Vec3<float>> waypoints;
    ky::Ref<PathRequest> pathRequest;
    std::set<uint8_t> moveTypes;
    SimUnit* unit = nullptr;  // the platoon's own unit, which the platoon holds
    bool pathReady = false;
};
