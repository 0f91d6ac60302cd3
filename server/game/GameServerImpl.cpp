// GameServerImpl's frame: construction and teardown, the driver handle, the
// listen modes, the LAN beacon, the server statistics and the console
// variable of the sim speed.
#include "server/game/GameServerImpl.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <stdexcept>

#include "ai/AIBrain.h"
#include "ai/NeuralNetworkCollective.h"
#include "history/HistoryWorld.h"
#include "ky/AlarmClock.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/SecureRandom.h"
#include "ky/WhenHandle.h"
#include "net/LanBeacon.h"
#include "net/Socket.h"
#include "net/SocketFactory.h"
#include "server/history/HistoryServer.h"
#include "sim/world/Sim.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/console/ConsoleVar.h"
#include "vorl/platform/CrashReporting.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/resources/ModCollection.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/threads/WorkerThread.h"

namespace {

constexpr uint32_t kLoopback = 0x7f000001u;
constexpr const char* kLanBeaconTag = "QV1.0";
constexpr double kServerStatsPeriod = 1.0;  // seconds of the real clock

}  // namespace

GameServer::~GameServer() = default;
GameServer::Driver::~Driver() = default;
GameServer::Connection::~Connection() = default;

GameServer::Driver* DriverHandle::get()
{
    std::lock_guard<std::mutex> guard(lock);
    return driver;
}

void DriverHandle::set(GameServer::Driver* d)
{
    std::lock_guard<std::mutex> guard(lock);
    driver = d;
}

// "game.SimSpeed": the console's text through the C library's conversion;
// a speed that cannot time a tick is refused there, as by setSimSpeed.
class GameServerImpl::SimSpeedVar final : public vorl::ConsoleVarBase {
public:
    explicit SimSpeedVar(GameServerImpl& server) : vorl::ConsoleVarBase("game.SimSpeed"), server(server) {}
    void set(const std::string& text) override { server.setSimSpeedFromConsole(float(std::atof(text.c_str()))); }

private:
    GameServerImpl& server;
};

GameServerImpl::GameServerImpl(vorl::Profiler* platformProfiler, vorl::ThreadPool* backgroundPool,
                               vorl::AsyncParallelForDriver* parallelFor, OnlineServiceWorker* onlineWorker,
                               vorl::SpecLib* specLib, net::SocketFactory* socketFactory, uint16_t port,
                               ky::AlarmClock* realClock, ky::TaskQueue* mainQueue, ky::AlarmClock* simClock,
                               int32_t throttle, std::string version, std::string buildId, bool multithreaded,
                               bool officialDedicated)
    : platformProfiler(platformProfiler),
      backgroundPool(backgroundPool),
      parallelFor(parallelFor),
      onlineWorker_(onlineWorker),
      specLib_(specLib),
      socketFactory_(socketFactory),
      port(port),
      realClock_(realClock),
      mainQueue_(mainQueue),
      simClock(simClock),
      throttle(throttle),
      driverHandle(new DriverHandle),
      simProfiler_(std::make_unique<vorl::Profiler>()),
      version_(std::move(version)),
      buildId_(std::move(buildId)),
      multithreaded(multithreaded),
      officialDedicated_(officialDedicated)
{
    simServices.profiler = simProfiler_.get();
    simServices.backgroundTasks = backgroundPool;
    simServices.parallelFor = parallelFor;
    simServices.specLib = specLib;
    simThread_ = std::make_unique<vorl::WorkerThread>("SimThread");
    simThread_->enqueue([this] { noteSimThread(); });
    networkThread_ = std::make_unique<vorl::WorkerThread>("NetworkThread");
    updateThread_ = std::make_unique<vorl::WorkerThread>("UpdateThread");
    serverProfiler = std::make_unique<vorl::Profiler>();

    simSpeedVar = std::make_unique<SimSpeedVar>(*this);
    vorl::ConsoleRegistry::instance().addVariable(simSpeedVar.get());
    consoleVarNames.push_back(simSpeedVar->name());

    {
        std::lock_guard<std::mutex> guard(serverMutex);
        resetModUpdateAuthTokenLocked();
    }
    serverStatsAlarm =
        realClock_->alarmEvery(kServerStatsPeriod, [this] { serverStatistics(); }, *updateThread_);
    {
        std::lock_guard<std::mutex> guard(simStateMutex);
        updateSimTimeAnnotation();
    }
}

GameServerImpl::~GameServerImpl()
{
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        closeListenerLocked();
        // The statistics task re-arms its alarm under the same mutex.
        serverStatsAlarm.reset();
        historyUpdateAlarm.reset();
    }
    if (simExists.load())
        simShutdown();
    // The workers run what is queued (both shutdown stages among it) and stop.
    simThread_->shutdown();
    simThreadStopped_ = true;
    updateThread_->shutdown();
    // The sim's shutdown detached every handle; none can be made since.
    // Whatever is left answers as detached from now on.
    detachAllHandles();
    // A save loaded and never made into a sim: its histories are still ours.
    destroySimHistory();
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        if (historyServer_) {
            detachAllClients();
            historyServer_.reset();
            historyUpdateAlarm.reset();
            evaluatorFactories.clear();
            // The served copy owns the histories filed in it.
            std::unique_lock<ky::Monitor> write(historyLock);
            destroyWorld(servedCopy);
        }
        resetAllClients();
    }
    networkThread_->shutdown();
    lanBeacon.reset();
    for (const std::string& name : consoleVarNames) {
        vorl::ConsoleRegistry& registry = vorl::ConsoleRegistry::instance();
        if (registry.findVariable(name) == simSpeedVar.get())
            registry.removeVariable(simSpeedVar.get());
    }
    // Histories go before their worlds: the sim's before the sim history.
    sim_.reset();
    retiredStage.clear();
}

void GameServerImpl::setDriver(Driver* driver)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    driverHandle->set(driver);
}

void GameServerImpl::postToMain(std::function<void(Driver&)> notice)
{
    mainQueue_->enqueue([handle = driverHandle, notice = std::move(notice)] {
        if (Driver* d = handle->get())
            notice(*d);
    });
}

void GameServerImpl::closeListenerLocked()
{
    listenMode = 0;
    acceptRegistration.reset();
    if (listener) {
        listener->close();
        listener = nullptr;
    }
}

void GameServerImpl::setListenMode(int32_t mode)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (mode < 0 || mode > 3)
        throw std::runtime_error("setListenMode: no listen mode " + std::to_string(mode));
    const int32_t old = listenMode;
    if (mode == 0) {
        closeListenerLocked();
        return;
    }
    listenMode = mode;
    if (!listener || (old == 3) != (mode == 3)) {
        acceptRegistration.reset();
        if (listener) {
            listener->close();
            listener = nullptr;
        }
        ky::Ref<net::Socket> socket = socketFactory_->createSocket(net::Protocol::TCP);
        socket->setBlocking(false);
        socket->setReuseAddress(true);
        const uint32_t address = mode == 3 ? kLoopback : 0;
        const net::BindResult bound = socket->bind(address, port);
        if (bound != net::BindResult::Worked) {
            // A listener that is not bound hears nobody: say why, keep none.
            socket->close();
            listenMode = 0;
            const char* why = net::bindResultName(bound);
            KY_LOG(Error) << "GameServerImpl::setListenMode: cannot bind the game port " << port << ": "
                          << (why ? why : "Invalid");
            throw std::runtime_error(std::string("GameServerImpl::setListenMode: bind() of port ") +
                                     std::to_string(port) + " failed: " + (why ? why : "Invalid"));
        }
        socket->listen(mode == 3 ? 1 : 2);
        listener = socket;
    }
    if (mode == 1) {
        acceptRegistration.reset();
    } else if (!acceptRegistration) {
        acceptRegistration = listener->whenRecvable([this] { acceptConnection(); }, *networkThread_);
    }
}

bool GameServerImpl::hasLanBeacon()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    return lanBeacon != nullptr;
}

void GameServerImpl::startLanBeacon(ky::Json payload)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (lanBeacon)
        return;
    lanBeacon = std::make_unique<net::LanBeacon>(*socketFactory_, *networkThread_, *realClock_, kLanBeaconTag,
                                                 payload.toString("null"));
}

void GameServerImpl::updateLanBeacon(ky::Json payload)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (lanBeacon)
        lanBeacon->setPayload(payload.toString("null"));
}

void GameServerImpl::stopLanBeacon()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    lanBeacon.reset();
}

void GameServerImpl::serverStatistics()
{
    static const uint32_t zone = probe::registerZoneName("GameServerImpl::serverStatistics");
    probe::ScopedZone scope(zone);
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        // No process-wide object counters are registered in this build, so
        // the frame carries the server profiler's own scopes only.
        serverProfiler->endFrame();
        if (const vorl::ProfileNode* frame = serverProfiler->lastFrame())
            sendProfile(*frame, 1.0f, false);
        // Null once the teardown began.
        if (serverStatsAlarm)
            serverStatsAlarm->rearm();
    }
}

// Both call the driver without the server mutex: the server game's NAV
// debugging takes its critical section, which comes before the mutex, and asks
// this server for its default planet, which takes the mutex again. The handle
// is the server's for good and locks itself.
void GameServerImpl::toggleNavDebugging()
{
    if (Driver* d = driverHandle->get())
        d->toggleNavDebug();
}

void GameServerImpl::setNavDebugFocus(const ky::Vec3<float>& position)
{
    if (Driver* d = driverHandle->get())
        d->setNavDebugGoal(position);
}

int32_t GameServerImpl::listenModeForTest()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    return listenMode;
}

ky::Ref<net::Socket> GameServerImpl::listenerForTest()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    return listener;
}

bool GameServerImpl::isUsableSpeed(float speed) { return std::isfinite(speed) && speed > 0.0f && std::isfinite(0.1f / speed); }

std::string GameServerImpl::formatSimTime(int32_t ms)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d:%02d:%02d.%03d [%d]", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60,
                  ms % 1000, ms);
    return text;
}
