// SimAudioVisualEffect: a sight or sound shown to the clients (an explosion,
// a muzzle flash, a planet's death), an entity of its own (type 10) that
// carries only its history: spec path, army and planet fixed at spawn, a
// position and orientation, its spawn event and the armies that may see it.
// It lives from its start time to the retire time it is given at birth.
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

class AudioVisualEffectHistory;
class ReconRecord;
class SimArmy;
class SimPlanet;
struct AudioVisualEffectSpec;

class SimAudioVisualEffect final : public SimEntity {
public:
    static constexpr uint64_t kPosMask = 2;
    static constexpr uint64_t kOrientMask = 4;
    static constexpr uint64_t kEventsMask = 8;
    static constexpr uint64_t kObservabilityFlagsMask = 16;
    static constexpr float kReconRadius = 5.0f;

    // An effect of the spec at `specPath` living over [start, retire), on
    // `planet` (null: space) for `army` (null: none). A spec that does not
    // load is logged; the effect still lives, without recon settings.
    static ky::Ref<SimAudioVisualEffect> create(SimWorld* world, const std::string& specPath, int32_t start,
                                                int32_t retire, SimPlanet* planet, SimArmy* army,
                                                const ky::Vec3<float>& position,
                                                const ky::Quat<float>& orientation);
    // An effect rebuilt from its loaded history (already in the
    // HistoryWorld) at `now`: its recon record made again where the history
    // places it, reading its codes back from the history. Writes nothing
    // new; it retires at the time the history holds.
    static ky::Ref<SimAudioVisualEffect> createFromHistory(SimWorld* world,
                                                           std::unique_ptr<AudioVisualEffectHistory> history,
                                                           int32_t now);
    ~SimAudioVisualEffect() override;

    std::string getDebugName() const override;
    void postRetireCleanup() override;
    void detachFromWorld() override;

    AudioVisualEffectHistory& effectHistory() const;
    const AudioVisualEffectSpec* spec() const { return spec_; }
    ReconRecord* reconRecord() const { return record_.get(); }

private:
    SimAudioVisualEffect(SimWorld* world, std::unique_ptr<AudioVisualEffectHistory> history);

    const AudioVisualEffectSpec* spec_ = nullptr;  // the spec library's
    ky::Ref<ReconRecord> record_;
};
