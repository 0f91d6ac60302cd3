// SimDynamicDecal: a mark put on a planet during the game (a scorch, a
// wreck's shadow), an entity of its own (type 7) whose history holds its
// spec path, planet, place and army, and the armies that may see it. A spec
// with a positive "lifetime" gives it its retire time at birth; otherwise it
// stays until it is removed from the game.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/world/SimEntity.h"

class DynamicDecalHistory;
class ReconRecord;
class SimArmy;
class SimPlanet;
struct DecalSpec;

class SimDynamicDecal final : public SimEntity {
public:
    static constexpr uint64_t kObservabilityFlagsMask = 2;
    static constexpr float kReconRadius = 5.0f;

    // A decal of the spec at `specPath` on `planet` (required) for `army`
    // (null: none), spawned now. A spec that does not load is logged; the
    // decal still lives, without recon record, until it is removed.
    static ky::Ref<SimDynamicDecal> create(SimWorld* world, SimPlanet* planet, SimArmy* army,
                                           const std::string& specPath, const ky::Vec3<float>& position,
                                           const ky::Quat<float>& orientation);
    // A decal rebuilt from its loaded history (already in the HistoryWorld)
    // at `now`: its planet found by the history's planet id (none when it
    // names no planet), its spec loaded again, and a positive lifetime
    // giving the history its retire time counted from the spawn time.
    static ky::Ref<SimDynamicDecal> createFromHistory(SimWorld* world, std::unique_ptr<DynamicDecalHistory> history,
                                                      int32_t now);
    ~SimDynamicDecal() override;

    // SimEntity.
    std::string getDebugName() const override { return "Unknown SimDynamicDecal"; }
    SimDynamicDecal* asDynamicDecal() override { return this; }
    void postRetireCleanup() override;
    void detachFromWorld() override;
    // Retires the decal at `time`, once: a decal already given a retire time keeps it.
    void removeFromGame(int32_t time, int32_t armyIndex) override;

    // Looks the spec up again; a loaded spec gives the decal its recon
    // record (made once) and refreshes it at `time`, `fresh` for a new decal.
    void loadSpec(int32_t time, bool fresh);

    DynamicDecalHistory& decalHistory() const;
    const DecalSpec* spec() const { return spec_; }
    const std::string& specPath() const { return specPath_; }
    SimPlanet* planet() const { return planet_.get(); }
    ReconRecord* reconRecord() const { return record_.get(); }

private:
    SimDynamicDecal(SimWorld* world, std::unique_ptr<DynamicDecalHistory> history);

    void dropReconRecord();
    void leavePlanet();

    const DecalSpec* spec_ = nullptr;  // the spec library's
    std::string specPath_;
    ky::Ref<ReconRecord> record_;
    ky::Ref<SimPlanet> planet_;
};
