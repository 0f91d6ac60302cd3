/*
 * Joins the game to its server connection and to the LAN lookout. Their callbacks do no work on
 * the spot: they queue reports through defer, and afterFrameWork runs those once frameWork has
 * stepped both sources. Reports about the simulation only raise flags, which applySimNotices acts
 * on after the whole batch has run. Requests go the other way, through netConnect, connSendMessage
 * and the mod upload. Tasks handed to the main thread queue hold the alive token in place of a
 * bare pointer, because they may run after the link is gone.
 */
#include "client/net/ServerLink.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "client/game/ClientGame.h"
#include "client/game/ClientInterface.h"
#include "client/game/ClientView.h"
#include "client/game/Holodeck.h"
#include "client/game/ClientWorld.h"
#include "client/ui/UIBridge.h"
#include "client/viewpoint/HistoryViewer.h"
#include "client/viewpoint/StatsViewpoint.h"
#include "client/viewpoint/ViewpointStandIn.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "net/Socket.h"
#include "net/SocketFactory.h"
#include "planet/PageAtlas.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/ModFileData.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/fs/MemoryFilesystem.h"
#include "vorl/platform/CrashReporting.h"
#include "vorl/platform/Platform.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/VirtualTexture.h"
#include "vorl/resources/ModBundle.h"
#include "vorl/resources/ModCollection.h"
#include "vorl/resources/ModCollectionImpl.h"
#include "vorl/resources/SpecLib.h"

namespace client {

namespace {

std::string compactText(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, -1);
    return out.str();
}

bool equalsNoCase(const std::string& a, const char* b)
{
    // Equal lengths turn the prefix test into a full comparison: "Server" matches "server", while
    // "servers" fails on its length.
    return a.size() == std::strlen(b) && ky::StringRange(a).startsWithNoCase(b);
}

// A report's log line: its name.
void enter(const char* name)
{
    KY_LOG(Info) << name;
}

}  // namespace

// alive is a shared cell that holds this link's address. Tasks and callbacks that can outlast the
// link copy the shared pointer and look into the cell when they run; the destructor writes null
// there, which turns them into no-ops.
ServerLink::ServerLink(ClientGame& game) : game(game), alive(std::make_shared<ServerLink*>(this))
{
    std::shared_ptr<ServerLink*> token = alive;
    game.getContext().settingsStore.watch(
        "server_mods",
        [token](const std::string& value) {
            ServerLink* self = *token;
            if (!self)
                return;
            // Any other text, the empty string included, falls back to asking, so a mistyped
            // setting cannot mount a server's mods without the player's answer.
            if (value == "ask" || value == "always" || value == "never") {
                self->serverModsPolicy = value;
            } else {
                KY_LOG(Error) << "server_mods: \"" << value << "\" is not ask, always or never; asking";
                self->serverModsPolicy = "ask";
            }
        },
        "ask");
}

// The token is cleared first, so answers and tasks that come out of the teardown find no link. The
// two viewpoints were built on the connection's history viewer and therefore go before the
// connection does.
ServerLink::~ServerLink()
{
    *alive = nullptr;
    statsViewpoint.reset();
    viewpointStandIn.reset();
    connection.reset();
    lookout.reset();
    if (mountedServerMods)
        mountedServerMods->unmount();
}

// ---- The frame --------------------------------------------------------------------

void ServerLink::frameWork(float dt)
{
    if (lookout)
        lookout->update(dt);
    // Reports raised while the connection is stepped are only queued here. They take effect in
    // afterFrameWork, so a report cannot replace the connection in the middle of its own update.
    if (connection) {
        connection->update(dt);
        // Streams whose viewer ended with its sim are stepped no more: the
        // questions still waiting on the statistics stream get null.
        if (statsViewpoint && !statsViewpoint->historyViewpoint().getViewer())
            statsViewpoint.reset();
        if (viewpointStandIn)
            viewpointStandIn->getViewpoint().sendCameraUpdates();  // viewpoint stand-in
    }
}

// Reports run first because they raise the flags that applySimNotices reads. In this order a
// simulation that was reported this frame is also set up this frame.
void ServerLink::afterFrameWork()
{
    runDeferred();
    applySimNotices();
}

// fromConnection tells resetGame which reports to throw away with the connection. The lookout's
// callbacks pass false, since their servers are still there when a game ends.
void ServerLink::defer(std::function<void()> report, bool fromConnection)
{
    std::lock_guard<std::mutex> hold(deferredLock);
    deferred.push_back({std::move(report), fromConnection});
}

void ServerLink::runDeferred()
{
    std::vector<Report> reports;
    {
        std::lock_guard<std::mutex> hold(deferredLock);
        // The list is swapped out under the lock and run without it. A report may therefore call
        // defer without deadlocking, and what it adds waits for the next call.
        reports.swap(deferred);
    }
    for (Report& report : reports)
        report.run();
}

void ServerLink::signal(const std::string& name)
{
    if (UIBridge* ui = game.getUIBridge())
        ui->sendSignal(name);
}

// Takes the link back to its state before a connection. The viewpoints go before the connection
// whose history viewer they use, and the connection goes before its queued reports are erased, so
// that nothing it queues while closing is left behind. The lookout is not touched.
void ServerLink::resetGame()
{
    statsViewpoint.reset();
    viewpointStandIn.reset();
    connection.reset();
    {
        // Reports of the connection that is gone; the lookout's stay.
        std::lock_guard<std::mutex> hold(deferredLock);
        std::erase_if(deferred, [](const Report& r) { return r.fromConnection; });
    }
    pendingGameConfig.reset();
    planetBlueprints.clear();
    game.getContext().gameConfig.reset();
    // Notices that were raised but not yet applied belong to the old connection. Left set, they
    // would make the next applySimNotices tear down or build a simulation for a game that is gone.
    game.simCreatedPending = false;
    game.simTerminatedPending = false;
    offeredServerMods.reset();
    if (mountedServerMods) {
        mountedServerMods->unmount();
        mountedServerMods.reset();
        // Unmounting can uncover files that the zip overlays had replaced, so the overlays are
        // laid down again.
        game.replayZipMounts();
    }
    // Data the server sent goes; the local server mods are published again
    // by the local mods' reload.
    serverModData.reset();
    // Stays false until a login reports a replay version that takes compressed files, because the
    // next server may be an older one.
    compressedModData = false;
}

// Termination is applied before creation, so when one batch ends a simulation and starts another,
// the old one is cleared away and then the new one is built. Swapping the two blocks would destroy
// the new simulation's views and configuration. The first block leaves pendingGameConfig alone,
// since it may already hold the new simulation's configuration.
void ServerLink::applySimNotices()
{
    if (game.simTerminatedPending) {
        game.destroyHolodecks();
        game.destroyViews();
        game.recreateInterface();
        viewpointStandIn.reset();  // viewpoint stand-in: view 0's client world
        planetBlueprints.clear();
        game.getContext().gameConfig.reset();
        game.setupViewportStack();
        game.simulationActive = false;
        game.simTerminatedPending = false;
    }
    if (game.simCreatedPending) {
        // If no configuration arrived, this moves a null pointer, and buildConfiguredPlanets then
        // leaves the planet list empty.
        game.getContext().gameConfig = std::move(pendingGameConfig);
        // Each game view gets a new client world here, with the game's
        // landing zones, once views exist; until then the stand-in takes
        // view 0's place.
        viewpointStandIn.reset();
        if (connection && connection->historyViewer())
            viewpointStandIn =
                std::make_unique<ViewpointStandIn>(*connection->historyViewer(), game.getPlatform().getProfiler());
        // The planets are built before the client worlds are attached, as each world shares the
        // list it is given, and the pages hear of the simulation only after both steps.
        buildConfiguredPlanets();
        game.attachClientWorlds();  // the game views' client worlds (client/game/ClientViews.cpp)
        signal("sim_created");
        game.simCreatedPending = false;
        game.simulationActive = true;
    }
}

// Makes one entry for each planet in the game configuration, with an atlas and, where the data
// allows, a builder. Without a configuration or a spec library the list stays empty.
void ServerLink::buildConfiguredPlanets()
{
    // The worlds that borrow the previous builders keep them alive (each
    // client world shares the list it was given).
    planetBlueprints.clear();
    const SystemConfig* config = game.getContext().gameConfig.get();
    vorl::SpecLib* specLib = game.getContext().specLib.get();
    if (!config || !specLib)
        return;
    KY_LOG(Info) << "client::ClientGame::buildConfiguredPlanets: " << config->planet_configs.size() << " planets";
    // The layout's size is the virtual-texture option's (4096 until set):
    // eight levels, one tile per 32 texels, a scale of size / 256.
    const int32_t size = renderOptions().virtualTextureCacheSize;
    vorl::ren::Renderer* renderer = game.getRenderer();
    vorl::ren::VirtualTextureEngine* engine = renderer ? renderer->getVirtualTextureEngine() : nullptr;
    for (size_t i = 0; i < config->planet_configs.size(); ++i) {
        auto planet = std::make_shared<ConfiguredPlanet>();
        // The entry is added before anything can fail, so a planet keeps the same index here as in
        // the configuration. If planet 1 of 3 is unreadable, the list still has three entries and
        // planet 2 is still at index 2.
        planetBlueprints.push_back(planet);
        // At the default size of 4096 this is 4096 / 32 = 128 tiles a side and a scale of 4096 /
        // 256 = 16. The engine is null when there is no renderer.
        planet->atlas = std::make_unique<PageAtlas>(engine, size, size, 8, size / 32, float(size / 256));
        try {
            planet->blueprint = PlanetBP::decode(config->planet_configs[i].builder_data, *specLib);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "client::ClientGame::buildConfiguredPlanets: planet " << i
                          << " of the game configuration is unreadable (" << e.what() << "); it has no terrain";
            // Only this planet is given up: its entry stays with an atlas and no builder, and the
            // loop goes on to the next one.
            continue;
        }
        PlanetBuilder::Services services;
        services.specLibrary = specLib;
        services.meshFactory = specLib->meshFactory();
        services.pageAtlas = planet->atlas.get();
        services.taskQueue = &game.getBackgroundTaskQueue();
        services.parallelForDriver = game.getContext().parallelForDriver;
        services.generateDecals = true;
        std::string why;
        planet->builder = PlanetBuilder::create(planet->blueprint, services, &why);
        if (!planet->builder)
            KY_LOG(Error) << "client::ClientGame::buildConfiguredPlanets: planet " << i << " cannot be built ("
                          << why << "); it has no terrain";
    }
}

// ---- Connecting -----------------------------------------------------------------

void ServerLink::netConnect(const std::string& parameterText, const std::string& playerDataText)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::netConnect");
    probe::ScopedZone scope(zone);
    // Parameters are read and checked before any state changes. Bad JSON or a bad port therefore
    // leaves the present game and connection as they were, and the pages get "connection_failed",
    // the same signal a failed connection gives.
    ky::Json parameters;
    try {
        parameters = ky::Json::parse(parameterText);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "client::ClientGame::netConnect: the connection parameters are not JSON (" << e.what()
                      << "); not connecting";
        signal("connection_failed");
        return;
    }
    const std::string host = parameters.get("host").toString();
    // Rounded as a 32-bit float, half up. A port outside 1 to 65535 (or no
    // number at all) is refused: narrowing it to 16 bits would connect
    // somewhere the player never asked for.
    const double number = parameters.get("port").toNumber(0);
    // Port 8192.5 becomes 8193 and 65535.4 becomes 65535, while 0.4 becomes 0 and 65535.5 becomes
    // 65536, and both of those are refused.
    const double rounded = std::floor(double(float(number) + 0.5f));
    // The range test is written as a negation so that a NaN, for which both comparisons are false,
    // is refused as well.
    if (!std::isfinite(number) || !(rounded >= 1 && rounded <= 65535)) {
        KY_LOG(Error) << "client::ClientGame::netConnect: port " << compactText(parameters.get("port"))
                      << " is not a port from 1 to 65535; not connecting";
        signal("connection_failed");
        return;
    }
    const uint16_t port = uint16_t(rounded);
    const std::string withContent = parameters.get("with_content").toString();
    const std::string displayName = parameters.get("display_name").toString();
    const std::string ticket = parameters.get("ticket").toString();

    ky::Json content = ky::Json::makeArray();
    // The list holds one name or none. It replaces any "with_content" that the player data already
    // carries.
    if (!withContent.empty())
        content.push_back(withContent);
    ky::Json playerData;
    bool readable = true;
    try {
        playerData = ky::Json::parse(playerDataText);
    } catch (const std::exception&) {
        readable = false;
    }
    // The player data must be an object, because a key is set on it below. The text null turns
    // into an empty object without a warning; unparsable text, or another type such as an array,
    // is logged first. Neither case stops the connection.
    if (playerData.type() != ky::Json::TYPE_Object) {
        if (!readable || !playerData.isNull())
            KY_LOG(Warn) << "client::ClientGame::netConnect: Got non-object player data, discarding: "
                         << playerDataText;
        playerData = ky::Json::makeObject();
    }
    playerData.set("with_content", content);

    game.resetGameStateInternal(withContent);
    vorl::Platform& platform = game.getPlatform();
    // The new connection is built in a local variable, so if its constructor throws, the member is
    // not left half replaced.
    auto next = std::make_unique<ConnectionToServer>(*game.socketFactory, platform.getAlarmClock(), host, port,
                                                     displayName, displayName, ticket, playerData.toString("null"),
                                                     *this, platform.getMainThreadQueue());
    // The member points to the new connection before the old one is destroyed, so code that runs
    // during that destruction finds the new one in place.
    std::unique_ptr<ConnectionToServer> previous = std::move(connection);
    connection = std::move(next);
    previous.reset();
}

void ServerLink::connSendMessage(const std::string& text)
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::connSendMessage");
    probe::ScopedZone scope(zone);
    // Text sent without a connection is logged and dropped; it is not kept for a later one.
    if (!connection) {
        KY_LOG(Error) << "Unable to send message (No connection): " << text;
        return;
    }
    connection->sendMessage(text);
}

void ServerLink::sendLandingLocationSelected()
{
    KY_LOG(Info) << "client::ClientGame::sendLandingLocationSelected";
    // Client interface stand-in: the interface exists from set-up on.
    ky::Json location = ky::Json::makeObject();
    location.set("x", ky::Json(double(interfaceState.launchSite.x)));
    location.set("y", ky::Json(double(interfaceState.launchSite.y)));
    location.set("z", ky::Json(double(interfaceState.launchSite.z)));
    ky::Json payload = ky::Json::makeObject();
    payload.set("location", location);
    payload.set("planet_index", ky::Json(interfaceState.launchPlanetIndex));
    ky::Json message = ky::Json::makeObject();
    message.set("message_type", "landing_location_selected");
    message.set("payload", payload);
    // The text has the form {"message_type": ..., "payload": {"location": {x, y, z},
    // "planet_index": n}}. Without a connection it is dropped like any other message.
    connSendMessage(compactText(message));
}

void ServerLink::handleLaunchSuccess()
{
    KY_LOG(Info) << "client::ClientGame::handleLaunchSuccess";
    // From now on no click is a launch site (client/view/HolodeckCamera.cpp);
    // the marker of the one chosen goes from the interface's view, the
    // focused holodeck's.
    interfaceState.launched = true;
    if (Holodeck* holodeck = game.getFocusedHolodeck())
        holodeck->getView().hideLaunchTarget();
}

void ServerLink::timeControl(int32_t viewIndex)
{
    // Index 0 and the negative index that stands for the focused view both set the flag; views
    // from 1 up leave it alone.
    if (viewIndex <= 0)
        interfaceState.timeControl = true;  // client interface stand-in; its cursor follows it
}

void ServerLink::timePause(int32_t viewIndex)
{
    // Game view `viewIndex`'s client world: the stand-in is view 0's. The
    // focused holodeck's view (an index below 0) comes with the holodecks.
    if (viewIndex >= 0 && viewpointStandIn)
        viewpointStandIn->pauseTimescope();
}

// ---- Reports ------------------------------------------------------------------------

void ServerLink::lostLink(const char* name, const char* signalName)
{
    // Shared by the failed, rejected and disconnected reports, which differ here only in log name
    // and signal. The connection object is left in place; netConnect replaces it and resetGame
    // removes it.
    enter(name);
    vorl::crashreport::setAnnotation("Lobby", "");
    signal(signalName);
}

void ServerLink::connection_ConnectionFailed()
{
    // Reports may capture the bare this, unlike tasks on the main thread queue: they wait in a
    // list that the link owns and are run by its own runDeferred, so they cannot outlast it.
    defer([this] {
        static const uint32_t zone = probe::registerZoneName("client::ClientGame::connection_ConnectionFailed");
        probe::ScopedZone scope(zone);
        lostLink("client::ClientGame::connection_ConnectionFailed", "connection_failed");
    });
}

void ServerLink::connection_LoginRejected()
{
    defer([this] {
        static const uint32_t zone = probe::registerZoneName("client::ClientGame::connection_LoginRejected");
        probe::ScopedZone scope(zone);
        lostLink("client::ClientGame::connection_LoginRejected", "login_rejected");
    });
}

void ServerLink::connection_Disconnected()
{
    defer([this] {
        static const uint32_t zone = probe::registerZoneName("client::ClientGame::connection_Disconnected");
        probe::ScopedZone scope(zone);
        lostLink("client::ClientGame::connection_Disconnected", "connection_disconnected");
        // Only the flag drops here. The views and planets stay until a terminated notice or a
        // reset clears them.
        game.simulationActive = false;
    });
}

void ServerLink::connection_LoginAccepted(const std::string&, const std::string&, uint64_t replayVersion)
{
    defer([this, replayVersion] {
        static const uint32_t zone = probe::registerZoneName("client::ClientGame::connection_LoginAccepted");
        probe::ScopedZone scope(zone);
        enter("client::ClientGame::connection_LoginAccepted");
        // A server of replay version 2 or later takes LZ4-compressed mod files.
        if (replayVersion >= 2)
            compressedModData = true;
        signal("login_accepted");
    });
}

void ServerLink::connection_Message(const ky::Json& message)
{
    // The message is captured by value, because the reference may no longer be valid when the
    // report runs.
    defer([this, message] {
        static const uint32_t zone = probe::registerZoneName("client::ClientGame::connection_Message");
        probe::ScopedZone scope(zone);
        // The server's text carries its "message_type" already.
        if (UIBridge* ui = game.getUIBridge())
            ui->sendJsonMessage(message);
    });
}

void ServerLink::connection_Stats() {}

void ServerLink::connection_VisionBits(const BitsMessage& bits)
{
    // Each report carries the whole bit set and overwrites the last, so when several arrive in a
    // frame the latest one stands.
    defer([this, bits] {
        interfaceState.visionBits = bits;  // client interface stand-in
        game.getClientInterface().armies.setVisionFlags(bits.data);
    });
}

void ServerLink::connection_ControlBits(const BitsMessage& bits)
{
    defer([this, bits] {
        interfaceState.controlBits = bits;  // client interface stand-in
        game.getClientInterface().armies.setControlFlags(bits.data);
    });
}

void ServerLink::connection_GameConfig(const SystemConfig& config)
{
    // A std::function must be copyable, and a shared pointer lets copies of the report share one
    // configuration. The report then makes the copy that pendingGameConfig owns by itself.
    defer([this, copy = std::make_shared<SystemConfig>(config)] {
        static const uint32_t zone = probe::registerZoneName("client::ClientGame::connection_GameConfig");
        probe::ScopedZone scope(zone);
        enter("client::ClientGame::connection_GameConfig");
        // The configuration is only parked here. It becomes the game's when applySimNotices
        // handles the creation, and a second one that arrives before then replaces the first.
        pendingGameConfig = std::make_unique<SystemConfig>(*copy);
    });
}

void ServerLink::connection_SimCreated()
{
    defer([this] {
        static const uint32_t zone = probe::registerZoneName("client::ClientGame::connection_SimCreated");
        probe::ScopedZone scope(zone);
        enter("client::ClientGame::connection_SimCreated");
        // Raising a flag in place of building at once lets a termination later in the same batch
        // cancel the creation.
        game.simCreatedPending = true;
    });
}

void ServerLink::connection_SimTerminated()
{
    defer([this] {
        // Order within a batch decides the outcome. Created then terminated cancels out, and
        // nothing is built. Terminated then created finds no pending creation, so both flags end
        // up set and applySimNotices handles the old simulation first.
        if (game.simCreatedPending) {
            // Ended before it was applied: its configuration is dropped.
            game.simCreatedPending = false;
            pendingGameConfig.reset();
        } else {
            game.simTerminatedPending = true;
        }
        enter("client::ClientGame::connection_SimTerminated");
        signal("sim_terminated");
    });
}

void ServerLink::connection_ModFileData(const ModFileData& data)
{
    // The mod data is copied once into shared storage, so moving or copying the report does not
    // copy the files again.
    defer([this, copy = std::make_shared<ModFileData>(data)] { receiveServerMods(*copy); });
}

// ---- LAN lookout ----------------------------------------------------------------------

void ServerLink::enableLanLookout()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::enableLanLookout");
    probe::ScopedZone scope(zone);
    KY_LOG(Info) << "client::ClientGame::enableLanLookout";
    // A second call keeps the running lookout, with the servers it already knows.
    if (lookout)
        return;
    try {
        ky::Ref<net::Socket> socket = game.socketFactory->createSocket(net::Protocol::UDP);
        // LanLookout reads until the socket has nothing more to give, and it does so within the
        // frame, so a blocking socket would stall the game. Broadcast must be allowed before
        // requests can go to 255.255.255.255. Binding to address 0 and port 0 leaves both choices
        // to the system.
        socket->setBlocking(false);
        socket->setBroadcast(true);
        socket->bind(0, 0);
        lookout = std::make_unique<net::LanLookout>(socket, net::LanLookout::kTag, *this, lookoutAddress, lookoutPort);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Unable to enable lan lookout: " << e.what();
        lookout.reset();
    }
}

void ServerLink::disableLanLookout()
{
    static const uint32_t zone = probe::registerZoneName("client::ClientGame::disableLanLookout");
    probe::ScopedZone scope(zone);
    KY_LOG(Info) << "client::ClientGame::disableLanLookout";
    // Destroying the lookout closes its socket but sends no "lost_beacon" for the servers it knew.
    // Reports already queued still run. Enabling it again starts with an empty table, so the same
    // servers are announced as new.
    lookout.reset();
}

void ServerLink::beaconMessage(const char* name, uint32_t address, const std::string& payload, bool isNew)
{
    const std::string host = net::formatAddress(address);
    KY_LOG(Info) << name;
    KY_LOG(Info) << host << ": " << payload;
    ky::Json object;
    try {
        object = ky::Json::parse(payload);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "Error parsing beacon payload: " << e.what();
        return;
    }
    // A payload such as 5 or [] parses without an error, yet has no keys to add the host to, so it
    // is dropped.
    if (object.type() != ky::Json::TYPE_Object) {
        KY_LOG(Error) << "Bad beacon payload: not a JSON object";
        return;
    }
    // The host is taken from the sender's address and overwrites any "host" in the payload, so a
    // server cannot name a different one.
    object.set("host", host);
    UIBridge* ui = game.getUIBridge();
    if (!ui)
        return;
    // The two messages differ in shape: a new beacon travels as the payload of "new_beacon", while
    // an update carries "message_type" among the server's own keys.
    if (isNew) {
        ui->sendMessage("new_beacon", object);
    } else {
        object.set("message_type", "update_beacon");
        ui->sendJsonMessage(object);
    }
}

void ServerLink::lookout_NewBeacon(uint32_t address, const std::string& payload)
{
    defer([this, address, payload] {
        static const uint32_t zone = probe::registerZoneName("client::ClientGame::lookout_NewBeacon");
        probe::ScopedZone scope(zone);
        // The false below marks the report as not the connection's, so it survives a resetGame.
        beaconMessage("client::ClientGame::lookout_NewBeacon", address, payload, true);
    }, false);
}

void ServerLink::lookout_UpdateBeacon(uint32_t address, const std::string& payload)
{
    defer([this, address, payload] {
        static const uint32_t zone = probe::registerZoneName("client::ClientGame::lookout_UpdateBeacon");
        probe::ScopedZone scope(zone);
        beaconMessage("client::ClientGame::lookout_UpdateBeacon", address, payload, false);
    }, false);
}

void ServerLink::lookout_LostBeacon(uint32_t address)
{
    defer([this, address] {
        const std::string host = net::formatAddress(address);
        KY_LOG(Info) << "client::ClientGame::lookout_LostBeacon";
        KY_LOG(Info) << host << " timed out";
        // There is no payload to pass on at this point; the page has to find the server by its
        // host, which is formatted as in the beacon messages.
        ky::Json message = ky::Json::makeObject();
        message.set("host", host);
        message.set("message_type", "lost_beacon");
        if (UIBridge* ui = game.getUIBridge())
            ui->sendJsonMessage(message);
    }, false);
}

// ---- Server mods ----------------------------------------------------------------------

std::string ServerLink::getMountedMods(const std::string& context, bool full)
{
    // The answer is an object with a "mounted_mods" array, which is empty when nothing is mounted
    // or the context is not "server". The full form lists each mod's own JSON, with null where the
    // info is missing; the short form is the collection's summary.
    const modutil::ModCollection* mods = nullptr;
    if (equalsNoCase(context, "server") && mountedServerMods)
        mods = mountedServerMods.get();
    // "client": the mounted local client mods come with the local mod
    // collections; until then there are none.
    ky::Json value = ky::Json::makeArray();
    if (mods) {
        if (full) {
            for (const auto& info : mods->getModInfos())
                value.push_back(info ? info->json : ky::Json());
        } else {
            value = mods->toJson();
        }
    }
    ky::Json result = ky::Json::makeObject();
    result.set("mounted_mods", value);
    return compactText(result);
}

void ServerLink::publishServerMods()
{
    if (localServerMods) {
        serverModData = localServerMods(compressedModData);
        // The empty token means that the one from an earlier call is used again.
        if (connection)
            modsSendModFileDataToServer("");
    } else {
        serverModData.reset();
    }
    // The UI bridge rebuilds its cached unit-spec message here once it exists.
}

void ServerLink::modsSendModFileDataToServer(const std::string& token)
{
    // The token is stored before the other checks, so it is kept even when this call sends
    // nothing. A later call with an empty token, as from publishServerMods, can then upload with
    // it.
    if (!token.empty())
        modAuthToken = token;
    if (modAuthToken.empty()) {
        KY_LOG(Error) << "modsSendModFileDataToServer: Unable to send mod file data (No auth token)";
        return;
    }
    if (!connection) {
        KY_LOG(Error) << "modsSendModFileDataToServer: Unable to send mod file data (No connection)";
        return;
    }
    // Having nothing to send, or a connection that is not yet up, is an ordinary state and ends
    // the call without a log line.
    if (!serverModData || !connection->isConnected())
        return;
    ModDataUploadMessage upload;
    upload.auth_token = modAuthToken;
    upload.bundle.packages = serverModData->getPackages();
    ClientCommand command;
    command.set(ClientCommand::UploadModFileData, upload);
    connection->sendCommand(command);
}

// Takes the data through the player's policy, the size limits, the loader and the identifier
// check, in that order. What passes is mounted at once under "always"; under "ask" it waits in
// offeredServerMods for acceptServerMods.
void ServerLink::receiveServerMods(const ModFileData& data)
{
    if (serverModsPolicy == "never") {
        KY_LOG(Info) << "The server's mods are refused: the setting server_mods is \"never\"";
        return;
    }
    modutil::ModBundleLimits limits;
    limits.maxBytes = kMaxServerModBytes;
    // The limits are applied to the data as received, before the loader spends any work or memory
    // on it.
    if (const char* why = modutil::modBundleRefusal(data, limits)) {
        KY_LOG(Error) << "The server's mods are refused: " << why;
        return;
    }
    std::shared_ptr<modutil::LoadedRemoteModCollection> mods = modutil::loadRemoteModCollection(data, "server");
    if (!mods)
        return;  // logged by the loader
    for (const auto& info : mods->getModInfos()) {
        // One identifier with a separator, such as "a/b" or "a\b", refuses the whole collection
        // and not just that mod.
        if (info && info->identifier.find_first_of("/\\") != std::string::npos) {
            KY_LOG(Error) << "The server's mods are refused: the mod identifier \""
                          << modutil::printableForLog(info->identifier) << "\" holds a path separator";
            return;
        }
    }
    if (serverModsPolicy == "always") {
        takeServerMods(std::move(mods));
        return;
    }
    // Only one offer is held. A newer one replaces an offer the player has not answered yet, so
    // the answer applies to the latest.
    offeredServerMods = std::move(mods);
    ky::Json payload = ky::Json::makeObject();
    payload.set("mods", offeredServerMods->toJson());
    if (UIBridge* ui = game.getUIBridge())
        ui->sendMessage("server_mods_offered", payload);
}

void ServerLink::acceptServerMods(bool accept)
{
    // The offer is taken out before the answer is looked at, so a repeated answer, or one after a
    // reset, finds nothing and has no effect.
    std::shared_ptr<modutil::LoadedRemoteModCollection> mods = std::move(offeredServerMods);
    offeredServerMods.reset();
    if (!mods)
        return;
    if (!accept) {
        KY_LOG(Info) << "The player declined the server's mods";
        return;
    }
    takeServerMods(std::move(mods));
}

// The accepted collection becomes serverModData, in place of whatever publishServerMods had put
// there. The reply to the server is queued after mounting, behind the unit spec task that
// mountServerMods may have queued.
void ServerLink::takeServerMods(std::shared_ptr<modutil::LoadedRemoteModCollection> mods)
{
    serverModData = std::move(mods);
    mountServerMods();
    std::shared_ptr<ServerLink*> token = alive;
    game.getPlatform().getMainThreadQueue().enqueue([token] {
        if (ServerLink* self = *token) {
            ky::Json message = ky::Json::makeObject();
            message.set("message_type", "mod_data_received");
            message.set("payload", ky::Json::makeObject());
            self->connSendMessage(compactText(message));
        }
    });
}

void ServerLink::mountServerMods()
{
    vorl::MemoryFilesystem* memory = game.getPlatform().getFilesystem()->asMemoryFilesystem();
    if (!memory) {
        KY_LOG(Error) << "ClientGame::mountServerMods: Platform Filesystem is not a MemoryFilesystem; memory files "
                         "are not supported";
        return;
    }
    if (mountedServerMods) {
        // Removes exactly what the mount placed (the interface's own memory
        // files stay); the zip overlays go back over what it uncovered.
        mountedServerMods->unmount();
        mountedServerMods.reset();
        game.replayZipMounts();
    }
    // With no mod data, the call amounts to an unmount: the old files are gone and
    // mountedServerMods stays null.
    if (serverModData)
        mountedServerMods = serverModData->mountToFilesystem(ky::Ref<vorl::MemoryFilesystem>(memory));
    if (game.getContext().specLib) {
        // The queued task touches the game and not this link, so it holds the game's token.
        std::shared_ptr<ClientGame*> gameToken = game.alive;
        game.getPlatform().getMainThreadQueue().enqueue([gameToken] {
            if (ClientGame* g = *gameToken)
                g->applyUnitSpecTag("");
        });
    } else {
        game.applyUnitSpecTag("");
    }
    // Listeners are told only after the old files are out and the new ones are in, so what they
    // read then is the new set.
    game.notifyMountsChanged();
    signal("server_mod_info_updated");
}

// ---- Statistics ------------------------------------------------------------------------

void ServerLink::answerQuery(int32_t tag, const ky::Json& result)
{
    ky::Json payload = ky::Json::makeObject();
    payload.set("tag", ky::Json(tag));
    // The result is JSON text inside a string, not a nested value. A null answer for tag 7 gives
    // {"tag": 7, "result": "null"} with no "success" key, and the missing key marks the failure.
    payload.set("result", compactText(result));
    if (!result.isNull())
        payload.set("success", ky::Json(true));
    // The link's tags are its own, not the bridge's: the answer goes to
    // every page as an "async_result" message, which the page matches by
    // its tag.
    if (UIBridge* ui = game.getUIBridge())
        ui->sendMessage("async_result", payload);
}

// Returns a tag at once; the answer follows later as an "async_result" message with the same tag.
int32_t ServerLink::queryArmyStats(float time)
{
    const int32_t tag = nextQueryTag++;
    std::shared_ptr<ServerLink*> token = alive;
    ky::ThreadSafeTaskQueue& queue = game.getPlatform().getMainThreadQueue();
    HistoryViewerImpl* viewer = connection ? connection->historyViewer() : nullptr;
    if (!viewer) {
        // Even the immediate null answer goes through the queue, so that the tag can be returned
        // to the caller before its answer is sent.
        queue.enqueue([token, tag] {
            if (ServerLink* self = *token)
                self->answerQuery(tag, ky::Json());
        });
        return tag;
    }
    // Built at the first question and shared by later ones. frameWork drops it when its viewer
    // ends, and the next question builds another on the viewer of that time.
    if (!statsViewpoint)
        statsViewpoint = std::make_unique<StatsViewpointImpl>(*viewer, game.getPlatform().getProfiler());
    statsViewpoint->queryArmyStats(
        time,
        [token, tag](ky::Json answer) {
            if (ServerLink* self = *token)
                self->answerQuery(tag, answer);
        },
        queue);
    return tag;
}

// ---- Profiles -----------------------------------------------------------------------------

const vorl::ProfileNode* ServerLink::profileRoot(int32_t source) const
{
    // Source 3 is the server's profile and 4 the simulation's; other numbers give null, as does
    // having no connection. The pointer is borrowed from the connection and must not be kept past
    // it.
    if (!connection)
        return nullptr;
    if (source == 3)
        return &connection->getServerProfile();
    if (source == 4)
        return &connection->getSimProfile();
    return nullptr;
}

float ServerLink::profileScale(int32_t source) const
{
    if (!connection)
        return 1.0f;
    // Each source other than 3 gets the simulation's scale; only profileRoot turns unknown numbers
    // away.
    return source == 3 ? connection->getServerProfileScale() : connection->getSimProfileScale();
}

}  // namespace client
