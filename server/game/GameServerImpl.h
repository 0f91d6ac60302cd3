// GameServerImpl: the game server of one server process. It owns the three
// named workers, the simulation and its three copies of the histories, the
// history server that streams them, the listening socket and LAN beacon, the
// client connections, the AI brains and the server mods.
//
// Threads:
//   "SimThread"     sim creation, every tick with its AI run and its copy of
//                   the sim history into the stage copy, the first shutdown
//                   stage, every script-facing sim call and client command.
//   "UpdateThread"  the stage-to-served copy after each tick, the history
//                   server's pass every 1/32 s, the server statistics every
//                   1.0 s, the second shutdown stage.
//   "NetworkThread" accepting, the login road, command decoding, sending
//                   the sim statistics, the LAN beacon's sockets.
//   main thread     the driver's notices and every script call.
// A multithreaded tick, its AI run and its copies spread over the
// parallel-for driver, whose threads and the calling one ("SimThread" or
// "UpdateThread") share the work.
//
// Lock order, outer first (a new lock is added here first):
//   the server game's critical section
//   -> serverMutex
//        -> simStateMutex
//        -> the history server's mutex -> historyLock (shared)
//        -> historyLock (exclusive) -> stageMutex
//        -> brainListMutex
//   historyLock (exclusive) -> stageMutex also without serverMutex (the copy
//   on "UpdateThread"). No code takes serverMutex while it holds
//   simStateMutex, stageMutex or historyLock; the tick never takes
//   serverMutex; nobody waits for "SimThread" while holding serverMutex, and
//   no handle is released with it held (a handle's detach takes it).
//
// Files: GameServerImpl.cpp (frame: workers, listen modes, beacon, statistics,
// teardown), GameServerSim.cpp (sim life and the tick), GameServerHistory.cpp
// (copies, history server, memory report), GameServerReplay.cpp (replays and
// saves), GameServerMods.cpp (mods), GameServerAI.cpp (AI brains and start
// locations), GameServerScript.cpp (the script-facing sim operations). The
// connection side (ConnectionImpl, the login road, the commands) lives in its
// own files; the handles in server/handles/.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "history/EntityHistoryFactory.h"
#include "ky/Counted.h"
#include "ky/DListItem.h"
#include "ky/Json.h"
#include "ky/Monitor.h"
#include "ky/Ref.h"
#include "server/game/GameServer.h"
#include "sim/world/SimServices.h"
#include "trelproto/records/ModFileData.h"
#include "trelproto/records/SimResumeState.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/profiler/ProfileNode.h"

class AIBrain;
struct CommandSender;
class ConnectionImpl;
class EntityHistory;
class HistoryServer;
class HistoryWorld;
class NeuralNetworkCollective;
class ServerMessage;
class Sim;
class SimArmy;
class SimHandleImpl;
class ViewpointEvaluatorFactory;
struct ArmyInfo;
namespace ky {
class AlarmClock;
class Event;
class IntervalAlarm;
class TaskQueue;
class WhenHandle;
}  // namespace ky
namespace net {
class LanBeacon;
class Socket;
class SocketFactory;
}  // namespace net
namespace vorl {
class AsyncParallelForDriver;
class ConsoleVarBase;
class Profiler;
class SpecLib;
class ThreadPool;
class WorkerThread;
}  // namespace vorl
namespace modutil {
class LoadedRemoteModCollection;
class MountedRemoteModCollection;
}  // namespace modutil

// The online-service worker of official servers (not built yet: always null).
class OnlineServiceWorker;

// The counted holder of the driver pointer. Every task the server posts to
// the main thread holds this, never the server, so a notice that runs after
// the server died still finds it (the pointer is then what setDriver left).
class DriverHandle : public ky::Counted {
public:
    // Under the handle's own lock; null when no driver is set.
    GameServer::Driver* get();
    void set(GameServer::Driver* driver);

private:
    std::mutex lock;
    GameServer::Driver* driver = nullptr;
};

class GameServerImpl final : public GameServer {
public:
    // Everything given is borrowed and must outlive the server. onlineWorker
    // is null without an online service; simClock is a fake clock when the
    // server must not wait. throttle: the slow-down rule may lengthen ticks.
    GameServerImpl(vorl::Profiler* platformProfiler, vorl::ThreadPool* backgroundPool,
                   vorl::AsyncParallelForDriver* parallelFor, OnlineServiceWorker* onlineWorker,
                   vorl::SpecLib* specLib, net::SocketFactory* socketFactory, uint16_t port,
                   ky::AlarmClock* realClock, ky::TaskQueue* mainQueue, ky::AlarmClock* simClock,
                   int32_t throttle, std::string version, std::string buildId, bool multithreaded,
                   bool officialDedicated);
    ~GameServerImpl() override;
    GameServerImpl(const GameServerImpl&) = delete;
    GameServerImpl& operator=(const GameServerImpl&) = delete;

    // GameServer
    void setDriver(Driver* driver) override;
    uint16_t getPort() override { return port; }
    void setListenMode(int32_t mode) override;
    bool hasLanBeacon() override;
    void startLanBeacon(ky::Json payload) override;
    void updateLanBeacon(ky::Json payload) override;
    void stopLanBeacon() override;
    void createSim(const SystemConfig& simConfig, const SystemConfig& historyConfig) override;
    bool hasSim() override { return simExists.load(); }
    uint32_t gameSeed() override;
    int32_t stageEndTime() override;
    bool isPaused() override;
    void setPaused(bool paused) override;
    void step() override;
    void requestHistoryCopy() override;
    float getSimSpeed() override;
    void setSimSpeed(float speed) override;
    float getEffectiveSimSpeed() override;
    void simShutdown() override;
    void simSync() override;
    void reloadUnitSpecs() override;
    bool hasHistoryServer() override;
    void shutdownHistoryServer() override;
    int32_t historyEndTime() override;
    uint32_t currentTime() override;
    // With a built sim, its time after its last tick; otherwise the served
    // copy's end of time, -1 without one. serverMutex held.
    int32_t gameTime();

    ky::Ref<PlanetHandle> defaultPlanet() override;
    ky::Ref<PlanetHandle> planet(uint64_t index) override;
    ky::Ref<PlanetHandle> fetchPlanet(uint32_t id) override;
    ky::Ref<ArmyHandle> createArmy(ky::StringRange name, uint32_t primaryColor, uint32_t secondaryColor,
                                   ky::StringRange specTag) override;
    ky::Ref<ArmyHandle> fetchArmy(uint32_t id) override;
    ky::Ref<PlayerHandle> createPlayer(const ky::Ref<ArmyHandle>& army, ky::StringRange name) override;
    ky::Ref<PlayerHandle> fetchPlayer(uint32_t id) override;
    ky::Ref<UnitHandle> createUnit(const ky::Ref<ArmyHandle>& army, ky::StringRange specPath,
                                   const ky::Ref<PlanetHandle>& planet, const ky::Vec3<float>& position,
                                   const ky::Quat<float>& orientation, bool built) override;
    ky::Ref<UnitHandle> fetchUnit(uint32_t id) override;
    ky::Ref<AudioVisualEffectHandle> createAudioVisualEffect(ky::StringRange specPath, int32_t spawnTime,
                                                             int32_t retireTime, const ky::Ref<PlanetHandle>& planet,
                                                             const ky::Ref<ArmyHandle>& army,
                                                             const ky::Vec3<float>& position,
                                                             const ky::Quat<float>& orientation) override;
    ky::Ref<AudioVisualEffectHandle> fetchAudioVisualEffect(uint32_t id) override;
    void finalizeArmyEconomy(const ky::Ref<ArmyHandle>& army) override;
    void setEconomyModifier(const ky::Ref<ArmyHandle>& army, float rate) override;
    void awardBountyToKiller(const ky::Ref<ArmyHandle>& army, float bounty) override;
    void setAllianceState(const ky::Ref<ArmyHandle>& a, const ky::Ref<ArmyHandle>& b,
                          DiplomaticState state) override;
    DiplomaticState getAllianceState(const ky::Ref<ArmyHandle>& a, const ky::Ref<ArmyHandle>& b) override;
    ky::Ref<AIHandle> createAIBrain(const ky::Ref<ArmyHandle>& army, ky::Json personality) override;
    void prepareStartLocation(uint64_t planetIndex, int32_t unused, const ky::Vec3<float>& position,
                              float radius) override;
    void issueScriptMove(const UnitOrderMessage& move) override;
    void issueScriptPatrol(const UnitOrderMessage& patrol) override;
    void issueScriptSelfDestruct(const SelfDestructMessage& selfDestruct) override;

    void dumpHistory(std::ostream& out) override;
    bool loadReplay(netutil::TrelProtoPipe& reader, ky::Json& infoJson) override;
    bool writeReplay(netutil::TrelProtoPipe& writer, ky::Json& infoJson) override;
    void setConfig(ky::Json configSummary, ky::Json config) override;
    void setGame(ky::Json game) override;
    ky::Json getGame() override;
    ky::Json getConfigSummary() override;
    ky::Json getConfig() override;
    bool loadSave(netutil::TrelProtoPipe& reader, ky::Json& infoJson, float seconds) override;
    void createSimFromSave() override;
    void trimHistoryAndStartSim(float seconds) override;
    void describeHistoryStats(ky::Json& out) override;

    std::string getModUpdateAuthToken() override;
    void resetModUpdateAuthToken() override;
    bool loadAndMountModFileData(const ModUpload& upload) override;
    ky::Json getModCollectionInfo() override;
    std::vector<ModFileDataPackage> getModFileData() override;

    void toggleNavDebugging() override;
    void setNavDebugFocus(const ky::Vec3<float>& position) override;
    void setRequiredContent(const std::vector<std::string>& names) override;

    // --- The connection side's entry points (ConnectionImpl, the login road
    // and the commands are defined in their own files). All on
    // "NetworkThread" with serverMutex held unless said.
    void acceptConnection();
    void loginTimeout(const ky::Ref<ConnectionImpl>& connection);
    void recvLogin(const ky::Ref<ConnectionImpl>& connection);
    void redeemTicket(const ky::Ref<ConnectionImpl>& connection, ky::Ref<net::GSPlayerInfo> player);
    void handleLogin(const ky::Ref<ConnectionImpl>& connection);
    void sendAcceptance(const ky::Ref<ConnectionImpl>& connection);
    void recvCmd(const ky::Ref<ConnectionImpl>& connection);
    // The command channel ended or failed: Disconnected, the driver told.
    void disconnect(const ky::Ref<ConnectionImpl>& connection);
    // With serverMutex held: opens the history channel, connects it to the
    // history server and sends "sim_created"; detach undoes that.
    void attachConnection(ConnectionImpl& connection);
    void detachConnection(ConnectionImpl& connection);
    // On "SimThread". `from` is the sending connection as its command was
    // read (server/game/ClientCommands.h), or null for the scripts (no filter).
    void IssueMove(const UnitOrderMessage& move, const CommandSender* from);
    void IssuePatrol(const UnitOrderMessage& patrol, const CommandSender* from);
    void IssueSelfDestruct(const SelfDestructMessage& selfDestruct, const CommandSender* from);
    // The AI side of ArmyHandle::getInfo, on the caller's thread under
    // serverMutex: whether a brain plays the army of that id, its
    // personality (null without) and a new AI handle of it (null without).
    void getArmyInfo(uint32_t armyId, ArmyInfo& info);

    // With serverMutex held, over the connection list (defined with
    // ConnectionImpl): attach every Connected connection to the history
    // server; detach every attached one; send a message to every Connected
    // one; push every socket pipe's buffered output and take its byte counts;
    // reset every connection until the list is empty.
    void attachConnectedClients();
    void detachAllClients();
    void sendToConnectedClients(const ServerMessage& message);
    void pushClientOutput(int64_t& sentBytes, int64_t& receivedBytes);
    void resetAllClients();

    // --- What the connection side and the handles reach.
    std::mutex& mutex() { return serverMutex; }
    vorl::WorkerThread& simThread() { return *simThread_; }
    vorl::WorkerThread& networkThread() { return *networkThread_; }
    vorl::WorkerThread& updateThread() { return *updateThread_; }
    ky::AlarmClock& realClock() { return *realClock_; }
    ky::TaskQueue& mainQueue() { return *mainQueue_; }
    net::SocketFactory& socketFactory() { return *socketFactory_; }
    OnlineServiceWorker* onlineWorker() { return onlineWorker_; }
    const ky::Ref<DriverHandle>& driver() { return driverHandle; }
    vorl::Profiler& simProfiler() { return *simProfiler_; }
    vorl::SpecLib* specLib() { return specLib_; }
    const std::string& version() const { return version_; }
    const std::string& buildId() const { return buildId_; }
    bool officialDedicated() const { return officialDedicated_; }
    // With serverMutex held (the sim itself only on "SimThread").
    Sim* sim() { return sim_.get(); }
    HistoryServer* historyServer() { return historyServer_.get(); }
    const SystemConfig& historyConfig() const { return historyConfig_; }
    ky::DListItem<ConnectionImpl>& connections() { return connections_; }
    ky::DListItem<SimHandleImpl>& handles() { return handles_; }
    // "SimThread" only; other threads take the snapshot.
    const std::vector<ky::Ref<AIBrain>>& aiBrains() const { return aiBrains_; }
    // The references must be dropped before the sim shuts down: a brain's
    // destructor reads its army, which dies with the sim.
    std::vector<ky::Ref<AIBrain>> aiBrainsSnapshot();
    // The script-facing handle of a brain, with serverMutex held.
    ky::Ref<AIHandle> makeAIHandle(const ky::Ref<AIBrain>& brain);
    // Fatal on "SimThread": `operation` waits for a task of that thread.
    void checkNotOnSimThread(const char* operation) const;
    bool onSimThread() const;
    // "SimThread" has been shut down (the server's teardown): nothing may be
    // posted to it any more.
    bool simThreadStopped() const { return simThreadStopped_.load(); }
    // Detaches every live handle (GameServerImpl's teardown and the sim's
    // first shutdown stage, before the brains and the sim go): their
    // entities are let go on the calling thread.
    void detachAllHandles();

    // One step of the copy chain: every source history changed since
    // lastChangeCount is copied into (or cloned into) the destination, then
    // trimmed to the source's end of time with its marks cleared; the
    // destination's end of time follows. With `retired`, copies whose retire
    // time changed are filed there by it. With a parallel-for driver the
    // copies run as its jobs. Returns the number of histories copied.
    static int32_t copyHistories(HistoryWorld& source, HistoryWorld& destination, uint32_t& lastChangeCount,
                                 std::multimap<int32_t, EntityHistory*>* retired,
                                 vorl::AsyncParallelForDriver* parallelFor);
    // Detaches and deletes every history of a copy the server owns, then the copy.
    static void destroyWorld(std::unique_ptr<HistoryWorld>& world);

    // The tick period in seconds for a speed and k slow-down steps, computed
    // as the tick alarm is: 32-bit 0.1 / speed times the 64-bit 1.25^k.
    static float tickPeriod(float speed, int32_t slowdownSteps);
    // The slow-down steps for an average tick of avgSeconds at the given
    // speed, as the rule re-evaluates them (throttle 0 gives 0).
    static int32_t slowdownStepsFor(float avgSeconds, float speed, bool throttle);
    // "0:01:00.000 [60000]" for 60000 ms.
    static std::string formatSimTime(int32_t ms);
    // Whether `speed` can time a tick: finite and above 0.
    static bool isUsableSpeed(float speed);
    // Compared in constant time over the longer length.
    static bool tokensEqual(const std::string& a, const std::string& b);
    // 16 random bytes as lowercase 8-4-4-4-12 hex.
    static std::string makeToken();

    // Sees every statistics message as it goes to the clients (kind
    // "sim_stats" or "server_stats", the payload), on the sending thread.
    // Set before anything runs.
    std::function<void(const char* kind, const std::vector<uint8_t>& payload)> statsObserverForTest;

    // State readers for tests (each under the lock that guards it).
    int32_t slowdownStepsForTest();
    int32_t pendingStepsForTest();
    float tickPeriodNowForTest();
    std::string simTimeAnnotation();
    int32_t listenModeForTest();
    ky::Ref<net::Socket> listenerForTest();
    size_t neuralNetworkCollectiveCount();
    // With no sim: the loaded sim history's end (-1 without one), and a
    // history's retire time there (-2 when it holds none of that id).
    int32_t simHistoryEndForTest();
    int32_t simHistoryRetireForTest(uint32_t id);
    // The cut of trimHistoryAndStartSim in ms (-1: the history's end).
    static int32_t trimTimeForTest(float seconds);
    // Feeds one tick duration to the slow-down rule as a tick would.
    void recordTickDurationForTest(float seconds);
    // The seed of the sims created from now on (tests and benchmarks fix it
    // so that a game replays; otherwise the calendar's).
    void setSimSeed(uint32_t seed);
    // Runs `f` on "SimThread" with the sim (none: not run) and waits.
    void runOnSimThreadForTest(const std::function<void(Sim&)>& f);
    // Whether the stage or the served copy holds a history of that id.
    bool stageHoldsForTest(uint32_t id);
    bool servedHoldsForTest(uint32_t id);

private:
    class SimSpeedVar;

    // Sim life and tick (GameServerSim.cpp).
    void doCreateSim();
    void doSimTick();
    void doSimShutdown();
    void doSimShutdownStageTwo();
    void adjustTickPeriod(bool force);         // simStateMutex held
    void updateSimTimeAnnotation();            // simStateMutex held
    void startTickAlarm();                     // simStateMutex held
    // On "SimThread": the sim can tick no more; stops the ticks, logs and
    // tells the driver once.
    void endOfSimTime();
    void runAIBrains();                        // "SimThread"
    void postUnitSpecReload();                 // serverMutex held
    ky::Ref<AIBrain> buildAIBrain(uint32_t armyId, const ky::Json& personality);  // "SimThread"

    // The script-facing operations (GameServerScript.cpp). runScenario runs
    // `work` on "SimThread" under the "scenario" scope while the caller
    // waits without serverMutex; without a sim (then or when it runs) it
    // does nothing. postScenario posts the same and returns.
    void noteSimThread();
    void runScenario(uint32_t zone, const char* operation, const std::function<void()>& work);
    void postScenario(std::function<void()> work);
    // A handle of what `find` returns, made on "SimThread" under serverMutex;
    // `recheck`: also null once a shutdown has begun.
    template <class HandleT, class Impl, class Entity>
    ky::Ref<HandleT> handleFromSim(uint32_t zone, const char* operation, bool recheck,
                                   const std::function<Entity*(Sim&)>& find);
    static void finalizeEconomy(SimArmy& army);
    static void payBounty(SimArmy& army, float bounty);
    static void changeAlliance(SimArmy& a, SimArmy& b, DiplomaticState state);
    void postToMain(std::function<void(Driver&)> notice);
    // Speed from the console variable: refused like setSimSpeed's.
    void setSimSpeedFromConsole(float speed);

    // Histories (GameServerHistory.cpp).
    void destroySimHistory();  // "SimThread", or with no sim
    void startHistoryServer(const SystemConfig& config);  // serverMutex held
    void startHistoryUpdateAlarm();                        // serverMutex held
    int32_t copyHistory(HistoryWorld& source, HistoryWorld& destination, uint32_t& lastChangeCount,
                        bool toStage);
    void copySimHistory();       // "SimThread"
    void copyStageHistory();     // "UpdateThread"
    void historyUpdate();        // "UpdateThread"
    void serverStatistics();     // "UpdateThread"
    void sendSimProfilerHistoryData();  // "NetworkThread"
    void sendProfile(const vorl::ProfileNode& profile, float scale, bool simKind);  // serverMutex held

    // Replays (GameServerReplay.cpp); serverMutex held unless said.
    std::unique_ptr<HistoryWorld> readReplay(netutil::TrelProtoPipe& reader, SystemConfig& config,
                                             ky::Json& infoJson);
    void describeGame(ky::Json& infoJson, const ky::Json& armies);
    // What a stream needs of the running sim, taken on "SimThread" between
    // ticks (no lock held): the resume state and the army descriptions,
    // with "UpdateThread" parked after the copy of that tick until
    // `release` is set.
    struct SimSnapshot {
        bool taken = false;
        SimResumeState resume;
        ky::Json armies;
        std::shared_ptr<ky::Event> release;
    };
    SimSnapshot takeSimSnapshot();
    ky::Json describeArmies();  // "SimThread"

    // Mods (GameServerMods.cpp); serverMutex held.
    bool mountMods();
    void resetModUpdateAuthTokenLocked();

    // Teardown helper: listen mode 0 under serverMutex.
    void closeListenerLocked();

    // --- Construction parameters.
    vorl::Profiler* platformProfiler;
    vorl::ThreadPool* backgroundPool;
    vorl::AsyncParallelForDriver* parallelFor;
    OnlineServiceWorker* onlineWorker_;
    vorl::SpecLib* specLib_;
    net::SocketFactory* socketFactory_;
    const uint16_t port;
    ky::AlarmClock* realClock_;
    ky::TaskQueue* mainQueue_;
    ky::AlarmClock* simClock;
    const int32_t throttle;

    // --- Locks.
    std::mutex serverMutex;
    std::mutex simStateMutex;
    std::mutex stageMutex;
    ky::Monitor historyLock;

    // --- Driver, listener, beacon (serverMutex).
    ky::Ref<DriverHandle> driverHandle;
    int32_t listenMode = 0;
    ky::Ref<net::Socket> listener;
    std::unique_ptr<ky::WhenHandle> acceptRegistration;
    std::unique_ptr<net::LanBeacon> lanBeacon;

    // --- Simulation.
    std::unique_ptr<vorl::Profiler> simProfiler_;
    SystemConfig simConfig;
    SimServices simServices;
    std::unique_ptr<vorl::WorkerThread> simThread_;
    std::atomic<std::thread::id> simThreadId{};  // set by SimThread's first task
    std::atomic<bool> simThreadStopped_{false};
    int32_t simResumed = 0;
    std::optional<uint32_t> madeSeed;  // the last sim's own seed; under serverMutex
    std::atomic<bool> simExists{false};
    bool shutdownFinished = true;
    std::mutex jsonMutex;  // the three values the scripts store with a game
    ky::Json configSummary;
    ky::Json config;
    ky::Json game;
    SystemConfig resumeConfig;
    // Written on "SimThread" only (doCreateSim, the tick, stage one); the
    // loaders install it with no sim.
    std::unique_ptr<HistoryWorld> simHistory;
    bool simHistoryHeld = false;  // its histories are ours until a Sim takes them over
    uint32_t simHistoryCopied = 0;  // change count last copied into the stage
    std::unique_ptr<Sim> sim_;

    // --- Timing (simStateMutex).
    float simSpeed = 1.0f;
    float effectiveSimSpeed = 0.0f;
    int32_t slowdownSteps = 0;
    int32_t pendingSteps = 0;
    std::unique_ptr<ky::IntervalAlarm> tickAlarm;
    std::deque<float> tickDurations;  // seconds, oldest first, at most kDurationWindow
    float tickDurationSum = 0.0f;
    // The end of time the annotation shows; the sim history is "SimThread"'s.
    int32_t annotatedSimTime = -1;  // -1: no sim
    // The sim's time after its last tick (ms), what the scripts read as the
    // game's time: the served copy follows it on "UpdateThread", some time
    // later. -1 until "SimThread" has built the sim.
    int32_t tickedSimTime = -1;
    bool outOfTime = false;  // the sim reached Sim::kLastTickEnd: logged and told once
    std::string annotationText;     // what "ServerSimTime" was last set to

    // --- Handles (serverMutex).
    ky::DListItem<SimHandleImpl> handles_;

    // --- Histories.
    std::unique_ptr<HistoryWorld> stageCopy;  // stageMutex
    uint32_t stageCopied = 0;                 // change count last copied into the served copy
    std::multimap<int32_t, EntityHistory*> retiredStage;  // stageMutex
    std::vector<std::string> consoleVarNames;
    std::unique_ptr<SimSpeedVar> simSpeedVar;
    SystemConfig historyConfig_;
    std::unique_ptr<HistoryWorld> servedCopy;  // historyLock
    QVEntityHistoryFactory historyFactory;
    std::vector<std::unique_ptr<ViewpointEvaluatorFactory>> evaluatorFactories;
    std::unique_ptr<HistoryServer> historyServer_;
    double lastHistoryUpdate = 0;  // seconds of the real clock
    std::unique_ptr<ky::IntervalAlarm> historyUpdateAlarm;

    // --- Network.
    std::unique_ptr<vorl::WorkerThread> networkThread_;
    ky::DListItem<ConnectionImpl> connections_;
    std::unique_ptr<vorl::WorkerThread> updateThread_;

    // --- Statistics.
    std::unique_ptr<vorl::Profiler> serverProfiler;
    std::unique_ptr<ky::IntervalAlarm> serverStatsAlarm;
    int32_t profileCountdown = 10;
    int32_t profileReload = 10;
    bool profileReady = false;
    int32_t profiledFrames = 0;
    std::mutex profileMutex;
    vorl::ProfileNode profileAccumulator;  // profileMutex
    std::vector<std::pair<vorl::ProfileNode, float>> profileSnapshots;  // profileMutex; with their scale

    // --- AI. The brain list is written on "SimThread" only (brains are
    // built there), so the tick reads it without a lock.
    std::vector<ky::Ref<NeuralNetworkCollective>> neuralNetworks;  // "SimThread"
    std::mutex brainListMutex;  // taken by "SimThread" to change the list, by others to read it
    std::vector<ky::Ref<AIBrain>> aiBrains_;

    // --- Mods (serverMutex).
    std::string modUpdateAuthToken;
    std::shared_ptr<modutil::LoadedRemoteModCollection> loadedMods;
    std::shared_ptr<modutil::MountedRemoteModCollection> mountedMods;
    std::vector<std::string> requiredContent;

    const std::string version_;
    const std::string buildId_;
    const bool multithreaded;
    const bool officialDedicated_;
};
