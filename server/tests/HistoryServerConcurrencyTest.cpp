// Eight clients served at once while the world is written, statistics are
// collected, vision changes and connections go away in the middle of passes
// and requests. Run under ThreadSanitizer (build-tsan/) to check the lock
// discipline; in the plain build it checks that nothing hangs or crashes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "history/MemoryStatsNode.h"
#include "server/tests/HistoryServerHarness.h"

using namespace historytest;

TEST(HistoryServerConcurrencyTest, ConnectionsGoMidPassMidRequestAndMidStatistics)
{
    constexpr int kClients = 8;
    constexpr int kRounds = 120;
    HistoryServerHarness h;
    ArmyHistory& army = h.fixture.addArmy(0);
    std::vector<UnitHistory*> units;
    for (int i = 0; i < 6; ++i)
        units.push_back(&h.fixture.addUnit(army.id(), 0, 0));
    h.fixture.world.endOfTime = 100;
    for (int i = 0; i < kClients; ++i) {
        Client& c = h.addClient();
        h.open(c, "echo");
        h.open(c, "other");
    }
    for (auto& c : h.clients) {
        for (auto& vp : c->viewpoints)
            vp->send(historystream::seekRequest(0, 1));
    }
    h.settle();

    std::atomic<bool> stop{false};
    std::thread updater([&] {
        while (!stop)
            h.server.update(0.03125f);
    });
    std::thread writer([&] {
        int32_t t = 100;
        for (int round = 0; round < kRounds; ++round) {
            {
                std::unique_lock<ky::Monitor> write(h.historyLock);
                for (UnitHistory* u : units)
                    HistoryFixture::moveUnit(*u, t, t + 100);
                t += 100;
                h.fixture.world.endOfTime = t;
                if (round % 10 == 0)
                    h.fixture.addUnit(army.id(), 0, t);
            }
            h.server.processHistoryChanges();
        }
    });
    std::thread stats([&] {
        for (int round = 0; round < kRounds / 4; ++round) {
            MemoryStatsNode node("clients");
            h.server.collectStats(node, h.fixture.factory);
            ky::BitVec bits;
            bits.setWord(0, uint32_t(round));
            for (int i = 0; i < 2; ++i)
                h.server.setVisionBits(*h.clients[size_t(i)]->connection, bits);
        }
    });
    // Meanwhile clients send requests, and the last six go one by one, each
    // while its viewpoints have requests in flight.
    for (int i = kClients - 1; i >= 2; --i) {
        Client& c = *h.clients[size_t(i)];
        for (int k = 0; k < 20; ++k) {
            for (auto& vp : c.viewpoints)
                vp->send(historystream::timeRequest(k * 50));
        }
        h.drop(c);
    }
    stats.join();
    writer.join();
    stop = true;
    updater.join();

    h.pass();
    EXPECT_EQ(h.server.connectionCount(), 2u);
    for (int i = 0; i < 2; ++i) {
        for (auto& vp : h.clients[size_t(i)]->viewpoints) {
            EXPECT_EQ(vp->reader.faults, 0);
            EXPECT_GT(vp->reader.spawnCount, 0);
        }
    }
}
