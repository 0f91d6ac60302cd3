// SimDynamicBrush: a terrain brush that changes a planet from a sim time on
// (a crater), an entity of its own (type 9) whose history holds everything
// fixed at spawn. The planet files it in its brush timeline and hands it to
// its builder; it stays until the sim is torn down.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ky/Ref.h"
#include "sim/world/SimEntity.h"

class DynamicBrushHistory;
class SimPlanet;

class SimDynamicBrush final : public SimEntity {
public:
    // A brush rebuilt from its loaded history (already in the HistoryWorld),
    // attached to the planet its history names when the world has it.
    static ky::Ref<SimDynamicBrush> createFromHistory(SimWorld* world, std::unique_ptr<DynamicBrushHistory> history);

    std::string getDebugName() const override { return "Unknown SimDynamicBrush"; }

    // Files the brush in the planet's timeline at its activation time (a
    // brush already filed there keeps the slot), makes the planet prepare and
    // apply its brushes again from that time, and queues the brush with the
    // planet's builder. A brush whose values no builder can use (a time
    // beyond the sim's, an unknown projection or operation, a transform that
    // is not finite, no spec) is refused and logged; it stays an entity, its
    // history kept, and changes nothing. False when refused.
    bool attachToPlanet(SimPlanet* planet);

    DynamicBrushHistory& brushHistory() const;

private:
    // Why the brush's values cannot be applied; empty when they can.
    std::string refusal() const;

    SimDynamicBrush(SimWorld* world, std::unique_ptr<DynamicBrushHistory> history);
};
