// ServerGame: construction, set-up and destruction. The running life (update,
// keys, driver notices, the staged exit) is in ServerGameRun.cpp.
#include "server/app/ServerGame.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "ky/Cores.h"
#include "ky/CrashTest.h"
#include "ky/FakeAlarmClock.h"
#include "ky/Log.h"
#include "ky/LogSink.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/Probe.h"
#include "ky/SpecialDir.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "nav/debug/NavDebugDraw.h"
#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "net/LoggingSocket.h"
#include "net/SocketFactory.h"
#include "planet/PlanetBP.h"
#include "server/app/HttpControlAdaptor.h"
#include "server/app/ServerOptions.h"
#include "server/app/ServerGameWindow.h"
#include "server/app/SimModuleAdaptor.h"
#include "server/game/GameServerImpl.h"
#include "server/online/GameServerProvider.h"
#include "server/online/LadderReports.h"
#include "server/online/NetService.h"
#include "server/script/ConsoleModule.h"
#include "server/script/EnvModule.h"
#include "server/script/V8Module.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/CrashReporting.h"
#include "vorl/platform/LogFiles.h"
#include "vorl/platform/Platform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/resources/PngFormat.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "vorl/threads/ThreadPool.h"

namespace so = serveroptions;

namespace {

// The program's one game factory.
vorl::GameClassFactorySingleton<ServerGame> factory("QV Server");

// The first whitespace-separated word of a file, or empty.
std::string firstWord(const std::string& path)
{
    // A missing file and a blank one both end as an empty word, which the callers take as "no
    // value". A file holding "1234 extra" gives "1234".
    std::ifstream in;
    ky::openIfstream(in, path);
    std::string word;
    if (in)
        in >> word;
    return word;
}

}  // namespace

// Has no work to do when called, but a program that calls it must link this object file, and with
// it the static factory above.
void serverGameRegistered() {}

ServerGame::ServerGame(vorl::Platform& platform) : vorl::Game(platform)
{
    // Start value from the clock, kept until setup replaces it with one made from the game's seed.
    // The product wraps modulo 2^32, and a seed of 0 would give 0, so 1 stands in for it.
    const uint32_t seconds = uint32_t(std::time(nullptr));
    randomState = seconds == 0 ? 1 : uint32_t(uint64_t(seconds) * 2463534242u);
    replaysEnabled = !so::disableReplays.isSet;
    headless = so::headless.isSet;
    // Only the presence of all four options counts here, not their values; with three of them the
    // server is not official. The dedicated flag is independent of this one, as it looks only at
    // the end of the server ID.
    official = so::trelnetUrl.isSet && so::trelnetSecret.isSet && so::serverId.isSet && so::lobbyId.isSet;
    dedicated = so::serverId.isSet && isDedicatedServerId(so::value(so::serverId));

    mountSettings = ContentMountSettings::fromProgram(platform.getUserDataDirectory());
    mountContent({});

    // Set before the version lines below are logged, so they already obey the chosen threshold.
    if (so::logThreshold.isSet)
        ky::logThreshold = so::logThresholdFor(so::logThreshold.value);
    platform.setWindowSettingsDisabled(true);

    // Must run before setUpCrashReporting, which copies version and buildId into the crash
    // annotations.
    readVersions();
    KY_LOG(Info) << "Loaded buildID " << buildId;
    KY_LOG(Info) << "Loaded build " << build;
    KY_LOG(Info) << "Loaded version " << version;

    // The texts must outlive the record, which points into them.
    static const std::string replayThreads = "1", otherThreads = "6";
    // Must come before the option is read below. It replaces a thread count given by the operator:
    // an official server is capped at 6 threads, or at 1 when it plays a replay, which leaves the
    // sim single-threaded.
    if (official)
        so::maxThreads.setValue(so::value(so::gameMode) == "replay" ? replayThreads : otherThreads);
    // Stays 1 for an unofficial server that did not ask for multi-threading, whatever thread cap
    // it was given.
    int32_t simThreads = 1;
    if (official || so::mtEnabled.isSet) {
        int32_t cap = 0;
        // A cap counts only if its text also parses as a whole number; otherwise the core count
        // alone decides.
        const bool capSet = so::maxThreads.isSet && so::maxThreads.intValue(cap);
        simThreads = simThreadCountFor(unsigned(ky::usableCoreCount()), capSet, cap);
        multiThreadedSim = simThreads > 1;
        if (multiThreadedSim) {
            // The sim thread ticks beside the driver's threads and lends
            // itself to their passes: the driver takes the other threads of
            // the count. Made before anything asks for the driver, which
            // would make one of the background pool's size.
            parallelForDriver = std::make_unique<vorl::AsyncParallelForDriver>(simThreads - 1);
            KY_LOG(Info) << "Multi-threaded sim: " << simThreads << " threads";
        }
    }
    // Needs the final thread count, which goes into the crash annotations.
    setUpCrashReporting(simThreads);
    // With this clock present, setup and alarmClock() hand it out as the sim's time; without it
    // they fall back on the platform's clock.
    if (so::noWaiting.isSet)
        simulatedClock = ky::FakeAlarmClock::create();
}

// The cap can lower the count but not raise it, and the result is at least 1 even if the machine
// reports no cores. 16 cores with a cap of 6 give 6, 4 cores with a cap of 6 give 4, and a cap of
// 0 gives 1.
int32_t ServerGame::simThreadCountFor(uint32_t hardwareThreads, bool capSet, int32_t cap)
{
    uint32_t count = std::max(hardwareThreads, 1u);
    if (capSet)
        count = std::max(std::min(count, uint32_t(cap)), 1u);
    return int32_t(count);
}

bool ServerGame::isDedicatedServerId(const std::string& id)
{
    // The length test must come first: for a shorter ID the unsigned subtraction would wrap and
    // compare would throw. For "eu-1-dedicated", 14 characters, the comparison starts at 4 and
    // matches; the bare suffix matches too.
    return id.size() >= 10 && id.compare(id.size() - 10, 10, "-dedicated") == 0;
}

void ServerGame::readVersions()
{
    // The version files lie in the folder above the program's.
    const std::string dir = ky::executableParentDirectory();
    const std::string versionWord = firstWord(ky::joinNativePath(dir, "version.txt"));
    // The first source present wins: the buildId option, then the version option, then the file,
    // then "unknown". The buildId option lands in version; the buildId member is filled further
    // down from buildid.txt or its fallback.
    if (so::buildId.isSet)
        version = so::value(so::buildId);
    else if (so::version.isSet)
        version = so::value(so::version);
    else
        version = versionWord.empty() ? "unknown" : versionWord;
    build = firstWord(ky::joinNativePath(dir, "build.txt"));
    if (build.empty())
        build = "unknown";
    const std::string buildIdPath = ky::joinNativePath(dir, "buildid.txt");
    buildId = firstWord(buildIdPath);
    // Without the file the build ID is made from the version: "000123" gives "20181219000123". An
    // unknown version gives the fixed ID ending in zeros, so the member is not left empty.
    if (buildId.empty()) {
        KY_LOG(Warn) << "Unable to read " << buildIdPath;
        buildId = version != "unknown" ? "20181219" + version : "20181219000000";
    }
}

void ServerGame::setUpCrashReporting(int32_t simThreads)
{
    // Official is tested first, so a server that is both official and dedicated is reported as
    // official.
    const char* kind = official ? "official-server" : dedicated ? "official-dedicated-server" : "private-server";
    const std::string dumpDir = ky::crashDumpDirectory(ky::joinNativePath(platform->getUserDataDirectory(), "log"));
    // Stands before the early return, so it also runs on servers that get no crash reporting.
    reportMemoryAndRate();
    // A private server gets crash reporting only on request; official and dedicated ones have it
    // without asking.
    if (!official && !dedicated && !so::enableCrashReporting.isSet) {
        KY_LOG(Warn) << "Crash reporting disabled.";
        return;
    }
    vorl::crashreport::install(dumpDir, so::value(so::lobbyId), so::enableFullMemoryMinidump.isSet ? 2 : 1);
    // The collection endpoint and the uploader's name are settings with no
    // built-in value on this platform: dumps are kept, nothing is sent.
    const std::string uploaderName;
    vorl::crashreport::setUploader("", uploaderName.empty() ? std::string()
                                                            : ky::joinNativePath(ky::parentPath(ky::executablePath(), 1),
                                                                                 uploaderName));
    vorl::crashreport::setAnnotation("ProductName", "Quorvant");
    vorl::crashreport::setAnnotation("Program", kind);
    vorl::crashreport::setAnnotation("VersionString", version);
    vorl::crashreport::setAnnotation("BuildID", buildId);
    vorl::crashreport::setAnnotation("LogicalCoreCount", std::to_string(platform->getCpuCount()));
    vorl::crashreport::setAnnotation("PhysicalMemorySizeInMB", std::to_string(platform->getSystemRamMB()));
    vorl::crashreport::setAnnotation("SimThreads", std::to_string(simThreads));
    vorl::crashreport::setAnnotation("Platform", "linux");
}

vorl::ren::Renderer* ServerGame::makeRenderer()
{
    // A headless server draws nothing; any other draws its window.
    if (headless)
        return new vorl::ren::NullRenderer();
    return vorl::Game::makeRenderer();
}

void ServerGame::setup()
{
    // Held for the whole set-up. The ladder callback, the online service's notice and the scripts'
    // queued tasks take the same lock, so one arriving on another thread waits until everything
    // here is built.
    ky::CriticalSectionLock lock(criticalSection);
    // The default must be in place, and the option applied, before setUpOnlineService runs, as
    // that hands the port number to the online service.
    port = 20545;
    probe::setCaptureDirectory(so::outputDir.isSet ? so::value(so::outputDir)
                                                   : ky::joinNativePath(platform->getUserDataDirectory(), "PerfLogs"));
    if (so::port.isSet)
        port = uint16_t(so::portNumber(so::port.value));
    vorl::crashreport::setAnnotation("Lobby", so::value(so::lobbyId));
    vorl::crashreport::setAnnotation("Server", so::value(so::serverId));

    // Made before openTrafficLog, whose logging factory wraps this one by reference.
    socketFactory = net::createSocketFactory();
    // A traffic log that was asked for but cannot be opened stops the set-up here, so the
    // destructor must cope with members that were not made.
    if (!openTrafficLog()) {
        exitFailed();
        return;
    }
    std::string certificates;
    try {
        certificates = platform->getFilesystem()->nativePath("/nomod/cacert.pem", nullptr);
    } catch (const std::exception&) {
        // No certificate bundle mounted: the loader uses the system's.
    }
    // Comes before setUpOnlineService, which passes the raw pointer to the ladder reports and the
    // game server provider.
    httpLoader = net::createCurlHttpLoader(certificates);
    setUpOnlineService();

    openLogFile();
    ky::setLogBacklogLines(0);
    applyLimits();

    // The crash test: at once, or from a thread of its own after --crash-delay.
    if (ky::CommandLineOption* crash = ky::CommandLineOption::find("--crash", ky::OptionKind::Text);
        crash && crash->isSet) {
        ky::CommandLineOption* delay = ky::CommandLineOption::find("--crash-delay", ky::OptionKind::Real);
        // Detached because set-up goes on without waiting for it; destroying a std::thread that is
        // still joinable would terminate the program at once.
        if (delay && delay->isSet)
            std::thread(ky::delayedCrashThread).detach();
        else
            ky::triggerTestCrash();
    }

    ky::RefNoCount<vorl::Filesystem> fs = platform->getFilesystem();
    // The PNG format and the spec library below both borrow this cache, so it is made before them
    // and destroyed after them.
    settingsCache = std::make_unique<vorl::SettingsCache>(ky::Ref<vorl::Filesystem>(fs.get()), *loaderPool, false);
    vexaFormat = std::make_unique<vorl::VexaResourceFormat>(headless);
    // The resource system gets a raw pointer while ownership stays here, hence the destructor
    // unregisters both formats before it frees them.
    resourceSystem->registerFormat(".vexa", vexaFormat.get());
    pngFormat = std::make_unique<vorl::PngFormat>(nullptr, settingsCache.get());
    resourceSystem->registerFormat(".png", pngFormat.get());
    texturePool = std::make_unique<vorl::TexturePool>(*resourceSystem, *loaderPool, nullptr);
    specLib = std::make_unique<vorl::SpecLib>(fs, resourceSystem.get(), settingsCache.get(), nullptr, nullptr,
                                              *loaderPool, texturePool.get());

    getBackgroundTaskQueue();  // makes the background pool the game server borrows
    ky::AlarmClock& realClock = platform->getAlarmClock();
    ky::AlarmClock& simClock = simulatedClock ? *simulatedClock : realClock;
    // Either option turns throttling off. With noWaiting the sim also runs on the simulated clock,
    // while the game server still gets the real one as a separate argument.
    const bool throttle = !so::noWaiting.isSet && !so::noThrottle.isSet;
    // Nearly everything passed here is borrowed and has to outlive the game server. The online
    // service is null on an unofficial server, and the logging socket factory takes the plain
    // one's place when traffic is logged.
    gameServer = std::make_unique<GameServerImpl>(&platform->getProfiler(), backgroundPool.get(),
                                                  &getParallelForDriver(), netService.get(), specLib.get(),
                                                  trafficLogFactory ? static_cast<net::SocketFactory*>(trafficLogFactory.get())
                                                                    : socketFactory.get(),
                                                  port, &realClock,
                                                  &platform->getMainThreadQueue(), &simClock, throttle ? 1 : 0,
                                                  version, buildId, multiThreadedSim, dedicated);
    gameServer->setDriver(this);
    // The game's seed, the operator's or one drawn from the calendar, seeds
    // the sim and the scripts' draws (planet names): logged, so any game
    // can be played again with --seed.
    const uint32_t seed = so::seed.isSet ? so::seedNumber(so::seed.value).value_or(0) : SimServices::clockSeed();
    // Same formula as in the constructor, now from the game's seed, so equal seeds give equal
    // draws. A seed of 3 gives 7390602726, which wraps to 3095635430.
    randomState = seed == 0 ? 1 : uint32_t(uint64_t(seed) * 2463534242u);
    gameServer->setSimSeed(seed);
    KY_LOG(Info) << "Game seed " << seed << (so::seed.isSet ? " (--seed)" : " (drawn)");
    ReplayFiles::Settings replaySettings;
    if (so::outputDir.isSet)
        replaySettings.outputDir = so::value(so::outputDir);
    if (so::lobbyId.isSet)
        replaySettings.lobbyId = so::value(so::lobbyId);
    if (so::loadReplay.isSet)
        replaySettings.loadReplay = so::loadReplayPath();
    // Made before the control server and the scripts start, since both can ask for replay files.
    replayFiles = std::make_unique<ReplayFiles>(replayAdaptor, std::move(replaySettings));
    if (so::http.isSet)
        httpControl = HttpControlAdaptor::start(*this);
    if (!headless)
        setUpWindow();

    ServerScriptEnv::Limits scriptLimits;
    scriptLimits.callSeconds = so::limitValue(so::scriptTimeLimit, so::kDefaultScriptTimeLimitSeconds);
    // Widened to 64 bits before the shift: 256 MiB gives 268435456 bytes, while 4096 MiB gives
    // 2^32 and would not fit in 32 bits.
    scriptLimits.memoryBytes = uint64_t(so::limitValue(so::scriptHeapLimit, so::kDefaultScriptHeapLimitMiB)) << 20;
    KY_LOG(Info) << "Script limits: " << scriptLimits.callSeconds << " s a call, " << (scriptLimits.memoryBytes >> 20)
                 << " MiB of memory";
    // The modules are installed between this line and the run of main, so that main finds them all
    // in place.
    scriptEnv = std::make_unique<ServerScriptEnv>(*this, scriptLimits);
    scriptEnv->installModule("console", std::make_unique<ConsoleModule>());
    scriptEnv->installModule("env", std::make_unique<EnvModule>());
    scriptEnv->installModule("v8", std::make_unique<V8Module>());
    // The environment owns the module and returns a base pointer. The cast holds because the
    // object is created in the same statement, and the stored pointer is good only while the
    // environment lives. The server and sim modules below follow the same pattern.
    fileAdaptor.module =
        static_cast<FileModule*>(scriptEnv->installModule("file", std::make_unique<FileModule>(fileAdaptor)));
    serverAdaptor.module =
        static_cast<ServerModule*>(scriptEnv->installModule("server", std::make_unique<ServerModule>(serverAdaptor)));
    simAdaptor = std::make_unique<SimModuleAdaptor>(*this);
    simAdaptor->module =
        static_cast<SimModule*>(scriptEnv->installModule("sim", std::make_unique<SimModule>(*simAdaptor)));

    // A main that is missing, does not compile or throws (a runaway
    // recursion included) leaves no game to run.
    if (!scriptEnv->runScript("main")) {
        std::string source;
        // The script is read again only to choose the message: a failed read means there is no
        // main at all, while a readable one failed when compiled or run.
        if (!readScript("main", source))
            KY_LOG(Error) << "No game rules: the script /server-script/main.js could not be read";
        exitFailed();
    }
    // An exit may already have begun, for instance because main failed above; the game port then
    // stays closed.
    if (!exitStarted) {
        // An official server takes players once its online service is ready.
        const int32_t mode = netService ? 1 : gameServer->hasLanBeacon() ? 2 : 3;
        try {
            gameServer->setListenMode(mode);
            KY_LOG(Info) << "Game port " << port << " open in listen mode " << mode;
        } catch (const std::exception& e) {
            KY_LOG(Error) << "Could not open the game port " << port << ": " << e.what();
            exitFailed();
        }
    }
}

// The limits the options set (their validators vetted the values), each
// logged once.
void ServerGame::applyLimits()
{
    // Half the machine, as the planet builder's own default budget assumes
    // of a 24 GiB machine; a machine that reports no memory gets that default.
    const int32_t ramMb = platform->getSystemRamMB();
    // 16384 MB of memory give 8192; 32768 MB would give 16384 and are held to 12288.
    const double defaultMib = std::min(12288.0, ramMb > 0 ? ramMb / 2.0 : 12288.0);
    const double planetMib = so::limitValue(so::planetMemoryBudget, defaultMib);
    // The product is taken as a double and cut to whole bytes only afterwards, so half a MiB still
    // counts as 524288 bytes. The log line shows whole MiB only.
    PlanetBP::setMemoryBudget(uint64_t(planetMib * 1048576.0));
    KY_LOG(Info) << "Planet memory budget " << uint64_t(planetMib) << " MiB";
}

// Official servers only, on request: "-" is standard output.
bool ServerGame::openTrafficLog()
{
    // True here means "nothing went wrong", not that a log is open; the caller learns of the log
    // by testing trafficLogFactory.
    if (!official || !so::logNetworkTraffic.isSet)
        return true;
    const std::string target = so::value(so::logNetworkTraffic);
    std::ostream* out = &std::cout;
    if (target != "-") {
        ky::openOfstream(trafficLogFile, target, std::ios::out | std::ios::trunc);
        if (!trafficLogFile) {
            KY_LOG(Error) << "Could not open " << target;
            return false;
        }
        out = &trafficLogFile;
    }
    // The factory keeps using the stream and the wrapped factory, so the file is a member and both
    // are torn down after it. The time is an atomic because connections may log from other
    // threads; relaxed order is enough for a lone time stamp.
    trafficLogFactory = std::make_unique<net::LoggingSocketFactory>(
        *socketFactory, *out, [this] { return trafficLogTime.load(std::memory_order_relaxed); });
    return true;
}

void ServerGame::setUpOnlineService()
{
    // A null pointer tells LadderReports that no address was given, which differs from one given
    // as empty text. The string is declared outside the if so that the pointer stays valid for the
    // call.
    const std::string* matchmaking = nullptr;
    std::string matchmakingValue;
    if (so::matchmakingUrl.isSet) {
        matchmakingValue = so::value(so::matchmakingUrl);
        matchmaking = &matchmakingValue;
    }
    LadderSettings ladder;
    ladder.matchmakingBase = LadderReports::matchmakingBase(matchmaking, version);
    if (so::trelnetSecret.isSet)
        ladder.secret = so::value(so::trelnetSecret);
    if (so::communityServersUrl.isSet)
        ladder.communityUrl = LadderReports::communityEndpoint(so::value(so::communityServersUrl));
    // Made for unofficial servers too. The callback can come before the server module is installed
    // or after the destructor cleared the pointer, so it takes the lock and tests the module
    // first.
    ladderReports = std::make_unique<LadderReports>(httpLoader.get(), &platform->getMainThreadQueue(),
                                                    std::move(ladder), [this](bool completed) {
                                                        ky::CriticalSectionLock lock(criticalSection);
                                                        if (serverAdaptor.module)
                                                            serverAdaptor.module->notifyLadderGameMarkedComplete(
                                                                completed);
                                                    });
    // On an unofficial server provider and netService stay null, and setup reads that null as "do
    // not wait for an online service".
    if (!official)
        return;
    std::string monitor = so::value(so::monitorUrl);
    if (monitor.empty())
        monitor = "http://127.0.0.1:8000";
    // The service's address has no built-in value: official servers name it.
    const std::string service = so::value(so::trelnetUrl);
    vorl::crashreport::setAnnotation("ReleaseChannel", "release");
    // The tests only avoid a doubled or missing slash: a service address that ends in one gets
    // "maps/ladder/" added, another gets "/maps/ladder/".
    const std::string ladderMaps = so::ladderMapsUrl.isSet ? so::value(so::ladderMapsUrl)
                                   : service.empty() || service.back() == '/' ? service + "maps/ladder/"
                                                                              : service + "/maps/ladder/";
    provider = std::make_unique<net::HttpTrelNetGameServerProvider>(httpLoader.get(), monitor, service,
                                                                    so::value(so::trelnetSecret), ladderMaps);
    // A case-sensitive search anywhere in the mode's name, so "RankedLadder" counts and "ladder"
    // does not.
    const bool ladderGame = so::gameMode.isSet && so::value(so::gameMode).find("Ladder") != std::string::npos;
    netService = std::make_unique<NetService>(provider.get(), &platform->getAlarmClock(), so::value(so::serverId),
                                              int32_t(port), version, so::value(so::lobbyId),
                                              [this](bool ready) { onNetServiceReady(ready); },
                                              &platform->getMainThreadQueue(), ladderGame);
}

void ServerGame::onNetServiceReady(bool ready)
{
    ky::CriticalSectionLock lock(criticalSection);
    // A notice of "not ready" changes nothing, so a port already open to players stays as it is.
    // The service is created before the game server, hence the null test.
    if (!ready || exitStarted || !gameServer)
        return;
    try {
        gameServer->setListenMode(2);
        KY_LOG(Info) << "Game port " << port << " open in listen mode 2";
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Could not open the game port " << port << ": " << e.what();
        exitFailed();
    }
}

void ServerGame::openLogFile()
{
    const std::string dir = so::outputDir.isSet ? so::value(so::outputDir)
                                                : ky::joinNativePath(platform->getUserDataDirectory(), "log");
    ky::makeDirectories(dir);
    const std::string path = ky::joinNativePath(dir, vorl::makeLogFileName("server"));
    ky::openOfstream(logFile, path, std::ios::out | std::ios::trunc);
    // Failing to open the log is reported but not fatal: the server runs on without a file. The
    // sink writes into the member stream, so it must be destroyed before the stream is closed.
    if (logFile) {
        logSink = std::make_unique<ky::LogSinkStream>(logFile);
        KY_LOG(Info) << "Log file " << path << " opened";
        vorl::crashreport::setAttachedFile(path);
    } else {
        KY_LOG(Error) << "Could not open log file " << path << " for output";
    }
    // Old logs are cleared only on unofficial servers; an official one deletes none here.
    if (!official) {
        vorl::LogFileRetention retention;
        retention.keepCount = 25;
        retention.olderThan = vorl::localTimeDaysAgo(7);
        vorl::deleteOldLogFiles(dir, "server", retention);
    }
}

void ServerGame::setUpWindow()
{
    // Only the window module's programs make windows (ServerGameWindow.h).
    if (!ServerGameWindow::maker)
        return;
    // The context holds plain pointers and callbacks into this object, so the window must be gone
    // before the renderer, the pools and the lock it was given.
    ServerGameWindow::Context context;
    context.renderer = renderer.get();
    context.filesystem = platform->getFilesystem().get();
    context.loaderPool = loaderPool.get();
    context.mainThreadQueue = &platform->getMainThreadQueue();
    context.criticalSection = &criticalSection;
    context.profiler = &platform->getProfiler();
    context.windowSize = [this](int32_t& width, int32_t& height) { platform->getWindowSize(width, height); };
    context.requestExit = [this] { requestExit(); };
    window = ServerGameWindow::maker(std::move(context));
    window->setupWindow();
}

ServerGame::~ServerGame()
{
    // Users before what they use. The exit has normally removed the script
    // environment and the game server already. The profiler's captures end
    // first; the control server goes before the game server and the replay
    // files its commands reach.
    probe::shutdown();
    httpControl.reset();
    // The NAV debug drawer's instances live in the window's world scene.
    if (window)
        window->setNavDebug(nullptr, nullptr);
    navDebugDraw.reset();
    window.reset();
    texturePool.reset();
    // Cleared before the environment destroys the modules they point to, so a late ladder notice
    // finds null instead of a dead module.
    fileAdaptor.module = nullptr;
    serverAdaptor.module = nullptr;
    scriptEnv.reset();
    replayFiles.reset();
    simAdaptor.reset();
    simulatedClock.reset();
    // The game server is null if set-up stopped early. The driver is taken away first, so its
    // teardown has no driver to call back into.
    if (gameServer)
        gameServer->setDriver(nullptr);
    gameServer.reset();
    specLib.reset();
    // Null if set-up stopped before the formats were made. The resource system has to forget the
    // pointer before the object behind it is freed.
    if (pngFormat)
        resourceSystem->unregisterFormat(".png", pngFormat.get());
    if (vexaFormat)
        resourceSystem->unregisterFormat(".vexa", vexaFormat.get());
    pngFormat.reset();
    vexaFormat.reset();
    settingsCache.reset();
    // From here users go before what they borrow: the online service before its provider, and the
    // HTTP loader after the reports and the provider that use it.
    ladderReports.reset();
    netService.reset();
    provider.reset();
    httpLoader.reset();
    // The sink goes before its stream, and below the logging factory goes before its file and the
    // socket factory it wraps.
    logSink.reset();
    logFile.close();
    trafficLogFactory.reset();
    trafficLogFile.close();
    socketFactory.reset();
}

bool ServerGame::readScript(const std::string& name, std::string& source)
{
    // Returns false and leaves source untouched when there is no such script; the caller gives a
    // bare name such as "main".
    std::unique_ptr<vorl::File> file = platform->getFilesystem()->open("/server-script/" + name + ".js", nullptr);
    if (!file)
        return false;
    std::string text(size_t(std::max<int64_t>(file->size(), 0)), '\0');
    int64_t got = 0;
    // One read may deliver only part: a file of 100 bytes can come as 60 and then 40. An end or an
    // error stops the loop, and the resize below drops the unread tail, so the text holds no
    // padding zeros.
    while (got < int64_t(text.size())) {
        const int64_t n = file->read(text.data() + got, int64_t(text.size()) - got);
        if (n <= 0)
            break;
        got += n;
    }
    text.resize(size_t(got));
    source = std::move(text);
    return true;
}

ky::AlarmClock& ServerGame::alarmClock()
{
    // The same choice setup makes for the game server's sim clock, so both run on one time.
    return simulatedClock ? *simulatedClock : platform->getAlarmClock();
}

// Gives out the wrapping queue rather than the platform's own, so that tasks queued through it run
// under the critical section.
ky::TaskQueue& ServerGame::mainThreadQueue() { return scriptQueue; }

// The rules cannot run any more: the game ends (the cause is logged).
void ServerGame::scriptMemoryExhausted() { exitFailed(); }

void ServerGame::ScriptTaskQueue::enqueue(ky::Task task)
{
    // The lock is taken when the task runs, not when it is queued, so a caller may queue while
    // holding it. The lambda captures the game itself and not this queue object, and is mutable
    // because the moved-in task is called through it.
    game.platform->getMainThreadQueue().enqueue([&game = game, task = std::move(task)]() mutable {
        ky::CriticalSectionLock lock(game.criticalSection);
        task();
    });
}

int32_t ServerGame::debugPort()
{
    // -1 stands for "no debug port", a value no 16-bit port number can take.
    return so::debugPort.isSet ? int32_t(uint16_t(so::portNumber(so::debugPort.value))) : -1;
}

// File work goes to the loader pool's threads, and no critical section is taken for it here,
// unlike tasks put on the script queue.
ky::TaskQueue& ServerGame::FileModuleAdaptor::taskQueue() { return *game.loaderPool; }

ky::Ref<vorl::Filesystem> ServerGame::FileModuleAdaptor::filesystem()
{
    return ky::Ref<vorl::Filesystem>(game.platform->getFilesystem().get());
}
