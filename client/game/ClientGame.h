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
// The server link and LAN lookout (client/net/ServerLink.cpp), game views and
// holodecks (ClientViews.cpp, ClientView.cpp, Holodeck.cpp), the client world
// (Client.cpp, ClientWorld.cpp), the bindings by concern (ClientCameraBindings,
// ClientGraphicsOptions, ClientInterfaceBindings, ClientWorldBindings,
// ClientFiles, ClientSound.cpp) and music (client/audio/MusicSystem.cpp).
// The client camera, the client interface and the local server provider come
// with later parts of the client; each place that will call them says so.
// The UI host and its bridge (client/ui/) carry the pages: the bridge is made
// in set-up.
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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/game/ClientContext.h"
#include "client/game/ClientView.h"
#include "client/ui/kit/UIKit.h"
#include "client/online/DownloadManager.h"
#include "ky/Event.h"
#include "ky/Json.h"
#include "ky/LogSink.h"
#include "ky/Random.h"
#include "ky/WhenHandle.h"
#include "specs/UnitType.h"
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

class BundleFileHandler;
class Client;
class ClientCursor;
class ClientIconAtlas;
class ClientInterface;
class ClientUnit;
class Holodeck;
class SystemEditorView;
class MusicSystem;
class CoherentUI;
class ConsoleInput;
class InterfaceStandIn;
class OnlineServices;
class ServerLink;
class SpecFileHandler;
class SynchronousFileHandler;
class UIBridge;
class WatchList;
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

// The render sizes the graphics options choose, read by the renderer's
// virtual texture engine and the planets' shadow maps.
struct RenderOptions {
    int32_t shadowMapSize = 4096;  // texels per side; 0: no shadows
    int32_t virtualTextureCacheSize = 4096;  // texels per side
    float virtualTextureMipBias = 0.0f;
};
RenderOptions& renderOptions();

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
    // The holodecks in drawing order: by ascending z-index, equal ones in
    // id order, empty slots left out (the stack stops at the first).
    static std::vector<Holodeck*> holodeckDrawOrder(const std::vector<std::unique_ptr<Holodeck>>& holodecks);

    // Teardown and reset.
    void resetGameStateInternal(const std::string& content);
    void resetGameState();
    void resetSpecLib();
    void reloadLocalMods();
    void destroyHolodecks();
    void destroyViews();
    void recreateInterface();

    // Game views, by view id (a negative id is view 0). A view made while
    // a sim runs gets a client world and the landing zones at once; views
    // made before get them when the sim is created (attachClientWorlds).
    // Every view is a client world with a stream of its own from the
    // server: at most kMaxViews exist, a request for another is refused
    // (logged) and answered with null.
    static constexpr size_t kMaxViews = 16;
    using LandingZone = client::LandingZone;
    ClientView* getOrCreateView(int32_t id);
    ClientView* findView(int32_t id);
    void cleanupViews();
    void attachClientWorlds();
    const std::map<int32_t, std::unique_ptr<ClientView>>& getViews() const { return views; }
    const std::vector<LandingZone>& getLandingZones() const { return landingZones; }
    ClientInterface& getClientInterface() { return *clientInterface; }

    // Holodecks by id (freed ids are reused, the last freed first). Each
    // is a window onto a view, so at most kMaxHolodecks exist: a request
    // beyond is refused (logged) and answered with -1, as is text that is
    // not JSON. Non-finite placement values take their defaults and a
    // non-finite stacking order is refused.
    static constexpr size_t kMaxHolodecks = 64;
    int32_t createHolodeck(const std::string& json);
    // The holodeck bindings' destroy (with the holodecks' rendering).
    void destroyHolodeck(int32_t id);
    Holodeck* findHolodeck(int32_t id) const;
    // The holodeck console commands and input go to; set by the event
    // dispatch over the holodecks once they are drawn.
    void focusHolodeck(int32_t id);
    Holodeck* getFocusedHolodeck() const { return focusedHolodeck; }

    // "execute": the named command of the execute table with the parsed
    // JSON text; an unknown name, or text that is not JSON (logged), does
    // nothing.
    void execute(const std::string& name, const std::string& jsonText);
    using ExecuteHandler = std::function<void(const ky::Json& value)>;
    const std::vector<std::pair<std::string, ExecuteHandler>>& getExecuteTable() const { return executeTable; }
    void handleArmyId(const ky::Json& value);
    void handleLandingZones(const ky::Json& value);
    void handleAllLandingsSelected(const ky::Json& value);
    void removeTargetPlanets(const ky::Json& value);
    void updateTargetPlanets(const ky::Json& value);

    // The time bindings ("time.resume", "time.set", "time.skip",
    // "time.play", "time.frameBack", "time.frameForward"; "time.pause" also
    // pauses the view's world): each on the client world of the view (a
    // negative index: the focused holodeck's view, none without one).
    // Non-finite times and speeds are refused (logged).
    static constexpr float kFrameStep = 1.0f / 60.0f;
    void timePause(int32_t view);
    void timeResume(int32_t view);
    void timeSet(double time, int32_t view);
    void timeSkip(double delta, int32_t view);
    void timePlay(double speed, int32_t view);
    void timeFrameStep(bool forward, int32_t view);

    // Selection, unit commands and world views, on view 0 (the focused
    // holodeck's view once holodecks exist). "select.byIds": the selection
    // becomes the ids (numbers with an integer value; others are skipped)
    // and is refreshed; true when units remain.
    bool selectByIds(const ky::Json& ids);  // an array or its JSON text
    void selectEmpty();
    // Drops ids that are no live unit of view 0's client world, and repeats.
    void refreshSelection();
    // The selection's modify (ClientSelection.cpp) in the selection's world.
    void modifySelection(int32_t mode, const std::vector<int32_t>& base, const std::vector<int32_t>& given);
    // The selection by kind (ClientSelection.cpp), in view 0's world: the
    // player's units of the kind on the focus planet (any planet without
    // one), the selection replaced; a missing world is logged as the
    // operation's name followed by `missing` (nothing logged for null).
    // Fabbers play the engineer selection cue when some were found. Modes
    // are parseSelectionMode's; "cancel" and unknown texts are refused
    // (logged "<name>error: Invalid selection mode '<mode>'"). The
    // on-screen selections ("select.*OnScreen*", "select.idleFabber") go to
    // the focused holodeck's camera bindings (interfaceBinding).
    enum class UnitKind { Combat, LandCombat, AirCombat, NavalCombat, Fabber, Factory, IdleFactory, IdleFabber };
    void selectPlayerUnits(const char* operation, const char* missing, UnitKind kind);
    void selectCommander(int32_t army);
    void selectUnitsOnPlanetWithTypeFilter(int32_t planet, const std::string& included, const std::string& excluded,
                                           const std::string& mode);
    void selectIdleWithTypeFilter(bool fabbers, int32_t filter, const std::string& included,
                                  const std::string& excluded, const std::string& mode);
    void selectFromCurrentSelectionWithTypeFilter(const std::string& included, const std::string& excluded,
                                                  const std::string& mode);
    void filterSelectionByTypes(const UnitTypeSet& included, const UnitTypeSet& excluded, bool remove);
    void selectRecallGroup(int32_t group, const std::string& mode);
    void recallGroup(int32_t group, int32_t mode);
    void selectRecallGroupWithTypeFilter(int32_t group, const std::string& included, const std::string& excluded,
                                         const std::string& mode);
    void selectCaptureGroup(int32_t group);
    void selectForgetGroup(int32_t group);
    // "issue_self_destruct" for the selection (not queued, 0.5 s).
    void unitSelfDestruct();
    // "unit.build" and "unit.cancelBuild" (the count negated) through the
    // focused holodeck's view; false without one. A count with no 32-bit
    // value is refused (false, logged).
    bool unitBuild(const std::string& spec, double count, double priority, bool cancel);
    // "unit.targetCommand": "attack", "assist", "repair", "reclaim", "load"
    // or "use" (exact) for the selection on an entity of the focused
    // holodeck's world; true when an order was issued.
    bool unitTargetCommand(const std::string& command, const ky::Json& target, bool append);
    std::string worldViewGetArmyUnits(int32_t view, int32_t army, int32_t planet);
    // "worldview.selectByTypes" (and "select.byTypes" on view 0): the
    // player's live units of the given specs (an array of paths or its JSON
    // text), in the world's unit order, combined with the selection by the
    // mode; the selection's result JSON (with "selectionResult": those ids).
    // Empty text without the view, and for "cancel", an invalid mode or
    // paths that are no array (logged, the selection unchanged).
    std::string worldViewSelectByTypes(int32_t view, const std::string& mode, const ky::Json& specs);
    // One element per id (an array or its JSON text): null for an id that
    // is no live unit of the view's world, else its state object with the
    // list position of its planet ("planet") and its army's index ("army").
    std::string worldViewGetUnitState(int32_t view, const ky::Json& ids);
    // The view's puppets ("worldview.puppet" and the others): "[]" without
    // the view. A single object made or moved answers a single element, an
    // array an array. Puppet ids are whole numbers from 0 below 2^64; any
    // other value names no puppet.
    std::string worldViewPuppet(int32_t view, const ky::Json& text, bool describe);
    std::string worldViewUnPuppet(int32_t view, const ky::Json& ids, bool describe);
    std::string worldViewMovePuppet(int32_t view, const ky::Json& text);
    std::string worldViewGetPuppet(int32_t view, const ky::Json& ids);
    std::string worldViewGetAllPuppets(int32_t view, bool describe);
    void worldViewClearPuppets(int32_t view);
    void worldViewSetServerCulling(int32_t view, bool culling);
    // "worldview.whenPlanetsReady": the panel's async tag, answered with
    // {"result": true} by the first frame that finds the view's (made when
    // missing) planets built, false when the view goes first; 0 (nothing
    // waits) for an id that names no panel, or without a bridge or a view.
    uint32_t worldViewWhenPlanetsReady(double panel, int32_t view);

    // Graphics options: the watchers of "graphics", "graphics.vte",
    // "graphics.shadows", "graphics.display_mode" and "ui.ui_scale", and the
    // bindings "ui.setUIScale", "audio.setVideoVolumeScale" and
    // "set_resolution_scaling". A UI scale that is not a finite number above
    // 0 has no zoom level and is refused (logged), as is a volume scale
    // that is not finite.
    void setOptionGraphics(const std::string& value);
    void setOptionVirtualTexture(const std::string& value);
    void setOptionShadows(const std::string& value);
    void setOptionDisplayMode(const std::string& value);
    void setUIScale(const std::string& text);
    // Camera and input settings (ClientCameraBindings.cpp): "set_option",
    // the camera tuning (client::CameraTuning; a speed that is not a finite
    // number is refused), "set_camera_key_map", the mouse-constraint stack
    // (the frame confines the mouse when mouse lock is on and the top flag
    // is true) and "game.allowKeyboard".
    void setOption(const std::string& key, const std::string& value);
    void setCameraMousePanSpeed(double speed);
    void setCameraKeyPanSpeed(double speed);
    void setCameraZoomSpeed(double speed);
    void setCameraFriction(double friction);
    void setCameraEdgeScroll(const std::string& text);
    void setCameraPoleLock(const std::string& text);
    void setCameraKeyMap(const std::string& json);
    void pushMouseConstraintFlag(bool flag);
    void popMouseConstraintFlag();
    void clearMouseConstraintFlags();
    void setAllowKeyboard(bool allowed);
    bool isMouseLocked() const { return mouseLock; }
    bool isKeyboardAllowed() const { return keyboardAllowed; }
    void setVideoVolumeScale(double scale);
    void setResolutionScalingLevel(double level);
    // ln(scale) / ln(1.2): 1.0 is zoom 0, 1.2 zoom 1, 1.44 zoom 2.
    static float uiZoomLevel(float scale);
    static float resolutionScaleForLevel(double level);
    float getUIScale() const { return uiScale; }
    float getVideoVolumeScale() const { return videoVolumeScale; }

    // Sound: cues, sound files (read whole, at most kMaxSoundFileBytes; a
    // file that cannot be read is logged "audioMod: failed to read audio
    // data: " and the path), cue mods, category volumes (0 to 1), output
    // devices and the music. Positions that are not finite are refused.
    static constexpr int64_t kMaxSoundFileBytes = 64ll << 20;
    void fireAndForgetSound(const std::string& cue);
    void fireAndForgetSoundAtLocation(const std::string& cue, double x, double y, double z);
    void playSoundFromFile(const std::string& path, bool at, double x, double y, double z);
    void registerCueMod(const std::string& cue, const std::string& path);
    void setVolume(const std::string& category, double volume);
    std::string getAudioDevices();
    bool setAudioDevice(const std::string& name);
    void setMusic(const std::string& name, bool restart, const char* logName);
    MusicSystem* getMusicSystem() { return musicSystem.get(); }

    // The interface's own switches: shown or hidden, display mode and
    // fullscreen, window focus, music pause, the unit spec tag, random
    // planet names (the stock list, drawn by the game's generator) and the
    // special chat switches.
    void toggleUI();
    void hideUI();
    void showUI();
    bool isUIShown() const { return uiVisible; }
    void updateDisplaySettings(const std::string& json);
    // The watch list of the interface's alerts, made with the interface and
    // again by "watchlist.reset"; its alert-type bindings (kind 0 to 8) and
    // its per-frame step over the focused (else the first) view's world.
    WatchList* getWatchList() { return watchList.get(); }
    void resetWatchList();
    void setWatchListAlertTypes(int kind, const std::string& include, const std::string& exclude);
    void updateWatchList();
    void requestDisplayMode();
    void toggleFullscreen();
    void setFullscreen(bool windowed);
    bool isWindowFocused();
    void outOfGameNotification();
    // Reloads the page of a live panel of the UI bridge, its child panels
    // closed first; nothing for an index that names none.
    void debugReloadScene(int32_t panelIndex);
    void toggleMusic();
    void pauseMusic(bool paused);
    bool isMusicPaused() const { return musicPaused; }
    std::string getCurrentMusic() const;
    void setUnitSpecTag(const std::string& tag);
    std::string getUnitSpecTag() const;
    std::string getRandomPlanetName();
    bool chatSpecialMsg(const std::string& text);

    // The interface's file calls. Load, save and listing answer later
    // ("async_result" for the tag they return, null on failure), also when
    // the game ends first; file work runs on the loader pool. A name the
    // call cannot resolve as a file token goes to the platform's dialog,
    // whose choice then gets a token; files in the user data directory are
    // named plainly (no separators, not "." or ".."). Loads read at most
    // kMaxFileLoadBytes.
    static constexpr int64_t kMaxFileLoadBytes = 64ll << 20;
    int32_t fileLoadDialog(const std::string& name);
    int32_t fileSaveDialog(const std::string& name, const std::string& contents);
    int32_t fileListReplayDir();
    int32_t fileLoadFromReplayDir(const std::string& name);
    void fileDeleteFromReplayDir(const std::string& name);
    std::string fileList(const std::string& path, bool recursive);
    bool fileExists(const std::string& path);
    static bool isPlainFileName(const std::string& name);
    size_t pendingFileCalls() const { return fileCalls.size(); }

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

    // The local server child lives in the online services
    // (client/online/LocalServer.h): the "localserver.*" bindings start,
    // inspect, detach and stop it, and its exit tells every panel
    // "local_server_exited".
    void launchWebPage(const std::string& url);
    void launchVideoPage(const std::string& id);
    void launchRetrievePasswordPage();
    void launchStreamPage(const std::string& channel);

    // The interface's text memory, crash reason and default skybox. Pages
    // fill the memory, so it holds at most kMaxMemoryEntries keys and
    // kMaxMemoryBytes of keys and values: a store beyond either is refused
    // (logged, the memory unchanged, an empty answer).
    static constexpr size_t kMaxMemoryEntries = 16384;
    static constexpr size_t kMaxMemoryBytes = 16u << 20;
    size_t getMemoryBytes() const { return memoryBytes; }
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

    // The game-wide binding table (ClientBindings.cpp): every name the
    // interface calls the client by, in installation order, with the types
    // of its values (`args`, one letter each: i a 32-bit integer, b a
    // boolean, f a 32-bit float, d a 64-bit float, s a text, S an array of
    // texts, I of 32-bit integers, D of 64-bit floats, j any value the
    // operation reads itself) and of its result (v none, b, i, s, j as the
    // operation gives it). A
    // call whose values do not convert is skipped and changes nothing; the
    // operation gets the converted values in an array. No error escapes: an
    // exception an operation lets through is logged and answered with the
    // result type's empty value.
    struct Binding {
        const char* name;
        ky::Json (*invoke)(ClientGame& game, const ky::Json& args);
        const char* args = "";
        char result = 'v';
    };
    static const std::vector<Binding>& bindingTable();
    // Installs the whole table on a view (each call in its profiler zone,
    // "engine.call('" + name + "', ...)"), then the statistics' "tally."
    // calls for `panelId`: by the UI bridge for each panel view once it is
    // ready for bindings, and for the two icon-atlas views (panel 0).
    void registerBindings(Coherent::UI::View& view, int64_t panelId);
    // The client interface's "set_command_mode" (a name) and
    // "set_order_state" (a kind and a value), typed as the table's calls:
    // by the UI bridge on each panel view after the table.
    void registerInterfaceBindings(Coherent::UI::View& view);
    // A call by name with the page's values, as a view's would run; names
    // outside the table go to the focused holodeck's camera, the camera
    // anchors and the interface's commands (null, logged, for none).
    ky::Json callBinding(const std::string& name, const ky::Json& args);
    // Those three, by name; nothing for a name none of them has.
    std::optional<ky::Json> interfaceBinding(const std::string& name, const ky::Json& args);
    ky::Json interfaceCommand(const char* name, const ky::Json& args);

    // "game.debug.quickProbe" (1000 ms), "game.debug.startProbe" (-1: until
    // ended) and "game.debug.endProbe" (0).
    void debugProbe(int32_t durationMs);
    // "renderer.setVisualization": "rs-" and "rs+" step the render scale
    // (x0.5 down to 0.01, x1.5 up to 4); any other command goes to the
    // renderers' debug views.
    void setRendererVisualization(const std::string& command, const std::string& value);
    static float rendererVisualizationScale();
    // "steam.launchContent": false without Steam, for a content id the
    // game does not know (logged) and for the running application's own.
    bool steamLaunchContent(const std::string& content);

    // Read by tests and by the later parts of the client.
    const std::string& getVersion() const { return version; }
    const std::string& getBuild() const { return build; }
    const std::string& getBuildId() const { return buildId; }
    const std::string& getActiveContentId() const { return activeContent; }
    const ky::Json& getBootSettings() const { return bootSettings; }
    const ky::Json& getSystemInformation() const { return systemInformation; }
    ClientContext& getContext() { return *context; }
    // The UI bridge, which carries messages and signals to the pages; made
    // in set-up.
    UIBridge* getUIBridge() { return uiBridge.get(); }
    // What the server link still sends its messages to; the UI bridge
    // takes its place there once the link moves to it.
    InterfaceStandIn& getInterface() { return *interfaceStandIn; }
    // The server connection, LAN lookout, server mods and statistics.
    ServerLink& getServerLink() { return *serverLink; }
    CoherentUI* getUiHost() { return coherentUI.get(); }
    ClientCursor* getCursor() { return cursor.get(); }
    ClientIconAtlas& getIconAtlas() { return *iconAtlas; }
    ClientIconAtlas& getSpecialIconAtlas() { return *specialIconAtlas; }
    BundleFileHandler* getBundleFiles() { return bundleFiles.get(); }
    SpecFileHandler* getSpecFiles() { return specFiles.get(); }
    vorl::AudioWrapper* getAudio() { return audio.get(); }
    vorl::StatsOverlay* getStatsOverlay() { return statsOverlay.get(); }
    DownloadManager& getDownloadManager() { return *downloadManager; }
    vorl::ThreadPool& getLoaderPool() { return *loaderPool; }
    net::HttpLoader* getHttpLoader() { return httpLoader.get(); }
    // The interface's online calls and the local server (client/online/);
    // null before set-up.
    OnlineServices* getOnlineServices() { return onlineServices.get(); }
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
    friend class HolodeckCoherentBinder;  // the holodeck list, free ids and focus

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
    std::unique_ptr<MusicSystem> musicSystem;  // over audio, made with it
    bool mouseLock = false;
    std::vector<bool> mouseConstraints;  // the top entry says whether to confine the mouse
    std::unique_ptr<LogSinkConsole> consoleLogSink;
    std::unique_ptr<vorl::StatsOverlay> statsOverlay;
    int32_t profileSource = 0;  // the statistics overlay's mode; 2 shows the "GPU Memory" node
    int32_t windowWidth = 0, windowHeight = 0;
    // The cursor and the two icon atlases, from construction; the UI host,
    // the files it serves ("atlas", "uncached", "bundle", "spec"; it makes
    // "coui" itself) and the UI bridge from set-up.
    std::unique_ptr<InterfaceStandIn> interfaceStandIn;  // the server link's messages, until it uses the bridge
    std::unique_ptr<ClientCursor> cursor;
    std::unique_ptr<ClientIconAtlas> iconAtlas, specialIconAtlas;
    std::unique_ptr<SynchronousFileHandler> atlasFiles, uncachedFiles;
    std::unique_ptr<BundleFileHandler> bundleFiles;
    std::unique_ptr<SpecFileHandler> specFiles;
    std::unique_ptr<CoherentUI> coherentUI;
    std::unique_ptr<UIBridge> uiBridge;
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
    std::vector<const ClientView*> viewsSteppedEarly;  // this frame's, by updateAndPresent (frameWork skips them)
    std::vector<std::string> fileTokens;
    // The file calls waiting for their answer, by async tag. Defined here:
    // the destructor (ClientGame.cpp) frees the calls still waiting.
    struct FileCall {
        enum Kind { Load, Save, List } kind = Load;
        bool dialog = false;    // ask when the name is no token
        std::string name;       // as the interface gave it
        std::string path;       // native
        std::string contents;   // to save
    };
    std::map<int32_t, std::unique_ptr<FileCall>> fileCalls;
    int32_t nextFileTag = 1;
    int32_t startFileCall(std::unique_ptr<FileCall> call);
    void runFileCall(int32_t tag);
    void completeFileCall(int32_t tag, const ky::Json& result);
    void completeAllFileCalls();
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
    size_t memoryBytes = 0;                                       // its keys' and values' bytes
    float resolutionScale = 1.0f;
    // The UI bridge's interface scale and video volume scale (the bridge
    // zooms its panels and sets their video volume once it exists).
    float uiScale = 1.0f;
    float videoVolumeScale = 1.0f;
    bool crashReportingSetUp = false;
    std::string localServerPath;  // empty: no local server program
    std::unique_ptr<ConsoleInput> consoleInput;
    std::unique_ptr<ServerLink> serverLink;
    // The player's interface; one object for the game's life, its game
    // state cleared by recreateInterface.
    std::unique_ptr<ClientInterface> clientInterface;
    std::unique_ptr<WatchList> watchList;
    std::map<int32_t, std::unique_ptr<ClientView>> views;
    std::vector<std::unique_ptr<Holodeck>> holodecks;  // by id; empty slots allowed
    std::vector<int32_t> freeHolodeckIds;               // the last freed at the back
    Holodeck* focusedHolodeck = nullptr;
    std::vector<LandingZone> landingZones;
    // Registration order is the table's; a name registered again replaces
    // its handler in place.
    std::vector<std::pair<std::string, ExecuteHandler>> executeTable;
    void registerExecuteCommand(const std::string& name, ExecuteHandler handler);
    void fillExecuteTable();
    // The selection's world (view 0's), or null, logged as described above.
    Client* selectionWorld(const char* operation, const char* missing);
    bool selectionModeAccepted(const std::string& mode, const char* operation);
    std::vector<int32_t> playerUnitsWhere(Client& client, int32_t planetId,
                                          const std::function<bool(const ClientUnit&, const UnitTypeSet&)>& keep);
    // The view a time binding acts on and its client world, or null.
    Client* timeClient(int32_t view);
    // Made in set-up; goes first in the teardown (its calls use the bridge
    // and the HTTP loader).
    std::unique_ptr<OnlineServices> onlineServices;

public:
    // The system editor (client/editor/SystemEditorStart.cpp): a new view
    // replacing the old one, its viewports first on screen.
    void startSystemEditor();
    SystemEditorView* getSystemEditor() const { return systemEditor.get(); }
    const std::vector<std::unique_ptr<Holodeck>>& getHolodecks() const { return holodecks; }  // by id, gaps null
    // The page view whose table call runs now (ClientBindings.cpp), null
    // for a call from C++: "start_system_editor" binds the editor's calls there.
    Coherent::UI::View* callingView = nullptr;

private:
    // Shared for its deleter: this header needs no view type. Before the
    // renderer and the context it draws with, which the base and earlier
    // members hold.
    std::shared_ptr<SystemEditorView> systemEditor;
};

}  // namespace client
