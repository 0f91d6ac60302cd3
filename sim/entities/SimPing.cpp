/*
 * Makes map pings that retire after a fixed lifetime. A request comes in through
 * SimWorld::issuePing, which checks position, army and planet, chooses the spec and works out
 * which armies may see the ping. SimPing::create then writes it all into a new history. A refused
 * request is logged and returns null before any entity is made.
 */
#include "sim/entities/SimPing.h"

#include <cmath>

#include "history/EntityHistory.h"
#include "history/PingHistory.h"
#include "ky/Log.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconObservability.h"
#include "sim/world/SimWorld.h"

ky::Ref<SimPing> SimPing::create(SimWorld* world, const std::string& specPath, int32_t armyIndex, SimPlanet* planet,
                                 const ky::Vec3<float>& position, const ky::BitVec& observabilityFlags)
{
    if (!world || !planet) {
        KY_LOG(Error) << "SimPing::create - a ping needs a planet";
        return nullptr;
    }
    const int32_t now = world->now();
    // A spectator's army index of -1 is stored as 0xFFFFFFFF in the unsigned field.
    auto history = std::make_unique<PingHistory>(world->historyWorld, world->nextEntityId(), now, specPath,
                                                 uint32_t(armyIndex), planet->id(), position, observabilityFlags);
    ky::Ref<SimPing> ping(new SimPing(world, std::move(history)));
    EntityHistory& h = *ping->history();
    // The sum is made in 64 bits so that it cannot overflow near the end of time. A ping at 12000
    // retires at 17000.
    const int64_t retire = int64_t(now) + kLifetimeMs;
    h.setRetireTime(retire >= kHistoryEndOfTime ? kHistoryEndOfTime : int32_t(retire));
    h.markChanged();
    // A retire time held at the end of time is no change to announce, so it is not noted.
    if (h.retireTime() < kHistoryEndOfTime)
        h.noteMutation(h.retireTime(), kHistoryEndOfTime, kRetireTimeBit);
    return ping;
}

ky::Ref<SimPing> SimPing::createFromHistory(SimWorld* world, std::unique_ptr<PingHistory> history)
{
    // No retire time is set here: the loaded history brings its own, and a second one would
    // lengthen the ping's life.
    return ky::Ref<SimPing>(new SimPing(world, std::move(history)));
}

SimPing::SimPing(SimWorld* world, std::unique_ptr<PingHistory> history) : SimEntity(world, std::move(history)) {}

PingHistory& SimPing::pingHistory() const { return static_cast<PingHistory&>(*history()); }

ky::Ref<SimPing> SimWorld::issuePing(int32_t armyIndex, uint32_t planetId, const ky::Vec3<float>& position)
{
    // NaN and infinities are stopped here because create does not check the position.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
        KY_LOG(Error) << "issuePing: position is not finite";
        return nullptr;
    }
    ObservabilityFlags flags;
    const char* spec = SimPing::kSpectatorSpecPath;
    // For -1, a spectator, the flags stay empty and the spectator spec is kept. Other negative
    // values fail the range test before they can index the army list.
    if (armyIndex != -1) {
        if (armyIndex < 0 || size_t(armyIndex) >= armies.size()) {
            KY_LOG(Error) << "issuePing" << ": invalid army index used [" << armyIndex << "]";
            return nullptr;
        }
        const SimArmy& pinger = *armies[size_t(armyIndex)];
        // The pinging army's own stance decides, not the other army's towards it. If army 0 holds
        // army 2 as Allied and army 1 as neither Allied nor AlliedEco, armies 0 and 2 see its
        // ping.
        for (size_t i = 0; i < armies.size(); ++i)
            if (int32_t(i) != armyIndex && (pinger.hasDiplomaticState(uint32_t(i), DiplomaticState::Allied) ||
                                            pinger.hasDiplomaticState(uint32_t(i), DiplomaticState::AlliedEco)))
                flags.set(int32_t(i), kReconInSight);
        // The loop skips the pinging army, so it is added here.
        flags.set(armyIndex, kReconInSight);
        spec = SimPing::kSpecPath;
    }
    SimPlanet* planet = getPlanet(planetId);
    if (!planet) {
        KY_LOG(Error) << "issuePing: no planet [" << planetId << "]";
        return nullptr;
    }
    return SimPing::create(this, spec, armyIndex, planet, position, flags.bits());
}
