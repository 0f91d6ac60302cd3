// SimPing: a map ping, an entity of its own (type 11) whose history holds
// everything from its creation: the effect spec, the pinging army, the
// planet, the spot and the armies that may see it. It lives 5 s.
//
// Threads: the sim thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ky/BitVec.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "sim/world/SimEntity.h"

class PingHistory;
class SimPlanet;

class SimPing final : public SimEntity {
public:
    static constexpr int32_t kLifetimeMs = 5000;
    static constexpr const char* kSpecPath = "/qv/effects/specs/ping_ent.json";
    static constexpr const char* kSpectatorSpecPath = "/qv/effects/specs/ping_spectator_ent.json";

    // A ping spawned now on `planet` (required) at `position`, retiring
    // kLifetimeMs later. `armyIndex` -1 is a spectator's.
    static ky::Ref<SimPing> create(SimWorld* world, const std::string& specPath, int32_t armyIndex,
                                   SimPlanet* planet, const ky::Vec3<float>& position,
                                   const ky::BitVec& observabilityFlags);
    // A ping rebuilt from its loaded history; it retires at the time the history holds.
    static ky::Ref<SimPing> createFromHistory(SimWorld* world, std::unique_ptr<PingHistory> history);

    std::string getDebugName() const override { return "Unknown SimPing"; }

    PingHistory& pingHistory() const;

private:
    SimPing(SimWorld* world, std::unique_ptr<PingHistory> history);
};
