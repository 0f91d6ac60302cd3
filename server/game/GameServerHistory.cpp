// GameServerImpl: the histories' way from the sim to the clients (sim
// history -> stage copy on "SimThread", stage copy -> served copy on
// "UpdateThread", the history server streaming the served copy), the
// statistics sent to clients and the memory report.
#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "history/HistoryWorld.h"
#include "history/MemoryStatsNode.h"
#include "ky/AlarmClock.h"
#include "ky/Event.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/Ticks.h"
#include "ky/WhenHandle.h"
#include "server/game/GameServerImpl.h"
#include "server/history/HistoryServer.h"
#include "server/history/QVEvaluator.h"
#include "server/history/StatsEvaluator.h"
#include "sim/world/Sim.h"
#include "trelproto/records/ProfileStats.h"
#include "trelproto/records/ServerMessage.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/WorkerThread.h"

namespace {

constexpr double kHistoryUpdatePeriod = 0.03125;  // seconds of the real clock
constexpr uint32_t kTimeUnitsPerSecond = 1000;     // history times are milliseconds

// Converts a profile tree recursively, from clock ticks to nanoseconds: at 10,000,000 ticks per
// second, 5000 ticks become 500,000 ns.
trelproto::ProfileStatsNode toStats(const vorl::ProfileNode& node, int64_t ticksPerSecond)
{
    trelproto::ProfileStatsNode out;
    out.time = trelproto::ticksToNanoseconds(node.time, ticksPerSecond);
    out.peak = trelproto::ticksToNanoseconds(node.peak, ticksPerSecond);
    for (const auto& [name, amount] : node.counters)
        out.counters[name] += amount;
    for (const auto& [name, child] : node.children) {
        // try_emplace leaves a child already filed under this name in place, so a second one of
        // the same name is merged into it instead of replacing it.
        auto [it, fresh] = out.children.try_emplace(name);
        if (fresh)
            it->second = toStats(child, ticksPerSecond);
        else
            it->second.merge(toStats(child, ticksPerSecond));
    }
    return out;
}

}  // namespace

void GameServerImpl::destroyWorld(std::unique_ptr<HistoryWorld>& world)
{
    if (!world)
        return;
    // The table may have empty slots, hence the null test. Each history is detached and deleted
    // while its world still exists; the world itself goes last.
    for (uint64_t id = 0; id < world->tableSize(); ++id) {
        if (EntityHistory* h = world->history(uint32_t(id))) {
            h->detachFromWorld();
            delete h;
        }
    }
    world.reset();
}

void GameServerImpl::destroySimHistory()
{
    // Histories a loader filed and no Sim took over are ours; a Sim's own
    // leave with their entities.
    if (simHistoryHeld)
        destroyWorld(simHistory);
    // Matters when the histories are not held: then only the world object goes here and its
    // histories are left to their owners. After destroyWorld the pointer is already null.
    simHistory.reset();
    simHistoryHeld = false;
}

void GameServerImpl::startHistoryServer(const SystemConfig& historyConfig)
{
    historyConfig_ = historyConfig;
    ky::Json gameConfig = ky::Json::makeObject();
    gameConfig.set("system_name", ky::Json(historyConfig.system_name));
    evaluatorFactories.push_back(std::make_unique<QVEvaluatorFactory>(specLib_, gameConfig));
    evaluatorFactories.push_back(std::make_unique<StatsEvaluatorFactory>());
    // A served copy that is already there is kept, and the new server streams from it.
    if (!servedCopy) {
        std::unique_lock<ky::Monitor> write(historyLock);
        servedCopy = std::make_unique<HistoryWorld>();
    }
    // The server gets bare pointers; evaluatorFactories keeps the ownership, so the factories must
    // outlive the server.
    std::vector<ViewpointEvaluatorFactory*> factories;
    for (const auto& f : evaluatorFactories)
        factories.push_back(f.get());
    // Destroys an old server before the new one is constructed. The assignment alone would have
    // both alive at once over the same served copy.
    historyServer_.reset();
    historyServer_ = std::make_unique<HistoryServer>(*servedCopy, historyLock, kTimeUnitsPerSecond, historyFactory,
                                                     factories, *realClock_);
    // Sets the starting point for the first historyUpdate, whose elapsed time would otherwise
    // count from an older value.
    lastHistoryUpdate = realClock_->now();
    startHistoryUpdateAlarm();
    attachConnectedClients();
}

void GameServerImpl::startHistoryUpdateAlarm()
{
    historyUpdateAlarm = realClock_->alarmEvery(kHistoryUpdatePeriod, [this] { historyUpdate(); }, *updateThread_);
}

void GameServerImpl::requestHistoryCopy()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (!simExists.load())
        return;
    simThread_->enqueue([this] {
        // Tested again because the sim may have gone, or not been built yet, when the task gets
        // its turn.
        if (sim_)
            copySimHistory();
    });
}

int32_t GameServerImpl::stageEndTime()
{
    std::lock_guard<std::mutex> stage(stageMutex);
    // An absent stage reads as 0 here, while gameTime and historyEndTime use -1 for an absent
    // history.
    return stageCopy ? stageCopy->endOfTime : 0;
}

bool GameServerImpl::hasHistoryServer()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    return historyServer_ != nullptr;
}

int32_t GameServerImpl::gameTime()
{
    if (simExists.load()) {
        std::lock_guard<std::mutex> state(simStateMutex);
        // Negative until the sim has been built; the answer then falls through to the served copy.
        // simStateMutex is released before historyLock is taken.
        if (tickedSimTime >= 0)
            return tickedSimTime;
    }
    if (!servedCopy)
        return -1;
    std::shared_lock<ky::Monitor> read(historyLock);
    return servedCopy->endOfTime;
}

int32_t GameServerImpl::historyEndTime()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    // Without a history server the answer is -1 even while a sim is ticking.
    if (!historyServer_)
        return -1;
    return gameTime();
}

uint32_t GameServerImpl::currentTime()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    // Clamped before the cast: -1 would otherwise turn into 4294967295.
    return uint32_t(std::max(gameTime(), 0));
}

int32_t GameServerImpl::copyHistory(HistoryWorld& source, HistoryWorld& destination, uint32_t& lastChangeCount,
                                    bool toStage)
{
    // Only the stage keeps a file of retired histories, which copyStageHistory later empties. A
    // server that is not multithreaded passes no driver and copies serially.
    return copyHistories(source, destination, lastChangeCount, toStage ? &retiredStage : nullptr,
                         multithreaded ? parallelFor : nullptr);
}

int32_t GameServerImpl::copyHistories(HistoryWorld& source, HistoryWorld& destination, uint32_t& lastChangeCount,
                                      std::multimap<int32_t, EntityHistory*>* retired,
                                      vorl::AsyncParallelForDriver* parallelFor)
{
    const int32_t t = source.endOfTime;
    // Taken before any copying, so it can be compared at the end to detect a source that changed
    // meanwhile.
    const uint32_t c = source.closeGeneration();
    std::vector<EntityHistory*> changed;
    // Collected into a vector first, so that the copying can be split into jobs by index.
    source.forEachChangedSince(lastChangeCount, [&changed](uint32_t, EntityHistory* h) { changed.push_back(h); });
    // Grow first, so parallel jobs only fill slots they own.
    if (destination.tableSize() < source.tableSize() && source.tableSize() > 0)
        destination.setHistory(uint32_t(source.tableSize() - 1), destination.history(uint32_t(source.tableSize() - 1)));

    struct Result {
        EntityHistory* copy = nullptr;
        // -1 means not retired. A fresh copy keeps this value, so one that arrives already retired
        // counts as changed and gets filed below.
        int32_t oldRetire = -1;
        bool fresh = false;
    };
    // Sized up front: each job writes only the elements of its own indices and the vector never
    // reallocates.
    std::vector<Result> results(changed.size());
    auto copyOne = [&](size_t i) {
        EntityHistory* src = changed[i];
        Result& r = results[i];
        if (EntityHistory* dst = destination.history(src->id())) {
            // Must be read before copyFrom overwrites it, or the change of retire time could not
            // be seen.
            r.oldRetire = dst->retireTime();
            dst->copyFrom(*src);
            r.copy = dst;
        } else {
            r.copy = src->clone(&destination);
            // The marks are carried over before the source's are cleared below.
            r.copy->mutations() = src->mutations();
            r.fresh = true;
        }
        // Trimming and clearing come after the copy, since they discard what the destination has
        // to receive first.
        src->trimBefore(t);
        src->mutations().clear();
    };
    if (parallelFor && changed.size() > 1) {
        // New histories are filed in id order afterwards: the table and the
        // change set of the destination take them one at a time.
        parallelFor->parallel_for(changed.size(), 0, [&](uint64_t start, uint64_t count, uint64_t) {
            for (uint64_t i = start; i < start + count; ++i)
                copyOne(size_t(i));
        });
    } else {
        for (size_t i = 0; i < changed.size(); ++i)
            copyOne(i);
    }
    for (const Result& r : results) {
        if (r.fresh)
            destination.setHistory(r.copy->id(), r.copy);
        // Example: when a retire time moves from 5000 to 7000, the entry under 5000 is erased and
        // one under 7000 added. A move back to -1 only erases.
        if (retired && r.copy->retireTime() != r.oldRetire) {
            if (r.oldRetire != -1) {
                auto range = retired->equal_range(r.oldRetire);
                for (auto it = range.first; it != range.second; ++it) {
                    // Several histories can share one retire time, so the pointer picks the right
                    // entry. The loop must end after the erase, which invalidates the iterator.
                    if (it->second == r.copy) {
                        retired->erase(it);
                        break;
                    }
                }
            }
            if (r.copy->retireTime() != -1)
                retired->emplace(r.copy->retireTime(), r.copy);
        }
    }
    destination.endOfTime = t;
    // Stores the count from before the copying, so a change made during it still counts as new in
    // the next pass.
    lastChangeCount = c;
    if (source.closeGeneration() != c)
        KY_LOG(Warn) << "copyHistory mutated the source history somehow";
    return int32_t(changed.size());
}

void GameServerImpl::copySimHistory()
{
    vorl::ProfileScope scope(*simProfiler_, "copySimHistory");
    {
        // Held for the copy alone. Without a stage the whole step ends here: nothing is retired
        // and no task is posted.
        std::lock_guard<std::mutex> stage(stageMutex);
        if (!stageCopy)
            return;
        vorl::ProfileScope copy(*simProfiler_, "copy");
        simProfiler_->addCounter("mutated", copyHistory(*simHistory, *stageCopy, simHistoryCopied, true));
    }
    {
        vorl::ProfileScope retire(*simProfiler_, "retire");
        const uint32_t before = simHistory->closeGeneration();
        // Comes after the copy, so the stage already has the final state of the entities that
        // leave the sim now.
        sim_->retireEntities(simHistory->endOfTime);
        if (simHistory->closeGeneration() != before)
            KY_LOG(Warn) << "Sim::retireEntities() mutated the sim history somehow";
    }
    // Posted, not waited for, so "SimThread" does not wait here for historyLock, which readers may
    // be holding.
    updateThread_->enqueue([this] { copyStageHistory(); });
}

void GameServerImpl::copyStageHistory()
{
    vorl::ProfileScope scope(*serverProfiler, "GameServerImpl::copyStageHistory");
    bool copied = false;
    {
        vorl::ProfileScope copy(*serverProfiler, "0-copy");
        std::unique_lock<ky::Monitor> write(historyLock);
        std::lock_guard<std::mutex> stage(stageMutex);
        if (servedCopy && stageCopy) {
            // This step has its own change count, separate from the sim-to-stage one, because the
            // two copies advance independently.
            serverProfiler->addCounter("mutated", copyHistory(*stageCopy, *servedCopy, stageCopied, false));
            const int32_t m = stageCopy->endOfTime;
            // The served copy holds their final state: the stage is done with them.
            auto end = retiredStage.upper_bound(m);
            // upper_bound includes the end time itself: at 5000, histories retired at 4000 and
            // 5000 are deleted and one at 5001 stays.
            for (auto it = retiredStage.begin(); it != end; ++it) {
                it->second->detachFromWorld();
                delete it->second;
            }
            // The entries now hold deleted pointers and must go before the stage lock is released.
            retiredStage.erase(retiredStage.begin(), end);
            copied = true;
        }
    }
    if (!copied)
        return;
    // Taken only after historyLock and stageMutex are released, because serverMutex comes before
    // both in the lock order.
    std::lock_guard<std::mutex> guard(serverMutex);
    if (historyServer_) {
        vorl::ProfileScope process(*serverProfiler, "1-process");
        historyServer_->processHistoryChanges();
    }
}

void GameServerImpl::historyUpdate()
{
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        // Returning here also skips the rearm at the end of the pass.
        if (!historyServer_)
            return;
        vorl::ProfileScope scope(*serverProfiler, "history server update");
        serverProfiler->addCounter("count", 1);
        // One reading serves both as the end of this interval and the start of the next, so no
        // time is lost between passes.
        const double now = realClock_->now();
        historyServer_->update(float(now - lastHistoryUpdate));
        lastHistoryUpdate = now;
        float speed;
        {
            std::lock_guard<std::mutex> state(simStateMutex);
            // Inverts the tick period: at speed 1 without slow-down it is 0.1 s, giving 1.0; one
            // slow-down step makes it 0.125 s, giving 0.8.
            effectiveSimSpeed = 0.1f / tickPeriod(simSpeed, slowdownSteps);
            speed = effectiveSimSpeed;
        }
        historyServer_->setSimSpeed(speed);
        int64_t sent = 0;
        int64_t received = 0;
        pushClientOutput(sent, received);
        serverProfiler->addCounter("send", sent);
        serverProfiler->addCounter("recv", received);
        // Null once a shutdown or the teardown has dropped the alarm.
        if (historyUpdateAlarm)
            historyUpdateAlarm->rearm();
    }
}

void GameServerImpl::sendSimProfilerHistoryData()
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::sendSimProfilerHistoryData");
    probe::ScopedZone scope(zone);
    std::lock_guard<std::mutex> guard(serverMutex);
    std::vector<std::pair<vorl::ProfileNode, float>> snapshots;
    {
        std::lock_guard<std::mutex> profile(profileMutex);
        // The swap empties the shared list in one step, so profileMutex is not held while the
        // snapshots are converted and sent.
        snapshots.swap(profileSnapshots);
    }
    for (const auto& [node, scale] : snapshots)
        sendProfile(node, scale, true);
}

void GameServerImpl::sendProfile(const vorl::ProfileNode& profile, float scale, bool simKind)
{
    trelproto::ProfileStats stats;
    stats.scale = scale;
    stats.root = toStats(profile, ky::tickFrequency());
    std::vector<uint8_t> payload;
    trelproto::writeProfileStats(payload, stats);
    // Must run before the payload is moved into the message below, which leaves the vector without
    // its bytes.
    if (statsObserverForTest)
        statsObserverForTest(simKind ? "sim_stats" : "server_stats", payload);
    ServerMessage message;
    if (simKind)
        message.value.emplace<ServerMessage::SimStats>(std::move(payload));
    else
        message.value.emplace<ServerMessage::ServerStats>(std::move(payload));
    sendToConnectedClients(message);
}

void GameServerImpl::shutdownHistoryServer()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (simExists.load())
        throw std::runtime_error("Can't shutdown the history server while the sim is still alive.");
    // The order matters: clients leave the server first, then the server goes, then the factories
    // it points to, and last the served copy it refers to.
    detachAllClients();
    historyServer_.reset();
    historyUpdateAlarm.reset();
    evaluatorFactories.clear();
    // Exclusive, because readers on other threads test and use servedCopy under the shared lock.
    std::unique_lock<ky::Monitor> write(historyLock);
    destroyWorld(servedCopy);
}

void GameServerImpl::describeHistoryStats(ky::Json& out)
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::describeHistoryStats");
    probe::ScopedZone scope(zone);
    ky::Event simDone;
    // A separate tree for "SimThread" to fill, so it never touches `root` while this thread is
    // writing there.
    MemoryStatsNode simNode("sim");
    MemoryStatsNode root("all_history");
    bool askedSim = false;
    {
        std::unique_lock<std::mutex> guard(serverMutex);
        if (simExists.load()) {
            askedSim = true;
            simThread_->enqueue([this, &simNode, &simDone] {
                if (simHistory)
                    simHistory->collectMemoryStats(simNode, historyFactory);
                simDone.set(true);
            });
        }
        if (servedCopy) {
            std::shared_lock<ky::Monitor> read(historyLock);
            servedCopy->collectMemoryStats(root.child("complete"), historyFactory);
        }
        if (historyServer_)
            historyServer_->collectStats(root.child("clients"), historyFactory);
    }
    {
        // Taken after serverMutex is released, and held only while the stage is measured.
        std::lock_guard<std::mutex> stage(stageMutex);
        if (stageCopy)
            stageCopy->collectMemoryStats(root.child("stage"), historyFactory);
    }
    // Waits without serverMutex, and only if the task was posted, since nothing else sets the
    // event. The caller must not be on "SimThread", which could then never run it.
    if (askedSim) {
        simDone.wait();
        root.child("sim") = std::move(simNode);
    }
    out.set("all_history", root.toJson());
}

void GameServerImpl::dumpHistory(std::ostream& out)
{
    // Taken before the null test and kept for the whole dump, so the served copy can neither
    // change nor go away; a long dump holds up copyStageHistory.
    std::shared_lock<ky::Monitor> read(historyLock);
    if (!servedCopy) {
        out << "No server history!";
        return;
    }
    HistoryWorld::dumpTimeline(historyFactory, *servedCopy, out);
}

void GameServerImpl::runOnSimThreadForTest(const std::function<void(Sim&)>& f)
{
    ky::Event done;
    simThread_->enqueue([this, &f, &done] {
        if (sim_)
            f(*sim_);
        // Set with or without a sim, so the caller does not hang when `f` was not run.
        done.set(true);
    });
    done.wait();
}

bool GameServerImpl::stageHoldsForTest(uint32_t id)
{
    std::lock_guard<std::mutex> stage(stageMutex);
    // Tells whether the stage still has the history: copyStageHistory removes it once its retire
    // time has been reached, while the served copy keeps its own.
    return stageCopy && stageCopy->history(id);
}

bool GameServerImpl::servedHoldsForTest(uint32_t id)
{
    std::shared_lock<ky::Monitor> read(historyLock);
    return servedCopy && servedCopy->history(id);
}
