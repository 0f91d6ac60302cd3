// GameServerImpl: replays and saves, the game's JSON values and the trim
// that restarts a sim from the served history.
//
// The stream: ReplayHeader {version 2, the history configuration, the
// information JSON, the mounted mods}; HistoryHeader {end of time, number of
// snapshots}; the sim's resume state (what a save needs beyond the
// histories); one HistoryStorage snapshot per history in id order. A replay
// file is outside input: the snapshot count is a claim, so nothing is
// reserved for it and ids are bounded; version 1 streams have no resume state.
#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "ai/AIBrain.h"
#include "history/ArmyHistory.h"
#include "history/HistoryWorld.h"
#include "history/PlayerHistory.h"
#include "ky/Event.h"
#include "ky/Log.h"
#include "ky/Saturate.h"
#include "ky/WhenHandle.h"
#include "net/TrelProtoPipe.h"
#include "server/game/GameServerImpl.h"
#include "server/history/HistoryServer.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimPlayer.h"
#include "sim/world/Sim.h"
#include "trelproto/records/HistorySnapshot.h"
#include "trelproto/records/ReplayHeader.h"
#include "trelproto/records/SimResumeState.h"
#include "vorl/resources/ModCollection.h"
#include "vorl/resources/ModCollectionImpl.h"
#include "vorl/threads/WorkerThread.h"

namespace {

// Entity ids a replay may name: far beyond any game, far below a table that
// would exhaust memory (8 bytes a slot).
constexpr uint32_t kMaxReplayEntityId = 1u << 24;

ky::Json colorJson(uint32_t packed)
{
    ky::Json rgb = ky::Json::makeArray();
    for (int shift : {0, 8, 16})
        rgb.push_back(ky::Json(double((packed >> shift) & 0xff)));
    return rgb;
}

// A number of the information JSON, or `absent` when it is missing or not finite.
double finiteOr(const ky::Json& value, double absent)
{
    if (value.type() != ky::Json::TYPE_Number)
        return absent;
    const double v = value.toNumber(absent);
    return std::isfinite(v) ? v : absent;
}

}  // namespace

// --- The game's JSON values: set and read by the scripts on the main thread.

void GameServerImpl::setConfig(ky::Json summary, ky::Json full)
{
    std::lock_guard<std::mutex> guard(jsonMutex);
    configSummary = summary;
    config = full;
}

void GameServerImpl::setGame(ky::Json value)
{
    std::lock_guard<std::mutex> guard(jsonMutex);
    game = value;
}

ky::Json GameServerImpl::getGame()
{
    std::lock_guard<std::mutex> guard(jsonMutex);
    return game;
}

ky::Json GameServerImpl::getConfigSummary()
{
    std::lock_guard<std::mutex> guard(jsonMutex);
    return configSummary;
}

ky::Json GameServerImpl::getConfig()
{
    std::lock_guard<std::mutex> guard(jsonMutex);
    return config;
}

// --- Writing.

GameServerImpl::SimSnapshot GameServerImpl::takeSimSnapshot()
{
    SimSnapshot snapshot;
    ky::Event parked;
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        if (!simExists.load())
            return snapshot;
        snapshot.taken = true;
        snapshot.release = std::make_shared<ky::Event>();
        simThread_->enqueue([this, &snapshot, &parked] {
            if (sim_) {
                copySimHistory();
                snapshot.resume = simHistory->resumeState();
                snapshot.armies = describeArmies();
            }
            // Holds "UpdateThread" right after the copy just posted, so the
            // served copy stays at the sim's time while the stream is written.
            updateThread_->enqueue([&parked, release = snapshot.release] {
                parked.set(true);
                release->wait();
            });
        });
    }
    parked.wait();
    return snapshot;
}

ky::Json GameServerImpl::describeArmies()
{
    ky::Json armies = ky::Json::makeArray();
    SimWorld& world = sim_->world();
    const int32_t now = world.now();
    for (const ky::Ref<SimArmy>& army : world.armies) {
        const ArmyHistory& h = army->armyHistory();
        ky::Json a = ky::Json::makeObject();
        a.set("index", ky::Json(double(h.index)));
        a.set("name", ky::Json(h.name));
        a.set("defeated", ky::Json(!h.defeated.empty() && h.defeated.sample(now)));
        a.set("primary_color", colorJson(h.primaryColor));
        a.set("secondary_color", colorJson(h.secondaryColor));
        const AIBrain* brain = nullptr;
        for (const ky::Ref<AIBrain>& b : aiBrains_)
            if (b->army() == army.get())
                brain = b.get();
        if (brain)
            a.set("personality", brain->personalityConfig());
        a.set("ai", ky::Json(brain != nullptr));
        a.set("spec_tag", ky::Json(h.tag));
        a.set("econ", ky::Json(double(army->econHandicap)));
        ky::Json players = ky::Json::makeArray();
        for (SimPlayer* player : world.players)
            if (player->playerHistory().army == army->id())
                players.push_back(ky::Json(player->playerHistory().name));
        a.set("players", players);
        armies.push_back(a);
    }
    return armies;
}

void GameServerImpl::describeGame(ky::Json& infoJson, const ky::Json& armies)
{
    infoJson.set("endOfTime", ky::Json(servedCopy ? double(servedCopy->endOfTime) / 1000.0 : -1.0));
    infoJson.set("armies", armies.isNull() ? ky::Json::makeArray() : armies);
    ky::Json content = ky::Json::makeArray();
    for (const std::string& name : requiredContent)
        content.push_back(ky::Json(name));
    infoJson.set("required_content", content);
}

bool GameServerImpl::writeReplay(netutil::TrelProtoPipe& writer, ky::Json& infoJson)
{
    SimSnapshot snapshot = takeSimSnapshot();
    struct Release {
        SimSnapshot& s;
        ~Release()
        {
            if (s.release)
                s.release->set(true);
        }
    } release{snapshot};

    std::lock_guard<std::mutex> guard(serverMutex);
    std::shared_lock<ky::Monitor> read(historyLock);
    if (!servedCopy)
        return false;
    if (infoJson.type() != ky::Json::TYPE_Object)
        infoJson = ky::Json::makeObject();
    ReplayHeader header;
    header.version = ReplayHeader::kVersion;
    header.config = historyConfig_;
    if (mountedMods && !mountedMods->getModInfos().empty())
        header.modBundle.packages = mountedMods->getPackages();
    describeGame(infoJson, snapshot.armies);
    {
        std::lock_guard<std::mutex> json(jsonMutex);
        if (!configSummary.isNull())
            infoJson.set("config_summary", configSummary);
        if (!config.isNull())
            infoJson.set("config", config);
        if (!game.isNull())
            infoJson.set("game", game);
    }
    std::ostringstream text;
    infoJson.write(text, -1);
    header.infoJson = text.str();
    // The caller's information file carries the summary and the description;
    // the stream carries everything.
    infoJson.set("config", ky::Json());
    infoJson.set("game", ky::Json());

    if (!writer.send(header))
        return false;
    uint32_t count = 0;
    for (uint64_t id = 0; id < servedCopy->tableSize(); ++id)
        count += servedCopy->history(uint32_t(id)) != nullptr;
    if (!writer.send(HistoryHeader{servedCopy->endOfTime, count}))
        return false;
    SimResumeState resume = snapshot.taken ? snapshot.resume : (simHistory ? simHistory->loadedResumeState : SimResumeState{});
    if (!writer.send(resume))
        return false;
    for (uint64_t id = 0; id < servedCopy->tableSize(); ++id)
        if (const EntityHistory* h = servedCopy->history(uint32_t(id)))
            if (!h->saveStorage(writer))
                return false;
    return !writer.failed();
}

// --- Reading.

std::unique_ptr<HistoryWorld> GameServerImpl::readReplay(netutil::TrelProtoPipe& reader, SystemConfig& headerConfig,
                                                         ky::Json& infoJson)
{
    if (servedCopy)
        throw std::runtime_error("game already has a history");
    ReplayHeader header;
    if (!reader.recv(header) || (header.version != 1 && header.version != 2)) {
        KY_LOG(Error) << "GameServerImpl::readReplay: not a replay stream of version 1 or 2";
        return nullptr;
    }
    headerConfig = header.config;
    bool hasMods = false;
    if (!header.modBundle.packages.empty()) {
        std::shared_ptr<modutil::LoadedRemoteModCollection> loaded =
            modutil::loadRemoteModCollection(header.modBundle, "server");
        if (!loaded) {
            KY_LOG(Error) << "GameServerImpl::readReplay: Unable to load mod collection from mod file data bundle in "
                             "replay file";
        } else {
            loadedMods = std::move(loaded);
            hasMods = mountMods();
        }
    }
    if (!header.infoJson.empty()) {
        infoJson = ky::Json::parse(header.infoJson);
        if (infoJson.type() != ky::Json::TYPE_Object) {
            KY_LOG(Error) << "GameServerImpl::readReplay: the replay's information is not a JSON object; ignored";
            infoJson = ky::Json::makeObject();
        }
    } else if (infoJson.type() != ky::Json::TYPE_Object) {
        infoJson = ky::Json::makeObject();
    }
    infoJson.set("hasMods", ky::Json(hasMods));

    auto world = std::make_unique<HistoryWorld>();
    HistoryHeader histories;
    if (!reader.recv(histories)) {
        KY_LOG(Error) << "GameServerImpl::readReplay: the replay has no history header";
        return nullptr;
    }
    world->endOfTime = std::max(histories.end_of_time, 0);
    if (header.version >= 2 && !reader.recv(world->loadedResumeState)) {
        KY_LOG(Error) << "GameServerImpl::readReplay: the replay has no resume state";
        return nullptr;
    }
    auto discard = [&world] { destroyWorld(world); };
    try {
        for (uint32_t i = 0; i < histories.entity_count && !reader.atEndOfStream() && !reader.failed(); ++i) {
            std::unique_ptr<EntityHistory> h = historyFactory.createFromStorage(world.get(), reader);
            if (!h)
                continue;  // a kind this build does not know: skipped by the factory
            const uint32_t id = h->id();
            if (id >= kMaxReplayEntityId || world->history(id)) {
                KY_LOG(Error) << "GameServerImpl::readReplay: skipped a snapshot with "
                              << (id >= kMaxReplayEntityId ? "an entity id out of range: " : "a repeated entity id: ")
                              << id;
                h->detachFromWorld();
                continue;
            }
            world->setHistory(id, h.release());
        }
    } catch (const std::exception& e) {
        KY_LOG(Error) << "GameServerImpl::readReplay: a snapshot does not decode: " << e.what();
        discard();
        return nullptr;
    }
    std::ostringstream text;
    infoJson.write(text, -1);
    KY_LOG(Info) << "Replay Header outInfoJson : " << text.str();
    return world;
}

bool GameServerImpl::loadReplay(netutil::TrelProtoPipe& reader, ky::Json& infoJson)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    SystemConfig headerConfig;
    std::unique_ptr<HistoryWorld> world = readReplay(reader, headerConfig, infoJson);
    if (!world)
        return false;
    {
        std::unique_lock<ky::Monitor> write(historyLock);
        servedCopy = std::move(world);
    }
    startHistoryServer(headerConfig);
    return true;
}

bool GameServerImpl::loadSave(netutil::TrelProtoPipe& reader, ky::Json& infoJson, float seconds)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    // Stage one of a shutdown would delete the sim history loaded here.
    if (!shutdownFinished && !servedCopy)
        throw std::runtime_error("simShutdown() has not finished yet");
    SystemConfig headerConfig;
    std::unique_ptr<HistoryWorld> world = readReplay(reader, headerConfig, infoJson);
    {
        std::lock_guard<std::mutex> json(jsonMutex);
        if (infoJson.has("game"))
            game = infoJson.get("game");
        config = infoJson.get("config");
        configSummary = infoJson.get("config_summary");
    }
    resumeConfig = headerConfig;
    if (!world)
        return false;

    // Non-finite numbers count as absent.
    if (!std::isfinite(seconds))
        seconds = -1;
    // The seconds are the script's float, multiplied as one; the times are
    // compared in double, which holds every ms of int32 exactly where a float
    // rounds to 128 ms near its end (a save of 5 hours resumed short of its
    // end, and so cut).
    const double e = seconds == -1.0f ? double(world->endOfTime)
                                      : double(ky::saturatingInt32(double(std::max(seconds, 0.0f) * 1000.0f)));
    const ky::Json save = infoJson.type() == ky::Json::TYPE_Object ? infoJson.get("save") : ky::Json();
    const ky::Json range = save.type() == ky::Json::TYPE_Object ? save.get("valid_range") : ky::Json();
    double lo = 0;
    double hi = -1;
    if (range.type() == ky::Json::TYPE_Array) {
        lo = finiteOr(range.at(0), 0);
        hi = finiteOr(range.at(1), -1);
    }
    double top = double(world->endOfTime);
    if (lo <= hi && hi < top)
        top = hi;
    const double t = e < lo ? lo : std::min(e, top);
    // Never past what the stream holds (a range whose start lies beyond it).
    const int32_t resumeAt = ky::saturatingInt32(std::clamp(t, 0.0, double(world->endOfTime)));
    // At the stream's own end nothing is cut: the keys the sim wrote ahead of
    // its time (a build's progress, a retire time) are the ones it would have
    // kept, and a cut there would add a key at the resume time that the game
    // that never stopped does not have.
    const bool cut = resumeAt < world->endOfTime;

    for (uint64_t id = 0; id < world->tableSize(); ++id) {
        EntityHistory* h = world->history(uint32_t(id));
        if (!h)
            continue;
        if (h->spawnTime() <= resumeAt) {
            const int32_t end = h->retireTime() == -1 ? kHistoryEndOfTime : h->retireTime();
            h->markChanged();
            h->mutations().merge(h->spawnTime(), std::max(end, h->spawnTime() + 1), h->allFieldsMask());
            if (cut)
                h->snip(resumeAt);
        } else {
            h->detachFromWorld();
            delete h;
        }
    }
    uint64_t size = world->tableSize();
    while (size > 0 && !world->history(uint32_t(size - 1)))
        --size;
    world->shrinkTable(size);
    world->endOfTime = resumeAt;
    // Only "SimThread" touches the sim history, and no sim exists now.
    destroySimHistory();
    simHistory = std::move(world);
    simHistoryHeld = true;
    return true;
}

void GameServerImpl::createSimFromSave()
{
    SystemConfig resume;
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        resume = resumeConfig;
    }
    createSim(resume, resume);
}

void GameServerImpl::trimHistoryAndStartSim(float seconds)
{
    KY_LOG(Info) << "GameServerImpl::trimHistoryAndStartSim " << seconds;
    if (!std::isfinite(seconds))
        seconds = -1;
    {
        std::lock_guard<std::mutex> guard(serverMutex);
        // The restart would fail in createSim after the history was cut.
        if (simExists.load())
            throw std::runtime_error("Already have a sim");
        if (!shutdownFinished)
            throw std::runtime_error("simShutdown() has not finished yet");
        if (!servedCopy || !historyServer_)
            throw std::runtime_error("GameServerImpl::trimHistoryAndStartSim: no history to trim");
        historyUpdateAlarm.reset();
        int32_t cut;
        if (seconds == -1.0f)
            cut = simHistory ? simHistory->endOfTime : servedCopy->endOfTime;
        else
            cut = int32_t(std::max(seconds, 0.0f) * 10.0f) * 100;
        // historyLock before the history server's mutex here: the periodic
        // update is stopped and serverMutex keeps every other user of the
        // history server out.
        {
            std::unique_lock<ky::Monitor> write(historyLock);
            historyServer_->snip(cut);
        }
        {
            std::unique_lock<ky::Monitor> write(historyLock);
            auto world = std::make_unique<HistoryWorld>();
            world->endOfTime = servedCopy->endOfTime;
            for (uint64_t id = 0; id < servedCopy->tableSize(); ++id)
                if (const EntityHistory* h = servedCopy->history(uint32_t(id)))
                    world->setHistory(uint32_t(id), h->clone(world.get()));
            destroySimHistory();
            simHistory = std::move(world);
            simHistoryHeld = true;
        }
        historyServer_->recreateEvaluators();
        {
            std::lock_guard<std::mutex> stage(stageMutex);
            retiredStage.clear();
            destroyWorld(stageCopy);
        }
        simResumed = 1;
    }
    createSim(historyConfig_, historyConfig_);
    std::lock_guard<std::mutex> guard(serverMutex);
    if (historyServer_ && !historyUpdateAlarm)
        startHistoryUpdateAlarm();
}

int32_t GameServerImpl::trimTimeForTest(float seconds)
{
    if (!std::isfinite(seconds) || seconds == -1.0f)
        return -1;
    return int32_t(std::max(seconds, 0.0f) * 10.0f) * 100;
}

int32_t GameServerImpl::simHistoryEndForTest()
{
    std::lock_guard<std::mutex> guard(serverMutex);
    return simExists.load() || !simHistory ? -1 : simHistory->endOfTime;
}

int32_t GameServerImpl::simHistoryRetireForTest(uint32_t id)
{
    std::lock_guard<std::mutex> guard(serverMutex);
    if (simExists.load() || !simHistory || !simHistory->history(id))
        return -2;
    return simHistory->history(id)->retireTime();
}
