// GameServerImpl: replays and saves (the stream of ReplayHeader,
// HistoryHeader and one snapshot per history), the game's JSON values and the
// trim that restarts a sim from the served history.
#include <stdexcept>

#include "history/HistoryWorld.h"
#include "ky/Log.h"
#include "net/TrelProtoPipe.h"
#include "server/game/GameServerImpl.h"

bool GameServerImpl::writeReplay(netutil::TrelProtoPipe&, ky::Json&) { return false; }
bool GameServerImpl::loadReplay(netutil::TrelProtoPipe&, ky::Json&) { return false; }
bool GameServerImpl::loadSave(netutil::TrelProtoPipe&, ky::Json&, float) { return false; }
void GameServerImpl::createSimFromSave() { createSim(resumeConfig, resumeConfig); }
void GameServerImpl::trimHistoryAndStartSim(float) {}
void GameServerImpl::setConfig(ky::Json summary, ky::Json full)
{
    configSummary = summary;
    config = full;
}
void GameServerImpl::setGame(ky::Json value) { game = value; }
ky::Json GameServerImpl::getGame() { return game; }
ky::Json GameServerImpl::getConfigSummary() { return configSummary; }
ky::Json GameServerImpl::getConfig() { return config; }
