// For the history server's tests: clients at the far end of real pipe stacks
// (an in-process pipe pair carrying a multiplexer each way, the client's
// viewpoint channels packed and compressed as the server's are), a small
// evaluator that sends every history of the world over the valid range
// (beside the real "stats" and "timescope" ones), and
// a settle step that runs every thread's queue dry, so tests look at a
// quiet system instead of waiting for time to pass.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "history/EntityHistory.h"
#include "history/HistoryWorld.h"
#include "ky/FakeAlarmClock.h"
#include "net/Lz4MsgPipe.h"
#include "net/MsgPackerPipe.h"
#include "net/PipeMux.h"
#include "net/tests/PipePair.h"
#include "server/history/HistoryServer.h"
#include "server/history/QVEvaluator.h"
#include "server/history/StatsEvaluator.h"
#include "server/history/StreamRecords.h"
#include "server/testing/HistoryFixture.h"
#include "server/testing/StreamReader.h"
#include "trelproto/codec/Reader.h"
#include "vorl/threads/WorkerThread.h"

namespace historytest {

// Sends, on each update, every history of the world over the valid range
// with every field, in id order, stopping at the first refusal. Its message
// payload is a timescope camera message, so a malformed one throws as the
// real evaluator's does. Counts what the viewpoint asked of it.
struct EchoCounters {
    std::atomic<int> created{0};
    std::atomic<int> visionCalls{0};
    std::atomic<int> truncations{0};
    std::atomic<int> messages{0};
    std::atomic<bool> throwOnUpdate{false};
};

class EchoEvaluator : public ViewpointEvaluator {
public:
    EchoEvaluator(ViewpointServer& vp, EchoCounters& counters) : vp(vp), counters(counters)
    {
        ++counters.created;
        processHistoryChanges();
    }
    void processMessageEx(trelproto::Reader& r) override
    {
        historystream::readTimescopeCameraMessage(r);
        ++counters.messages;
    }
    void processHistoryChanges() override {}
    void update(float) override
    {
        if (counters.throwOnUpdate)
            throw std::runtime_error("evaluator fault");
        HistoryWorld& w = *vp.world();
        int32_t from = vp.validRangeStart(), to = vp.validRangeEnd();
        for (uint64_t id = 0; id < w.tableSize() && from <= to; ++id) {
            if (w.history(uint32_t(id)) && !vp.sendHistory(uint32_t(id), ~uint64_t(0), from, to))
                return;
        }
        vp.flush();
    }
    void setVisionBits(const ky::BitVec&) override { ++counters.visionCalls; }
    void historyTruncated() override { ++counters.truncations; }

private:
    ViewpointServer& vp;
    EchoCounters& counters;
};

class EchoFactory : public ViewpointEvaluatorFactory {
public:
    explicit EchoFactory(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    std::unique_ptr<ViewpointEvaluator> create(ViewpointServer& vp) override
    {
        return std::make_unique<EchoEvaluator>(vp, counters);
    }
    EchoCounters counters;

private:
    std::string name_;
};

// The client's end of one viewpoint: its channel, LZ4 and packer, and the
// reference reader that applies what arrives.
struct ClientViewpoint {
    ClientViewpoint(net::PipeMux& mux, vorl::WorkerThread& queue, const EntityHistoryFactory& factory)
        : channel(mux.openChannel()), lz4(*channel), packer(lz4, queue), reader(factory)
    {
    }
    // False when the client's own pipe refused it (a full connection).
    bool send(const std::vector<uint8_t>& request)
    {
        bool taken = packer.send(request);
        packer.flush();
        return taken;
    }
    // Reads every record that has arrived; malformed ones fail the test.
    void drain()
    {
        std::vector<uint8_t> m;
        while (packer.recv(m)) {
            records.push_back(m);
            reader.read(m);
        }
    }
    bool closedByServer() { return packer.atEndOfStream() || packer.failed(); }

    std::unique_ptr<net::PipeMuxChannel> channel;
    net::Lz4MsgPipe lz4;
    net::MsgPackerPipe packer;
    StreamReader reader;
    std::vector<std::vector<uint8_t>> records;
};

// One client: a pipe pair, the server's and the client's multiplexers, the
// history control channel and the client's viewpoints.
struct Client {
    Client(HistoryServer& server, vorl::WorkerThread& net, const std::string& name)
        : serverMux(pair.first(), net), clientMux(pair.second(), net)
    {
        auto control = serverMux.openChannel();
        uint32_t id = control->id();
        connection = server.connect(name, serverMux, std::move(control));
        clientControl = clientMux.acceptChannel(id);
    }
    ClientViewpoint& open(const std::string& factoryName, vorl::WorkerThread& net, const EntityHistoryFactory& f)
    {
        viewpoints.push_back(std::make_unique<ClientViewpoint>(clientMux, net, f));
        EXPECT_TRUE(clientControl->send(historystream::openViewpointMessage(viewpoints.back()->channel->id(), factoryName)));
        return *viewpoints.back();
    }
    void drainControl()
    {
        std::vector<uint8_t> m;
        while (clientControl->recv(m))
            control.push_back(m);
    }

    nettest::PipePair pair;
    net::PipeMux serverMux;
    net::PipeMux clientMux;
    HistoryServer::Connection* connection = nullptr;
    std::unique_ptr<net::PipeMuxChannel> clientControl;
    std::vector<std::unique_ptr<ClientViewpoint>> viewpoints;
    std::vector<std::vector<uint8_t>> control;
};

class HistoryServerHarness {
public:
    HistoryServerHarness()
        : clock(ky::FakeAlarmClock::create()),
          net("NetworkThread"),
          server(fixture.world, historyLock, 1000, fixture.factory, {&echo, &other, &stats, &timescope}, *clock)
    {
    }
    ~HistoryServerHarness()
    {
        // Connections go before the multiplexers they borrow.
        for (auto& c : clients) {
            if (c->connection)
                server.disconnect(c->connection);
        }
        net.waitUntilIdle();
    }

    Client& addClient()
    {
        clients.push_back(std::make_unique<Client>(server, net, "client" + std::to_string(clients.size())));
        settle();
        return *clients.back();
    }
    ClientViewpoint& open(Client& c, const std::string& name = "echo")
    {
        ClientViewpoint& vp = c.open(name, net, fixture.factory);
        settle();
        return vp;
    }

    // Runs the network thread and every connection's worker until a round
    // finds nothing left to do. A message crosses at most a few queues, so a
    // few rounds reach the fixed point.
    void settle()
    {
        for (int round = 0; round < 6; ++round) {
            net.waitUntilIdle();
            for (auto& c : clients) {
                if (c->connection)
                    c->connection->waitUntilIdle();
            }
        }
    }
    // The game server closing a client's game connection.
    void drop(Client& c)
    {
        server.disconnect(c.connection);
        c.connection = nullptr;
    }
    // One 1/32 s pass of the server, then everything delivered and read.
    void pass(float dt = 0.03125f)
    {
        clock->advance(dt);  // the throttles drain with the passes
        settle();
        server.update(dt);
        settle();
        for (auto& c : clients) {
            c->drainControl();
            for (auto& vp : c->viewpoints)
                vp->drain();
        }
    }
    // The copy step of the game server: exclusive lock for the change, then
    // the change pass.
    template <class F> void change(F&& f)
    {
        {
            std::unique_lock<ky::Monitor> write(historyLock);
            f();
        }
        server.processHistoryChanges();
    }

    HistoryFixture fixture;
    ky::Monitor historyLock;
    std::unique_ptr<ky::FakeAlarmClock> clock;
    EchoFactory echo{"echo"};
    EchoFactory other{"other"};
    StatsEvaluatorFactory stats;
    QVEvaluatorFactory timescope{nullptr, ky::Json()};  // no spec library: every spec counts as missing
    vorl::WorkerThread net;
    HistoryServer server;
    std::vector<std::unique_ptr<Client>> clients;
};

}  // namespace historytest
