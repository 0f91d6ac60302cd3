// SimBlip: what an army sees of a radar-only contact: an entity of its own
// (entity type 13) whose history holds just a planet and a position, so the
// contact reveals neither the real entity's id nor its kind. The recon
// database makes, moves, parks and reuses blips; a parked blip shows planet
// -1 at an infinite position and is never retired.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <memory>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/world/SimEntity.h"

class BlipHistory;

class SimBlip final : public SimEntity {
public:
    static constexpr uint64_t kPlanetMask = 0x2;
    static constexpr uint64_t kPosMask = 0x4;

    // A new blip with its history (spawned at t) and its first planet and
    // position keys at t.
    static ky::Ref<SimBlip> create(SimWorld* world, uint32_t observableArmyId, uint32_t observerArmyId,
                                   int32_t planetId, const ky::Vec3<float>& position, int32_t t);
    // A blip rebuilt from its loaded history (already in the HistoryWorld); writes nothing.
    static ky::Ref<SimBlip> createFromHistory(SimWorld* world, std::unique_ptr<BlipHistory> history);

    SimBlip* asBlip() override { return this; }

    // Appends the planet at t, and glides to the position from the last
    // key; a position at the last key's time, or a move to a non-finite
    // position (parking), is a jump instead. No sample of the curve is ever
    // NaN, also across a parked span.
    void setPlanetAndPosition(int32_t planetId, const ky::Vec3<float>& position, int32_t t);

    BlipHistory& blipHistory() const;

private:
    SimBlip(SimWorld* world, std::unique_ptr<BlipHistory> history);
};
