// HistoryServer: turns the streamed copy of the game's entity histories into
// one history stream per client viewpoint.
//
// Every client owns a HistoryServer::Connection with its own worker thread
// ("NoNameWorker"). Over the connection's history control channel the client
// opens viewpoints by evaluator name ("timescope", "stats"); each
// HistoryServer::Viewpoint streams records (server/history/StreamRecords.h)
// on a channel of its own, through a throttle, LZ4 and a packer, and keeps a
// mirror of what the client holds. The viewpoint's evaluator decides what
// goes out; the viewpoint turns the client's seeks and play rate into the
// valid range the evaluator fills.
//
// Threads: the game server's update thread calls update and
// processHistoryChanges; its other threads call connect, disconnect,
// setVisionBits, snip, recreateEvaluators and collectStats. Everything that
// touches a connection's viewpoints or evaluators runs on that connection's
// worker, so one connection's work is serialised and connections run in
// parallel.
//
// Lock order: the game server's mutex, then `mutex`, then `historyLock`
// (shared), then the change marks lock (shared by workers reading the world
// outside a pass, exclusive while a pass consumes the marks). update and
// processHistoryChanges hold `mutex` and the shared history lock while they
// wait for every connection's pass, so no writer changes the world during a
// pass; workers never take `mutex`. The history lock must therefore let a
// reader in while a writer waits (ky::Monitor does): a worker
// that reads outside the pass while the pass holds the lock shared must not
// queue behind the copy waiting for it exclusively. snip is the exception
// its caller makes safe: it holds the history lock exclusively with the
// periodic update stopped, and snip then takes `mutex`.
//
// Callers: the game server (server/game/GameServerImpl.h) creates the
// history server with a simulation or a loaded replay, connects each
// logged-in client and drives the rest.
//
// Bad input from one client fails only that client's stream: a malformed
// viewpoint request closes that viewpoint, a malformed control message stops
// the reading of that control channel, each logged with the connection's
// name. A connection opens at most kMaxViewpointsPerConnection viewpoints.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ky/BitVec.h"
#include "ky/Monitor.h"
#include "ky/ScopedCallback.h"
#include "server/history/StreamRecords.h"
#include "server/history/ViewpointEvaluator.h"

class EntityHistoryFactory;
class HistoryWorld;
class MemoryStatsNode;
namespace ky {
class AlarmClock;
class WhenHandle;
}
namespace net {
class MsgPipe;
class PipeMux;
}
namespace vorl { class WorkerThread; }

class HistoryServer {
public:
    class Connection;
    class Viewpoint;

    // Each viewpoint mirrors the world it may see, so a client that opened
    // viewpoints without end would cost the server without end. A client
    // shows a game view, a statistics screen and a few previews.
    static constexpr size_t kMaxViewpointsPerConnection = 16;
    // Each viewpoint's throttle, bytes per second; the backlog limit is a fifth.
    static constexpr uint64_t kViewpointRate = 524288;

    // The world's histories belong to the world's table (the game server's
    // streamed copy): snip deletes the ones it removes. Nothing given here is
    // owned; all of it must outlive the history server.
    HistoryServer(HistoryWorld& world, ky::Monitor& historyLock, uint32_t timeUnitsPerSecond,
                  const EntityHistoryFactory& historyFactory, std::vector<ViewpointEvaluatorFactory*> factories,
                  ky::AlarmClock& alarmClock);
    // Destroys the connections still open.
    ~HistoryServer();
    HistoryServer(const HistoryServer&) = delete;
    HistoryServer& operator=(const HistoryServer&) = delete;

    // A new connection for a client: `controlPipe` is the history control
    // channel opened on the client's multiplexer `mux` (not owned; it must
    // outlive the connection).
    Connection* connect(const std::string& name, net::PipeMux& mux, std::unique_ptr<net::MsgPipe> controlPipe);
    // Destroys the connection under `mutex`: its viewpoints go on its worker,
    // then the worker is joined. Not with the history lock held: the wait
    // for a running request would wait for that lock.
    void disconnect(Connection* connection);

    // One pass of every connection: time info, play heads, valid ranges and
    // the evaluators' sending. dt: real seconds since the previous call.
    void update(float dt);
    // After new history was copied into the world: every connection takes in
    // the changes, then the world's change marks are consumed.
    void processHistoryChanges();
    // The client's vision (bit n = army index n), applied on its worker.
    void setVisionBits(Connection& connection, const ky::BitVec& bits);
    // The rewind: cuts every history back to `time`, removes those that
    // spawn after it (every client holding one is told to forget it) and
    // sets the world's end of time. The caller holds the history lock
    // exclusively and has stopped the periodic update.
    void snip(int32_t time);
    // After a rewind, every viewpoint of every connection gets a fresh
    // evaluator; returns when all workers are done.
    void recreateEvaluators();
    // One child per connection, "client_0", "client_1", ... in order, each
    // with one child per entity kind the connection's mirrors hold.
    void collectStats(MemoryStatsNode& node, const EntityHistoryFactory& namer);

    // The sim's speed factor, announced with the next time update.
    void setSimSpeed(float speed);
    size_t connectionCount();

private:
    friend class Connection;
    friend class Viewpoint;
    // Runs `op` on every connection's worker and waits until all have run
    // it; the count goes down even when `op` throws or never runs.
    template <class Op> void fanOut(Op op);

    HistoryWorld& world;
    ky::Monitor& historyLock;
    const uint32_t timeUnitsPerSecond;
    const EntityHistoryFactory& historyFactory;
    const std::vector<ViewpointEvaluatorFactory*> factories;
    ky::AlarmClock& alarmClock;
    // Change marks of the world's histories: consumed by processHistoryChanges
    // under the shared history lock while workers may read them outside a
    // pass (viewpoint requests, construction, re-creation, vision, the
    // rewind's change pass), so those take it shared and the consumer
    // exclusively.
    std::shared_mutex marksLock;
    std::mutex mutex;  // guards `connections`, serialises the server's operations
    std::atomic<float> simSpeed{0};
    uint32_t lastChangeCount = 0;  // world generation consumed so far; 0 takes everything
    std::vector<std::unique_ptr<Connection>> connections;  // in order of connection
};

// One client's attachment. Its operations run on its worker.
class HistoryServer::Connection {
public:
    Connection(HistoryServer& server, const std::string& name, net::PipeMux& mux,
               std::unique_ptr<net::MsgPipe> controlPipe);
    // Called under the server's `mutex`, never on the worker.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const { return name_; }
    // Posts `task` to the worker.
    void post(std::function<void()> task);
    // Blocks until the worker has run everything posted so far.
    void waitUntilIdle();

    // On the worker:
    void update(float dt);
    void processHistoryChanges();
    void recreateEvaluatorsOnWorker();
    size_t viewpointCount() const { return viewpoints.size(); }
    Viewpoint* viewpoint(size_t i) const { return viewpoints[i].get(); }

private:
    friend class HistoryServer;
    friend class Viewpoint;
    void pull();
    void removeViewpoint(Viewpoint* vp);

    HistoryServer& server;
    const std::string name_;
    net::PipeMux& mux;
    std::unique_ptr<vorl::WorkerThread> worker;
    std::unique_ptr<net::MsgPipe> controlPipe;
    ky::ScopedCallback pullCallback;
    std::unique_ptr<ky::WhenHandle> recvHandle;
    bool timeInfoSent = false;
    int32_t sentEndOfTime = -1;
    float sentSimSpeed = 0;
    ky::BitVec visionBits;
    std::vector<std::unique_ptr<Viewpoint>> viewpoints;  // in order of opening
};

// One stream to one client: its pipe stack, play head, valid range and the
// mirror of what the client holds. Runs on its connection's worker.
class HistoryServer::Viewpoint final : public ViewpointServer, private historystream::RecordSink {
public:
    // Under the shared history lock: the evaluator's constructor reads the world.
    Viewpoint(Connection& connection, uint32_t channelId, std::unique_ptr<net::MsgPipe> channel,
              ViewpointEvaluatorFactory& factory);
    ~Viewpoint() override;

    void update(float dt);
    void processHistoryChanges();
    // The rewind's forgets: never refused (what the pipe cannot take is owed).
    void forgetRemoved(const std::vector<uint32_t>& ids);
    // Replaces the evaluator with a new one from the same factory.
    void recreateEvaluator();
    void setEvaluatorVisionBits(const ky::BitVec& bits);
    void collectStats(MemoryStatsNode& node, const EntityHistoryFactory& namer) const;

    int32_t requestedTime() const { return requestedTime_; }
    int32_t playTime() const { return playTime_; }
    const historystream::StreamMirrors& mirrors() const { return mirrors_; }

    // ViewpointServer
    int timeUnitsPerSecond() const override;
    HistoryWorld* world() const override;
    EntityHistory* mirror(uint32_t id) const override;
    bool isSpawned(uint32_t id) const override;
    bool sendHistory(uint32_t id, uint64_t mask, int32_t from, int32_t to) override;
    bool forget(uint32_t id) override;
    void truncate(uint32_t count) override;
    bool sendEvaluatorMessage(std::span<const uint8_t> payload) override;
    int32_t validRangeStart() const override { return sentRangeStart; }
    int32_t validRangeEnd() const override { return sentRangeEnd; }
    void flush() override;

private:
    void pull();
    bool sendRecord(const historystream::ByteArray& record) override;
    bool sendThroughMirrors(const historystream::ByteArray& record);

    Connection& connection;
    HistoryServer& server;
    const uint32_t channelId;
    ViewpointEvaluatorFactory* factory;
    // The pipe stack, bottom up; destroyed top down (members go in reverse).
    std::unique_ptr<net::MsgPipe> channel;
    std::unique_ptr<net::MsgPipe> throttle;
    std::unique_ptr<net::MsgPipe> compressor;
    std::unique_ptr<net::MsgPipe> packer;
    ky::ScopedCallback pullCallback;
    std::unique_ptr<ky::WhenHandle> recvHandle;
    historystream::StreamMirrors mirrors_;
    std::unique_ptr<ViewpointEvaluator> evaluator;

    int32_t requestedTime_ = -1;
    int32_t playTime_ = -1;
    float playFraction = 0;
    float playRate = 0;
    bool syncPending = false;
    int32_t sentRangeStart = -1;
    int32_t sentRangeEnd = -1;
    uint32_t lastChangeCount = 0;  // world generation applied to the mirrors; 0 takes everything
};
