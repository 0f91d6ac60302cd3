// A game server of real parts for tests: the platform's sockets, the sim's
// test content in a memory filesystem, fake clocks for both the real and the
// sim clock (nothing fires unless a test advances them), a main-thread queue
// the test runs, and a driver that records its notices.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ky/FakeAlarmClock.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/SocketFactory.h"
#include "server/game/GameServerImpl.h"
#include "server/tests/ServerLogCapture.h"
#include "sim/testing/SimHarness.h"
#include "sim/testing/TestContent.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/threads/WorkerThread.h"

class RecordingDriver : public GameServer::Driver {
public:
    void onClientConnected(GameServer::Connection*) override { notices.push_back("connected"); }
    void onClientReconnected(GameServer::Connection*) override { notices.push_back("reconnected"); }
    void onClientDisconnected(GameServer::Connection*) override { notices.push_back("disconnected"); }
    void onClientMessage(GameServer::Connection*, const std::string& text) override
    {
        notices.push_back("message " + text);
    }
    void onModDataUpdated(GameServer::Connection*, const ModUpload&) override { notices.push_back("mods"); }
    void onSimCreated(int32_t resumed) override { notices.push_back("created " + std::to_string(resumed)); }
    void onSimShutdown() override { notices.push_back("shutdown"); }
    void onSimOutOfTime() override { notices.push_back("out of time"); }
    void toggleNavDebug() override
    {
        notices.push_back("navdebug");
        if (onNavDebug)
            onNavDebug();
    }
    void setNavDebugGoal(const ky::Vec3<float>&) override { notices.push_back("navgoal"); }
    void mountContent(const std::vector<std::string>& names) override
    {
        mounted.push_back(names);
        notices.push_back("mount");
    }
    // What toggleNavDebug does after its notice, as the server game asks the
    // server for its default planet there.
    std::function<void()> onNavDebug;
    // Main thread only (the test thread runs the queue).
    std::vector<std::string> notices;
    std::vector<std::vector<std::string>> mounted;
};

// n ticks of a paused sim on the sim clock, done when this returns. A pending
// step posts the next tick behind whatever was queued, so sync until none is
// left.
inline void stepSim(GameServerImpl& server, ky::FakeAlarmClock& simClock, int n)
{
    for (int i = 0; i < n; ++i)
        server.step();
    // On a running sim a step makes the alarm due, and the fake clock
    // delivers it in its sync.
    do {
        simClock.sync();
        server.simSync();
    } while (server.pendingStepsForTest() > 0);
    server.simSync();
}

struct GameServerFixtureOptions {
    uint16_t port = 0;
    int32_t throttle = 1;
    bool multithreaded = false;
    int threads = 1;  // with multithreaded: pool and parallel-for threads
};

class GameServerFixture {
public:
    explicit GameServerFixture(const GameServerFixtureOptions& options = {})
        : sockets(net::createSocketFactory()),
          realClock(ky::FakeAlarmClock::create()),
          simClock(ky::FakeAlarmClock::create()),
          pool(std::make_unique<vorl::ThreadPool>(std::max(options.threads, 1), "GameServerTestPool")),
          parallelFor(options.threads > 1 ? std::make_unique<vorl::AsyncParallelForDriver>(options.threads - 1)
                                          : nullptr)
    {
        server = std::make_unique<GameServerImpl>(&platformProfiler, pool.get(), parallelFor.get(), nullptr,
                                                  &content.specLib(), sockets.get(), options.port, realClock.get(),
                                                  &mainQueue, simClock.get(), options.throttle, "test-version",
                                                  "test-build", options.multithreaded, false);
        server->setSimSeed(7);
        server->setDriver(&driver);
    }
    ~GameServerFixture() { destroy(); }

    void destroy()
    {
        server.reset();
        mainQueue.run();
    }

    // A sim with no planets, created and running on "SimThread" (paused).
    void createSim()
    {
        SystemConfig config;
        config.system_name = "test system";
        server->createSim(config, config);
        server->simSync();
        mainQueue.run();
    }
    // A sim of the world's planets (paused), its files written first.
    void createSim(const SimHarnessOptions& world)
    {
        for (auto& [path, text] : world.files)
            content.write(path, text);
        SystemConfig config;
        config.system_name = "test system";
        config.planet_configs = world.planets;
        server->createSim(config, config);
        server->simSync();
        mainQueue.run();
    }
    // n ticks of a paused sim, done when this returns.
    void step(int n) { stepSim(*server, *simClock, n); }
    // Lets "UpdateThread" finish what the ticks posted.
    void settleUpdates()
    {
        server->simSync();
        server->updateThread().waitUntilIdle();
    }
    bool noticed(const std::string& notice)
    {
        mainQueue.run();
        for (const std::string& n : driver.notices)
            if (n == notice)
                return true;
        return false;
    }

    ServerLogCapture log;
    SimTestContent content;
    std::unique_ptr<net::SocketFactory> sockets;
    std::unique_ptr<ky::FakeAlarmClock> realClock;
    std::unique_ptr<ky::FakeAlarmClock> simClock;
    ky::ThreadSafeTaskQueue mainQueue;
    vorl::Profiler platformProfiler;
    std::unique_ptr<vorl::ThreadPool> pool;
    std::unique_ptr<vorl::AsyncParallelForDriver> parallelFor;
    RecordingDriver driver;
    std::unique_ptr<GameServerImpl> server;
};
