// A game server listening on loopback for the connection tests, with loopback
// test clients. The server's real clock is the platform's wait minder, so
// pipes flush and clients are answered by themselves; tests of the time-outs
// give it a fake clock and advance it. A driver keeps every connection it is
// told of.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "history/EntityHistoryFactory.h"
#include "ky/FakeAlarmClock.h"
#include "ky/Ref.h"
#include "ky/WaitMinder.h"
#include "net/Socket.h"
#include "net/SocketFactory.h"
#include "net/tests/NetTestUtil.h"
#include "server/game/ConnectionImpl.h"
#include "server/game/GameServerImpl.h"
#include "server/game/OnlineService.h"
#include "server/testing/TestClient.h"
#include "server/tests/ServerLogCapture.h"
#include "sim/testing/TestContent.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/threads/WorkerThread.h"

namespace servertest {

// The driver's notices with the connection each named; main thread only.
class ConnectionDriver : public GameServer::Driver {
public:
    struct Notice {
        std::string what;
        ky::Ref<GameServer::Connection> connection;
        std::string text;
    };
    void onClientConnected(GameServer::Connection* c) override { notices.push_back({"connected", c, {}}); }
    void onClientReconnected(GameServer::Connection* c) override { notices.push_back({"reconnected", c, {}}); }
    void onClientDisconnected(GameServer::Connection* c) override { notices.push_back({"disconnected", c, {}}); }
    void onClientMessage(GameServer::Connection* c, const std::string& text) override
    {
        notices.push_back({"message", c, text});
    }
    void onModDataUpdated(GameServer::Connection* c, const ModUpload& upload) override
    {
        notices.push_back({"mods", c, upload.authToken});
    }
    void onSimCreated(int32_t) override { notices.push_back({"sim created", nullptr, {}}); }
    void onSimShutdown() override { notices.push_back({"sim shutdown", nullptr, {}}); }
    void toggleNavDebug() override {}
    void setNavDebugGoal(const ky::Vec3<float>&) override {}
    void mountContent(const std::vector<std::string>&) override {}

    std::vector<Notice> notices;
};

// An online service whose answers the test gives.
class TestOnlineService : public OnlineServiceWorker {
public:
    class Player : public net::GSPlayerInfo {
    public:
        explicit Player(std::string id) : id(std::move(id)) {}
        std::string trelId() const override { return id; }
        void leave(bool inLobby) override { left.push_back(inLobby); }
        std::string id;
        std::vector<bool> left;
    };
    struct Pending {
        std::string ticket;
        std::function<void(ky::Ref<net::GSPlayerInfo>)> callback;
        ky::TaskQueue* queue;
    };
    std::unique_ptr<OnlineServiceRequest> redeemGameTicket(const std::string& ticket,
                                                           std::function<void(ky::Ref<net::GSPlayerInfo>)> callback,
                                                           ky::TaskQueue& queue) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        pending.push_back({ticket, std::move(callback), &queue});
        return std::make_unique<OnlineServiceRequest>();
    }
    std::string gameState() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        return state;
    }
    // Answers the oldest redemption: a player of that id, or null (refused).
    void answer(ky::Ref<net::GSPlayerInfo> player)
    {
        std::lock_guard<std::mutex> guard(mutex);
        ASSERT_FALSE(pending.empty());
        Pending p = std::move(pending.front());
        pending.erase(pending.begin());
        p.queue->enqueue([cb = p.callback, player] { cb(player); });
    }
    size_t pendingCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return pending.size();
    }

    std::mutex mutex;
    std::vector<Pending> pending;
    std::string state = "lobby";
};

// The log of the connection tests (ServerLogCapture.h).
using WaitingLog = ServerLogCapture;

struct ConnectionFixtureOptions {
    bool fakeClock = false;
    bool onlineService = false;
};

class ConnectionFixture {
public:
    explicit ConnectionFixture(const ConnectionFixtureOptions& options = {})
        : sockets(net::createSocketFactory()),
          clientClock(ky::WaitMinder::create()),
          fakeClock(options.fakeClock ? ky::FakeAlarmClock::create() : nullptr),
          simClock(ky::FakeAlarmClock::create()),
          pool(std::make_unique<vorl::ThreadPool>(1, "ConnectionTestPool"))
    {
        ky::AlarmClock* realClock = fakeClock ? static_cast<ky::AlarmClock*>(fakeClock.get()) : clientClock.get();
        server = std::make_unique<GameServerImpl>(&platformProfiler, pool.get(), nullptr,
                                                  options.onlineService ? &online : nullptr, &content.specLib(),
                                                  sockets.get(), 0, realClock, &mainQueue, simClock.get(), 1,
                                                  "test-version", "test-build", false, false);
        server->setDriver(&driver);
        server->setListenMode(3);
        uint32_t address = 0;
        server->listenerForTest()->localAddress(address, port);
    }
    ~ConnectionFixture()
    {
        clients.clear();
        server.reset();
        mainQueue.runPending();
    }

    TestClient& client()
    {
        clients.push_back(std::make_unique<TestClient>(*sockets, *clientClock, historyFactory));
        return *clients.back();
    }
    // Runs the driver's notices as they come until the n-th one of that kind
    // (counting all so far) has run; returns its connection, null when none
    // came (the queue's hang guard).
    ky::Ref<GameServer::Connection> waitForNotice(const std::string& what, size_t n = 1)
    {
        for (;;) {
            mainQueue.runPending();
            size_t seen = 0;
            for (auto& notice : driver.notices)
                if (notice.what == what && ++seen == n)
                    return notice.connection;
            if (!mainQueue.runOne())
                return nullptr;
        }
    }
    size_t noticeCount(const std::string& what)
    {
        mainQueue.runPending();
        size_t n = 0;
        for (auto& notice : driver.notices)
            n += notice.what == what;
        return n;
    }
    // The address name of a loopback client as this server writes it.
    static std::string loopbackName(uint16_t clientPort) { return "127.0.0.0:" + std::to_string(clientPort); }

    WaitingLog log;
    SimTestContent content;
    QVEntityHistoryFactory historyFactory;
    std::unique_ptr<net::SocketFactory> sockets;
    std::unique_ptr<ky::WaitMinder> clientClock;
    std::unique_ptr<ky::FakeAlarmClock> fakeClock;
    std::unique_ptr<ky::FakeAlarmClock> simClock;
    nettest::TestQueue mainQueue;
    vorl::Profiler platformProfiler;
    std::unique_ptr<vorl::ThreadPool> pool;
    TestOnlineService online;
    ConnectionDriver driver;
    std::unique_ptr<GameServerImpl> server;
    uint16_t port = 0;
    std::vector<std::unique_ptr<TestClient>> clients;
};

}  // namespace servertest
