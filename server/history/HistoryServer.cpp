/*
 * Streams one shared history world to many clients, giving each connection a worker that runs its
 * requests, its passes and its teardown one after another. A client asks on the control pipe for
 * viewpoints; each owns a channel, a play head, a set of mirrors and an evaluator that is driven
 * from here. The update passes lock the server's mutex and the history lock, post one item per
 * connection and block until all have finished, so those items take no lock themselves. Work
 * posted outside a pass locks the world on the worker, history lock first and change marks second.
 * Change marks are cleared only after every viewpoint has taken them into its mirrors.
 */
#include "server/history/HistoryServer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "history/MemoryStatsNode.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "net/Lz4MsgPipe.h"
#include "net/MsgPackerPipe.h"
#include "net/PipeMux.h"
#include "net/ThrottledPipe.h"
#include "trelproto/codec/MessageError.h"
#include "vorl/threads/WorkerThread.h"

namespace hs = historystream;

namespace {

// The fan-out's countdown: one token per posted work item. The token counts
// down when it is destroyed, which happens whether the item ran, threw (the
// worker logs and drops it) or was discarded unrun, so the waiter on the
// update thread is never left waiting for a count that cannot arrive.
class Latch {
public:
    // A count of zero, as with no connections, lets wait return at once.
    explicit Latch(size_t count) : count(count) {}
    void countDown()
    {
        // The notification is sent with the mutex held because the latch lives on the waiter's
        // stack: the waiter cannot leave wait, and destroy the condition variable, before
        // notify_all has returned. The test for a positive count keeps the unsigned counter from
        // wrapping.
        std::lock_guard<std::mutex> guard(m);
        if (count > 0 && --count == 0)
            done.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> guard(m);
        // The predicate covers both a spurious wake-up and a count that reached zero before the
        // wait began.
        done.wait(guard, [&] { return count == 0; });
    }

private:
    std::mutex m;
    std::condition_variable done;
    size_t count;
};

// Held through a shared_ptr because std::function needs a copyable callable. The copies of one
// work item share one token, so the item counts down once, when the last copy goes.
struct LatchToken {
    explicit LatchToken(Latch& l) : latch(l) {}
    ~LatchToken() { latch.countDown(); }
    LatchToken(const LatchToken&) = delete;
    LatchToken& operator=(const LatchToken&) = delete;
    Latch& latch;
};

// Readers of the world on a worker outside a pass: the shared history lock,
// then the change marks, shared.
struct WorldReadLock {
    // The members lock in the order of their declaration and unlock in reverse.
    // processHistoryChanges takes the two locks in the same order; swapping the members could
    // deadlock against it.
    WorldReadLock(ky::Monitor& history, std::shared_mutex& marks) : h(history), m(marks) {}
    std::shared_lock<ky::Monitor> h;
    std::shared_lock<std::shared_mutex> m;
};

// The static is local to the enclosing function or lambda, so each zone registers its name once,
// on first use. It declares fixed names and can therefore stand only once in a scope.
#define HS_ZONE(text)                                                    \
    static const uint32_t zoneIndex_ = probe::registerZoneName(text); \
    probe::ScopedZone zone_(zoneIndex_)

// Exact comparison without a tolerance, so even the smallest change of speed reaches the clients.
bool differs(float a, float b)
{
    return !(a == b);  // NaN on either side counts as a change
}

}  // namespace

// --- HistoryServer -------------------------------------------------------------

HistoryServer::HistoryServer(HistoryWorld& world, ky::Monitor& historyLock, uint32_t timeUnitsPerSecond,
                             const EntityHistoryFactory& historyFactory,
                             std::vector<ViewpointEvaluatorFactory*> factories, ky::AlarmClock& alarmClock)
    : world(world),
      historyLock(historyLock),
      timeUnitsPerSecond(timeUnitsPerSecond),
      historyFactory(historyFactory),
      factories(std::move(factories)),
      alarmClock(alarmClock)
{
}

// Each connection's destructor waits for its worker, whose items still use the world and the locks
// referenced here, so those must outlive the server.
HistoryServer::~HistoryServer()
{
    std::lock_guard<std::mutex> guard(mutex);
    while (!connections.empty())
        connections.pop_back();
}

// The returned pointer stays good until disconnect, since the vector holds unique_ptrs and its
// growth does not move the connections. The mux is kept by reference and must outlive the
// connection.
HistoryServer::Connection* HistoryServer::connect(const std::string& name, net::PipeMux& mux,
                                                  std::unique_ptr<net::MsgPipe> controlPipe)
{
    HS_ZONE("HistoryServer::connect");
    std::lock_guard<std::mutex> guard(mutex);
    connections.push_back(std::make_unique<Connection>(*this, name, mux, std::move(controlPipe)));
    return connections.back().get();
}

// Holding the mutex keeps a pass from using the connection while it goes. The erase runs its
// destructor on the calling thread and blocks until the worker has drained; a pointer that is not
// in the list is ignored.
void HistoryServer::disconnect(Connection* connection)
{
    std::lock_guard<std::mutex> guard(mutex);
    auto it = std::find_if(connections.begin(), connections.end(),
                           [&](const std::unique_ptr<Connection>& c) { return c.get() == connection; });
    if (it != connections.end())
        connections.erase(it);
}

size_t HistoryServer::connectionCount()
{
    std::lock_guard<std::mutex> guard(mutex);
    return connections.size();
}

// Takes no mutex: the value is only stored here, and each connection compares it with what it last
// sent at its next update.
void HistoryServer::setSimSpeed(float speed)
{
    simSpeed.store(speed);
}

// Runs `op` for all connections in parallel, each on its own worker, and returns when the last has
// finished. The caller holds the mutex so that the list matches the latch: three connections start
// it at 3, and three tokens bring it to 0.
template <class Op> void HistoryServer::fanOut(Op op)
{
    Latch latch(connections.size());
    for (auto& c : connections) {
        Connection* conn = c.get();
        auto token = std::make_shared<LatchToken>(latch);
        conn->post([conn, op, token] { op(*conn); });
    }
    latch.wait();
}

void HistoryServer::update(float dt)
{
    HS_ZONE("HistoryServer::update");
    std::lock_guard<std::mutex> guard(mutex);
    // This one shared lock covers all the workers, because the thread that holds it stays blocked
    // in fanOut until they are done.
    std::shared_lock<ky::Monitor> read(historyLock);
    fanOut([dt](Connection& c) { c.update(dt); });
}

void HistoryServer::processHistoryChanges()
{
    HS_ZONE("HistoryServer::processHistoryChanges");
    std::lock_guard<std::mutex> guard(mutex);
    std::shared_lock<ky::Monitor> read(historyLock);
    fanOut([](Connection& c) { c.processHistoryChanges(); });
    // Every connection has seen the marks: consume them. Workers may be
    // reading them outside a pass, hence the exclusive marks lock.
    std::unique_lock<std::shared_mutex> marks(marksLock);
    // Visits just the histories changed since the previous call. Clearing has to follow the
    // fan-out, as the viewpoints read these same mutation sets; closing the generation then gives
    // the count from which the next call starts.
    world.forEachChangedSince(lastChangeCount, [](uint32_t, EntityHistory* h) { h->mutations().clear(); });
    lastChangeCount = world.closeGenerationShared();
}

// Returns before the bits are applied. The item carries its own copy, and the connection's bits
// are read and written on its worker, which is why they need no lock.
void HistoryServer::setVisionBits(Connection& connection, const ky::BitVec& bits)
{
    Connection* c = &connection;
    c->post([c, bits] {
        HS_ZONE("HistoryServer::Connection::setVisionBits workitem");
        if (bits == c->visionBits)
            return;
        // Kept in the connection too, so that viewpoints opened or evaluators recreated later
        // start with the same bits.
        c->visionBits = bits;
        WorldReadLock read(c->server.historyLock, c->server.marksLock);
        for (auto& vp : c->viewpoints)
            vp->setEvaluatorVisionBits(c->visionBits);
    });
}

// Cuts the world back to `time`: histories spawned by then are shortened, later ones are deleted,
// and each worker then brings its viewpoints into line. Only the server's mutex is taken here, so
// the caller has to keep readers of the world out meanwhile.
void HistoryServer::snip(int32_t time)
{
    HS_ZONE("HistoryServer::snip");
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<uint32_t> removed;
    for (uint64_t slot = 0; slot < world.tableSize(); ++slot) {
        EntityHistory* h = world.history(uint32_t(slot));
        if (!h)
            continue;
        // With a cut at 5000, a history spawned at 5000 is kept and shortened, while one spawned
        // at 5001 is deleted.
        if (h->spawnTime() <= time) {
            // The whole life counts as changed, so every client is sent what
            // the cut changed whatever its mirror held.
            int32_t lifeEnd = h->retireTime() == -1 ? kHistoryEndOfTime : h->retireTime();
            // The span is read before the cut, so it includes the part about to go. A spawn time
            // of -100 and a retire time of 300 mark 0 to 300; a retire time of -1 means not
            // retired and marks up to kHistoryEndOfTime. A life that is empty after clipping to
            // zero is not marked.
            int32_t lifeStart = std::max(h->spawnTime(), 0);
            if (lifeStart < lifeEnd) {
                h->markChanged();
                h->noteMutation(lifeStart, lifeEnd, h->allFieldsMask());
            }
            h->snip(time);
        } else {
            removed.push_back(uint32_t(slot));
            h->detachFromWorld();
            delete h;
        }
    }
    // Only empty slots at the tail are dropped, so the remaining ids keep their slots: in a table
    // of 10 with slots 3, 8 and 9 empty, the count becomes 8 and slot 3 stays as a hole.
    uint64_t count = world.tableSize();
    while (count > 0 && !world.history(uint32_t(count - 1)))
        --count;
    world.shrinkTable(count);
    for (auto& c : connections) {
        Connection* conn = c.get();
        if (!removed.empty()) {
            // Posted ahead of the truncation so that it runs first on the worker. The id list is
            // copied because the item may run after this function has returned.
            conn->post([conn, removed] {
                HS_ZONE("HistoryServer::Connection::forget workitem");
                for (auto& vp : conn->viewpoints)
                    vp->forgetRemoved(removed);
            });
        }
        conn->post([conn, count] {
            HS_ZONE("HistoryServer::Connection::truncate workitem");
            WorldReadLock read(conn->server.historyLock, conn->server.marksLock);
            for (auto& vp : conn->viewpoints)
                vp->truncate(uint32_t(count));
            // Takes in the spans marked above at once instead of leaving them to the next pass.
            conn->processHistoryChanges();
        });
    }
    // The next update of each connection finds that this differs from the value last sent and
    // tells the client.
    world.endOfTime = time;
}

// Everything is posted before the first wait, so the workers rebuild in parallel. The items take
// the shared history lock: a caller holding it exclusively would wait here for ever.
void HistoryServer::recreateEvaluators()
{
    HS_ZONE("HistoryServer::recreateEvaluators");
    std::lock_guard<std::mutex> guard(mutex);
    for (auto& c : connections) {
        Connection* conn = c.get();
        conn->post([conn] { conn->recreateEvaluatorsOnWorker(); });
    }
    for (auto& c : connections)
        c->waitUntilIdle();
}

// Gives each connection a child node, client_0, client_1 and so on, and fills them on the workers.
// The mutex is released before the wait, so a slow count does not hold up the passes; `node` and
// `namer` stay valid because the function returns only after all items are gone.
void HistoryServer::collectStats(MemoryStatsNode& node, const EntityHistoryFactory& namer)
{
    HS_ZONE("HistoryServer::collectStats");
    std::unique_lock<std::mutex> guard(mutex);
    // The children are made here, in connection order, so that each worker
    // fills a node of its own and nothing else of `node` is touched meanwhile.
    std::vector<MemoryStatsNode*> children;
    for (size_t j = 0; j < connections.size(); ++j)
        children.push_back(&node.child("client_" + std::to_string(j)));
    Latch latch(connections.size());
    for (size_t j = 0; j < connections.size(); ++j) {
        Connection* conn = connections[j].get();
        MemoryStatsNode* child = children[j];
        auto token = std::make_shared<LatchToken>(latch);
        conn->post([conn, child, &namer, token] {
            HS_ZONE("HistoryServer::Connection::collectStatsAsync workitem");
            for (auto& vp : conn->viewpoints)
                vp->collectStats(*child, namer);
        });
    }
    // A connection destroyed meanwhile runs its item before its worker is
    // joined (or drops it, which counts down too).
    guard.unlock();
    latch.wait();
    // The node's own count is added after the wait, when no worker is writing below it any more.
    node.count += 1;
}

// --- HistoryServer::Connection ----------------------------------------------------

HistoryServer::Connection::Connection(HistoryServer& server, const std::string& name, net::PipeMux& mux,
                                      std::unique_ptr<net::MsgPipe> controlPipe)
    : server(server),
      name_(name),
      mux(mux),
      worker(std::make_unique<vorl::WorkerThread>("NoNameWorker")),
      controlPipe(std::move(controlPipe))
{
    // Requests are pulled on the same worker that runs the passes, so the list of viewpoints needs
    // no lock of its own.
    pullCallback.assign([this] { pull(); });
    recvHandle = this->controlPipe->whenRecvable(pullCallback.wrap(), *worker);
}

HistoryServer::Connection::~Connection()
{
    HS_ZONE("HistoryServer::Connection::~Connection");
    // No control request starts after this: the viewpoints the item below
    // destroys are the last ones.
    pullCallback.cancel();
    recvHandle.reset();
    // The viewpoints are destroyed on the worker, behind the items already queued, so that none of
    // those items meets a destroyed viewpoint.
    worker->enqueue([this] {
        HS_ZONE("HistoryServer::Connection::~Connection workitem");
        while (!viewpoints.empty())
            viewpoints.pop_back();
    });
    worker->waitUntilIdle();
    worker->shutdown();
    // Finds the list empty when the item above ran through, and otherwise destroys what is left
    // while the worker object, which the viewpoints' pipes refer to, still exists.
    viewpoints.clear();
    controlPipe.reset();
    worker.reset();
}

// Tasks of one connection run one at a time in posting order; snip depends on this for its two
// items.
void HistoryServer::Connection::post(std::function<void()> task)
{
    worker->enqueue(std::move(task));
}

void HistoryServer::Connection::waitUntilIdle()
{
    worker->waitUntilIdle();
}

// Reads open requests until the pipe has no more for now, then rearms the notification. A request
// naming an unknown factory, exceeding the limit or failing to get its channel is logged and
// skipped, and reading goes on. A malformed one returns without rearming, while viewpoints already
// open carry on.
void HistoryServer::Connection::pull()
{
    HS_ZONE("HistoryServer::Connection::pull");
    hs::ByteArray message;
    while (controlPipe->recv(message)) {
        hs::OpenViewpointRequest req;
        try {
            trelproto::Reader r(message.data(), message.size());
            req = hs::readOpenViewpoint(r);
        } catch (const net::MessageError&) {
            KY_LOG(Error) << "HistoryServer::Connection " << name_
                          << ": malformed open viewpoint request; the control channel is no longer read";
            return;
        }
        KY_LOG(Info) << "HistoryServer::Connection " << name_ << ": open viewpoint " << req.channelId << " "
                     << req.factoryName;
        ViewpointEvaluatorFactory* factory = nullptr;
        for (ViewpointEvaluatorFactory* f : server.factories) {
            if (f->name() == req.factoryName) {
                factory = f;
                break;
            }
        }
        if (!factory) {
            KY_LOG(Error) << "Unknown evaluator factory " << req.factoryName << " requested.";
            continue;
        }
        // Tested before the channel is accepted, so a refused request takes nothing from the mux.
        if (viewpoints.size() >= kMaxViewpointsPerConnection) {
            KY_LOG(Error) << "HistoryServer::Connection " << name_ << ": open viewpoint " << req.channelId
                          << " refused: " << kMaxViewpointsPerConnection << " viewpoints are open";
            continue;
        }
        std::unique_ptr<net::MsgPipe> channel = mux.acceptChannel(req.channelId);
        if (!channel) {
            KY_LOG(Error) << "HistoryServer::Connection " << name_ << ": acceptChannel(" << req.channelId
                          << ") failed!";
            continue;
        }
        // Locked for each new viewpoint, since its constructor creates an evaluator over the
        // world, and released before the next message is read.
        WorldReadLock read(server.historyLock, server.marksLock);
        viewpoints.push_back(std::make_unique<Viewpoint>(*this, req.channelId, std::move(channel), *factory));
    }
    // recv also returns false when the pipe has ended or failed, and then there is nothing to wait
    // for. The open viewpoints stay until the connection itself is removed.
    if (!controlPipe->atEndOfStream() && !controlPipe->failed()) {
        recvHandle->rearm();
        return;
    }
    KY_LOG(Error) << "HistoryServer::Connection " << name_ << ": control pipe ended!";
}

void HistoryServer::Connection::update(float dt)
{
    HS_ZONE("HistoryServer::Connection::update");
    int32_t endOfTime = server.world.endOfTime;
    float speed = server.simSpeed.load();
    // The first message alone carries the time units, so it must get through before any update
    // message is sent; a failed send is tried again at the next pass.
    if (!timeInfoSent) {
        if (controlPipe->send(hs::timeInfoMessage(server.timeUnitsPerSecond, endOfTime, speed))) {
            timeInfoSent = true;
            sentEndOfTime = endOfTime;
            sentSimSpeed = speed;
        }
    } else if (endOfTime != sentEndOfTime || differs(speed, sentSimSpeed)) {
        // The sent values are stored only on success, so a change that could not be sent still
        // counts as a difference next time and goes out with the values current then.
        if (controlPipe->send(hs::timeUpdateMessage(endOfTime, speed))) {
            sentEndOfTime = endOfTime;
            sentSimSpeed = speed;
        }
    }
    for (auto& vp : viewpoints)
        vp->update(dt);
}

void HistoryServer::Connection::processHistoryChanges()
{
    HS_ZONE("HistoryServer::Connection::processHistoryChanges");
    for (auto& vp : viewpoints)
        vp->processHistoryChanges();
}

void HistoryServer::Connection::recreateEvaluatorsOnWorker()
{
    HS_ZONE("HistoryServer::Connection::recreateEvaluators workitem");
    // This item runs outside a pass, where no other thread holds the locks on its behalf.
    WorldReadLock read(server.historyLock, server.marksLock);
    for (auto& vp : viewpoints)
        vp->recreateEvaluator();
}

// Destroys the viewpoint and shifts the list, so it must not be reached from a loop over
// `viewpoints`; its callers are the viewpoints' own pulls.
void HistoryServer::Connection::removeViewpoint(Viewpoint* vp)
{
    auto it = std::find_if(viewpoints.begin(), viewpoints.end(),
                           [&](const std::unique_ptr<Viewpoint>& v) { return v.get() == vp; });
    if (it != viewpoints.end())
        viewpoints.erase(it);
}

// --- HistoryServer::Viewpoint ------------------------------------------------------

HistoryServer::Viewpoint::Viewpoint(Connection& connection, uint32_t channelId, std::unique_ptr<net::MsgPipe> ch,
                                    ViewpointEvaluatorFactory& factory)
    : connection(connection), server(connection.server), channelId(channelId), factory(&factory), channel(std::move(ch))
{
    // The pipes are built from the channel upwards, each holding a reference to the one below. A
    // record is packed, then compressed, then throttled, so the rate limit applies to compressed
    // data.
    vorl::WorkerThread& worker = *connection.worker;
    throttle = std::make_unique<net::ThrottledPipe>(*channel, server.alarmClock, worker, kViewpointRate,
                                                    kViewpointRate / 5);
    compressor = std::make_unique<net::Lz4MsgPipe>(*throttle);
    packer = std::make_unique<net::MsgPackerPipe>(*compressor, worker);
    pullCallback.assign([this] { pull(); });
    recvHandle = packer->whenRecvable(pullCallback.wrap(), worker);
    // Created last because it receives this viewpoint and may use the pipes beneath it.
    evaluator = factory.create(*this);
    evaluator->setVisionBits(connection.visionBits);
}

// Tears down in the reverse order of construction: the evaluator while the viewpoint is still
// whole, then each pipe before the one it refers to.
HistoryServer::Viewpoint::~Viewpoint()
{
    evaluator.reset();
    recvHandle.reset();
    // Waits for a pull running elsewhere; from inside our own pull it only
    // marks the callback, which lives until that pull returns.
    pullCallback.cancel();
    packer.reset();
    compressor.reset();
    throttle.reset();
    channel.reset();
}

void HistoryServer::Viewpoint::pull()
{
    HS_ZONE("HistoryServer::Viewpoint::pull");
    WorldReadLock read(server.historyLock, server.marksLock);
    hs::ByteArray message;
    while (packer->recv(message)) {
        try {
            hs::ViewpointRequest req = hs::readViewpointRequest(message);
            int32_t endOfTime = server.world.endOfTime;
            // With an end of time of 5000, 7200 becomes 5000 and -3 becomes 0. The inner max keeps
            // the upper bound from falling below the lower one, which std::clamp does not allow,
            // when the end is negative.
            auto clamp = [endOfTime](int32_t t) { return std::clamp(t, 0, std::max(endOfTime, 0)); };
            switch (req.kind) {
            case hs::ViewpointRequest::Seek:
                // A seek moves both heads, drops the fraction left from earlier playback and asks
                // for a sync record, which the next update sends.
                requestedTime_ = playTime_ = clamp(req.time);
                playFraction = 0;
                playRate = req.rate;
                syncPending = true;
                break;
            case hs::ViewpointRequest::Time:
                // Moves only the requested time; the play head keeps advancing at its own rate in
                // update.
                requestedTime_ = clamp(req.time);
                break;
            case hs::ViewpointRequest::EvaluatorMessage:
                evaluator->processMessageEx(req.payload);
                break;
            case hs::ViewpointRequest::Ignored:
                break;
            }
        } catch (const net::MessageError&) {
            KY_LOG(Error) << "HistoryServer::Connection " << connection.name_ << ": malformed request on viewpoint "
                          << channelId << "; the viewpoint is closed";
            connection.removeViewpoint(this);  // destroys this viewpoint: touch nothing after it
            return;
        }
    }
    if (!packer->failed() && !packer->atEndOfStream()) {
        recvHandle->rearm();
        return;
    }
    connection.removeViewpoint(this);  // the client closed it
}

void HistoryServer::Viewpoint::update(float dt)
{
    HS_ZONE("HistoryServer::Viewpoint::update");
    const float unit = float(server.timeUnitsPerSecond);
    const int64_t endOfTime = std::max(server.world.endOfTime, 0);
    // Subtracted in 64 bits, where the difference of two 32-bit times cannot overflow.
    const int64_t distance = std::abs(int64_t(playTime_) - int64_t(requestedTime_));
    // The head stands still while a sync is unsent, and also when it is five seconds or more from
    // the requested time: at 1000 units per second it moves at a distance of 4999 but not at 5000.
    if (!syncPending && distance < int64_t(5 * unit)) {
        if (std::isfinite(playRate)) {
            // Whole units move the head and the rest is carried over, so short frames lose no
            // time. With dt 0.015625, rate 1 and 1000 units per second, f is 15.625: the head
            // moves 15 and keeps 0.625; the next frame gives 16.25, moving it 16 and keeping 0.25.
            float f = dt * playRate * unit + playFraction;
            float g = std::trunc(f);
            // In double and clamped before the store: a huge rate moves the
            // head to an end instead of overflowing it.
            double next = double(playTime_) + double(g);
            if (!std::isfinite(f) || next > double(endOfTime)) {
                playTime_ = int32_t(endOfTime);
                playFraction = 0;
            } else if (next < 0) {
                playTime_ = 0;
                playFraction = 0;
            } else {
                playTime_ = int32_t(next);
                playFraction = f - g;
            }
        } else {
            // A rate that is not finite pins the head to the end of time, which it follows as the
            // world grows.
            playTime_ = int32_t(endOfTime);
            playFraction = 0;
        }
    }

    const int64_t step = 100;  // one sim tick, ms
    // The range spans both heads, rounded outwards to whole steps: a requested time of 1230 and a
    // play time of 1180 give 1100 to 1300. At 1000 units per second a positive rate extends the
    // end to 3300, and a negative one lowers the start to 0. A rate of zero adds nothing.
    int64_t start = std::min(requestedTime_, playTime_) / step * step;
    int64_t end = (int64_t(std::max(requestedTime_, playTime_)) + 99) / step * step;
    if (start < 0)
        start = 0;
    if (playRate > 0)
        end += int64_t(2 * unit);
    if (playRate < 0)
        start = std::max<int64_t>(start - int64_t(2 * unit), 0);
    // Keeps the casts to 32 bits below from overflowing when the lead runs past the largest time.
    end = std::min<int64_t>(end, INT32_MAX);

    // Thanks to the rounding, small head movements usually leave the range unchanged and send
    // nothing. If the send fails, the sync and the evaluator wait as well, and the next update
    // tries again.
    if (start != sentRangeStart || end != sentRangeEnd) {
        if (!sendThroughMirrors(hs::validRangeRecord(int32_t(start), int32_t(end))))
            return;
        sentRangeStart = int32_t(start);
        sentRangeEnd = int32_t(end);
    }
    // Sent after the range, so the client has the range of the new position before the sync
    // arrives.
    if (syncPending) {
        if (!sendThroughMirrors(hs::syncRecord()))
            return;
        syncPending = false;
    }
    evaluator->update(dt);
}

// Takes what changed in the world out of what the mirrors hold, so the evaluator can find it
// missing. If a mirror holds 0 to 1000 for bits 0x3 and bit 0x1 changed from 600 to 1000, bit 0x1
// is afterwards held only up to 600. Histories without a mirror are skipped.
void HistoryServer::Viewpoint::processHistoryChanges()
{
    HS_ZONE("HistoryServer::Viewpoint::processHistoryChanges");
    HistoryWorld& w = server.world;
    w.forEachChangedSince(lastChangeCount, [&](uint32_t, EntityHistory* h) {
        EntityHistory* m = mirrors_.mirror(h->id());
        if (!m)
            return;
        HistoryMaskSet& held = m->mutations();
        h->mutations().forEachSegment([&](int32_t s, int32_t e, uint64_t bits) {
            if (bits != 0)
                held.remove(s, e, bits);
        });
    });
    // Each viewpoint keeps its own count, because one may also catch up outside a pass, as after a
    // snip. In a pass several workers close the generation at the same time under the shared lock.
    lastChangeCount = w.closeGenerationShared();
    evaluator->processHistoryChanges();
}

// Works from ids alone, since snip has already deleted the histories.
void HistoryServer::Viewpoint::forgetRemoved(const std::vector<uint32_t>& ids)
{
    for (uint32_t id : ids)
        mirrors_.forgetOrOwe(*this, id);
    // A removed history need not sit at the end of the table, where the
    // truncation that follows tells the evaluator: it is told here too,
    // before its change pass could follow a pointer to a deleted history.
    evaluator->historyTruncated();
}

// The old evaluator is gone before its successor is made. Mirrors and pipes stay, so what the
// client holds is still known, and the new evaluator gets the vision bits before its first change
// pass.
void HistoryServer::Viewpoint::recreateEvaluator()
{
    evaluator.reset();
    evaluator = factory->create(*this);
    evaluator->setVisionBits(connection.visionBits);
    evaluator->processHistoryChanges();
}

void HistoryServer::Viewpoint::setEvaluatorVisionBits(const ky::BitVec& bits)
{
    evaluator->setVisionBits(bits);
}

void HistoryServer::Viewpoint::collectStats(MemoryStatsNode& node, const EntityHistoryFactory& namer) const
{
    // All viewpoints of a connection add to the same node, so a client with two of them counts 2.
    node.count += 1;
    mirrors_.collectStats(node, namer);
}

int HistoryServer::Viewpoint::timeUnitsPerSecond() const
{
    return int(server.timeUnitsPerSecond);
}

// Takes no lock: whoever reads through the pointer relies on the lock held by the running pass or
// work item.
HistoryWorld* HistoryServer::Viewpoint::world() const
{
    return &server.world;
}

EntityHistory* HistoryServer::Viewpoint::mirror(uint32_t id) const
{
    return mirrors_.mirror(id);
}

bool HistoryServer::Viewpoint::isSpawned(uint32_t id) const
{
    return mirrors_.isSpawned(id);
}

bool HistoryServer::Viewpoint::sendHistory(uint32_t id, uint64_t mask, int32_t from, int32_t to)
{
    return mirrors_.sendHistory(server.world, server.historyFactory, *this, id, mask, from, to);
}

bool HistoryServer::Viewpoint::forget(uint32_t id)
{
    return mirrors_.forget(*this, id);
}

void HistoryServer::Viewpoint::truncate(uint32_t count)
{
    // The evaluator is told only when the mirrors report that the truncation concerned them.
    if (mirrors_.truncate(count))
        evaluator->historyTruncated();
}

bool HistoryServer::Viewpoint::sendEvaluatorMessage(std::span<const uint8_t> payload)
{
    // The payload is copied into the record, so the span has to last only for this call.
    return sendThroughMirrors(hs::evaluatorMessageRecord(hs::ByteArray(payload.begin(), payload.end())));
}

void HistoryServer::Viewpoint::flush()
{
    // The cast holds because the constructor always puts a MsgPackerPipe here.
    static_cast<net::MsgPackerPipe&>(*packer).flush();
}

// Writes straight to the packer, whereas sendThroughMirrors hands the record to the mirrors
// together with this viewpoint.
bool HistoryServer::Viewpoint::sendRecord(const hs::ByteArray& record)
{
    return packer->send(record);
}

bool HistoryServer::Viewpoint::sendThroughMirrors(const hs::ByteArray& record)
{
    return mirrors_.send(*this, record);
}
