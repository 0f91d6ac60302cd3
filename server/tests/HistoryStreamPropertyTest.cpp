// The stream's promise: whatever the client was sent, read by a client,
// equals the server's mirror of it. Random games of changes, refusals
// (the client's connection full for a while), seeks, time requests, rewinds,
// vision changes and camera moves, checked after every step once the pipes
// have drained, for the test's echo evaluator and the real ones.
#include <gtest/gtest.h>

#include <string>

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
        for (int i = 0; i < 4; ++i)
            addUnit();
        Client& c = h.addClient();
        h.open(c, "echo");
        h.open(c, "stats");
        h.open(c, "timescope");
        const size_t viewpoints = c.viewpoints.size();
        bool full = false;

        for (int step = 0; step < 60; ++step) {
            std::string where = "step " + std::to_string(step);
            switch (rnd.next() % 9) {
            case 0:
            case 1:  // the game goes on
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
                        if (u && u->retireTime() == -1)
                            HistoryFixture::retire(*u, now + 50);
                    }
                    now += 100;
                    h.fixture.world.endOfTime = now;
                });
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
            case 4:
                c.viewpoints[rnd.next() % viewpoints]->send(historystream::timeRequest(int32_t(rnd.next() % uint32_t(now + 1))));
                break;
            case 5: {  // a rewind
                int32_t to = int32_t(rnd.next() % uint32_t(now + 1));
                {
                    std::unique_lock<ky::Monitor> write(h.historyLock);
                    h.server.snip(to);
                }
                h.server.recreateEvaluators();
                now = to;
                std::erase_if(units, [&](uint32_t id) { return !h.fixture.world.history(id); });
                break;
            }
            case 6: {  // the client's vision: what the stats viewpoint may send
                ky::BitVec bits;
                bits.setWord(0, rnd.next() % 4);
                h.server.setVisionBits(*c.connection, bits);
                break;
            }
            case 7: {  // the timescope camera moves, turns off, or culling stops
                historystream::TimescopeCameraMessage m{.culling = rnd.next() % 4 != 0, .slot = rnd.next() % 2};
                m.cameraOn = rnd.next() % 3 != 0;
                m.planetId = rnd.next() % 3;
                m.camera = {float(rnd.next() % 200), 0, 300, 0, 0, 0, 1, -1, -1, 1, 1, 1, 10000};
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
            }
        }
        c.pair.setCapacity(1000000);
        h.settle();
        for (int i = 0; i < 3; ++i)
            h.pass();
        expectCopiesMatch(c, "end");
    }
}
