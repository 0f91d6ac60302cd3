// GameServerImpl: the simulation's life (create, pause, step, speed, the two
// shutdown stages, sync) and the tick with its AI run, pacing and profile.
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "ai/AIBrain.h"
#include "ai/NeuralNetworkCollective.h"
#include "history/HistoryWorld.h"
#include "ky/AlarmClock.h"
#include "ky/Event.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/TaskQueue.h"
#include "ky/WhenHandle.h"
#include "server/game/GameServerImpl.h"
#include "server/history/HistoryServer.h"
#include "sim/world/Sim.h"
#include "specs/UnitTypeDB.h"
#include "vorl/platform/CrashReporting.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/TaskBatch.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/threads/WorkerThread.h"

namespace {

constexpr size_t kDurationWindow = 20;  // ticks averaged by the slow-down rule
constexpr float kSlowBound = 0.98f;     // of the period: slower ticks lengthen it
constexpr float kFastBound = 0.72f;     // of the period: faster ticks, while slowed, shorten it
constexpr double kSlowdownFactor = 1.25;

}  // namespace

float GameServerImpl::tickPeriod(float speed, int32_t steps)
{
    const float base = 0.1f / speed;
    return float(double(base) * std::pow(kSlowdownFactor, double(steps)));
}

int32_t GameServerImpl::slowdownStepsFor(float avg, float speed, bool throttle)
{
    const float base = 0.1f / speed;
    const float r = avg / (kSlowBound * base);
    if (!throttle || !(r > 1.0f))
        return 0;
    return int32_t(std::ceil(std::log(double(r)) / std::log(kSlowdownFactor)));
}

void GameServerImpl::updateSimTimeAnnotation()
{
    std::string text;
    if (!simExists.load() || annotatedSimTime < 0)
        text = "not created";
    else
        text = std::to_string(annotatedSimTime) + (tickAlarm ? "" : " paused");
    vorl::crashreport::setAnnotation("ServerSimTime", text);
    annotationText = text;
}

std::string GameServerImpl::simTimeAnnotation()
{
    std::lock_guard<std::mutex> guard(simStateMutex);
    return annotationText;
}

void GameServerImpl::createSim(const SystemConfig& newSimConfig, const SystemConfig& newHistoryConfig)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (simExists.load())
        throw std::runtime_error("Already have a sim");
    if (!shutdownFinished)
        throw std::runtime_error("simShutdown() has not finished yet");
    if (!servedCopy) {
        {
            std::unique_lock<ky::Monitor> write(historyLock);
            servedCopy = std::make_unique<HistoryWorld>();
        }
        startHistoryServer(newHistoryConfig);
    } else if (!simHistoryHeld && historyServer_ && servedCopy->tableSize() > 0) {
        // A new game on the history server of one that ended (or of a loaded
        // replay): its ids start at 0 again and would land on the old game's
        // histories of other kinds. The clients forget the old game; the
        // history server and its connections stay; serverMutex keeps its
        // periodic update out meanwhile.
        {
            std::unique_lock<ky::Monitor> write(historyLock);
            historyServer_->snip(-1);
            servedCopy->endOfTime = 0;
        }
        historyServer_->recreateEvaluators();
    }
    {
        std::lock_guard<std::mutex> stage(stageMutex);
        destroyWorld(stageCopy);
        retiredStage.clear();
        stageCopy = std::make_unique<HistoryWorld>();
        stageCopied = 0;
    }
    simConfig = newSimConfig;
    simExists = true;
    shutdownFinished = false;
    {
        std::lock_guard<std::mutex> state(simStateMutex);
        simSpeed = 1.0f;
        slowdownSteps = 0;
        pendingSteps = 0;
        tickAlarm.reset();
        tickDurations.clear();
        tickDurationSum = 0.0f;
        annotatedSimTime = 0;
        tickedSimTime = -1;
        outOfTime = false;
        updateSimTimeAnnotation();
    }
    simThread_->enqueue([this] { doCreateSim(); });
}

void GameServerImpl::doCreateSim()
{
    vorl::ProfileScope scope(*simProfiler_, "doCreateSim");
    if (!simHistory) {
        simHistory = std::make_unique<HistoryWorld>();
        simHistoryHeld = false;
    }
    simHistoryCopied = 0;
    sim_.reset();
    // The Sim takes over what was loaded, also when it refuses it (it then
    // lets every history go).
    simHistoryHeld = false;
    try {
        sim_ = std::make_unique<Sim>(&simServices, simConfig, simHistory.get(), multithreaded);
    } catch (const std::exception& e) {
        // A system whose planets the sim refuses: the game has no sim to run
        // and the scripts hear of no creation; the driver hears of the
        // failure, and simShutdown still ends it.
        KY_LOG(Error) << "GameServerImpl::doCreateSim: cannot create the sim: " << e.what();
        postToMain([](Driver& d) { d.onSimCreateFailed(); });
        return;
    }
    // The serial tick hands no planet's unspent navigation budget to the
    // next, as the multithreaded tick: a game's seed plays the same game at
    // any thread count, serial or not.
    sim_->world().serialNavigationCarry = false;
    copySimHistory();
    neuralNetworks.push_back(ky::Ref<NeuralNetworkCollective>(new NeuralNetworkCollective(
        &specLib_->filesystem(), sim_->world().gameSeed, NeuralNetworkCollective::kDefaultDirectory,
        NeuralNetworkCollective::kDefaultExtension)));
    {
        std::lock_guard<std::mutex> state(simStateMutex);
        annotatedSimTime = simHistory->endOfTime;
        tickedSimTime = simHistory->endOfTime;
        updateSimTimeAnnotation();
    }
    int32_t resumed = 0;
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        resumed = simResumed;
        simResumed = 0;
        madeSeed = sim_->world().gameSeed;
    }
    postToMain([resumed](Driver& d) { d.onSimCreated(resumed); });
}

bool GameServerImpl::isPaused()
{
    std::lock_guard<std::mutex> state(simStateMutex);
    return !tickAlarm;
}

void GameServerImpl::startTickAlarm()
{
    tickAlarm = simClock->alarmEvery(
        tickPeriod(simSpeed, slowdownSteps),
        [this] {
            static const uint32_t zone = probe::registerZoneName("sim tick alarm");
            probe::ScopedZone scope(zone);
            doSimTick();
        },
        *simThread_);
}

void GameServerImpl::setPaused(bool paused)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (!simExists.load())
        return;
    std::lock_guard<std::mutex> state(simStateMutex);
    if (paused) {
        tickAlarm.reset();
    } else if (!tickAlarm) {
        startTickAlarm();
    }
    updateSimTimeAnnotation();
}

void GameServerImpl::step()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (!simExists.load())
        return;
    std::lock_guard<std::mutex> state(simStateMutex);
    if (pendingSteps++ != 0)
        return;
    if (tickAlarm)
        tickAlarm->fireNow();
    else
        simThread_->enqueue([this] { doSimTick(); });
}

float GameServerImpl::getSimSpeed()
{
    std::lock_guard<std::mutex> state(simStateMutex);
    return simSpeed;
}

void GameServerImpl::setSimSpeed(float speed)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (!simExists.load())
        return;
    if (!isUsableSpeed(speed)) {
        KY_LOG(Error) << "GameServerImpl::setSimSpeed: refused speed " << speed
                      << ": a speed must be a finite number above 0";
        return;
    }
    std::lock_guard<std::mutex> state(simStateMutex);
    simSpeed = speed;
    adjustTickPeriod(true);
}

void GameServerImpl::setSimSpeedFromConsole(float speed)
{
    if (!isUsableSpeed(speed)) {
        KY_LOG(Error) << "game.SimSpeed: refused speed " << speed << ": a speed must be a finite number above 0";
        return;
    }
    // As the console variable always did: stored, picked up by the next
    // re-evaluation of the tick period.
    std::lock_guard<std::mutex> state(simStateMutex);
    simSpeed = speed;
}

float GameServerImpl::getEffectiveSimSpeed()
{
    std::lock_guard<std::mutex> state(simStateMutex);
    return effectiveSimSpeed;
}

void GameServerImpl::simShutdown()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (!simExists.load())
        throw std::runtime_error("Don't have a sim to shutdown");
    simExists = false;
    {
        std::lock_guard<std::mutex> state(simStateMutex);
        tickAlarm.reset();
        // Steps still asked for end with the sim: a tick queued before this
        // finds no sim and queues no other, which a server going away could
        // no longer take.
        pendingSteps = 0;
        updateSimTimeAnnotation();
    }
    simThread_->enqueue([this] { doSimShutdown(); });
}

void GameServerImpl::doSimShutdown()
{
    KY_LOG(Info) << "GameServerImpl::doSimShutdown";
    {
        vorl::ProfileScope scope(*simProfiler_, "doSimShutdown");
        // Handles first: an AI handle made from the brain list (getArmyInfo,
        // under serverMutex) either is in the handle list now or finds the
        // list empty. What they held goes here, before the sim.
        std::vector<ky::Ref<AIBrain>> brains;
        {
            std::lock_guard<std::mutex> guard(serverMutex);
            std::lock_guard<std::mutex> list(brainListMutex);
            brains.swap(aiBrains_);
        }
        detachAllHandles();
        brains.clear();
        if (!neuralNetworks.empty())
            neuralNetworks.back()->save();
        sim_.reset();
        destroySimHistory();
    }
    updateThread_->enqueue([this] { doSimShutdownStageTwo(); });
}

void GameServerImpl::doSimShutdownStageTwo()
{
    static const uint32_t zone = probe::registerZoneName("GameServer doSimShutdown--stage two");
    probe::ScopedZone scope(zone);
    {
        std::lock_guard<std::mutex> stage(stageMutex);
        destroyWorld(stageCopy);
        retiredStage.clear();
    }
    std::lock_guard<std::mutex> guard(serverMutex);
    shutdownFinished = true;
    postToMain([](Driver& d) { d.onSimShutdown(); });
}

void GameServerImpl::simSync()
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::simSync");
    probe::ScopedZone scope(zone);
    checkNotOnSimThread("GameServerImpl::simSync");
    ky::Event done;
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        simThread_->enqueue([&done] { done.set(true); });
    }
    done.wait();
}

void GameServerImpl::reloadUnitSpecs()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (!simExists.load())
        return;
    postUnitSpecReload();
}

void GameServerImpl::postUnitSpecReload()
{
    simThread_->enqueue([this] {
        if (!sim_)
            return;
        ky::TaskQueue& queue = sim_->updateQueue();
        sim_->world().forEachUnitTypeDB([&queue](UnitTypeDB& db) { queue.enqueue([&db] { db.reloadUnitSpecs(); }); });
    });
}

void GameServerImpl::runAIBrains()
{
    if (aiBrains_.empty())
        return;
    // The brains let go of dead units at the end of the run, in id order, at
    // any thread count.
    SimWorld::DeferDestruction defer(sim_->world());
    if (multithreaded && parallelFor && aiBrains_.size() > 1) {
        // Over the parallel-for driver, this thread among its workers: it
        // takes the first brain at once and a driver thread the next as it
        // wakes, so the brains run on as many threads as the tick does. The
        // background pool keeps a core for the rest of the machine (one
        // thread on 2 cores), and this thread would only wait on it.
        vorl::ProfileScope wait(*simProfiler_, "AI - Wait");
        parallelFor->parallel_for(aiBrains_.size(), 0, [this](uint64_t start, uint64_t count, uint64_t) {
            for (uint64_t i = start; i < start + count; ++i) {
                // A brain that throws is logged and dropped, as a pool
                // thread drops a task: a driver thread must not throw.
                ky::Task tick = [b = aiBrains_[size_t(i)].get()] { b->tick(); };
                ky::runTaskLogged(tick);
            }
        });
    } else if (multithreaded && backgroundPool && aiBrains_.size() > 1) {
        vorl::TaskBatch batch;
        for (const ky::Ref<AIBrain>& brain : aiBrains_)
            batch.add([b = brain.get()] { b->tick(); });
        batch.submit(*backgroundPool);
        vorl::ProfileScope wait(*simProfiler_, "AI - Wait");
        batch.waitAll();
    } else {
        vorl::ProfileScope scope(*simProfiler_, "AI");
        for (const ky::Ref<AIBrain>& brain : aiBrains_)
            brain->tick();
    }
    // Army order, whichever brain finished first: the next tick sees the
    // same changes in the same order at any thread count.
    ky::TaskQueue& queue = sim_->updateQueue();
    for (const ky::Ref<AIBrain>& brain : aiBrains_)
        for (ky::Task& task : brain->takePosted())
            queue.enqueue(std::move(task));
}

void GameServerImpl::endOfSimTime()
{
    {
        // A resume or a step asked for later finds the same end.
        std::lock_guard<std::mutex> state(simStateMutex);
        tickAlarm.reset();
        pendingSteps = 0;
        updateSimTimeAnnotation();
        if (outOfTime)
            return;
        outOfTime = true;
    }
    KY_LOG(Error) << "GameServerImpl: the sim's time ends at " << formatSimTime(simHistory->endOfTime)
                  << ": a tick after it would pass the last time a sim may reach (" << formatSimTime(Sim::kLastTickEnd)
                  << "); the sim stays paused and the game ends here";
    postToMain([](Driver& d) { d.onSimOutOfTime(); });
}

void GameServerImpl::doSimTick()
{
    {
        vorl::ProfileScope tickScope(*simProfiler_, "doSimTick");
        if (sim_ && simHistory->endOfTime > Sim::kLastTickEnd - Sim::kTickMs) {
            endOfSimTime();
        } else if (sim_) {
            const int32_t t0 = simHistory->endOfTime;
            const auto start = std::chrono::steady_clock::now();
            {
                vorl::ProfileScope scope(*simProfiler_, "tick");
                if (multithreaded)
                    sim_->updateParallel();
                else
                    sim_->update();
            }
            // The brains read curves the copy trims, so the copy waits for them.
            runAIBrains();
            copySimHistory();
            const float seconds =
                std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
            const int32_t t1 = simHistory->endOfTime;
            std::lock_guard<std::mutex> state(simStateMutex);
            if (tickDurations.size() >= kDurationWindow) {
                tickDurationSum -= tickDurations.front();
                tickDurations.pop_front();
            }
            tickDurations.push_back(seconds);
            tickDurationSum += seconds;
            adjustTickPeriod(false);
            annotatedSimTime = t1;
            tickedSimTime = t1;
            if (t0 / 60000 != t1 / 60000) {
                KY_LOG(Info) << "Sim time: " << formatSimTime(t1);
                updateSimTimeAnnotation();
            }
        }
    }
    simProfiler_->endFrame();
    ++profiledFrames;
    --profileCountdown;
    {
        std::lock_guard<std::mutex> profile(profileMutex);
        if (const vorl::ProfileNode* frame = simProfiler_->lastFrame())
            profileAccumulator.merge(*frame);
    }
    if (profileCountdown < 1)
        profileReady = true;
    {
        vorl::ProfileScope scope(*simProfiler_, "copyProfileData");
        if (profileReady) {
            {
                std::lock_guard<std::mutex> profile(profileMutex);
                profileSnapshots.emplace_back(profileAccumulator, 1.0f / float(profiledFrames));
                profileAccumulator.clear();
            }
            profileCountdown += profileReload;
            profileReady = false;
            profiledFrames = 0;
            networkThread_->enqueue([this] { sendSimProfilerHistoryData(); });
        }
    }
    std::lock_guard<std::mutex> state(simStateMutex);
    if (pendingSteps > 0 && --pendingSteps > 0) {
        if (tickAlarm)
            tickAlarm->fireNow();
        else
            simThread_->enqueue([this] { doSimTick(); });
    }
    if (tickAlarm)
        tickAlarm->rearm();
}

void GameServerImpl::adjustTickPeriod(bool force)
{
    const float avg = tickDurations.empty() ? 0.0f : tickDurationSum / float(tickDurations.size());
    const float period = tickPeriod(simSpeed, slowdownSteps);
    if (!force && avg <= kSlowBound * period && (slowdownSteps <= 0 || avg >= kFastBound * period))
        return;
    slowdownSteps = slowdownStepsFor(avg, simSpeed, throttle == 1);
    if (tickAlarm)
        tickAlarm->setInterval(tickPeriod(simSpeed, slowdownSteps));
}

int32_t GameServerImpl::slowdownStepsForTest()
{
    std::lock_guard<std::mutex> state(simStateMutex);
    return slowdownSteps;
}

int32_t GameServerImpl::pendingStepsForTest()
{
    std::lock_guard<std::mutex> state(simStateMutex);
    return pendingSteps;
}

float GameServerImpl::tickPeriodNowForTest()
{
    std::lock_guard<std::mutex> state(simStateMutex);
    return tickPeriod(simSpeed, slowdownSteps);
}

void GameServerImpl::recordTickDurationForTest(float seconds)
{
    std::lock_guard<std::mutex> state(simStateMutex);
    if (tickDurations.size() >= kDurationWindow) {
        tickDurationSum -= tickDurations.front();
        tickDurations.pop_front();
    }
    tickDurations.push_back(seconds);
    tickDurationSum += seconds;
    adjustTickPeriod(false);
}
