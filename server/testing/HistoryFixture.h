// For the history server's tests: a HistoryWorld of the history library's own
// kinds that owns what its table holds (as the game server's streamed copy
// does: the history server's rewind deletes the histories it removes), with
// small builders for armies, planets and units and their changes.
#pragma once

#include <cstdint>
#include <string>

#include "history/ArmyHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "history/PlanetHistory.h"
#include "history/UnitHistory.h"

namespace historytest {

// Field bits of the kinds used here.
inline constexpr uint64_t kArmyUnitCountBit = uint64_t(1) << 10;
inline constexpr uint64_t kArmyDefeatedBit = 0x800000;
inline constexpr uint64_t kUnitPlanetBit = uint64_t(1) << 1;
inline constexpr uint64_t kUnitPosBit = uint64_t(1) << 6;
inline constexpr uint64_t kUnitHealthBit = uint64_t(1) << 10;

class HistoryFixture {
public:
    HistoryFixture() = default;
    HistoryFixture(const HistoryFixture&) = delete;
    HistoryFixture& operator=(const HistoryFixture&) = delete;
    ~HistoryFixture()
    {
        for (uint64_t id = 0; id < world.tableSize(); ++id) {
            if (EntityHistory* h = world.history(uint32_t(id))) {
                h->detachFromWorld();
                delete h;
            }
        }
    }

    // Puts a new history into the table at its id.
    template <class H> H* file(H* h)
    {
        world.setHistory(h->id(), h);
        return h;
    }

    // The next free id at the end of the table.
    uint32_t nextId() const { return uint32_t(world.tableSize()); }

    ArmyHistory& addArmy(uint32_t index, int32_t spawnTime = 0)
    {
        auto* h = file(new ArmyHistory(&world, nextId(), spawnTime, "army_" + std::to_string(index), index,
                                       0xFF0000FFu, 0xFFFFFFFFu, "tag"));
        h->unitCount.appendStep(h, kArmyUnitCountBit, spawnTime, 1u);
        h->defeated.appendStep(h, kArmyDefeatedBit, spawnTime, false);
        return *h;
    }

    PlanetHistory& addPlanet(uint32_t configIndex, int32_t spawnTime = 0)
    {
        return *file(new PlanetHistory(&world, nextId(), spawnTime, configIndex));
    }

    UnitHistory& addUnit(uint32_t army, uint32_t planet, int32_t spawnTime)
    {
        auto* h = file(new UnitHistory(&world, nextId(), spawnTime, "/qv/units/tank/tank.json", army));
        h->planet.appendStep(h, kUnitPlanetBit, spawnTime, planet);
        h->pos.appendImpulse(h, kUnitPosBit, spawnTime, {0, 0, 100});
        return *h;
    }

    // A unit driving from where it is by one metre per second of sim time.
    static void moveUnit(UnitHistory& u, int32_t from, int32_t to)
    {
        ky::Vec3<float> a{float(from) / 1000, 0, 100};
        ky::Vec3<float> b{float(to) / 1000, 0, 100};
        u.pos.appendSegment(&u, kUnitPosBit, from, a, to, b);
    }

    static void retire(EntityHistory& h, int32_t time)
    {
        h.setRetireTime(time);
        h.markChanged();
        h.noteMutation(time, kHistoryEndOfTime, kRetireTimeBit);
    }

    HistoryWorld world;
    QVEntityHistoryFactory factory;
};

}  // namespace historytest
