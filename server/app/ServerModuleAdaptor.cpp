// ServerGame's way in for the "server" module and for the replay files: the
// server module's host operations, each under the lock it names, and the
// three replay and save entry points.
#include <ctime>

#include "ky/Log.h"
#include "server/app/ServerGame.h"
#include "server/app/SimModuleAdaptor.h"
#include "server/game/GameServerImpl.h"
#include "vorl/platform/CrashReporting.h"

// --- Replays and saves.

void ServerGame::writeReplayFile(const std::string& prefix, const std::string& name, const std::string& type)
{
    ky::CriticalSectionLock lock(criticalSection);
    if (replayFiles)
        replayFiles->write(prefix, name, type, replaysEnabled);
}

ky::Json ServerGame::readReplayFile(const std::string& path)
{
    ky::CriticalSectionLock lock(criticalSection);
    return replayFiles ? replayFiles->read(path) : ky::Json::makeObject();
}

ky::Json ServerGame::loadSaveFile(const std::string& path, float seconds)
{
    ky::CriticalSectionLock lock(criticalSection);
    return replayFiles ? replayFiles->loadSave(path, seconds) : ky::Json::makeObject();
}

GameServer* ServerGame::ReplayFilesAdaptor::gameServer() { return game.gameServer.get(); }

ky::Json ServerGame::ReplayFilesAdaptor::describeValidRange()
{
    if (game.simAdaptor && game.simAdaptor->module)
        return game.simAdaptor->module->describeValidRange();
    // Without the sim module a save records no range (-1, -1: not set).
    ky::Json range = ky::Json::makeArray();
    range.push_back(ky::Json(-1.0));
    range.push_back(ky::Json(-1.0));
    ky::Json save = ky::Json::makeObject();
    save.set("valid_range", range);
    save.set("utc_timestamp", ky::Json(double(int32_t(std::time(nullptr)))));
    return save;
}

// The scripts' saved state is the sim module's record; without the module
// there is nothing to write, and nothing a save could restore.
bool ServerGame::ReplayFilesAdaptor::saveScriptState(netutil::TrelProtoPipe& pipe)
{
    return !game.simAdaptor || !game.simAdaptor->module || game.simAdaptor->module->saveScriptState(pipe);
}

bool ServerGame::ReplayFilesAdaptor::loadScriptState(netutil::TrelProtoPipe& pipe)
{
    return game.simAdaptor && game.simAdaptor->module && game.simAdaptor->module->loadScriptState(pipe);
}

void ServerGame::ReplayFilesAdaptor::requestExit()
{
    game.failed = true;
    game.exit();
}

// --- The server module's host.

GameServer* ServerGame::ServerModuleAdaptor::gameServer() { return game.gameServer.get(); }

void ServerGame::ServerModuleAdaptor::exit() { game.exit(); }

void ServerGame::ServerModuleAdaptor::setBeacon(const ky::Json&)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // The title data, the LAN and community beacons come with the
    // online-service worker and the beacon requests (S5).
}

void ServerGame::ServerModuleAdaptor::setMaxClients(uint32_t)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // Reported to the online service by its worker on official servers (S5).
}

void ServerGame::ServerModuleAdaptor::setGameState(const std::string& state)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // Official servers also report the state through the online-service worker (S5).
    vorl::crashreport::setAnnotation("ServerGameState", state);
}

void ServerGame::ServerModuleAdaptor::incrementTitleStatistic(const std::string&, int32_t)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // The online-service worker's title statistics (S5).
}

void ServerGame::ServerModuleAdaptor::recordGameEvent(const std::string&)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // The online-service worker's lobby events (S5).
}

ky::Json ServerGame::ServerModuleAdaptor::readReplay(const std::string& path) { return game.readReplayFile(path); }

ky::Json ServerGame::ServerModuleAdaptor::loadSave(const std::string& path, float seconds)
{
    return game.loadSaveFile(path, seconds);
}

void ServerGame::ServerModuleAdaptor::createSimFromReplay()
{
    if (!game.gameServer)
        return;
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
    try {
        game.gameServer->trimHistoryAndStartSim(seconds);
    } catch (const std::exception& e) {
        KY_LOG(Error) << "trimHistoryAndStartSim(): " << e.what();
    }
}

void ServerGame::ServerModuleAdaptor::setWriteReplay(bool enabled)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    game.replaysEnabled = enabled;
}

bool ServerGame::ServerModuleAdaptor::writeReplayEnabled()
{
    ky::CriticalSectionLock lock(game.criticalSection);
    return game.replaysEnabled;
}

void ServerGame::ServerModuleAdaptor::setReplayConfig(const ky::Json& summary, const ky::Json& full)
{
    if (game.gameServer)
        game.gameServer->setConfig(summary, full);
}

void ServerGame::ServerModuleAdaptor::setGameConfig(const ky::Json& config)
{
    if (game.gameServer)
        game.gameServer->setGame(config);
}

void ServerGame::ServerModuleAdaptor::markLadderGameComplete(const std::vector<ky::Ref<GameServer::Connection>>&,
                                                             const std::vector<ky::Ref<GameServer::Connection>>&,
                                                             const std::string&, int32_t, int32_t, int32_t, int32_t,
                                                             int32_t, int32_t)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // The matchmaking service's result form, and the script's callback with
    // its outcome, come with the ladder reports (S5).
}

void ServerGame::ServerModuleAdaptor::markLadderGameAbandoned(bool, const std::vector<std::string>&,
                                                              const std::vector<std::string>&, const std::string&)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // The ladder reports (S5).
}

void ServerGame::ServerModuleAdaptor::markLadderPlayersDisconnected(bool, const std::vector<std::string>&,
                                                                    const std::vector<std::string>&,
                                                                    const std::string&)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // The ladder reports (S5).
}

void ServerGame::ServerModuleAdaptor::writeReplay(const std::string& name, const std::string& type)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    game.writeReplayFile("replay", name, type);
}

void ServerGame::ServerModuleAdaptor::mountContent(const std::vector<std::string>& names)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    game.mountContent(names);
    if (game.gameServer)
        game.gameServer->setRequiredContent(names);
}

ky::Json ServerGame::ServerModuleAdaptor::getLadderMaps()
{
    ky::CriticalSectionLock lock(game.criticalSection);
    // Official servers hold the ladder maps through the online-service worker (S5).
    return ky::Json();
}

bool ServerGame::ServerModuleAdaptor::replayFileExists(const std::string& path)
{
    ky::CriticalSectionLock lock(game.criticalSection);
    return game.replayFiles && game.replayFiles->scriptFileExists(path);
}
