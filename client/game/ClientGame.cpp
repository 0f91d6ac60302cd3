// The client game's construction, readiness and teardown.
#include "client/game/ClientGame.h"

#include "client/game/Client.h"
#include "client/game/ClientInterface.h"
#include "client/game/Holodeck.h"

#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

#include "client/audio/AudioWrapper.h"
#include "client/audio/MusicSystem.h"
#include "client/game/ClientOptions.h"
#include "client/game/ConsoleInput.h"
#include "client/game/FatalErrors.h"
#include "client/game/InterfaceStandIn.h"
#include "client/ui/BundleFileHandler.h"
#include "client/ui/ClientCursor.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/CoherentUI.h"
#include "client/ui/FileHandlers.h"
#include "client/ui/SpecFileHandler.h"
#include "client/ui/UIBridge.h"
#include "client/ui/WatchList.h"
#include "client/game/ManualCrashReport.h"
#include "client/game/StartupTables.h"
#include "client/net/ServerLink.h"
#include "client/online/OnlineServices.h"
#include "client/online/PlatformServices.h"
#include "client/view/InterfaceCursor.h"
#include "vorl/render/Renderer.h"
#include "vorl/resources/ResourceFormat.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "ky/CommandLineOption.h"
#include "ky/CrashHandler.h"
#include "ky/CrashTest.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/Probe.h"
#include "ky/SpecialDir.h"
#include "net/HttpLoader.h"
#include "net/SocketFactory.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/canvas/StatsOverlay.h"
#include "vorl/fonts/FontCache.h"
#include "vorl/fonts/FontEngine.h"
#include "vorl/platform/CrashReporting.h"
#include "vorl/platform/LogFiles.h"
#include "vorl/platform/Platform.h"
#include "render/ras/Rasterizer.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/TextureImport.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/threads/ThreadPool.h"

namespace co = clientoptions;

namespace client {

namespace {

vorl::GameFunctionFactorySingleton factory("Quorvant", makeClientGame);

// Crash reporting's upload service: an HTTPS host on port 6098 with the path
// "/post" and a 64-digit access token. Both are settings of the build with
// no value here: without them dumps are kept and nothing is sent. The token
// is a secret and never logged.
constexpr std::string_view kCrashUploadHost = "";
constexpr std::string_view kCrashUploadToken = "";
// The crash-upload program beside the client program ("_internal" or
// "_debug" added when the program's own name ends so); empty: none.
constexpr const char kCrashUploaderName[] = "";

std::string firstWord(const std::string& path)
{
    std::ifstream in;
    ky::openIfstream(in, path);
    std::string word;
    if (in)
        in >> word;
    return word;
}

}  // namespace

vorl::Game* makeClientGame(vorl::Platform& platform)
{
    // A constructor that throws frees the memory itself (new's rule) and the
    // exception goes on to the engine main.
    return new ClientGame(platform);
}

void clientGameRegistered() {}

ClientContext::ClientContext() = default;
ClientContext::~ClientContext() = default;

ClientGame::ClientGame(vorl::Platform& platform)
    : vorl::Game(platform),
      mainThread(std::this_thread::get_id()),
      alive(std::make_shared<ClientGame*>(this)),
      context(std::make_unique<ClientContext>()),
      interfaceStandIn(std::make_unique<InterfaceStandIn>()),
      iconAtlas(std::make_unique<ClientIconAtlas>("IconAtlas")),
      specialIconAtlas(std::make_unique<ClientIconAtlas>("SpecialIconAtlas")),
      random(uint32_t(std::time(nullptr))),
      frameWorkDone(false),
      systemInformation(ky::Json::makeObject())
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::ClientGame");
    probe::ScopedZone scope(zone);

    // Steam: only when asked for, or when Steam started the program.
    if (co::steam.isSet || std::getenv("SteamAppId")) {
        if (platformservices::steamApiInit()) {
            KY_LOG(Info) << "Looks like we are running via Steam";
            steamAppId = platformservices::steamAppId();
        } else {
            platform.fatalErrorWithCode(fatalerrors::sage);
        }
    }
    runningUnderSteam = steamAppId != 0;
    serviceProviderName = runningUnderSteam ? "Steam" : "Trelnet";

    bootSettings = readBootSettings(bootSettingsPath());
    downloadManager = std::make_unique<DownloadManager>(DownloadManager::Host{
        this, [this] { return httpLoader.get(); }, &platform.getMainThreadQueue(),
        [this] { return makeUserAgentHeader("Download"); }, platform.getUserDataDirectory()});
    offline = co::offline.isSet;

    readVersionFiles();
    KY_LOG(Info) << "Loaded build_id " << buildId;
    KY_LOG(Info) << "Loaded build " << build;
    KY_LOG(Info) << "Loaded version " << version;
    KY_LOG(Info) << "Requires SSE4.1";

    probe::setCaptureDirectory(ky::joinNativePath(platform.getUserDataDirectory(), "PerfLogs"));
    openLogFile();

    cpuCount = platform.getCpuCount();
    systemRamMb = platform.getSystemRamMB();
    systemInformation.set("cores", std::to_string(cpuCount));
    systemInformation.set("memory", std::to_string(systemRamMb));
    if (!co::devmode.isSet)
        setUpCrashReporting();
    readGraphicsInformation();

    if (co::profileUntilMainMenu.isSet) {
        KY_LOG(Info) << "--profile-until-main-menu: Starting capture.";
        probe::startCapture();
    }

    // The first content, then the local mods. A content set that cannot be
    // mounted leaves the mods alone.
    if (mountContent(getActiveContent()))
        reloadLocalMods();

    int32_t discordResult = 0;
    discordCore = platformservices::createDiscordCore(discordResult);
    platform.registerUrlProtocol("startqv", "Quorvant");
    if (co::colormips.isSet)
        vorl::setColorMips(true);
    // The cursor, over the content just mounted. The matchmaking manager's
    // client version and the Steam statistics come with the online services.
    cursor = std::make_unique<ClientCursorImpl>(platform);
    setInterfaceCursor(cursor.get());  // the interface's command cursors
    socketFactory = net::createSocketFactory();
    serverLink = std::make_unique<ServerLink>(*this);
    clientInterface = std::make_unique<ClientInterface>();
    watchList = std::make_unique<WatchList>();
    fillExecuteTable();
    context->parallelForDriver = &getParallelForDriver();
    context->specialChatSwitches["sing"] = false;

    if (co::listErrors.isSet)
        listFatalErrors();
    if (co::simulateError.isSet)
        simulateFatalError(co::value(co::simulateError));

    frameWorkDone.set(true);

    if (ky::CommandLineOption* crash = ky::CommandLineOption::find("--crash", ky::OptionKind::Text);
        crash && crash->isSet) {
        ky::CommandLineOption* delay = ky::CommandLineOption::find("--crash-delay", ky::OptionKind::Real);
        if (delay && delay->isSet)
            std::thread(ky::delayedCrashThread).detach();
        else
            ky::triggerTestCrash();
    }
}

ClientGame::~ClientGame()
{
    // No main-thread task posted from here on may reach the game.
    *alive = nullptr;
    // The system editor first: its planets draw through the context's
    // texture pool and its builds run on the base's pool.
    systemEditor.reset();
    // The interface's file calls still waiting get their null answer.
    completeAllFileCalls();
    // Online calls and the local server end unanswered.
    onlineServices.reset();
    // The views' client worlds close their streams while the connection
    // that carries them still exists.
    destroyHolodecks();
    destroyViews();
    // The server link before the socket factory and the context.
    serverLink.reset();
    consoleInput.reset();
    // Loading tasks queued on the loader pool read the spec library, the
    // settings cache and the texture pool, which go before the pool does.
    {
        ky::Event drained(false);
        loaderPool->enqueue([&drained] { drained.set(true); });
        drained.wait();
    }
    destroyHolodecks();
    destroyViews();
    // The UI bridge and the atlases' views before the UI host, the host
    // before its handlers.
    uiBridge.reset();
    if (coherentUI) {
        iconAtlas->detach(*coherentUI);
        specialIconAtlas->detach(*coherentUI);
    }
    coherentUI.reset();
    atlasFiles.reset();
    uncachedFiles.reset();
    bundleFiles.reset();
    specFiles.reset();
    // First, so that nothing the rest of the teardown logs reaches the
    // interface.
    consoleLogSink.reset();
    // The rest in the reverse order of construction: the statistics overlay
    // and the fonts before the renderer (the base's), the download manager
    // before the HTTP loader, the log file last.
    statsOverlay.reset();
    if (renderer)
        renderer->setFontCache(nullptr);
    fontCache.reset();
    fontEngine.reset();
    downloadManager.reset();
    musicSystem.reset();  // its handles before the back end that made them
    audio.reset();
    vexaFormat.release();
    pngFormat.release();
    context.reset();
    settingsCache.reset();
    socketFactory.reset();
    httpLoader.reset();
    setInterfaceCursor(nullptr);
    cursor.reset();
    interfaceStandIn.reset();
    logFileSink.reset();
}

bool ClientGame::isReady()
{
    return communityModsSettled && uiContextReady;
}

void ClientGame::readVersionFiles()
{
    // The install directory: the parent of the program's directory.
    const std::string dir = ky::executableParentDirectory();
    if (co::version.isSet) {
        version = co::value(co::version);
    } else {
        version = firstWord(ky::joinNativePath(dir, "version.txt"));
        if (version.empty())
            version = "unknown";
    }
    build = firstWord(ky::joinNativePath(dir, "build.txt"));
    if (build.empty())
        build = "unknown";
    buildId = firstWord(ky::joinNativePath(dir, "buildid.txt"));
    if (buildId.empty())
        buildId = build == "unknown" ? "20190216000000" : "20190216" + build;
}

void ClientGame::openLogFile()
{
    const std::string logDir = ky::joinNativePath(platform->getUserDataDirectory(), "log");
    ky::makeDirectories(logDir);
    if (co::logThreshold.isSet) {
        int32_t threshold = 0;
        if (co::logThresholdFor(co::logThreshold.value, threshold))
            ky::logThreshold = threshold;
        else
            KY_LOG(Warn) << "--log-threshold " << co::logThreshold.value << " is not a whole number; ignored";
    }
    const std::string path = ky::joinNativePath(logDir, vorl::makeLogFileName("QV"));
    ky::openOfstream(logFileStream, path, std::ios::trunc);
    if (logFileStream) {
        logFileSink = std::make_unique<ky::LogSinkStream>(logFileStream);
        logFilePath = path;
        KY_LOG(Info) << "Log file " << path << " opened";
    } else {
        KY_LOG(Error) << "Could not open log file " << path << " for output";
    }
    vorl::deleteOldLogFiles(logDir, "QV", {25, vorl::localTimeDaysAgo(7)});
}

void ClientGame::setUpCrashReporting()
{
    const std::string logDir = ky::joinNativePath(platform->getUserDataDirectory(), "log");
    const char* minidumpDir = std::getenv("MINIDUMP_DIRECTORY");
    const bool minidumpDirSet = minidumpDir && *minidumpDir;
    const std::string dumpDir = minidumpDirSet ? std::string(minidumpDir) : logDir;
    const int32_t dumpKind = co::enableFullMemoryMinidump.isSet                            ? 2
                             : minidumpDirSet || co::enableDetailedMinidump.isSet ? 1
                                                                                         : 0;
    ky::setCrashDumpDirectory(dumpDir);
    vorl::crashreport::install(dumpDir, "", dumpKind);

    // The uploader beside the program, its variant named after the program's
    // own name; the address carries the token, so it is never logged.
    std::string uploader;
    if (*kCrashUploaderName) {
        const std::string program = ky::executablePath();
        std::string name = kCrashUploaderName;
        if (ky::StringRange(program).endsWith("_internal"))
            name += "_internal";
        else if (ky::StringRange(program).endsWith("_debug"))
            name += "_debug";
        uploader = ky::joinNativePath(ky::parentPath(program, 1), name);
    }
    std::string endpoint;
    if (!kCrashUploadHost.empty() && !kCrashUploadToken.empty()) {
        endpoint = "https://";
        endpoint += kCrashUploadHost;
        endpoint += ":6098/post?format=minidump&token=";
        endpoint += kCrashUploadToken;
    }
    vorl::crashreport::setUploader(endpoint, uploader, 10);

    vorl::crashreport::setAnnotation("ProductName", "Quorvant");
    vorl::crashreport::setAnnotation("ReleaseChannel", "release");
    vorl::crashreport::setAnnotation("TitleId", "4");
    vorl::crashreport::setAnnotation("Program", "client");
    vorl::crashreport::setAnnotation("VersionString", version);
    vorl::crashreport::setAnnotation("Build", build);
    vorl::crashreport::setAnnotation("BuildID", buildId);
    vorl::crashreport::setAnnotation("LogicalCoreCount", std::to_string(cpuCount));
    vorl::crashreport::setAnnotation("PhysicalMemorySizeInMB", std::to_string(systemRamMb));
    const int32_t freeMb = platform->getFreeMemoryMB();
    if (freeMb >= 0)
        vorl::crashreport::setAnnotation("SystemFreeMemoryInMB", std::to_string(freeMb));
    vorl::crashreport::setAnnotation("Platform", platformName);
    // The log file goes to the uploader with the dump.
    if (!logFilePath.empty())
        vorl::crashreport::setAttachedFile(logFilePath);
    crashReportingSetUp = true;
    setManualCrashReporting({dumpDir, &platform->getSubprocessLauncher()});
}

void ClientGame::readGraphicsInformation()
{
    vorl::ras::Rasterizer& rasterizer = platform->getRasterizer();
    graphicsVendor = graphicsVendorName(rasterizer.getVendor());
    openGlVersion = rasterizer.getVersionString();
    openGlRenderer = rasterizer.getRendererString();
    openGlShaderVersion = rasterizer.getShadingLanguageVersion();
    systemInformation.set("graphics_vendor", graphicsVendor);
    systemInformation.set("opengl_version", openGlVersion);
    systemInformation.set("opengl_renderer", openGlRenderer);
    systemInformation.set("opengl_shader_version", openGlShaderVersion);
    if (!co::devmode.isSet) {
        vorl::crashreport::setAnnotation("GraphicsVendor", graphicsVendor);
        vorl::crashreport::setAnnotation("OpenGL_Version", openGlVersion);
        vorl::crashreport::setAnnotation("OpenGL_Renderer", openGlRenderer);
        vorl::crashreport::setAnnotation("OpenGL_Shader_Version", openGlShaderVersion);
    }
}

void ClientGame::listFatalErrors()
{
    const auto& registry = fatalErrorRegistry();
    KY_LOG(Info) << registry.size() << " error(s) registered:";
    std::vector<std::string> seen;
    for (const RegisteredFatalError* error : registry) {
        KY_LOG(Info) << "  [" << error->code << "] " << error->link << " - " << error->message;
        for (const std::string& code : seen) {
            if (code == error->code) {
                KY_LOG(Error) << "Duplicate error for code '" << error->code << "'";
                break;
            }
        }
        seen.push_back(error->code);
    }
}

void ClientGame::simulateFatalError(const std::string& code)
{
    if (const RegisteredFatalError* error = findFatalError(code))
        platform->fatalErrorWithCode(*error);
    KY_LOG(Error) << "Unable to find error with code '" << code << "'";
}

RendererSwitches& rendererSwitches()
{
    static RendererSwitches switches;
    return switches;
}

RenderOptions& renderOptions()
{
    static RenderOptions options;
    return options;
}

}  // namespace client
