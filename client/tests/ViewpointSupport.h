// Histories with a key in every curve (as the sim records its entities from
// their spawn on), for the tests of the infos and the client viewpoint, and
// the client viewpoint over the test's stream.
#pragma once

#include <memory>
#include <string>

#include "StreamFixture.h"
#include "client/viewpoint/ClientViewpoint.h"
#include "client/viewpoint/ObjectInfos.h"
#include "client/viewpoint/ViewpointStandIn.h"
#include "history/ArmyHistory.h"
#include "history/OrderHistory.h"
#include "history/PlanetHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "vorl/profiler/Profiler.h"

namespace viewpointtest {

// The change tracking bit the appends note; the tests look at values only.
constexpr uint64_t kNoted = 2;

// Overloaded on the curve's type, so the fill functions below need not know which curves step and
// which are linear. T is deduced from both the curve and v, so a value passed must have the
// curve's exact type: 1u for a uint32_t curve, 100.0f for a float one. A plain 1 or 100 there does
// not compile.
template <class T> void key(EntityHistory* h, StepCurve<T>& c, int32_t t, const T& v = T{}) { c.appendStep(h, kNoted, t, v); }
template <class T> void key(EntityHistory* h, LinearCurve<T>& c, int32_t t, const T& v = T{})
{
    // A linear curve takes its key through appendImpulse, not appendStep; the bit, the time and
    // the T{} default are the same.
    c.appendImpulse(h, kNoted, t, v);
}

// Writes one key per curve, all at `spawn`, and hands the history to the caller. A curve added to
// UnitHistory needs a line here too, or it stays without a key in the tests built on this.
inline std::unique_ptr<UnitHistory> fullUnit(uint32_t id, int32_t spawn, ky::Vec3<float> pos = {0, 0, 100})
{
    auto u = std::make_unique<UnitHistory>(nullptr, id, spawn, "/qv/units/tank/tank.json", 0);
    UnitHistory* h = u.get();
    key(h, h->planet, spawn, 1u);
    key(h, h->orbitalParameters, spawn);
    key(h, h->celestialItinerary, spawn);
    // Passed explicitly because the default T{} would store 0, a different value from all bits
    // set.
    key(h, h->attachParent, spawn, 0xFFFFFFFFu);
    key(h, h->attachBone, spawn);
    key(h, h->pos, spawn, pos);
    // The identity rotation, with w last.
    key(h, h->orient, spawn, ky::Quat<float>{0, 0, 0, 1});
    key(h, h->currentReclaimValue, spawn);
    key(h, h->totalReclaimValue, spawn);
    // Health equals maxHealth and builtFrac is 1, so the unit starts undamaged and finished: 100 /
    // 100 = 1.
    key(h, h->health, spawn, 100.0f);
    key(h, h->maxHealth, spawn, 100.0f);
    key(h, h->builtFrac, spawn, 1.0f);
    key(h, h->movementStance, spawn);
    key(h, h->buildStance, spawn);
    key(h, h->enable, spawn);
    key(h, h->orderQueue, spawn);
    key(h, h->buildQueue, spawn);
    key(h, h->buildTarget, spawn, 0xFFFFFFFFu);
    key(h, h->observabilityFlags, spawn);
    // Weapon slots 0 to 3 each have three curves of their own, and each curve needs its own key.
    for (int i = 0; i < 4; ++i) {
        key(h, h->weaponTarget[i], spawn, 0xFFFFFFFFu);
        key(h, h->weaponYaw[i], spawn);
        key(h, h->weaponPitch[i], spawn);
    }
    key(h, h->weaponStance, spawn);
    key(h, h->weaponCurrentAmmo, spawn);
    key(h, h->energyStance, spawn);
    key(h, h->linkedEntity, spawn, 0xFFFFFFFFu);
    key(h, h->teleportableParameters, spawn);
    key(h, h->subgroupIndex, spawn);
    key(h, h->meshHidden, spawn);
    // Events are appended directly, not through key(), and the first one falls at the same time as
    // the first keys.
    h->events.appendEvent(h, kNoted, spawn, UnitEvent::Spawned);
    return u;
}

// Filled the same way as fullUnit, except that the position is left at T{} and no event is
// appended.
inline std::unique_ptr<ProjectileHistory> fullProjectile(uint32_t id, int32_t spawn)
{
    auto p = std::make_unique<ProjectileHistory>(nullptr, id, spawn, "/qv/ammo/shell.json", 0);
    ProjectileHistory* h = p.get();
    key(h, h->planet, spawn, 1u);
    key(h, h->orbitalParameters, spawn);
    key(h, h->celestialItinerary, spawn);
    key(h, h->attachParent, spawn, 0xFFFFFFFFu);
    key(h, h->attachBone, spawn);
    key(h, h->pos, spawn);
    key(h, h->orient, spawn, ky::Quat<float>{0, 0, 0, 1});
    key(h, h->observabilityFlags, spawn);
    key(h, h->builtFrac, spawn, 1.0f);
    key(h, h->meshHidden, spawn);
    key(h, h->target, spawn);
    // The cast gives v the curve's enum type; a bare -1 would be an int and break the deduction of
    // T.
    key(h, h->stage, spawn, ProjectileStage(-1));
    return p;
}

inline std::unique_ptr<OrderHistory> fullOrder(uint32_t id, int32_t spawn)
{
    auto o = std::make_unique<OrderHistory>(nullptr, id, spawn, OrderKind::Move, 1u, 0u);
    OrderHistory* h = o.get();
    // One unit, id 4, where T{} would be an empty set. A test that needs the ordered unit to exist
    // has to make it with that id.
    key(h, h->units, spawn, std::set<uint32_t>{4});
    key(h, h->target, spawn);
    key(h, h->areaTargets, spawn);
    key(h, h->specid, spawn);
    return o;
}

inline std::unique_ptr<PlanetHistory> fullPlanet(uint32_t id, int32_t spawn)
{
    auto p = std::make_unique<PlanetHistory>(nullptr, id, spawn, 0u);
    PlanetHistory* h = p.get();
    key(h, h->pos, spawn);
    key(h, h->orient, spawn, ky::Quat<float>{0, 0, 0, 1});
    // Both ground heights are left at T{}; a test that depends on them appends its own keys.
    key(h, h->minGroundHeight, spawn);
    key(h, h->maxGroundHeight, spawn);
    key(h, h->orbitalParameters, spawn);
    key(h, h->celestialItinerary, spawn);
    key(h, h->celestialState, spawn);
    key(h, h->armyThrustPower, spawn);
    // A plain -1 is an int, so this curve and targetPlanet hold signed values, unlike the unsigned
    // ids of the units.
    key(h, h->thrustControlArmy, spawn, -1);
    key(h, h->weaponInfo, spawn);
    key(h, h->targetPlanet, spawn, -1);
    key(h, h->collisionImminent, spawn);
    key(h, h->dead, spawn);
    key(h, h->selfGuided, spawn);
    key(h, h->velocity, spawn);
    key(h, h->respawn, spawn);
    return p;
}

// `id` names the history and `index` is the army's place among the armies; they are separate
// values, and the constructor takes the index after the name.
inline std::unique_ptr<ArmyHistory> fullArmy(uint32_t id, uint32_t index, int32_t spawn, const std::string& name)
{
    auto a = std::make_unique<ArmyHistory>(nullptr, id, spawn, name, index, 0xff0000ffu, 0xffffffffu, "tag");
    ArmyHistory* h = a.get();
    key(h, h->totalProduction, spawn);
    key(h, h->totalDemand, spawn);
    key(h, h->netProduction, spawn);
    key(h, h->cumulativeDemand, spawn);
    key(h, h->cumulativeProduction, spawn);
    key(h, h->cumulativeBuildEfficency, spawn);
    key(h, h->currentResources, spawn);
    key(h, h->totalStorage, spawn);
    key(h, h->sharedResources, spawn);
    // The one counter here given a value of its own; the others start from T{}.
    key(h, h->unitCount, spawn, 1u);
    key(h, h->unitsCreated, spawn);
    key(h, h->unitsLost, spawn);
    key(h, h->metalLost, spawn);
    key(h, h->enemyUnitsDestroyed, spawn);
    key(h, h->enemyCommandersDestroyed, spawn);
    key(h, h->enemyMetalDestroyed, spawn);
    key(h, h->commandsGiven, spawn);
    key(h, h->totalArmyMetal, spawn);
    key(h, h->mobileArmyCount, spawn);
    key(h, h->fabberArmyCount, spawn);
    key(h, h->factoryArmyCount, spawn);
    key(h, h->totalCombatUnitsInCombat, spawn);
    key(h, h->defeated, spawn);
    key(h, h->allies, spawn);
    key(h, h->econHandicap, spawn);
    key(h, h->bountyArmy, spawn);
    return a;
}

// A time of a 1000-units-per-second stream.
inline client::TimescopeTime at(float seconds, float step = 0, bool discontinuous = false)
{
    // The rate ties seconds to the histories' integer times: a key at 2500 lies at at(2.5f).
    return client::TimescopeTime::make(seconds, step, discontinuous, 1000);
}

// The client viewpoint over the test's stream, with the recording factory
// in place of the client world (stand-in), the server's time at 100 s.
struct ViewpointHarness {
    streamtest::StreamFixture f;
    vorl::Profiler profiler;
    client::RecordingObjectFactory objects;
    client::QVObjectInfoFactory infos;
    // Built from the members above and declared after them, so it is also destroyed before them.
    std::unique_ptr<client::ClientViewpointImpl> viewpoint;

    ViewpointHarness()
    {
        // The server time is 100000 units, 100 s at 1000 per second, and the range record covers 0
        // to that same time. frame(0) handles the answer without advancing the clock.
        viewpoint = std::make_unique<client::ClientViewpointImpl>(*f.viewer, profiler, objects, infos);
        f.time(100000);
        f.frame();
        // The opening request (time 0) answered.
        f.send(streamtest::rangeRecord(0, 100000));
        f.send(streamtest::syncRecord());
        f.frame(0);
        // The result is dropped on purpose: reading the requests empties the list, so a test's
        // first look shows only what it caused itself.
        f.requests();
    }
    // A test may have reset the viewpoint already; a second reset does nothing.
    ~ViewpointHarness() { viewpoint.reset(); }

    // Refers into the viewpoint, so neither this nor seek() may be used once a test has reset it.
    client::HistoryViewpoint& stream() { return viewpoint->historyViewpoint(); }
    // Seeks and lets the server answer.
    void seek(float time, float speed)
    {
        // The first frame(0) lets the request out, the sync record answers it, and the second
        // frame(0) takes the answer in. No history data is sent here, and the requests made
        // meanwhile are discarded.
        stream().seek(time, speed);
        f.frame(0);
        f.send(streamtest::syncRecord());
        f.frame(0);
        f.requests();
    }
    const client::RecordingObject* object(int32_t id) const
    {
        // Null when no living object has the id, so a test checks the result before using it. The
        // pointer is borrowed from the factory.
        auto it = objects.living().find(id);
        return it == objects.living().end() ? nullptr : it->second;
    }
};

}  // namespace viewpointtest
