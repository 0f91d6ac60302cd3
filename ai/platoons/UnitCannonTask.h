// PlatoonUnitCannonTask: a platoon of unit cannons, structures that keep
// units in their factory slots and fire them, inside their deploy
// projectiles, at a place on this planet or another. Once cannons are full
// it picks the landing with the "land_attack" network over every planet's
// ranked intel positions, hands the loaded units (fabbers excepted) to a
// new land attack platoon of the landing's planet, and orders the full
// cannons to fire there. It never moves its own units; it merges with
// other cannon platoons nearby.
//
// Threads: the owning brain's tick; the network's mutex around each use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ai/platoons/PlatoonTask.h"
#include "ky/Vec.h"

class PlanetManager;
class SimUnit;

class PlatoonUnitCannonTask : public PlatoonTask {
public:
    static constexpr int32_t kMergeIntervalMs = 5000;
    static constexpr float kMergeRadius = 10000.0f;
    // A cannon this full that is not full holds back a launch of the full
    // ones until more cannons are full than at the last launch.
    static constexpr float kFillingFraction = 0.55f;

    // The platoon has a unit; its factory spec names the deploy projectile
    // (none: logged, and the task ends at its first tick).
    explicit PlatoonUnitCannonTask(Platoon* platoon);
    int32_t tick() override;

    // Where the cargo lands: the manager of the landing's planet and the
    // ground there; a null manager when no planet has a landing for it.
    struct Landing {
        PlanetManager* planetManager = nullptr;
        ky::Vec3<float> position{};
    };
    Landing chooseLanding(const std::vector<SimUnit*>& cargo);

    const std::string& deployProjectile() const { return deployProjectile_; }
    uint64_t lastLaunchCount() const { return lastLaunchCount_; }

private:
    // The live units hanging on the complete stored objects of the cannons.
    std::vector<SimUnit*> cargoOf(const std::vector<SimUnit*>& cannons) const;
    void launch(const std::vector<SimUnit*>& cannons, const std::vector<SimUnit*>& cargo, const Landing& landing);

    std::string deployProjectile_;
    int32_t lastMergeCheck = 0;
    uint64_t lastLaunchCount_ = 0;
};
