// The client game's set-up, run once the renderer exists, and what follows
// it: the interface context's readiness, the main panel once the game is
// ready, and the font engine's late arrival.
#include <sstream>

#include "client/audio/AudioWrapper.h"
#include "client/audio/FmodAudioWrapper.h"
#include "client/audio/MusicSystem.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientOptions.h"
#include "client/game/ConsoleInput.h"
#include "client/game/FatalErrors.h"
#include "client/game/ManualCrashReport.h"
#include "client/online/GameOnline.h"
#include "client/online/OnlineServices.h"
#include "client/ui/BundleFileHandler.h"
#include "client/ui/ClientIconAtlas.h"
#include "client/ui/CoherentUI.h"
#include "client/ui/CoherentViewListener.h"
#include "client/ui/FileHandlers.h"
#include "client/ui/SpecFileHandler.h"
#include "client/ui/UIBridge.h"
#include "vorl/threads/ThreadPool.h"
#include "vorl/profiler/Profiler.h"
#include "ky/Log.h"
#include "ky/NativeFile.h"
#include "ky/Path.h"
#include "ky/Probe.h"
#include "ky/SpecialDir.h"
#include "ky/StringUtil.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/CurlHttpLoader.h"
#include "net/HttpLoader.h"
#include "vorl/canvas/StatsOverlay.h"
#include "vorl/fonts/FontCache.h"
#include "vorl/fonts/FontEngine.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/platform/Platform.h"
#include "vorl/render/Renderer.h"
#include "vorl/resources/PngFormat.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SettingsFile.h"
#include "vorl/resources/TexturePool.h"
#include "vorl/resources/VexaResource.h"

namespace co = clientoptions;

namespace client {

namespace {

// Serialises a value for makeUiGlobalsScript. A string comes out quoted and escaped, so the text
// can stand as a literal on the right of a script assignment.
std::string jsonText(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, -1);
    return out.str();
}

// The length test turns a prefix match into a whole match: "ON" equals "on", while "only" has the
// right prefix but four characters against two and is refused.
bool equalsNoCase(const std::string& a, const char* b)
{
    return a.size() == std::strlen(b) && ky::StringRange(a).startsWithNoCase(b);
}

// The interface context's error kinds: their names in the log, and the fatal
// error each raises (none for kinds that only log).
struct ContextErrorKind {
    const char* name;
    const RegisteredFatalError* fatal;
};

// Maps the host's error number to its log name and fatal error. Kinds 3 and 4 share one fatal
// error, as do 5 and 6. A number without a case, 2 for instance, becomes "UnknownError" with a
// null fatal and is only logged.
ContextErrorKind contextErrorKind(int32_t kind)
{
    switch (kind) {
    case 0:
        return {"Success", nullptr};
    case 1:
        return {"InternalError", &fatalerrors::cilantro};
    case 3:
        return {"MissingComponent", &fatalerrors::rosemary};
    case 4:
        return {"VersionMismatch", &fatalerrors::rosemary};
    case 5:
        return {"GPUProcessCrash", &fatalerrors::parsley};
    case 6:
        return {"GPUProcessDeviceMismatch", &fatalerrors::parsley};
    default:
        return {"UnknownError", nullptr};
    }
}

}  // namespace

// Builds the long-lived parts in dependency order, because many of them keep raw pointers or
// references to earlier ones. The platform, the loader pool, the resource system and the context
// must already exist. The renderer may be null: the steps that need it are then skipped or receive
// a null factory.
void ClientGame::setup()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setup");
    probe::ScopedZone scope(zone);

    rendererSwitches().horizonOcclusion = co::horizonOcclusion.isSet ? 1 : 0;

    ky::RefNoCount<vorl::Filesystem> fs = platform->getFilesystem();
    std::string certificates;
    try {
        // When the lookup throws, the path stays empty and the loader is still created with it.
        certificates = fs->nativePath("/nomod/cacert.pem", nullptr);
    } catch (const std::exception& e) {
        // No bundle mounted: the loader falls back to the system's.
        KY_LOG(Warn) << "No /nomod/cacert.pem: " << e.what();
    }
    httpLoader = net::createCurlHttpLoader(certificates);

    startCommunityModDownloads();

    // The PNG format below takes this cache as a raw pointer, and resetSpecLib hands the same
    // pointer to each library it builds. The cache therefore has to come first and outlive them.
    settingsCache = std::make_unique<vorl::SettingsCache>(ky::Ref<vorl::Filesystem>(fs.get()), *loaderPool, false);
    registerConsoleCommands();
    consoleLogSink = std::make_unique<LogSinkConsole>(*this);
    ky::setLogBacklogLines(0);

    vorl::TextureFactory* textures = renderer ? renderer->getTextureFactory() : nullptr;
    // The client's particle effects and highlight circles
    // (client/media/shaders/), beside the renderer's stock lists.
    if (renderer) {
        renderer->loadEffects("/shaders/effects.json");
        renderer->loadEffects("/shaders/overlay.json");
        renderer->loadEffects("/shaders/world.json");  // the sun and the orbit rings
    }
    vexaFormat = vorl::ResourceFormatRegistration(*resourceSystem, ".vexa",
                                                  std::make_unique<vorl::VexaResourceFormat>(false));
    pngFormat = vorl::ResourceFormatRegistration(*resourceSystem, ".png",
                                                 std::make_unique<vorl::PngFormat>(textures, settingsCache.get()));

    // ContextReady sizes the UI bridge from these two members, so they are filled before the host
    // starts.
    platform->getWindowSize(windowWidth, windowHeight);

    {
        static const uint32_t uiZone = probe::registerZoneName("client::ClientGame::setup Initialize Coherent");
        probe::ScopedZone uiScope(uiZone);
        const std::string storeName = co::localStorageUrl.isSet ? co::value(co::localStorageUrl) : "localstore";
        const std::string localStore = ky::joinNativePath(platform->getUserDataDirectory(), storeName);
        // The lock name contains the store name, so only copies sharing a store collide. The
        // default gives "quorvant-localstore"; a copy started with the store "second" takes
        // "quorvant-second" and can run beside it. The test comes before the directory is created
        // and the host started on it.
        if (platform->isAlreadyRunning("quorvant-" + storeName))
            platform->fatalError("Another copy of QV using the same localstore is already running");
        ky::makeDirectories(localStore);
        startUiHost(localStore);
    }
    // The panels' surfaces draw with the client's own effect.
    if (renderer)
        renderer->loadEffects(UIBridge::kEffectList);
    if (coherentUI) {
        // A second set-up's bridge replaces the first once it exists.
        std::unique_ptr<UIBridge> bridge =
            std::make_unique<UIBridge>(*this, *coherentUI, platform->getMainThreadQueue());
        // After the swap the local variable owns the old bridge, if there was one. It is destroyed
        // when uiBridge already points at the new one, so code reached from its destructor never
        // finds a half-replaced member.
        std::swap(uiBridge, bridge);
        bridge.reset();
    }
    consoleLogSink->interfaceExists = true;
    setupViewportStack();

    // The pool precedes the unit spec tag because resetSpecLib passes the pool's raw pointer to
    // the library it builds.
    context->texturePool = std::make_unique<vorl::TexturePool>(*resourceSystem, *loaderPool, textures);
    applyUnitSpecTag("");

    {
        // The callback holds a copy of the shared token instead of this, so the pointer cell can
        // still be read if the game has gone by the time the engine arrives. A null pointer in the
        // cell means the engine is dropped.
        std::shared_ptr<ClientGame*> token = alive;
        vorl::createFontEngineAsync(*loaderPool, ky::Ref<vorl::Filesystem>(fs.get()), platform->getMainThreadQueue(),
                                    [token](std::unique_ptr<vorl::FontEngine> engine) {
                                        if (*token)
                                            (*token)->fontEngineCreated(std::move(engine));
                                    });
    }

    startAudio();
    // The icon atlases' pages, 8 by 8 pixels until they list their icons;
    // each view gets the game's calls once it is ready for them.
    if (coherentUI && renderer) {
        for (auto [atlas, url] : {std::pair<ClientIconAtlas*, const char*>{iconAtlas.get(),
                                                                          "atlas://icon_atlas/icon_atlas.html"},
                                  {specialIconAtlas.get(), "atlas://special_icon_atlas/special_icon_atlas.html"}}) {
            // A plain copy for the lambda to capture: C++17 does not allow a structured binding in
            // a capture list, and the loop's own variables end with each pass while the callback
            // is kept.
            ClientIconAtlas* a = atlas;
            a->init(renderer.get(), platform, [this, a] {
                if (a->getView())
                    registerBindings(*a->getView(), 0);
            });
            coherentUI->createView(url, 8, 8, a, false, "");
        }
    }
    watchSettings();
    // Must run before the online services are made, since they are given localServerPath.
    findLocalServer();
    onlineServices = makeGameOnlineServices(*this, runningUnderSteam, localServerPath);

    consoleInput = ConsoleInput::create(platform->getWaitMinder(), platform->getMainThreadQueue(),
                                        [this](const std::string& line) { consoleExec(line); });
    // Set last, so that whoever sees it true finds the steps above done. The font engine is the
    // exception: it may still be loading.
    uiHostReady = true;
}

// Creates the file handlers first, since the host receives them as raw pointers; the members keep
// ownership, so they must live as long as the host uses them. If the host's constructor throws,
// coherentUI is not assigned, which is why setup tests it before making a bridge.
void ClientGame::startUiHost(const std::string& localStore)
{
    // The host serves "coui" itself.
    ky::RefNoCount<vorl::Filesystem> fs = platform->getFilesystem();
    atlasFiles = std::make_unique<SynchronousFileHandler>("atlas", fs, "/ui/main/atlas", false);
    uncachedFiles = std::make_unique<SynchronousFileHandler>("uncached", fs, "", true);
    bundleFiles = std::make_unique<BundleFileHandler>(*platform, getCurrentLocale());
    specFiles = std::make_unique<SpecFileHandler>(platform->getMainThreadQueue(), *loaderPool);
    // Installs the library of the moment; resetSpecLib later puts its replacement into this same
    // handler.
    specFiles->installSpecLib(context->specLib.get());
    // The same switch sets options.disableCache below, so the handlers and the host follow one
    // setting.
    atlasFiles->neverNotModified = uncachedFiles->neverNotModified = bundleFiles->neverNotModified =
        co::disableUiCache.isSet;
    CoherentUIOptions options;
    // Kept apart from the text because the value is empty both when the option was not given and
    // when it was given with nothing in it.
    options.extraSwitchesGiven = co::coherentOptions.isSet;
    options.extraSwitches = co::value(co::coherentOptions);
    if (co::coherentLogLevel.isSet)
        options.logSeverity = parseCoherentLogSeverity(co::value(co::coherentLogLevel));
    options.disableCache = co::disableUiCache.isSet;
    int32_t port = 9999;
    // A value that cannot be read as an integer falls back to the default. Assigning it again
    // makes that hold whatever the failed parse left in port.
    if (co::coherentPort.isSet && !co::coherentPort.intValue(port))
        port = 9999;
    // The host's directory lies beside the executable: /opt/qv/QV gives /opt/qv/host.
    const std::string hostDirectory = ky::joinNativePath(ky::parentPath(ky::executablePath(), 1), "host");
    try {
        coherentUI = std::make_unique<CoherentUI>(hostDirectory, localStore, this, *platform,
                                                  std::vector<CoherentUtilProtocol*>{atlasFiles.get(),
                                                                                      uncachedFiles.get(),
                                                                                      bundleFiles.get(),
                                                                                      specFiles.get()},
                                                  co::softwareUi.isSet, port, options);
    } catch (const std::exception& e) {
        // The log line and the stack upload come before the fatal error, because that call may not
        // return.
        KY_LOG(Error) << "Caught exception when constructing CoherentUI - " << e.what();
        uploadCurrentStack("Coherent Init Failed");
        platform->fatalErrorWithCode(fatalerrors::basil);
    }
}

// Fixes the address the mods come from and starts fetching the three manager scripts. Both the
// address and the unavailable flag reach the pages later through makeUiGlobalsScript.
void ClientGame::startCommunityModDownloads()
{
    if (offline) {
        // Offline starts no download, so no result could settle this later; it is settled here, as
        // unavailable.
        communityModsSettled = true;
        communityModsUnavailable = true;
        return;
    }
    if (co::modsUrl.isSet) {
        communityModsUrl = co::value(co::modsUrl);
        // The file paths are appended directly, so the base must end in a slash: "mods" becomes
        // "mods/". The empty test comes first because back() on an empty string is undefined; an
        // empty value becomes "/". The built-in address below is used as it stands and has to
        // carry its own slash.
        if (communityModsUrl.empty() || communityModsUrl.back() != '/')
            communityModsUrl += '/';
    } else {
        communityModsUrl = kCommunityModsUrl;
    }
    // Each pair is the path below the mods address and the name handed to the download manager,
    // which is flat, without directories.
    static const char* const kFiles[3][2] = {
        {"community-mods/js/jszip.custom.min.js", "community-mods-jszip.custom.min.js"},
        {"community-mods/js/main.js", "community-mods-main.js"},
        {"community-mods/js/community-mods-manager.js", "community-mods-manager.js"},
    };
    for (const auto& file : kFiles)
        downloadManager->start(communityModsUrl + file[0], file[1], 5.0f, 5.0f);
}

// Leaves audio non-null on every path that returns: the null wrapper stands in when sound is
// switched off, the project is not found or the mixer does not initialise. The music system
// depends on this, as it takes the wrapper by reference.
void ClientGame::startAudio()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setup Initialize Audio");
    probe::ScopedZone scope(zone);
    if (!co::noAudio.isSet) {
        std::string project;
        try {
            // If this throws, project stays empty and the mixer is skipped, which ends in the null
            // wrapper.
            project = platform->getFilesystem()->nativePath("/qv/audio/QV.fev", nullptr);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "No sound project: " << e.what();
        }
        if (!project.empty()) {
            // The mixer gets the directory with a trailing slash and the file name separately:
            // /games/qv/audio/QV.fev gives /games/qv/audio/.
            const std::string mediaPath = ky::parentPath(project, 1).toString() + "/";
            auto mixer = std::make_unique<vorl::FmodAudioWrapper>(
                mediaPath, "QV.fev", vorl::GameFactorySingleton::instance()
                                         ? vorl::GameFactorySingleton::instance()->name()
                                         : std::string("Quorvant"),
                co::audioprofiler.isSet, co::audiologging.isSet, co::audionetmix.isSet);
            // The mixer stays local until it reports success, so a failed one is destroyed here
            // and never becomes the game's audio.
            if (mixer->isInitialised()) {
                mixer->setReverb("QV_generic_verb");
                audio = std::move(mixer);
            }
        }
    }
    if (!audio)
        audio = std::make_unique<vorl::NullAudioWrapper>();
    musicSystem = std::make_unique<MusicSystem>(*audio);
}

void ClientGame::watchSettings()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::setup Apply settings");
    probe::ScopedZone scope(zone);
    vorl::SettingsStore& settings = context->settingsStore;
    // The graphics options (client/game/ClientGraphicsOptions.cpp); the keys
    // exist with their defaults from here.
    settings.watch("graphics.vte", [this](const std::string& v) { setOptionVirtualTexture(v); }, "");
    settings.watch("graphics.headlights",
                   [](const std::string& value) {
                       static const uint32_t headlightsZone =
                           probe::registerZoneName("client::ClientGame::setOptionHeadlights");
                       probe::ScopedZone headlightsScope(headlightsZone);
                       // These comparisons are exact, case included. The empty default gives
                       // normal headlights, "trel" gives the extra bright ones, and only "off"
                       // turns them off.
                       rendererSwitches().headlights = value != "off";
                       rendererSwitches().extraBrightHeadlights = value == "trel";
                   },
                   "");
    settings.watch("graphics.shadows", [this](const std::string& v) { setOptionShadows(v); }, "");
    settings.watch("graphics.hdr",
                   [this](const std::string& value) {
                       // Only "on", in either case, enables HDR; the empty default and unknown
                       // texts leave it off.
                       const bool on = equalsNoCase(value, "on");
                       if (on && co::hardwareHdr.isSet)
                           platform->enableNvidiaHdr();
                       for (bool& s : rendererSwitches().hdr)
                           s = on;
                   },
                   "");
    settings.watch("graphics.aa",
                   [](const std::string& value) {
                       for (bool& s : rendererSwitches().antiAliasing)
                           s = equalsNoCase(value, "fxaa");
                   },
                   "");
    settings.watch("graphics.ao",
                   [](const std::string& value) {
                       // The test runs the opposite way to HDR and anti-aliasing: everything but
                       // "off" enables occlusion, the empty default included.
                       for (bool& s : rendererSwitches().ambientOcclusion)
                           s = !equalsNoCase(value, "off");
                   },
                   "");
    // Watched after the single options above, so their keys already exist if the preset's handler
    // touches them.
    settings.watch("graphics", [this](const std::string& v) { setOptionGraphics(v); }, "high");
    settings.watch("graphics.display_mode", [this](const std::string& v) { setOptionDisplayMode(v); }, "");
    settings.watch("ui.ui_scale", [this](const std::string& v) { setUIScale(v); }, "1.0");
}

void ClientGame::findLocalServer()
{
    // A path given on the command line replaces the default outright: if no file is there, the
    // server beside the executable is not tried. An empty localServerPath means no server, and
    // getSetupInfo derives "local_server_available" from that.
    const std::string path =
        co::localServer.isSet ? co::value(co::localServer) : ky::joinNativePath(ky::parentPath(ky::executablePath(), 1), "server");
    if (!path.empty() && ky::fileExists(path)) {
        KY_LOG(Info) << "Using local server at " << path;
        localServerPath = path;
    } else {
        KY_LOG(Info) << "No local server available";
    }
}

void ClientGame::ContextReady()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::ContextReady");
    probe::ScopedZone scope(zone);
    KY_LOG(Info) << "client::ClientGame::ContextReady";
    // The bridge gets its size before the ready flag is set. Without a bridge the flag is still
    // set.
    if (uiBridge)
        uiBridge->resize(windowWidth, windowHeight);
    uiContextReady = true;
}

const char* ClientGame::contextErrorName(int32_t kind) { return contextErrorKind(kind).name; }

// Null for the kinds that are only logged, such as 0 and 2, so the result has to be tested before
// use.
const vorl::FatalError* ClientGame::contextErrorFatal(int32_t kind) { return contextErrorKind(kind).fatal; }

// Kind 5 with the message "lost" logs "[COUI/ContextError] GPUProcessCrash: lost", uploads the
// stack under that text and raises the fatal error. Kind 2 is logged as "UnknownError" and
// returns.
void ClientGame::contextError(int32_t kind, const std::string& message)
{
    const ContextErrorKind k = contextErrorKind(kind);
    const std::string text = std::string("[COUI/ContextError] ") + k.name + ": " + message;
    KY_LOG(Error) << text;
    if (!k.fatal)
        return;
    uploadCurrentStack(text);
    platform->fatalErrorWithCode(*k.fatal);
}

std::string ClientGame::makeUiGlobalsScript()
{
    std::string script;
    auto line = [&script](const char* name, const ky::Json& value) {
        script += name;
        script += jsonText(value);
        script += ";\n";
    };
    line("gActiveContent = ", activeContent);
    script += "gSessionBackup = {};\n";
    // Written by hand because JSON has no undefined.
    script += "gPanelPageId = undefined;\n";
    line("gNoMods = ", co::nomods.isSet);
    line("gVersion = ", version);
    line("gBuild = ", build);
    line("gBuildID = ", buildId);
    // Script names are case-sensitive, so gBuildID and gBuildId are two globals; both must carry
    // the same value.
    line("gBuildId = ", buildId);
    line("gOffline = ", offline);
    // Can be true while gOffline is false, when the game is online but the community mods are
    // unavailable.
    line("gModsOffline = ", offline || communityModsUnavailable);
    line("gModsUrl = ", communityModsUrl);
    return script;
}

void ClientGame::onReady()
{
    const std::string script = makeUiGlobalsScript();
    KY_LOG(Info) << script;
    // Every panel's prologue starts with the script; the main page is the
    // root panel, id 0.
    if (uiBridge) {
        // The prefix is set before the main panel is created, so that panel gets it too. Clearing
        // the panels lets a repeated call start afresh with id 0 free.
        uiBridge->setScriptPrefix(script);
        uiBridge->clearPanels();
        ky::Json main = ky::Json::makeObject();
        main.set("name", "main");
        main.set("src", "coui://ui/main/main.html");
        main.set("layout", false);
        main.set("noInput", true);
        uiBridge->createPanel(main, 0);
    }
}

// Takes over the new engine only once a test font has loaded from it. A null engine or a missing
// font logs the failure and ends the game, leaving any earlier font objects in place.
void ClientGame::fontEngineCreated(std::unique_ptr<vorl::FontEngine> engine)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::fontEngineCreated");
    probe::ScopedZone scope(zone);
    vorl::Font* font = nullptr;
    if (engine) {
        auto cache = std::make_unique<vorl::FontCache>(engine.get());
        font = cache->getFont({"sansserif", 22});
        if (font) {
            // Old users go before what they use: the overlay was given a font from the old cache,
            // and the renderer may still point at that cache. The cache is then replaced before
            // the engine, because the old cache was built on the old engine. Moving the unique_ptr
            // does not move the cache itself, so it stays where the renderer is pointed below.
            statsOverlay.reset();
            if (renderer)
                renderer->setFontCache(nullptr);
            fontCache = std::move(cache);
            fontEngine = std::move(engine);
        }
    }
    if (!font) {
        KY_LOG(Error) << "creating font engine failed";
        exit();
        return;
    }
    // The cache and engine are kept without a renderer; only the overlay is left out.
    if (!renderer)
        return;
    statsOverlay = std::make_unique<vorl::StatsOverlay>(renderer.get(), vorl::StatsOverlay::Rect{}, font);
    statsOverlay->title = "client";
    statsOverlay->provider = &platform->getProfiler();
    renderer->setFontCache(fontCache.get());
    // Lays the overlay out on the window, as every later rebuild does.
    setupViewportStack();
}

}  // namespace client
