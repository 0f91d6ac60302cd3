// GameServer: what the server application, the script-facing handles and the
// client connections see of the one game a server process runs. Its only
// implementation is GameServerImpl (server/game/GameServerImpl.h), which says
// which thread runs what and in which order the locks are taken.
//
// Callers: the server game (the driver) on the main thread, under its own
// critical section; the script modules through the server game's adaptors,
// also on the main thread. No operation may be called on "SimThread" that
// waits for "SimThread" (simSync, the synchronous script operations).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Json.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/Vec.h"
#include "trelproto/records/ModFileData.h"
#include "trelproto/records/OrderMessages.h"
#include "trelproto/records/SnapshotEnums.h"
#include "trelproto/records/SystemConfig.h"

namespace ky { class BitVec; }
namespace net { class GSPlayerInfo; }
namespace netutil { class TrelProtoPipe; }

// The script-facing handles (server/handles/).
class PlanetHandle;
class ArmyHandle;
class PlayerHandle;
class UnitHandle;
class AudioVisualEffectHandle;
class AIHandle;

// A client's mod upload: the token it was given and the bundle.
struct ModUpload {
    std::string authToken;
    ModFileData data;
};

class GameServer {
public:
    class Connection;
    class Driver;

    virtual ~GameServer();

    // The driver receives the notices below on the main thread; null stops
    // them (notices already posted then do nothing).
    virtual void setDriver(Driver* driver) = 0;
    virtual uint16_t getPort() = 0;
    // 0 closed, 1 bound and listening but accepting nobody, 2 accepting on
    // every address, 3 accepting on the loopback address only. Throws
    // std::runtime_error when the socket cannot be made, bound or listened on.
    virtual void setListenMode(int32_t mode) = 0;

    virtual bool hasLanBeacon() = 0;
    // Answers LAN discovery with the payload's compact JSON text ("null" for
    // null); does nothing while a beacon runs.
    virtual void startLanBeacon(ky::Json payload) = 0;
    virtual void updateLanBeacon(ky::Json payload) = 0;
    virtual void stopLanBeacon() = 0;

    // Simulation life. createSim throws std::runtime_error "Already have a
    // sim" or "simShutdown() has not finished yet"; the sim then starts paused
    // at speed 1.0 and the driver hears onSimCreated once it exists.
    virtual void createSim(const SystemConfig& simConfig, const SystemConfig& historyConfig) = 0;
    virtual bool hasSim() = 0;
    // The seed of the last sim made (a game resumed from a save keeps the
    // saved one), or before any the seed the next one is made with.
    virtual uint32_t gameSeed() = 0;
    // The stage copy's end of time in ms, 0 without one.
    virtual int32_t stageEndTime() = 0;
    virtual bool isPaused() = 0;
    virtual void setPaused(bool paused) = 0;
    // One more tick; a paused sim runs exactly as many ticks as steps asked.
    virtual void step() = 0;
    virtual void requestHistoryCopy() = 0;
    virtual float getSimSpeed() = 0;
    // A speed that is not a finite number above 0 is refused (logged).
    virtual void setSimSpeed(float speed) = 0;
    // The speed after slow-down: speed / 1.25^k.
    virtual float getEffectiveSimSpeed() = 0;
    // Throws std::runtime_error "Don't have a sim to shutdown" without a sim.
    virtual void simShutdown() = 0;
    // Returns once every task posted to "SimThread" before the call has run.
    virtual void simSync() = 0;
    virtual void reloadUnitSpecs() = 0;

    virtual bool hasHistoryServer() = 0;
    // Throws std::runtime_error "Can't shutdown the history server while the
    // sim is still alive." while a sim exists.
    virtual void shutdownHistoryServer() = 0;
    // The game's time in ms: while a sim exists, its time after its last
    // tick, so that what the scripts read of it never depends on how far the
    // served copy has caught up; otherwise the served copy's end of time.
    // -1 without a history server or copy.
    virtual int32_t historyEndTime() = 0;
    // The same time, 0 without one.
    virtual uint32_t currentTime() = 0;

    // Script-facing simulation operations. Without a sim each returns null,
    // Hostile or does nothing. The waiting ones post to "SimThread" and wait
    // with no server lock held; called on "SimThread" they are fatal. The
    // handles they return are detached when the sim shuts down
    // (server/handles/SimHandle.h). Script values that are not finite, and
    // alliance states outside DiplomaticState, are refused with a log line.
    virtual ky::Ref<PlanetHandle> defaultPlanet() = 0;
    virtual ky::Ref<PlanetHandle> planet(uint64_t index) = 0;
    virtual ky::Ref<PlanetHandle> fetchPlanet(uint32_t id) = 0;
    virtual ky::Ref<ArmyHandle> createArmy(ky::StringRange name, uint32_t primaryColor, uint32_t secondaryColor,
                                           ky::StringRange specTag) = 0;
    virtual ky::Ref<ArmyHandle> fetchArmy(uint32_t id) = 0;
    virtual ky::Ref<PlayerHandle> createPlayer(const ky::Ref<ArmyHandle>& army, ky::StringRange name) = 0;
    virtual ky::Ref<PlayerHandle> fetchPlayer(uint32_t id) = 0;
    virtual ky::Ref<UnitHandle> createUnit(const ky::Ref<ArmyHandle>& army, ky::StringRange specPath,
                                           const ky::Ref<PlanetHandle>& planet, const ky::Vec3<float>& position,
                                           const ky::Quat<float>& orientation, bool built) = 0;
    virtual ky::Ref<UnitHandle> fetchUnit(uint32_t id) = 0;
    virtual ky::Ref<AudioVisualEffectHandle> createAudioVisualEffect(ky::StringRange specPath, int32_t spawnTime,
                                                                     int32_t retireTime,
                                                                     const ky::Ref<PlanetHandle>& planet,
                                                                     const ky::Ref<ArmyHandle>& army,
                                                                     const ky::Vec3<float>& position,
                                                                     const ky::Quat<float>& orientation) = 0;
    virtual ky::Ref<AudioVisualEffectHandle> fetchAudioVisualEffect(uint32_t id) = 0;
    virtual void finalizeArmyEconomy(const ky::Ref<ArmyHandle>& army) = 0;
    virtual void setEconomyModifier(const ky::Ref<ArmyHandle>& army, float rate) = 0;
    virtual void awardBountyToKiller(const ky::Ref<ArmyHandle>& army, float bounty) = 0;
    virtual void setAllianceState(const ky::Ref<ArmyHandle>& a, const ky::Ref<ArmyHandle>& b,
                                  DiplomaticState state) = 0;
    virtual DiplomaticState getAllianceState(const ky::Ref<ArmyHandle>& a, const ky::Ref<ArmyHandle>& b) = 0;
    // The army's AI brain, built on "SimThread"; null without a sim.
    virtual ky::Ref<AIHandle> createAIBrain(const ky::Ref<ArmyHandle>& army, ky::Json personality) = 0;
    // Clears the features around a start position; waits.
    virtual void prepareStartLocation(uint64_t planetIndex, int32_t unused, const ky::Vec3<float>& position,
                                      float radius) = 0;
    virtual void issueScriptMove(const UnitOrderMessage& move) = 0;
    virtual void issueScriptPatrol(const UnitOrderMessage& patrol) = 0;
    virtual void issueScriptSelfDestruct(const SelfDestructMessage& selfDestruct) = 0;

    // "No server history!" without a served copy.
    virtual void dumpHistory(std::ostream& out) = 0;
    // Replays and saves: the stream of ReplayHeader, HistoryHeader and one
    // snapshot per history. loadReplay and loadSave throw std::runtime_error
    // "game already has a history" while a served copy exists.
    virtual bool loadReplay(netutil::TrelProtoPipe& reader, ky::Json& infoJson) = 0;
    virtual bool writeReplay(netutil::TrelProtoPipe& writer, ky::Json& infoJson) = 0;
    virtual void setConfig(ky::Json configSummary, ky::Json config) = 0;
    virtual void setGame(ky::Json game) = 0;
    virtual ky::Json getGame() = 0;
    virtual ky::Json getConfigSummary() = 0;
    virtual ky::Json getConfig() = 0;
    // seconds -1: the stream's end.
    virtual bool loadSave(netutil::TrelProtoPipe& reader, ky::Json& infoJson, float seconds) = 0;
    virtual void createSimFromSave() = 0;
    virtual void trimHistoryAndStartSim(float seconds) = 0;
    // out["all_history"]: the memory report of the sim, stage and served copies.
    virtual void describeHistoryStats(ky::Json& out) = 0;

    // Server mods. The token is never logged.
    virtual std::string getModUpdateAuthToken() = 0;
    virtual void resetModUpdateAuthToken() = 0;
    virtual bool loadAndMountModFileData(const ModUpload& upload) = 0;
    virtual ky::Json getModCollectionInfo() = 0;
    virtual std::vector<ModFileDataPackage> getModFileData() = 0;

    virtual void toggleNavDebugging() = 0;
    virtual void setNavDebugFocus(const ky::Vec3<float>& position) = 0;
    virtual void setRequiredContent(const std::vector<std::string>& names) = 0;
};

// The server game's side. Every notice runs on the main thread, as a task the
// server posted; mountContent runs on the caller's thread.
class GameServer::Driver {
public:
    virtual ~Driver();
    virtual void onClientConnected(Connection* connection) = 0;
    virtual void onClientReconnected(Connection* connection) = 0;
    virtual void onClientDisconnected(Connection* connection) = 0;
    virtual void onClientMessage(Connection* connection, const std::string& text) = 0;
    virtual void onModDataUpdated(Connection* connection, const ModUpload& upload) = 0;
    // resumed: 1 when the sim continues the served history (trimHistoryAndStartSim).
    virtual void onSimCreated(int32_t resumed) = 0;
    // The sim could not be made of the configuration (the reason is logged
    // already): no onSimCreated follows, and a game waiting for it never
    // starts.
    virtual void onSimCreateFailed() {}
    virtual void onSimShutdown() = 0;
    // The sim reached the end of its time (Sim::kLastTickEnd): it ticks no
    // more and stays paused at its last tick, logged, until the driver shuts
    // it down.
    virtual void onSimOutOfTime() {}
    virtual void toggleNavDebug() = 0;
    virtual void setNavDebugGoal(const ky::Vec3<float>& position) = 0;
    virtual void mountContent(const std::vector<std::string>& names) = 0;
};

// One client connection (ConnectionImpl, server/game/ConnectionImpl.h).
class GameServer::Connection : public ky::Counted {
public:
    ~Connection() override;
    virtual std::string loginName() = 0;
    virtual std::string displayName() = 0;
    virtual std::string debugDesc() = 0;
    virtual std::string clientData() = 0;
    virtual ky::Ref<net::GSPlayerInfo> playerInfo() = 0;
    virtual bool isConnected() = 0;
    virtual void setConsoleAllowed(bool allowed) = 0;
    virtual void setArmyControlBits(const ky::BitVec& bits) = 0;
    virtual void setArmyVisionBits(const ky::BitVec& bits) = 0;
    virtual ky::BitVec armyVisionBits() = 0;
    virtual void sendMessage(const std::string& text) = 0;
    virtual void sendJson(const ky::Json& value) = 0;
    virtual void sendModFileData(const ModFileData& data) = 0;
    virtual void close() = 0;
};
