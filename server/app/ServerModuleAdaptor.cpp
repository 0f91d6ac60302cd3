// ServerGame's way in for the "server" module and for the replay files: the
// server module's host operations, each under the lock it names, and the
// three replay and save entry points.
#include <ctime>

#include "ky/Log.h"
#include "server/app/ServerGame.h"
#include "server/app/SimModuleAdaptor.h"
#include "server/app/ServerOptions.h"
#include "server/game/GameServerImpl.h"
#include "server/game/OnlineService.h"
#include "server/online/LadderReports.h"
#include "server/online/NetService.h"
#include "vorl/platform/CrashReporting.h"

namespace so = serveroptions;

// --- Replays and saves.

void ServerGame::writeReplayFile(const std::string& prefix, const std::string& name, const std::string& type)
{
    // The lock nests when the call comes through writeReplay, which already holds the section, so
    // the section must let its own thread enter twice. replaysEnabled is handed on rather than
    // tested here: with replays off the call still reaches write.
    ky::CriticalSectionLock lock(criticalSection);
    if (replayFiles)
        replayFiles->write(prefix, name, type, replaysEnabled);
}

ky::Json ServerGame::readReplayFile(const std::string& path)
{
    // Without replayFiles the caller gets an empty object rather than a null value, so a lookup by
    // key finds nothing instead of meeting the wrong type.
    ky::CriticalSectionLock lock(criticalSection);
    return replayFiles ? replayFiles->read(path) : ky::Json::makeObject();
}

ky::Json ServerGame::loadSaveFile(const std::string& path, float seconds)
{
    // Same fallback as readReplayFile: an empty object stands for a save that could not be looked
    // for.
    ky::CriticalSectionLock lock(criticalSection);
    return replayFiles ? replayFiles->loadSave(path, seconds) : ky::Json::makeObject();
}

// The pointer is null while the game has no server, so the caller has to test it, and it stays the
// game's to release.
GameServer* ServerGame::ReplayFilesAdaptor::gameServer() { return game.gameServer.get(); }

ky::Json ServerGame::ReplayFilesAdaptor::describeValidRange()
{
    // The adaptor can exist before or without its module, so both are tested before the call goes
    // through.
    if (game.simAdaptor && game.simAdaptor->module)
        return game.simAdaptor->module->describeValidRange();
    // Without the sim module a save records no range (-1, -1: not set).
    ky::Json range = ky::Json::makeArray();
    // The two entries are the range's ends in order; pushing them separately keeps the value an
    // array of two even when neither is known.
    range.push_back(ky::Json(-1.0));
    range.push_back(ky::Json(-1.0));
    ky::Json save = ky::Json::makeObject();
    save.set("valid_range", range);
    // The time goes in as whole seconds. Json numbers are made from a double here, which holds any
    // 32-bit integer exactly, so nothing is rounded.
    save.set("utc_timestamp", ky::Json(double(int32_t(std::time(nullptr)))));
    return save;
}

// The scripts' saved state is the sim module's record; without the module
// there is nothing to write, and nothing a save could restore.
bool ServerGame::ReplayFilesAdaptor::saveScriptState(netutil::TrelProtoPipe& pipe)
{
    // The order of the tests matters: the last operand dereferences both pointers and is reached
    // only when both are set. A missing module counts as success, so a save can go on without
    // script state.
    return !game.simAdaptor || !game.simAdaptor->module || game.simAdaptor->module->saveScriptState(pipe);
}

bool ServerGame::ReplayFilesAdaptor::loadScriptState(netutil::TrelProtoPipe& pipe)
{
    // The answer without a module is the opposite of saveScriptState's: false, because a saved
    // state could not be put back.
    return game.simAdaptor && game.simAdaptor->module && game.simAdaptor->module->loadScriptState(pipe);
}

// Leaves through exitFailed, where the script module's own exit below goes through the ordinary
// exit.
void ServerGame::ReplayFilesAdaptor::requestExit() { game.exitFailed(); }

// --- The server module's host.

GameServer* ServerGame::ServerModuleAdaptor::gameServer() { return game.gameServer.get(); }

void ServerGame::ServerModuleAdaptor::exit() { game.exit(); }

// The title data of the status report, the LAN beacon and the community
// list's beacon, from one object of the script's.
void ServerGame::ServerModuleAdaptor::setBeacon(const ky::Json& object)
{
    // Held for the whole method, because the stored beacon, the LAN beacon and the posted report
    // must all come from the same object.
    ky::CriticalSectionLock lock(game.criticalSection);
    NetService* service = game.netService.get();
    // The port the game server reports wins over the configured one; the latter is used only while
    // there is no game server.
    const uint16_t port = game.gameServer ? game.gameServer->getPort() : game.port;
    if (service)
        service->setTitleData(object);
    // A null object withdraws the beacon: the stored value becomes null, which below stops the LAN
    // beacon and is posted as null.
    if (object.isNull()) {
        beacon = ky::Json();
    } else if (service) {
        // With an online service the beacon carries the server and lobby ids that the service
        // knows; without one it is described by the community options instead.
        beacon = LadderReports::officialBeacon(object, service->serverId(), service->lobbyId(), port, game.version);
    } else {
        // An option that was not given yields the region "local"; one given without a value yields
        // an empty region, since isSet decides and not the text.
        const std::string region = so::communityServerRegion.isSet ? so::value(so::communityServerRegion) : "local";
        const std::string host = so::value(so::communityServerPublicHost);
        // The host travels as a pointer so that null can mean "not given". It points at the local
        // string above, which lives until the end of this block.
        beacon = LadderReports::communityBeacon(object, region, port, game.version,
                                                so::communityServerPublicHost.isSet ? &host : nullptr);
    }
    // No LAN beacon is touched once the exit has started, so a late call from a script cannot
    // start one again during shutdown.
    if (!game.exitStarted && so::allowLan.isSet && game.gameServer) {
        // An exception from the LAN side ends here, so the report further down is still posted and
        // the script's call does not fail.
        try {
            if (beacon.isNull()) {
                game.gameServer->stopLanBeacon();
            } else {
                // The listen mode changes only when no online service is present, and before the
                // beacon is started or updated.
                if (!service)
                    game.gameServer->setListenMode(2);
                // A repeated call changes the running beacon in place; only the first one, or the
                // first after a withdrawal, starts it.
                if (game.gameServer->hasLanBeacon())
                    game.gameServer->updateLanBeacon(beacon);
                else
                    game.gameServer->startLanBeacon(beacon);
            }
        } catch (const std::exception& e) {
            KY_LOG(Error) << "LAN beacon: " << e.what();
        }
    }
    // Runs for a null beacon too, so the receiver learns that it was withdrawn.
    if (game.ladderReports)
        game.ladderReports->postBeacon(beacon);
}

void ServerGame::ServerModuleAdaptor::setMaxClients(uint32_t maxClients)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // The number goes to the online service alone; without one it is dropped and not kept for
    // later.
    if (game.netService)
        game.netService->setMaxPlayers(maxClients);
}

void ServerGame::ServerModuleAdaptor::setGameState(const std::string& state)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    if (game.netService)
        game.netService->setState(state);
    // Outside the condition on purpose of its position: a server with no online service still gets
    // the state into its crash annotations.
    vorl::crashreport::setAnnotation("ServerGameState", state);
}

void ServerGame::ServerModuleAdaptor::incrementTitleStatistic(const std::string& name, int32_t amount)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    if (game.netService)
        game.netService->incrementTitleStatistic(name, amount);
}

void ServerGame::ServerModuleAdaptor::recordGameEvent(const std::string& name)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    if (game.netService)
        game.netService->recordLobbyEvent(name);
}

// No lock here, since readReplayFile takes it itself; loadSave relies on loadSaveFile in the same
// way.
ky::Json ServerGame::ServerModuleAdaptor::readReplay(const std::string& path) { return game.readReplayFile(path); }

ky::Json ServerGame::ServerModuleAdaptor::loadSave(const std::string& path, float seconds)
{
    return game.loadSaveFile(path, seconds);
}

void ServerGame::ServerModuleAdaptor::createSimFromReplay()
{
    if (!game.gameServer)
        return;
    // A failure is logged and goes no further, so the script sees a normal return and cannot tell
    // from it that no sim was made.
    try {
        game.gameServer->createSimFromSave();
    } catch (const std::exception& e) {
        KY_LOG(Error) << "createSimFromReplay(): " << e.what();
    }
}

void ServerGame::ServerModuleAdaptor::trimHistoryAndStartSim(float seconds)
{
    if (!game.gameServer)
        return;
    // As in createSimFromReplay, an exception ends in the log and the caller is not told.
    try {
        game.gameServer->trimHistoryAndStartSim(seconds);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "trimHistoryAndStartSim(): " << e.what();
    }
}

void ServerGame::ServerModuleAdaptor::setWriteReplay(bool enabled)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // Just stores the flag. writeReplayFile reads it at the time of writing, so the last value set
    // before the write is the one that counts.
    game.replaysEnabled = enabled;
}

bool ServerGame::ServerModuleAdaptor::writeReplayEnabled()
{
    ky::CriticalSectionLock lock(game.criticalSection);
    return game.replaysEnabled;
}

void ServerGame::ServerModuleAdaptor::setReplayConfig(const ky::Json& summary, const ky::Json& full)
{
    // Without a game server both objects are dropped, so a script has to set them again once there
    // is one.
    if (game.gameServer)
        game.gameServer->setConfig(summary, full);
}

void ServerGame::ServerModuleAdaptor::setGameConfig(const ky::Json& config)
{
    if (game.gameServer)
        game.gameServer->setGame(config);
}

namespace {

// A connection's id at the matchmaking service: its player's online id, or
// "(INVALID)" and its name when it has no online record.
std::vector<std::string> ladderIds(const std::vector<ky::Ref<GameServer::Connection>>& connections)
{
    // The result has one entry per connection, in the same order, even for null ones. A player
    // with id "A1", a null connection and a nameless-record player shown as "Red" give "A1",
    // "(INVALID)" and "(INVALID)Red".
    std::vector<std::string> ids;
    for (const ky::Ref<GameServer::Connection>& connection : connections) {
        if (!connection) {
            ids.push_back("(INVALID)");
            continue;
        }
        ky::Ref<net::GSPlayerInfo> player = connection->playerInfo();
        // The + binds tighter than the ?:, so the display name is joined to the marker only and
        // never to a real id.
        ids.push_back(player ? player->trelId() : "(INVALID)" + connection->displayName());
    }
    return ids;
}

}  // namespace

// Without an online service the id is the word "null" as text, not an empty string, and the ladder
// reports carry that word.
std::string ServerGame::ladderLobbyId() { return netService ? netService->lobbyId() : "null"; }

void ServerGame::ServerModuleAdaptor::markLadderGameComplete(
    const std::vector<ky::Ref<GameServer::Connection>>& winners,
    const std::vector<ky::Ref<GameServer::Connection>>& losers, const std::string& gameType, int32_t duration,
    int32_t elapsed, int32_t winnersUnitsCreated, int32_t winnersCommandsGiven, int32_t losersUnitsCreated,
    int32_t losersCommandsGiven)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // Connections are turned into ids here, inside the lock, so ladderReports receives plain
    // strings.
    if (game.ladderReports)
        game.ladderReports->markGameComplete(game.ladderLobbyId(), gameType, game.version, ladderIds(winners),
                                             ladderIds(losers), duration, elapsed, winnersUnitsCreated,
                                             winnersCommandsGiven, losersUnitsCreated, losersCommandsGiven);
}

void ServerGame::ServerModuleAdaptor::markLadderGameAbandoned(bool applyPenalty,
                                                              const std::vector<std::string>& abandoners,
                                                              const std::vector<std::string>& remaining,
                                                              const std::string& gameType)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // Both lists arrive as ids already, so unlike in markLadderGameComplete nothing is looked up
    // on a connection.
    if (game.ladderReports)
        game.ladderReports->markGameAbandoned(game.ladderLobbyId(), applyPenalty, gameType, game.version, abandoners,
                                              remaining);
}

void ServerGame::ServerModuleAdaptor::markLadderPlayersDisconnected(bool applyPenalty,
                                                                    const std::vector<std::string>& disconnected,
                                                                    const std::vector<std::string>& remaining,
                                                                    const std::string& gameType)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    if (game.ladderReports)
        game.ladderReports->markPlayersDisconnected(game.ladderLobbyId(), applyPenalty, gameType, game.version,
                                                    disconnected, remaining);
}

void ServerGame::ServerModuleAdaptor::writeReplay(const std::string& name, const std::string& type)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // Enters the section a second time on this thread, as writeReplayFile locks for itself.
    game.writeReplayFile("replay", name, type);
}

void ServerGame::ServerModuleAdaptor::mountContent(const std::vector<std::string>& names)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // Mounting comes first: if it throws, the game server is not told to require content that was
    // never mounted.
    game.mountContent(names);
    if (game.gameServer)
        game.gameServer->setRequiredContent(names);
}

ky::Json ServerGame::ServerModuleAdaptor::getLadderMaps()
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // Null without a service, so a script can tell "no service" from an empty list of maps.
    return game.netService ? game.netService->ladderMaps() : ky::Json();
}

bool ServerGame::ServerModuleAdaptor::replayFileExists(const std::string& path)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    return game.replayFiles && game.replayFiles->scriptFileExists(path);
}
