// MassTeleportTask: a MassTeleport order on a unit whose spec has a
// "mass_teleporter" section. The unit charges itself from its army's energy
// through a flow node of `energy_drain` per second, showing the charge on its
// weapon_current_ammo curve, and once it holds `energy_cost` it jumps to a
// landing point at the target spot on any living planet. Nearby units of
// the same or an allied army whose spec is among `target_types` jump with
// it, keeping their offset from it, at most `unit_cap` of them (below 1: no
// limit) with amphibious-large and hover-large units taken first. Every
// jumper is warped by its nav agent, records the Teleported event and
// starts phasing.
//
// The unit's enable curve is true from the start of the charge until the
// task ends: after a jump, when the jump cannot be made (no planet, a
// missing or dead destination, no nav agent, no landing point, a failed
// warp) and when the task is stopped. A follower without a landing place
// stays behind.
//
// Threads: order stacks, planned on the sim thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ky/Vec.h"
#include "sim/armies/ArmyEconomy.h"
#include "sim/orders/UnitTask.h"
#include "trelproto/records/TargetMessage.h"

class SimPlanet;
struct MassTeleporterSpec;

class MassTeleportTask final : public UnitTask {
public:
    enum State : int32_t { Charging = 0, Teleport = 1, Done = 2 };

    // The unit spec's mass teleporter and a copy of the target. Without a
    // mass teleporter, or for a target that is not a Spot, the task starts
    // Done and ends at its first plan.
    MassTeleportTask(SimWorld* world, SimUnit* unit, const TargetMessage& target);
    ~MassTeleportTask() override;

    // Moves `jumper` to `position` on `destination`, first to that planet
    // when it stands on another: a warp of its nav agent turned so that +Z
    // points away from the planet centre, searching `fixup_radius` for open
    // ground, then the Teleported event and phasing at `time`. False, and
    // nothing recorded, without an agent or when the warp finds no place.
    bool teleportUnit(int32_t time, SimUnit* jumper, SimPlanet* destination, const ky::Vec3<float>& position);
    // Whether a unit met near the teleporter jumps with it (before the cap).
    bool acceptFollower(SimUnit* candidate) const;

    const MassTeleporterSpec* spec = nullptr;
    int32_t state = Charging;
    TargetMessage target;
    std::unique_ptr<ArmyEconomy::Node> chargeNode;  // linked from the first plan until the task goes
    float charge = 0;                               // energy gathered, at most energy_cost

protected:
    void stop() override;
    int32_t plan(int32_t from, int32_t to) override;
    int32_t execute(int32_t, int32_t) override { return 1; }

private:
    // The jump; returns what plan returns in Teleport.
    int32_t jump(int32_t from, int32_t to);
    void setEnable(int32_t time, bool on);
    void showCharge(int32_t time);
};
