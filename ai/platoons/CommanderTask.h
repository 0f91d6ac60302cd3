// PlatoonCommanderTask: the task of the platoon that holds the army's
// commander. It keeps the commander alive and useful: fires its secondary
// weapon at the most threatening enemy in reach, takes build and assist
// jobs from the fabber manager, defends home against a moderate threat,
// runs home in danger, and carries the commander to a planet where the army
// has no presence (by lander or teleporter).
//
// Threats are read from the planet's influence map. The choice of a planet
// without presence is the strategic manager's expansion step, not built
// yet: until it is, no such planet exists and the commander stays on its
// planet.
//
// Lifetime: the base the commander founds or reuses on a destination
// planet (freed with that planet's manager) is held by counted reference.
//
// Threads: the owning brain's tick only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ai/platoons/PlatoonTask.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "specs/UnitSpecSet.h"

class AITeleporter;
class BaseManager;
class PlacementReservation;
class SimPlanet;
class SimUnit;
class SimWeapon;

class PlatoonCommanderTask : public PlatoonTask {
public:
    enum State : int32_t {
        Idle = 0,
        GoingHome = 1,
        Building = 2,
        Assisting = 3,
        DefendingHome = 4,
        TransferByLander = 5,
        TransferByTeleporter = 6,
    };
    static constexpr int32_t kStillChecks = 20;
    static constexpr int32_t kAssistMs = 10000;
    static constexpr int32_t kRetargetMs = 5000;

    PlatoonCommanderTask(Platoon* platoon, int32_t lastTargetTime, int32_t assistStartTime);
    ~PlatoonCommanderTask() override;
    int32_t tick() override;

    int32_t state() const { return state_; }
    bool inDanger() const { return inDanger_; }
    SimUnit* commander() const { return commander_.get(); }

    // The danger rule: hostile threat against the commander's own, and its
    // health; only with backup (another ground fabber or an active base
    // with units) does danger count.
    static bool isDangerous(float threat, float ownThreat, float health);
    // Twenty checks in a row moving less than 0.1 count as still.
    bool isStill();

private:
    void setState(int32_t next);
    ky::Vec3<float> homePosition() const;
    void checkDanger(float radius);
    bool fireAtThreats();
    int32_t idleOrGoingHome(bool fired, float baseRadius, const ky::Vec3<float>& home);
    int32_t building(const ky::Vec3<float>& home);
    int32_t defendingHome(bool nearHome, const ky::Vec3<float>& home, float radius);
    int32_t transferByLander();
    int32_t transferByTeleporter();
    bool isIdle() const;
    void startJob();

    int32_t state_ = Idle;
    ky::Ref<SimUnit> commander_;
    ky::Vec3<float> position{};
    ky::Vec3<float> lastPosition{};
    int32_t stillTicks = 0;
    ky::Ref<SimPlanet> destinationPlanet;
    ky::Ref<BaseManager> transferBase;
    ky::Vec3<float> landingPosition{};
    ky::Ref<AITeleporter> teleporter;
    std::unique_ptr<PlacementReservation> buildReservation;
    SimWeapon* secondaryWeapon = nullptr;  // one of the commander's tools
    ky::Ref<SimUnit> fireTarget;
    std::vector<UnitSpecSet> defendPriorities;
    int32_t lastTargetTime;
    int32_t assistStartTime;
    bool weaponReady = false;
    bool inDanger_ = false;
};
