// The sim module's life with the sim: binding the arrays once the game server
// has made it (new, restarted from its own history, or restored from a save),
// stopping it and finishing once it is gone, and the script state that saves
// and replays carry.
#include <ctime>

#include "ky/Log.h"
#include "net/TrelProtoPipe.h"
#include "server/script/SimModule.h"

void SimModule::callScript(const v8::Global<v8::Value>& function)
{
    env->callFunction(function, [this](v8::TryCatch& tryCatch) { env->reportError(tryCatch); });
}

void SimModule::onSimCreated(bool resumed)
{
    ServerScriptEnv::Scope scope(*env);
    creating = false;
    if (shuttingDown) {
        // "shutdown" came while the sim was being made: it goes at once, and
        // with it the history server.
        shuttingDown = false;
        stopSim(true);
        return;
    }
    if (resumed)
        bindResumedSim();
    else if (restoredSave)
        bindRestoredSave();
    else
        bindNewSim();
    GameServer& server = host.gameServer();
    server.setPaused(paused);
    server.setSimSpeed(speed);
    simReady = true;
    callScript(onReady);
}

void SimModule::bindNewSim()
{
    GameServer& server = host.gameServer();
    for (uint32_t i = 0; i < planets->length(); ++i) {
        PlanetElement& planet = (*planets)[i];
        planet.handle = server.planet(i);
        if (planet.handle)
            planet.id = planet.handle->getId();
    }
    for (uint32_t i = 0; i < armies->length(); ++i)
        addArmyToSim((*armies)[i]);
    for (uint32_t i = 0; i < players->length(); ++i)
        addPlayerToSim((*players)[i]);
    for (uint32_t i = 0; i < units->length(); ++i)
        addUnitToSim((*units)[i]);
    for (uint32_t i = 0; i < effects->length(); ++i)
        addEffectToSim((*effects)[i]);
}

void SimModule::bindResumedSim()
{
    GameServer& server = host.gameServer();
    for (uint32_t i = 0; i < planets->length(); ++i)
        (*planets)[i].handle = server.fetchPlanet((*planets)[i].id);
    for (uint32_t i = 0; i < armies->length(); ++i)
        rebindArmy((*armies)[i]);
    for (uint32_t i = 0; i < units->length(); ++i)
        (*units)[i].handle = server.fetchUnit((*units)[i].id);
    for (uint32_t i = 0; i < players->length(); ++i)
        (*players)[i].handle = server.fetchPlayer((*players)[i].id);
    for (uint32_t i = 0; i < effects->length(); ++i)
        (*effects)[i].handle = server.fetchAudioVisualEffect((*effects)[i].id);
}

namespace {

// One element per id the sim knows, appended in the record's order; the
// handle fills in what it knows of its entity (its handle and id among it).
template <class Array, class Fetch>
void appendRestored(Array& array, const std::vector<uint32_t>& ids, Fetch fetch)
{
    ScriptArrayBase::ElementScope scope(array);
    for (uint32_t id : ids) {
        auto handle = fetch(id);
        if (!handle)
            continue;
        auto* record = array.appendNew();
        if (!record)
            return;  // past the array's limit (logged)
        handle->getInfo(*record);
    }
}

}  // namespace

void SimModule::bindRestoredSave()
{
    GameServer& server = host.gameServer();
    appendRestored(*planets, restoredSave->planets, [&](uint32_t id) { return server.fetchPlanet(id); });
    appendRestored(*armies, restoredSave->armies, [&](uint32_t id) { return server.fetchArmy(id); });
    appendRestored(*units, restoredSave->units, [&](uint32_t id) { return server.fetchUnit(id); });
    appendRestored(*effects, restoredSave->effects, [&](uint32_t id) { return server.fetchAudioVisualEffect(id); });
    validTimeMin = restoredSave->min_load_time;
    validTimeMax = restoredSave->max_load_time;
    restoredSave.reset();
}

void SimModule::releaseHandles()
{
    for (uint32_t i = 0; i < planets->length(); ++i)
        (*planets)[i].handle = nullptr;
    for (uint32_t i = 0; i < armies->length(); ++i) {
        (*armies)[i].handle = nullptr;
        (*armies)[i].aiHandle = nullptr;
    }
    for (uint32_t i = 0; i < players->length(); ++i)
        (*players)[i].handle = nullptr;
    for (uint32_t i = 0; i < units->length(); ++i)
        (*units)[i].handle = nullptr;
    for (uint32_t i = 0; i < effects->length(); ++i)
        (*effects)[i].handle = nullptr;
}

void SimModule::stopSim(bool withHistory)
{
    if (simReady) {
        releaseHandles();
        simReady = false;
    }
    if (creating) {
        shuttingDown = true;  // carried out once the creation is reported
        return;
    }
    GameServer& server = host.gameServer();
    if (shuttingDown || !server.hasSim())
        return;
    server.setPaused(true);
    shuttingDown = true;
    shutdownHistory = withHistory;
    host.shutdownSim();
}

void SimModule::onSimShutdown()
{
    ServerScriptEnv::Scope scope(*env);
    shuttingDown = false;
    if (shutdownHistory) {
        try {
            host.shutdownHistoryServer();
        } catch (const std::exception& e) {
            KY_LOG(Error) << "SimModule: the history server stays: " << e.what();
        }
    }
    shutdownHistory = false;
    callScript(onShutdown);
    if (createRequested)
        requestSim();
}

namespace {

// The ids of the elements that hold a handle, in array order.
template <class Array> std::vector<uint32_t> boundIds(Array& array)
{
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < array.length(); ++i)
        if (array[i].handle)
            ids.push_back(array[i].handle->getId());
    return ids;
}

}  // namespace

bool SimModule::saveScriptState(netutil::TrelProtoPipe& pipe)
{
    SimScriptState state;
    state.planets = boundIds(*planets);
    state.armies = boundIds(*armies);
    state.units = boundIds(*units);
    state.effects = boundIds(*effects);
    state.min_load_time = validTimeMin;
    state.max_load_time = validTimeMax;
    return pipe.send(state);
}

bool SimModule::loadScriptState(netutil::TrelProtoPipe& pipe)
{
    if (pipe.atEndOfStream())
        return false;
    auto state = std::make_unique<SimScriptState>();
    try {
        if (!pipe.recv(*state))
            return false;
    } catch (const std::exception& e) {
        KY_LOG(Error) << "SimModule: the saved script state does not read: " << e.what();
        return false;
    }
    restoredSave = std::move(state);
    return true;
}

ky::Json SimModule::describeValidRange()
{
    ky::Json range = ky::Json::makeArray();
    range.push_back(ky::Json(double(validTimeMin)));
    range.push_back(ky::Json(double(validTimeMax)));
    ky::Json out = ky::Json::makeObject();
    out.set("valid_range", range);
    out.set("utc_timestamp", ky::Json(int32_t(std::time(nullptr))));
    return out;
}
