// SimBeam: an instant-hit shot. The constructor resolves what the beam hits
// and applies the damage at once; the beam then lives for two ticks (200 ms)
// so that clients draw it from the firing unit to where it ended, following
// a live target unit. Its visible state is its BeamHistory.
//
// Threads: the sim thread (created from a weapon's act, ticked in the entity
// execute and record passes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/world/SimEntity.h"
#include "trelproto/records/TargetMessage.h"

class BeamHistory;
class ReconRecord;
class SimArmy;
class SimPlanet;
class SimUnit;
struct AmmoSpec;

class SimBeam final : public SimEntity {
public:
    // BeamHistory field-mask bits (bit 0 is the retire time).
    static constexpr uint64_t kRetireTimeMask = 1;
    static constexpr uint64_t kEventsMask = 2;
    static constexpr uint64_t kOriginMask = 4;
    static constexpr uint64_t kTerminationMask = 8;
    static constexpr uint64_t kObservabilityFlagsMask = 16;

    // A beam fired by `unit` (required, with its army) on `planet` (null:
    // nothing is fired, logged) from `muzzle` at `time`.
    static ky::Ref<SimBeam> create(SimWorld* world, SimPlanet* planet, SimUnit* unit, int32_t targetLayers,
                                   const AmmoSpec* spec, const TargetMessage& target, const ky::Vec3<float>& muzzle,
                                   int32_t time);

    // A beam rebuilt from its loaded history (already in the HistoryWorld)
    // at `now`. It follows neither its unit nor its target any more: it
    // holds the ends its history has at `now` and, unless the history has
    // ended it already, ends at its first execute.
    static ky::Ref<SimBeam> createFromHistory(SimWorld* world, std::unique_ptr<BeamHistory> history, int32_t now);

    void execute(int32_t from, int32_t to) override;
    void record(int32_t from, int32_t to) override;
    void postRetireCleanup() override;
    void detachFromWorld() override;

    BeamHistory& beamHistory() const;
    const ky::Vec3<float>& startPoint() const { return start_; }
    const ky::Vec3<float>& endPoint() const { return target_.position; }
    int32_t endTime() const { return endTime_; }
    // Where the beam ended when it was fired.
    const ky::Vec3<float>& termination() const { return termination_; }
    // Registered from the fire time until the beam ends.
    ReconRecord* recon() const { return recon_.get(); }

private:
    SimBeam(SimWorld* world, SimPlanet* planet, SimUnit* unit, int32_t targetLayers, const AmmoSpec* spec,
            const TargetMessage& target, const ky::Vec3<float>& muzzle, int32_t time);

    SimBeam(SimWorld* world, std::unique_ptr<BeamHistory> history, int32_t now);

    ky::Vec3<float> doCollision(int32_t time);
    void applyHit(SimEntity* hit, const ky::Vec3<float>& point, int32_t time);
    void applySplash(SimEntity* hit, const ky::Vec3<float>& point, int32_t time);
    // Ends the beam at `time`: its retire time, once.
    void end(int32_t time);
    void dropRecon();
    SimUnit* liveTargetUnit() const;

    ky::Ref<SimArmy> army_;
    ky::Ref<SimPlanet> planet_;
    ky::Ref<SimUnit> unit_;
    TargetMessage target_;  // its position is the beam's end point
    ky::Ref<ReconRecord> recon_;
    const AmmoSpec* spec_;
    ky::Vec3<float> start_;
    ky::Vec3<float> termination_;
    int32_t endTime_ = 0;
    int32_t targetLayers_ = 0;
    bool ended_ = false;
    bool ticksRequested_ = false;
};
