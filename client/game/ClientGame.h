// client::ClientGame: the QV program's game, the one object the engine main
// makes through the "Quorvant" factory, sets up once the renderer exists,
// drives one frame at a time at 120 frames a second and deletes at exit.
//
//   construction   version files, log file, crash reporting, system
//                  information, boot settings and the first content mount
//                  (ClientGame.cpp)
//   set-up         HTTP loader, community-mod downloads, console commands and
//                  log sink, resource formats, the interface, audio, the
//                  settings watchers and the local server (ClientSetup.cpp)
//   frame          platform callbacks, interface, holodecks and audio on the
//                  main thread; one parallel-for work item for the network
//                  and the views while the renderer presents (ClientFrame.cpp)
//   reset          the state of one game, ended and rebuilt (ClientReset.cpp)
//   teardown       the destructor, in the reverse order of construction
//
// Mounts and boot settings (ClientMounts.cpp), service endpoints and the
// system information (ClientServices.cpp), locale and small view calls
// (ClientLocale.cpp), downloads (ClientDownloads.cpp), the interface's text
// memory, crash reason and skybox (ClientMemory.cpp), the console and its log
// sink (ClientConsole.cpp) and the binding table the interface calls by name
// (ClientBindings.cpp) complete it.
//
// The server connection, the LAN lookout, game views and holodecks, the
// client interface, the UI host and bridge, music and the local server
// provider come with later parts of the client; each place that will call
// them says so. Until the UI host exists, client::InterfaceStandIn takes its
// place.
//
// Threads: everything runs on the main thread, except frameWork (one
// parallel-for thread, while the main thread presents and then waits for it)
// and the console log sink's write (any thread that logs, under the log lock).
// Download events are taken on the main thread: one arriving on another is
// posted there.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/game/ClientContext.h"
#include "client/ui/kit/UIKit.h"
#include "client/online/DownloadManager.h"
#include "ky/Event.h"
#include "ky/Json.h"
#include "ky/LogSink.h"
#include "ky/Random.h"
#include "vorl/platform/Game.h"
#include "vorl/profiler/ProfileNode.h"
#include "vorl/profiler/ProfilerDataProvider.h"
#include "vorl/resources/ResourceSystem.h"

namespace net {
class HttpLoader;
class SocketFactory;
}  // namespace net
namespace vorl {
class AudioWrapper;
struct FatalError;
class FontCache;
class FontEngine;
class SettingsCache;
class StatsOverlay;
}  // namespace vorl

namespace client {

class CoherentUI;
class ConsoleInput;
class InterfaceStandIn;
class ServerLink;
class SynchronousFileHandler;
class UIViewSurface;
namespace platformservices {
class DiscordCore;
}

// The game factory's creation function: a new client game for the platform.
vorl::Game* makeClientGame(vorl::Platform& platform);
// Referenced by the program's main, so that the factory ("Quorvant"), which
// lives beside the client game, is linked into it.
void clientGameRegistered();

// The service endpoints (the built-in addresses are settings of the build).
bool useDevService();
std::string getTrelNetUrl(const std::string& clientVersion);
std::string getMatchmakingUrl(const std::string& clientVersion);
inline constexpr const char kLiveTrelNetUrl[] = "https://api.quorvant.net";
inline constexpr const char kDevTrelNetUrl[] = "https://api-dev.quorvant.net";
inline constexpr const char kLiveMatchmakingUrl[] = "https://matchmaking.quorvant.net";
inline constexpr const char kDevMatchmakingUrl[] = "https://matchmaking-dev.quorvant.net";
inline constexpr const char kCommunityModsUrl[] = "https://mods.quorvant.net/";
inline constexpr const char kVideoSiteHost[] = "www.youtube.com";
inline constexpr const char kStreamSiteHost[] = "www.twitch.tv";

// The Steam game-language name -> the interface's locale code ("koreana" ->
// "ko"); empty for a language outside the table.
std::string steamLanguageToLocale(const std::string& language);

// The renderer's process-wide switches that the graphics settings' watchers
// set (headlights, HDR, anti-aliasing, ambient occlusion, horizon occlusion).
// The scene renderer reads them when it draws those effects; until it does,
// they record the watchers' decisions.
struct RendererSwitches {
    bool headlights = true;
    bool extraBrightHeadlights = false;
    bool hdr[4] = {false, false, false, false};
    bool antiAliasing[2] = {false, false};
    bool ambientOcclusion[2] = {true, true};
    int32_t horizonOcclusion = 0;
};
RendererSwitches& rendererSwitches();

class ClientGame : public vorl::Game,
                   public DownloadHandler,
                   public vorl::ProfilerDataProvider,
                   public Coherent::UI::ContextListener {
public:
    explicit ClientGame(vorl::Platform& platform);
    ~ClientGame() override;

    // vorl::Game
    void dispatch(vorl::UIEvent& event) override;
    void setup() override;
    float frameInterval() override { return 1.0f / 120.0f; }  // 0.008333334 as a float
    void updateAndPresent(vorl::Profiler& profiler, float seconds) override;
    bool isReady() override;
    void onReady() override;
    // The orderly quit ("exit" on the console): the platform's.
    void exit() { requestExit(); }

    // Construction's two registry options.
    void listFatalErrors();
    void simulateFatalError(const std::string& code);

    // Set-up and readiness. The UI kit's context listener: its readiness and
    // its errors.
    void onContextReady() override { ContextReady(); }
    void onContextError(const Coherent::UI::ContextError& error) override { contextError(error.kind, error.message); }
    void ContextReady();
    void contextError(int32_t kind, const std::string& message);
    // The interface context's error kinds: the name the log gives each, and
    // the fatal error it raises (null for the kinds that only log).
    static const char* contextErrorName(int32_t kind);
    static const vorl::FatalError* contextErrorFatal(int32_t kind);
    std::string makeUiGlobalsScript();
    void fontEngineCreated(std::unique_ptr<vorl::FontEngine> engine);

    // The frame.
    void frameWork(float seconds);
    void setupViewportStack();

    // Teardown and reset.
    void resetGameStateInternal(const std::string& content);
    void resetGameState();
    void resetSpecLib();
    void reloadLocalMods();
    void destroyHolodecks();
    void destroyViews();
    void recreateInterface();

    // Console.
    void registerConsoleCommands();
    bool listConsoleCommands();
    bool vizCommand(const std::vector<std::string>& words);
    bool profileCommand(const std::vector<std::string>& words);
    void consoleExec(const std::string& line);

    // Memory and zip mounts; none lets an error escape.
    bool fileMountMemoryFiles(const std::string& json);
    void fileUnmountAllMemoryFiles();
    bool fileMountZipFile(const std::string& zipPath, const std::string& root, bool notify);
    bool zipMountMany(const std::string& json);
    std::string zipCatalog(const std::string& zipPath);
    void notifyMountsChanged();
    ky::Json zipMountsJson() const;
    void replayZipMounts();

    // Content mounts and boot settings.
    void setActiveContent(const std::string& id);
    bool mountContentUntilReset(const std::string& id);
    bool mountContent(const std::string& id);
    void mountModDirectories(vorl::Filesystem& fs);
    static std::string resolveContentName(const std::string& name);
    std::string getActiveContent() const;
    void applyActiveContent();
    // The boot settings file as an object; malformed files are logged and
    // copied aside ("<name>.bad") before anything writes over them.
    static ky::Json readBootSettings(const std::string& path);
    void saveBootSettings();
    std::string bootSettingsPath() const;

    // Unit spec tag, locale and small view calls.
    void applyUnitSpecTag(const std::string& tag);
    std::string getCurrentLocale() const;
    void setCurrentLocale(const std::string& locale);
    void setResolutionScale(float scale);
    void setVisionMask(const std::string& json);
    bool requestUnitData(int32_t panel);
    void menuDocumentReady();

    // Downloads.
    void onDownloadEvent(ky::Json event) override;

    // The statistics overlay's modes: 0 hidden, 1 "client", 2 "GPU Memory",
    // 3 "server" and 4 "sim" (the last two only while connected).
    void toggleStatsPanel();
    int32_t getStatsOverlayMode() const { return profileSource; }
    // vorl::ProfilerDataProvider: what the overlay shows in its mode (the
    // frame profiler, or the "GPU Memory" node for mode 2).
    const vorl::ProfileNode* lastFrame() override;
    float frameScale() override;

    // Service endpoints, system information, web pages.
    std::string makeUserAgentHeader(const std::string& provider) const;
    // "User-Agent: QV/CURL/" + os + "/" + provider + "/" + version.
    static std::string userAgentHeader(const std::string& os, const std::string& provider, const std::string& version);
    std::string getSetupInfo();
    // A local server is available, the machine has 4 processors or more and
    // 7500 MiB or more, and its free memory is unknown (0 or less) or at
    // least 2048 MiB.
    static bool localServerRecommended(bool available, int32_t cpus, int32_t ramMb, int32_t freeMb);
    void launchWebPage(const std::string& url);
    void launchVideoPage(const std::string& id);
    void launchRetrievePasswordPage();
    void launchStreamPage(const std::string& channel);

    // The interface's text memory, crash reason and default skybox.
    std::string memoryStore(const std::string& key, const std::string& value, bool returnPrevious);
    std::string memoryLoad(const std::string& key) const;
    int32_t memoryClear(const std::string& prefix);
    std::string memoryList(const std::string& prefix) const;
    std::string getCrashReason() const;
    void clearCrashReason();
    void setDefaultSkyboxSpec(const std::string& spec) { defaultSkybox = spec; }

    // File tokens: "file:N" names entry N of the paths the player picked in
    // file dialogs or that lie in the client's own folders; nothing else is
    // ever given a token, and a token without an entry is refused.
    std::string makeFileToken(const std::string& path);
    std::pair<std::string, bool> resolveFileToken(const std::string& text) const;

    // The console log sink: the last 256 lines for the interface console,
    // forwarded as they come with --forwardlogs.
    class LogSinkConsole : public ky::LogSinkMemory {
    public:
        explicit LogSinkConsole(ClientGame& game);
        ~LogSinkConsole() override;
        void write(const std::string& line) override;

        // Set once the UI bridge exists; lines before it are kept, not
        // forwarded. Written on the main thread, read by any thread that logs.
        std::atomic<bool> interfaceExists{false};

    private:
        ClientGame& game;
        std::shared_ptr<ClientGame*> alive;  // the game's
    };
    // {"message_type": "log_history", "messages": [...]}; empty messages
    // without --forwardlogs.
    ky::Json getLogHistory() const;

    // The interface calls the client by binding name: one entry per binding
    // of the client's Parts. Arguments are the call's values in order;
    // results are texts, booleans, numbers or null. No error escapes: an
    // exception a handler lets through is logged and answered with null.
    struct Binding {
        const char* name;
        ky::Json (*invoke)(ClientGame& game, const ky::Json& args);
    };
    static const std::vector<Binding>& bindingTable();
    ky::Json callBinding(const std::string& name, const ky::Json& args);

    // Read by tests and by the later parts of the client.
    const std::string& getVersion() const { return version; }
    const std::string& getBuild() const { return build; }
    const std::string& getBuildId() const { return buildId; }
    const std::string& getActiveContentId() const { return activeContent; }
    const ky::Json& getBootSettings() const { return bootSettings; }
    const ky::Json& getSystemInformation() const { return systemInformation; }
    ClientContext& getContext() { return *context; }
    InterfaceStandIn& getInterface() { return *interfaceStandIn; }
    // The server connection, LAN lookout, server mods and statistics.
    ServerLink& getServerLink() { return *serverLink; }
    CoherentUI* getUiHost() { return coherentUI.get(); }
    UIViewSurface* getMainPage() { return mainPage.get(); }
    vorl::AudioWrapper* getAudio() { return audio.get(); }
    vorl::StatsOverlay* getStatsOverlay() { return statsOverlay.get(); }
    DownloadManager& getDownloadManager() { return *downloadManager; }
    vorl::ThreadPool& getLoaderPool() { return *loaderPool; }
    net::HttpLoader* getHttpLoader() { return httpLoader.get(); }
    bool communityModsHaveSettled() const { return communityModsSettled; }
    bool communityModsAreUnavailable() const { return communityModsUnavailable; }
    const std::string& getCommunityModsUrl() const { return communityModsUrl; }
    bool isUiHostReady() const { return uiHostReady; }
    void getWindowSize(int32_t& width, int32_t& height) const
    {
        width = windowWidth;
        height = windowHeight;
    }

private:
    // It works the game's per-game state (sim notices, the socket factory).
    friend class ServerLink;

    void readVersionFiles();
    void openLogFile();
    void setUpCrashReporting();
    void readGraphicsInformation();
    void startCommunityModDownloads();
    void startUiHost(const std::string& localStore);
    void startAudio();
    void watchSettings();
    void findLocalServer();
    void updateAudioListener();
    void updateStatsOverlay();
    bool onMainThread() const { return std::this_thread::get_id() == mainThread; }
    // Mounts one directory; a path the filesystem refuses is logged and the
    // mount fails (false).
    bool mountLogged(vorl::Filesystem& fs, const std::string& directory, const std::string& mountPoint, bool watch);

    // In declaration order, which is construction order; the destructor
    // relies on it (see ~ClientGame).
    const std::thread::id mainThread;
    std::shared_ptr<ClientGame*> alive;  // tasks posted to the main thread check it
    std::ofstream logFileStream;
    std::string logFilePath;  // empty when the log file did not open
    std::unique_ptr<ky::LogSinkStream> logFileSink;
    std::unique_ptr<net::HttpLoader> httpLoader;
    std::unique_ptr<ClientContext> context;
    std::unique_ptr<net::SocketFactory> socketFactory;
    std::string platformName = "linux";
    std::string version, build, buildId;
    uint32_t steamAppId = 0;
    bool runningUnderSteam = false;
    std::string serviceProviderName;
    std::unique_ptr<vorl::SettingsCache> settingsCache;
    vorl::ResourceFormatRegistration vexaFormat, pngFormat;
    std::unique_ptr<vorl::FontEngine> fontEngine;
    std::unique_ptr<vorl::FontCache> fontCache;
    std::unique_ptr<vorl::AudioWrapper> audio;
    bool mouseLock = false;
    std::vector<bool> mouseConstraints;  // the top entry says whether to confine the mouse
    std::unique_ptr<LogSinkConsole> consoleLogSink;
    std::unique_ptr<vorl::StatsOverlay> statsOverlay;
    int32_t profileSource = 0;  // the statistics overlay's mode; 2 shows the "GPU Memory" node
    int32_t windowWidth = 0, windowHeight = 0;
    std::unique_ptr<InterfaceStandIn> interfaceStandIn;  // interface stand-in
    // The UI host and the files it serves ("atlas", "uncached"; it makes
    // "coui" itself), and the main page drawn over the window until the UI
    // bridge's panels draw it.
    std::unique_ptr<SynchronousFileHandler> atlasFiles, uncachedFiles;
    std::unique_ptr<CoherentUI> coherentUI;
    std::unique_ptr<UIViewSurface> mainPage;
    bool uiHostReady = false;
    bool uiVisible = true;
    bool musicPaused = false;
    bool keyboardAllowed = true;
    bool viewportStackDirty = false;
    bool simulationActive = false, simCreatedPending = false, simTerminatedPending = false;
    ky::Random random;
    vorl::ProfileNode gpuMemoryNode;
    std::set<std::string> gpuMemoryNames;  // the node's counter names, kept for their addresses
    ky::Event frameWorkDone;
    std::vector<std::string> fileTokens;
    std::string activeContent = "NONE";
    ky::Json bootSettings;
    std::unique_ptr<DownloadManager> downloadManager;
    std::string graphicsVendor, openGlVersion, openGlRenderer, openGlShaderVersion;
    ky::Json systemInformation;
    int32_t cpuCount = 0, systemRamMb = 0;
    bool communityModsSettled = false, uiContextReady = false, communityModsUnavailable = false, offline = false;
    std::string communityModsUrl;
    std::unique_ptr<platformservices::DiscordCore> discordCore;
    std::string defaultSkybox = "/qv/terrain/sky/textures/skybox_01.json";
    std::vector<std::pair<std::string, std::string>> zipMounts;  // (zip path, root) as given, in mount order
    std::unordered_map<std::string, std::string> memory;          // the interface's text memory
    float resolutionScale = 1.0f;
    bool crashReportingSetUp = false;
    std::string localServerPath;  // empty: no local server program
    std::unique_ptr<ConsoleInput> consoleInput;
    std::unique_ptr<ServerLink> serverLink;
};

}  // namespace client
