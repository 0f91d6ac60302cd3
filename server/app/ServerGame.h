// ServerGame: the server program's game, the one object the engine main makes,
// sets up, updates every frame and destroys. Construction reads the version
// files and the kind of server, sizes the sim's threads and mounts the stock
// content; set-up builds the sockets, the HTTP loader, the log file, the
// engine resources, the game server and the script environment with its
// modules, runs the script "main" and opens the game port. The exit is
// orderly and staged: port closed, script environment gone, simulation shut
// down (waiting for it), game server gone, then the platform's quit.
//
// Official servers also hold the online service: its provider and worker
// (server/online/) come before the log file, the game port listens without
// accepting until the worker is ready, and the exit gives the worker 5
// seconds. Every server reports ladder results and posts beacons through
// LadderReports.
//
// Without --headless the server draws into a window (server/window/): the
// world scene, the status text and the statistics overlay, prepared at
// set-up, refreshed at every update and driven by the pointer. With --http
// the HTTP control server runs from set-up until the exit's first step
// (HttpControlAdaptor.h).
//
// Threads: everything runs on the main thread under the server critical
// section (a recursive lock), which comes before the game server's mutex.
// requestExit may come from the console-control thread: it posts the exit to
// the main-thread queue. The game server's notices arrive as main-thread tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/TaskQueue.h"
#include "server/app/ContentMounts.h"
#include "server/app/ReplayFiles.h"
#include "server/game/GameServer.h"
#include "server/script/FileModule.h"
#include "server/script/ServerModule.h"
#include "server/script/ServerScriptEnv.h"
#include "vorl/platform/Game.h"

namespace ky {
class FakeAlarmClock;
class LogSinkStream;
}  // namespace ky
namespace net {
class HttpLoader;
class HttpTrelNetGameServerProvider;
class LoggingSocketFactory;
class SocketFactory;
}  // namespace net
namespace vorl {
class PngFormat;
class SettingsCache;
class SpecLib;
class TexturePool;
class VexaResourceFormat;
}  // namespace vorl
class GameServerImpl;
class LadderReports;
class NetService;
class ServerGameWindow;

// Referenced by the program's main, so that the game factory ("QV Server"),
// which lives beside the server game, is linked into it.
void serverGameRegistered();

class NavDebugDraw;

class ServerGame : public vorl::Game, public GameServer::Driver, public ServerScriptEnv::Host {
public:
    explicit ServerGame(vorl::Platform& platform);
    ~ServerGame() override;

    // vorl::Game
    void dispatch(vorl::UIEvent& event) override;
    vorl::ren::Renderer* makeRenderer() override;
    void requestExit() override;
    void setup() override;
    float frameInterval() override;
    void update(float seconds) override;
    int exitCode() const override { return failed ? 1 : 0; }

    // The orderly exit; later calls do nothing.
    void exit();
    // The orderly exit of a game that cannot go on (set-up failed, the sim
    // could not be made, a script or file was refused): the program ends
    // with exit code 1. The cause is logged by whoever found it.
    void exitFailed();

    // GameServer::Driver
    void onClientConnected(GameServer::Connection* connection) override;
    void onClientReconnected(GameServer::Connection* connection) override;
    void onClientDisconnected(GameServer::Connection* connection) override;
    void onClientMessage(GameServer::Connection* connection, const std::string& text) override;
    void onModDataUpdated(GameServer::Connection* connection, const ModUpload& upload) override;
    void onSimCreated(int32_t resumed) override;
    void onSimCreateFailed() override;
    void onSimShutdown() override;
    void onSimOutOfTime() override;
    void toggleNavDebug() override;
    void setNavDebugGoal(const ky::Vec3<float>& position) override;
    void mountContent(const std::vector<std::string>& names) override;

    // ServerScriptEnv::Host
    bool readScript(const std::string& name, std::string& source) override;
    ky::AlarmClock& alarmClock() override;
    ky::TaskQueue& mainThreadQueue() override;
    int32_t debugPort() override;
    void scriptMemoryExhausted() override;

    void increaseTimeScale();
    void decreaseTimeScale();
    void shutdownSim();
    void reportMemoryAndRate();

    // The operator's time-scale steps: up by 20% (from 0.001 when stopped),
    // down by a division by 1.2, each within [kMinTimeScale, kMaxTimeScale]
    // (a speed already outside it, which a script may set, is left as it
    // is). Past 100 a tick would be due every millisecond or less, and under
    // --no-waiting every frame would owe millions of ticks.
    static constexpr float kMinTimeScale = 0.001f;
    static constexpr float kMaxTimeScale = 100.0f;
    static float timeScaleUp(float speed);
    static float timeScaleDown(float speed);
    // A --server-id of at least 10 characters ending in "-dedicated".
    static bool isDedicatedServerId(const std::string& serverId);
    // The threads a multithreaded sim ticks on: the sim thread and the
    // parallel-for driver's, one per hardware thread (at least one), capped by
    // --max-threads when set (compared unsigned, so a negative cap never
    // lowers it; a cap of 0 means one thread). At 2 hardware threads that is
    // two: the sim thread and one driver thread run two planets at once.
    static int32_t simThreadCountFor(uint32_t hardwareThreads, bool capSet, int32_t cap);

    // Replays and saves (ReplayFiles). The writer's callers hold the critical
    // section; the readers take it themselves. A failed read asks for the exit.
    // The writer's second caller, the HTTP control API's save request, comes
    // with that API.
    void writeReplayFile(const std::string& prefix, const std::string& name, const std::string& type);
    ky::Json readReplayFile(const std::string& path);
    ky::Json loadSaveFile(const std::string& path, float seconds);

    // What the window shows: the sim's time in ms (" paused" while paused) or
    // "no sim", then the beacon's line; empty without a game server.
    std::string statusText();

    const std::string& getVersion() const { return version; }
    const std::string& getBuildId() const { return buildId; }

private:
    class FileModuleAdaptor : public FileModule::Host {
    public:
        explicit FileModuleAdaptor(ServerGame& game) : game(game) {}
        ky::TaskQueue& taskQueue() override;
        ky::Ref<vorl::Filesystem> filesystem() override;
        ServerGame& game;
        FileModule* module = nullptr;  // borrowed from the environment
    };
    class SimModuleAdaptor;  // SimModuleAdaptor.h
    class HttpControlAdaptor;  // HttpControlAdaptor.h

    // The "server" module's way to the server. The online service's parts
    // (game state, player limit, title statistics, lobby events, ladder
    // maps, title data) go to the worker of official servers, under its
    // mutex inside the critical section; without it they do what a private
    // server does, which is nothing beyond the crash annotation of the state.
    // Ladder results and the beacons go through LadderReports.
    class ServerModuleAdaptor : public ServerModule::Host {
    public:
        explicit ServerModuleAdaptor(ServerGame& game) : game(game) {}
        GameServer* gameServer() override;
        void exit() override;
        void setBeacon(const ky::Json& beacon) override;
        void setMaxClients(uint32_t maxClients) override;
        void setGameState(const std::string& state) override;
        void incrementTitleStatistic(const std::string& name, int32_t amount) override;
        void recordGameEvent(const std::string& name) override;
        ky::Json readReplay(const std::string& path) override;
        ky::Json loadSave(const std::string& path, float seconds) override;
        void createSimFromReplay() override;
        void trimHistoryAndStartSim(float seconds) override;
        void setWriteReplay(bool enabled) override;
        bool writeReplayEnabled() override;
        void setReplayConfig(const ky::Json& summary, const ky::Json& full) override;
        void setGameConfig(const ky::Json& config) override;
        void markLadderGameComplete(const std::vector<ky::Ref<GameServer::Connection>>& winners,
                                    const std::vector<ky::Ref<GameServer::Connection>>& losers,
                                    const std::string& gameType, int32_t duration, int32_t elapsed,
                                    int32_t winnersUnitsCreated, int32_t winnersCommandsGiven,
                                    int32_t losersUnitsCreated, int32_t losersCommandsGiven) override;
        void markLadderGameAbandoned(bool applyPenalty, const std::vector<std::string>& abandoners,
                                     const std::vector<std::string>& remaining, const std::string& gameType) override;
        void markLadderPlayersDisconnected(bool applyPenalty, const std::vector<std::string>& disconnected,
                                           const std::vector<std::string>& remaining,
                                           const std::string& gameType) override;
        void writeReplay(const std::string& name, const std::string& type) override;
        void mountContent(const std::vector<std::string>& names) override;
        ky::Json getLadderMaps() override;
        bool replayFileExists(const std::string& path) override;

        ServerGame& game;
        ServerModule* module = nullptr;  // borrowed from the environment
        ky::Json beacon;                 // the last one setBeacon built, or null
    };

    // What the replay files need of the server game: the game server, the
    // scripts' saved state and the exit.
    class ReplayFilesAdaptor : public ReplayFiles::Host {
    public:
        explicit ReplayFilesAdaptor(ServerGame& game) : game(game) {}
        GameServer* gameServer() override;
        ky::Json describeValidRange() override;
        bool saveScriptState(netutil::TrelProtoPipe& pipe) override;
        bool loadScriptState(netutil::TrelProtoPipe& pipe) override;
        void requestExit() override;

        ServerGame& game;
    };

    void readVersions();
    void setUpCrashReporting(int32_t simThreads);
    bool openTrafficLog();
    void setUpOnlineService();
    void onNetServiceReady(bool ready);
    // The worker's lobby id for the ladder forms, "null" without one.
    std::string ladderLobbyId();
    void openLogFile();
    void applyLimits();
    void setUpWindow();
    void continueExit();

    bool headless = false;
    bool official = false;
    bool dedicated = false;
    bool multiThreadedSim = false;
    std::string version, build, buildId;
    bool replaysEnabled = true;
    uint32_t randomState = 1;
    float elapsedTime = 0;  // seconds, the sum of all update steps
    uint16_t port = 20545;
    ContentMountSettings mountSettings;

    std::unique_ptr<net::SocketFactory> socketFactory;
    std::ofstream trafficLogFile;  // unopened when the traffic log is standard output
    std::unique_ptr<net::LoggingSocketFactory> trafficLogFactory;
    std::atomic<float> trafficLogTime{0};  // elapsedTime, for the sockets' threads
    std::ofstream logFile;
    std::unique_ptr<ky::LogSinkStream> logSink;
    std::unique_ptr<net::HttpLoader> httpLoader;
    std::unique_ptr<net::HttpTrelNetGameServerProvider> provider;  // official servers
    std::unique_ptr<NetService> netService;                        // official servers
    bool netServiceStopping = false;
    std::unique_ptr<LadderReports> ladderReports;
    std::unique_ptr<vorl::SettingsCache> settingsCache;
    std::unique_ptr<vorl::VexaResourceFormat> vexaFormat;
    std::unique_ptr<vorl::PngFormat> pngFormat;
    std::unique_ptr<vorl::TexturePool> texturePool;
    std::unique_ptr<vorl::SpecLib> specLib;
    std::unique_ptr<GameServerImpl> gameServer;
    FileModuleAdaptor fileAdaptor{*this};
    ServerModuleAdaptor serverAdaptor{*this};
    ReplayFilesAdaptor replayAdaptor{*this};
    std::unique_ptr<ReplayFiles> replayFiles;  // made at set-up, with the game server
    std::unique_ptr<SimModuleAdaptor> simAdaptor;
    std::unique_ptr<ServerScriptEnv> scriptEnv;
    std::unique_ptr<HttpControlAdaptor> httpControl;  // with --http
    std::unique_ptr<ServerGameWindow> window;         // without --headless
    // While NAV debugging is on; goes before the window's scene.
    std::unique_ptr<NavDebugDraw> navDebugDraw;
    std::unique_ptr<ky::FakeAlarmClock> simulatedClock;  // only with --no-waiting
    ky::CriticalSection criticalSection;

    // The main thread's queue as the scripts' own tasks see it (timers, file
    // and planet-build completions): each runs under criticalSection, as every
    // other entry into the script engine does (set-up, update, the driver
    // callbacks), so the engine's lock is always taken inside criticalSection
    // and never the other way round.
    class ScriptTaskQueue final : public ky::TaskQueue {
    public:
        explicit ScriptTaskQueue(ServerGame& game) : game(game) {}
        void enqueue(ky::Task task) override;

    private:
        ServerGame& game;
    };
    ScriptTaskQueue scriptQueue{*this};

    bool exitStarted = false;
    bool failed = false;  // exitFailed was called: the program exits with 1
    bool simShutdownPending = false;
    bool exitAfterSimShutdown = false;
};
