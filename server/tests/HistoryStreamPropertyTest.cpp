// The stream's promise: whatever the client was sent, read by a client,
// equals the server's mirror of it. Random games of changes, refusals
// (the client's connection full for a while), seeks, time requests, rewinds,
// vision changes and camera moves, checked after every step once the pipes
// have drained, for the test's echo evaluator and the real ones; and once a
// viewpoint is quiet, the reader's copy equals the world over its valid range.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ky/Random.h"
#include "server/tests/HistoryServerHarness.h"

using namespace historytest;

namespace {

void expectCopiesMatch(Client& c, const std::string& where)
{
    for (size_t v = 0; v < c.viewpoints.size(); ++v) {
        const StreamReader& reader = c.viewpoints[v]->reader;
        const auto& mirrors = c.connection->viewpoint(v)->mirrors();
        ASSERT_EQ(reader.faults, 0) << where;
        uint64_t spawned = 0;
        for (uint32_t id = 0; id < mirrors.size(); ++id) {
            if (!mirrors.isSpawned(id))
                continue;
            ++spawned;
            ASSERT_TRUE(reader.history(id)) << where << ": entity " << id;
            ASSERT_TRUE(sameHistory(*reader.history(id), *mirrors.mirror(id))) << where << ": entity " << id;
        }
        // Owed forgets are still in flight: the reader holds those too.
        ASSERT_EQ(reader.heldCount(), spawned + mirrors.owedForgetCount()) << where;
    }
}

// Over the reader's valid range its copy lacks nothing of the world in the
// fields `maskOf` gives each history (0: not compared), for every history
// alive in that range: the world's delta against the copy over the range is
// empty. (Curves compare by keys, so a copy that holds a segment only up to
// the range's end may still differ from the world just inside it.) A
// viewpoint that went quiet has sent all of it.
void expectCopyHoldsTheWorld(const StreamReader& reader, const HistoryWorld& world,
                             const std::function<uint64_t(const EntityHistory&)>& maskOf, const std::string& where)
{
    const int32_t from = reader.validStart, to = reader.validEnd;
    if (from < 0 || from > to)
        return;
    for (uint64_t id = 0; id < world.tableSize(); ++id) {
        const EntityHistory* h = world.history(uint32_t(id));
        if (!h || h->spawnTime() > to || (h->retireTime() != -1 && h->retireTime() < from))
            continue;
        const uint64_t mask = maskOf(*h) & h->allFieldsMask();
        if (mask == 0)
            continue;
        const EntityHistory* copy = reader.history(uint32_t(id));
        ASSERT_TRUE(copy) << where << ": entity " << id << " over [" << from << ", " << to << "]";
        std::vector<uint8_t> delta;
        EXPECT_EQ(h->writeDelta(*copy, mask, std::max(from, h->spawnTime()), to, delta, nullptr), 0u)
            << where << ": entity " << id << " over [" << from << ", " << to << "]";
    }
}

uint64_t everyField(const EntityHistory&)
{
    return ~uint64_t(0);
}

// What the timescope viewpoint sends with army 0 as the only vision army,
// which sees every unit of the test fully.
uint64_t seenByArmy0(const EntityHistory& h)
{
    if (h.type() == UnitHistory::kType)
        return 0xFFFFFFFFFF;
    if (h.type() == ArmyHistory::kType)
        return 0x7FFFFFF;
    return 0;
}

}  // namespace

TEST(HistoryStreamPropertyTest, TheReadersCopyEqualsEveryMirror)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ky::Random rnd(seed);
        HistoryServerHarness h;
        ArmyHistory& army = h.fixture.addArmy(0);
        ArmyHistory& rival = h.fixture.addArmy(1);
        std::vector<uint32_t> units;
        int32_t now = 0;
        // Fully observed by army 0, by army 1 at a random level: what the
        // timescope viewpoint may send depends on the client's vision.
        auto addUnit = [&] {
            UnitHistory& u = h.fixture.addUnit(army.id(), 0, now);
            ky::BitVec codes;
            codes.setWord(0, 0x4u | ((rnd.next() % 5) << 4));
            u.observabilityFlags.appendStep(&u, uint64_t(1) << 20, now, codes);
            units.push_back(u.id());
        };
        // One tick of the game: armies count, units move, spawn and retire.
        auto gameGoesOn = [&] {
            h.change([&] {
                for (ArmyHistory* a : {&army, &rival}) {
                    if (rnd.next() % 2)
                        a->unitCount.appendStep(a, kArmyUnitCountBit, now + 10, rnd.next() % 50);
                }
                for (uint32_t id : units) {
                    if (auto* u = static_cast<UnitHistory*>(h.fixture.world.history(id)); u && u->retireTime() == -1 && rnd.next() % 2)
                        HistoryFixture::moveUnit(*u, now, now + 100);
                }
                if (rnd.next() % 3 == 0)
                    addUnit();
                if (rnd.next() % 4 == 0 && !units.empty()) {
                    auto* u = h.fixture.world.history(units[rnd.next() % units.size()]);
                    // A wreck retires a tick past the end of time it is written at.
                    if (u && u->retireTime() == -1)
                        HistoryFixture::retire(*u, now + (rnd.next() % 2 ? 50 : 200));
                }
                now += 100;
                h.fixture.world.endOfTime = now;
            });
        };
        for (int i = 0; i < 4; ++i)
            addUnit();
        Client& c = h.addClient();
        h.open(c, "echo");
        h.open(c, "stats");
        h.open(c, "timescope");
        const size_t viewpoints = c.viewpoints.size();
        bool full = false;
        // The timescope viewpoint sends the world whole while army 0 is a
        // vision army and culling is off.
        bool seesArmy0 = false;
        bool culling = true;

        for (int step = 0; step < 60; ++step) {
            std::string where = "step " + std::to_string(step);
            switch (rnd.next() % 9) {
            case 0:
            case 1:
                gameGoesOn();
                break;
            case 2:  // the client's connection fills or drains
                full = !full;
                c.pair.setCapacity(full ? 0 : 1000000);
                break;
            case 3: {
                auto& vp = *c.viewpoints[rnd.next() % viewpoints];
                float rates[] = {0, 1, -1, 4};
                vp.send(historystream::seekRequest(int32_t(rnd.next() % uint32_t(now + 1)), rates[rnd.next() % 4]));
                break;
            }
            case 4: {  // a time request, or one that follows the live end of time
                auto& vp = *c.viewpoints[rnd.next() % viewpoints];
                vp.send(historystream::timeRequest(rnd.next() % 2 ? INT32_MAX : int32_t(rnd.next() % uint32_t(now + 1))));
                break;
            }
            case 5: {  // a rewind
                int32_t to = int32_t(rnd.next() % uint32_t(now + 1));
                {
                    std::unique_lock<ky::Monitor> write(h.historyLock);
                    h.server.snip(to);
                }
                h.server.recreateEvaluators();
                culling = true;  // a new evaluator has no camera message yet
                now = to;
                std::erase_if(units, [&](uint32_t id) { return !h.fixture.world.history(id); });
                break;
            }
            case 6: {  // the client's vision: what the stats viewpoint may send
                ky::BitVec bits;
                bits.setWord(0, rnd.next() % 4);
                h.server.setVisionBits(*c.connection, bits);
                seesArmy0 = (bits.words()[0] & 1) != 0;
                break;
            }
            case 7: {  // the timescope camera moves, turns off, or culling stops
                historystream::TimescopeCameraMessage m{.culling = rnd.next() % 4 != 0, .slot = rnd.next() % 2};
                m.cameraOn = rnd.next() % 3 != 0;
                m.planetId = rnd.next() % 3;
                m.camera = {float(rnd.next() % 200), 0, 300, 0, 0, 0, 1, -1, -1, 1, 1, 1, 10000};
                culling = m.culling;
                c.viewpoints[2]->send(historystream::evaluatorRequest(historystream::timescopeCameraMessage(m)));
                break;
            }
            default:
                break;
            }
            h.settle();
            h.pass();
            if (!full) {
                // Whatever a throttle or a refused pack held back goes now.
                h.pass();
                h.pass();
                expectCopiesMatch(c, where);
                expectCopyHoldsTheWorld(c.viewpoints[0]->reader, h.fixture.world, everyField, where);
                if (seesArmy0 && !culling)
                    expectCopyHoldsTheWorld(c.viewpoints[2]->reader, h.fixture.world, seenByArmy0, where + " timescope");
            }
        }
        c.pair.setCapacity(1000000);
        h.settle();
        for (int i = 0; i < 3; ++i)
            h.pass();
        expectCopiesMatch(c, "end");
        expectCopyHoldsTheWorld(c.viewpoints[0]->reader, h.fixture.world, everyField, "end");

        // Then the client watches the live game: the timescope viewpoint
        // sees all, its play head rests at 0, and each tick it asks for the
        // end of time again, so its range only grows.
        ky::BitVec army0;
        army0.setWord(0, 1);
        h.server.setVisionBits(*c.connection, army0);
        auto& timescope = *c.viewpoints[2];
        timescope.send(historystream::evaluatorRequest(
            historystream::timescopeCameraMessage(historystream::TimescopeCameraMessage{.culling = false})));
        timescope.send(historystream::seekRequest(0, 0));
        for (int tick = 0; tick < 12; ++tick) {
            const std::string where = "live tick " + std::to_string(tick);
            gameGoesOn();
            timescope.send(historystream::timeRequest(INT32_MAX));
            h.settle();
            for (int i = 0; i < 3; ++i)
                h.pass();
            expectCopiesMatch(c, where);
            ASSERT_GE(timescope.reader.validEnd, now) << where;
            expectCopyHoldsTheWorld(timescope.reader, h.fixture.world, seenByArmy0, where);
        }
    }
}
