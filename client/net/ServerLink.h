// client::ServerLink: the client game's side of its server link. It owns the
// current server connection, the LAN lookout, the statistics viewpoint and
// the server mods, answers their reports and carries the interface calls
// ("net.connect", "conn_send_message", the launch, lookout, time, mods and
// statistics bindings) for the client game, which owns it and steps it in
// its frame.
//
// The connection's and the lookout's reports come from inside the frame's
// parallel work (and from the main thread's queue): each is kept and run on
// the main thread after the frame's wait, in the order reported, and the
// pending sim notices are applied after them (termination first).
//
// Server mods: a bundle the server sends may change the player's interface,
// so it mounts only with the player's consent, as the setting "server_mods"
// says: "ask" (the default: the interface is told "server_mods_offered" and
// the binding "mods.acceptServerMods" answers), "always", or "never". A
// bundle over kMaxServerModBytes of content, one whose paths a mod may not
// touch (vorl's bundle checks) or one that names a mod with a path separator
// is refused, logged. The mod auth token is never logged.
//
// Threads: frameWork in the per-frame work item; everything else on the
// main thread (the bindings, afterFrameWork, the deferred reports).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/net/ConnectionToServer.h"
#include "client/net/LanLookout.h"
#include "ky/Json.h"
#include "ky/Vec.h"
#include "trelproto/records/ServerMessage.h"

struct PlanetBP;
namespace modutil {
class LoadedRemoteModCollection;
class MountedRemoteModCollection;
}  // namespace modutil

namespace client {

class ClientGame;
struct ConfiguredPlanet;
class StatsViewpointImpl;
class ViewpointStandIn;

class ServerLink final : public ConnectionToServerCallbacks, public net::LanLookoutCallbacks {
public:
    // Unpacked bytes of the mods a server may send: enough for a large
    // interface and balance mod, far below what the bundle format allows.
    static constexpr uint64_t kMaxServerModBytes = 64u << 20;

    explicit ServerLink(ClientGame& game);
    ~ServerLink() override;
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // The frame: the lookout's and the connection's steps (with the history
    // streams) inside the work item; the reports and the sim notices after
    // the wait.
    void frameWork(float dt);
    void afterFrameWork();
    // The reset of a game: the connection and everything it fed go, the
    // server-provided mods are dropped and the compressed mod data flag
    // cleared.
    void resetGame();
    void applySimNotices();
    // The planets of the game configuration in use, again (after the spec
    // library was made anew).
    void buildConfiguredPlanets();
    // Deletes the planet builders and their layouts (the configuration
    // stays): before the spec library they read goes.
    void dropConfiguredPlanets() { planetBlueprints.clear(); }

    // "net.connect": parameters {"host", "port", "with_content",
    // "display_name", "ticket"} and the player data, both JSON texts.
    void netConnect(const std::string& parameters, const std::string& playerData);
    // "conn_send_message"
    void connSendMessage(const std::string& text);
    // "send_launch_message" and "launch_commander"; both throw
    // std::runtime_error "requires client interface" without one.
    void sendLandingLocationSelected();
    void handleLaunchSuccess();
    // "enable_lan_lookout", "disable_lan_lookout"
    void enableLanLookout();
    void disableLanLookout();
    // "time.control", "time.pause" (a view index)
    void timeControl(int32_t viewIndex);
    void timePause(int32_t viewIndex);
    // "mods.getMountedMods", "mods.publishServerMods",
    // "mods.sendModFileDataToServer", "mods.mountModFileData" and the
    // answer to an offered bundle, "mods.acceptServerMods".
    std::string getMountedMods(const std::string& context, bool full);
    void publishServerMods();
    void modsSendModFileDataToServer(const std::string& token);
    void mountServerMods();
    void acceptServerMods(bool accept);
    // "stats.queryArmyStats": an async tag; the answer reaches the interface
    // as "async_result" for the tag (null without a running sim).
    int32_t queryArmyStats(float time);

    // The statistics overlay's server (3) and sim (4) profiles; null without
    // a connection.
    const vorl::ProfileNode* profileRoot(int32_t source) const;
    float profileScale(int32_t source) const;
    bool hasConnection() const { return connection != nullptr; }

    // For tests and the later parts of the client.
    ConnectionToServer* getConnection() { return connection.get(); }
    // The game configuration's planets as built for its client worlds.
    const std::vector<std::shared_ptr<ConfiguredPlanet>>& getConfiguredPlanets() const { return planetBlueprints; }
    ViewpointStandIn* getViewpointStandIn() { return viewpointStandIn.get(); }
    StatsViewpointImpl* getStatsViewpoint() { return statsViewpoint.get(); }
    net::LanLookout* getLanLookout() { return lookout.get(); }
    bool getCompressedModData() const { return compressedModData; }
    const std::string& getServerModsPolicy() const { return serverModsPolicy; }
    std::shared_ptr<modutil::LoadedRemoteModCollection> getServerModData() const { return serverModData; }
    bool hasOfferedServerMods() const { return offeredServerMods != nullptr; }
    bool hasModAuthToken() const { return !modAuthToken.empty(); }
    // Requests go here (the broadcast address and the beacon port).
    uint32_t lookoutAddress = net::LanLookout::kBroadcastAddress;
    uint16_t lookoutPort = net::LanLookout::kBeaconPort;
    // Packs the local server mods for the server (compressed when the
    // server takes LZ4); set by the local mod collections once they are
    // loaded. Without it there are no local server mods.
    std::function<std::shared_ptr<modutil::LoadedRemoteModCollection>(bool compress)> localServerMods;

    // Client interface stand-in: what the client interface keeps for these
    // calls (its launch site, the server's vision and control bits, the
    // time-control flag) until client::ClientInterface exists.
    struct InterfaceState {
        ky::Vec3<float> launchSite{0, 0, 0};
        int32_t launchPlanetIndex = 0;
        bool launched = false;
        bool timeControl = false;
        BitsMessage visionBits;
        BitsMessage controlBits;
    };
    InterfaceState interfaceState;

    // ConnectionToServerCallbacks: kept and run after the frame's wait.
    void connection_ConnectionFailed() override;
    void connection_LoginAccepted(const std::string& serverVersion, const std::string& serverBuildId,
                                  uint64_t replayVersion) override;
    void connection_LoginRejected() override;
    void connection_Message(const ky::Json& message) override;
    void connection_Stats() override;
    void connection_VisionBits(const BitsMessage& bits) override;
    void connection_ControlBits(const BitsMessage& bits) override;
    void connection_ModFileData(const ModFileData& data) override;
    void connection_GameConfig(const SystemConfig& config) override;
    void connection_SimCreated() override;
    void connection_SimTerminated() override;
    void connection_Disconnected() override;

    // net::LanLookoutCallbacks: the same.
    void lookout_NewBeacon(uint32_t address, const std::string& payload) override;
    void lookout_UpdateBeacon(uint32_t address, const std::string& payload) override;
    void lookout_LostBeacon(uint32_t address) override;

private:
    // From the connection unless said otherwise: a reset drops those.
    void defer(std::function<void()> report, bool fromConnection = true);
    void runDeferred();
    void signal(const std::string& name);
    void lostLink(const char* name, const char* signalName);
    void receiveServerMods(const ModFileData& data);
    void takeServerMods(std::shared_ptr<modutil::LoadedRemoteModCollection> mods);
    void beaconMessage(const char* name, uint32_t address, const std::string& payload, bool isNew);
    void answerQuery(int32_t tag, const ky::Json& result);

    ClientGame& game;
    std::shared_ptr<ServerLink*> alive;  // tasks posted to the main thread check it
    std::unique_ptr<ConnectionToServer> connection;
    std::unique_ptr<net::LanLookout> lookout;
    std::unique_ptr<ViewpointStandIn> viewpointStandIn;  // viewpoint stand-in
    std::unique_ptr<StatsViewpointImpl> statsViewpoint;
    std::unique_ptr<SystemConfig> pendingGameConfig;
    // By planet of the game configuration (buildConfiguredPlanets); each
    // client world made for the game shares them.
    std::vector<std::shared_ptr<ConfiguredPlanet>> planetBlueprints;
    struct Report {
        std::function<void()> run;
        bool fromConnection;
    };
    std::mutex deferredLock;
    std::vector<Report> deferred;  // under deferredLock
    bool compressedModData = false;
    std::string serverModsPolicy = "ask";
    std::shared_ptr<modutil::LoadedRemoteModCollection> serverModData;
    std::shared_ptr<modutil::MountedRemoteModCollection> mountedServerMods;
    std::shared_ptr<modutil::LoadedRemoteModCollection> offeredServerMods;  // awaiting the player's answer
    std::string modAuthToken;  // never logged
    int32_t nextQueryTag = 1;
};

}  // namespace client
