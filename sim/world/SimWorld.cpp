#include "sim/world/SimWorld.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "history/HistoryWorld.h"
#include "ky/Fatal.h"
#include "ky/Log.h"
#include "physics/celestial/CelestialSystem.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/TaskScheduler.h"
#include "sim/planets/PlanetConfigCheck.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "specs/UnitTypeDB.h"
#include "trelproto/records/SystemConfig.h"
#include "vorl/console/ConsoleRegistry.h"
#include "vorl/console/ConsoleVar.h"

namespace {

// Keeps the seeds handed out apart from the world generator's own sequence,
// which starts from the services' seed unchanged.
constexpr uint32_t kSeedStreamSalt = 0x5EED5EEDu;

// The seed of a celestial body's draws: the game's seed and the body's id
// mixed (the finaliser of a 64-bit hash), so that a body rebuilt from a
// save draws what it drew when it was first added.
uint32_t celestialSeed(uint32_t gameSeed, int32_t bodyId)
{
    uint64_t x = (uint64_t(gameSeed) << 32) ^ uint32_t(bodyId) ^ 0xC3A5C85C97CB3127ull;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return uint32_t(x);
}

}  // namespace

SimWorld::SimWorld(SimServices* services, ky::TaskQueue* updateQueue, const SystemConfig& config,
                   HistoryWorld* historyWorld, bool multithreaded)
    : services(services),
      updateQueue(updateQueue),
      systemName(config.system_name),
      planetConfigs(config.planet_configs),
      historyWorld(historyWorld),
      gameSeed(historyWorld->tableSize() != 0 && historyWorld->loadedResumeState.recorded
                   ? historyWorld->loadedResumeState.game_seed
                   : services->seed),
      random(gameSeed),
      multithreaded(multithreaded),
      seedSource(gameSeed ^ kSeedStreamSalt)
{
    KY_CHECK(services->specLib != nullptr);
    // Before any body exists: the celestial code treats a non-finite or
    // negative position, radius or mass as a fault of its own arithmetic.
    if (std::string why = planet_config_check::systemConfigError(config); !why.empty())
        throw std::runtime_error("Sim: system configuration refused: " + why);
    unitTypeWatcher = std::make_unique<SimWorldUnitTypeDBWatcher>(this, updateQueue);
    sharedUnitTypeDB = std::make_unique<UnitTypeDB>(*services->specLib, "", *updateQueue);

    // Celestial time runs at 0.8 of sim time; its bodies' draws come from our seed.
    starSystem = std::make_unique<CelestialSystem>(
        historyWorld->endOfTime, [seed = gameSeed](int32_t id) { return celestialSeed(seed, id); });
    starSystem->addBody(-1, ky::Vec3<float>{0, 0, 0}, ky::Vec3<float>{0, 0, 0}, 100000.0f, 5000.0f, true);
    taskScheduler = std::make_unique<TaskScheduler>(this, multithreaded ? services->parallelFor : nullptr);
    reconDatabase = std::make_unique<ReconDatabase>(this, multithreaded ? services->parallelFor : nullptr);

    // A replacing sim is built before the old one goes: this variable takes the
    // name over, and the old world's removal then leaves it alone.
    weaponDamageLoggingVar = std::make_unique<vorl::ConsoleVar<bool>>(kWeaponDamageLoggingVar,
                                                                      &EnableWeaponDamageLogging);
    vorl::ConsoleRegistry::instance().addVariable(weaponDamageLoggingVar.get());
}

SimWorld::~SimWorld()
{
    vorl::ConsoleRegistry::instance().removeVariable(weaponDamageLoggingVar.get());
    weaponDamageLoggingVar.reset();
    reconDatabase.reset();
    starSystem.reset();
    taskScheduler.reset();
    players.clear();
    // Their elements belong to the entities, which unlink them as they go.
    damageables.unlink();
    economies.unlink();
    armies.clear();
    planets.clear();
    // The Sim detached every entity: their destructors find no world.
    liveEntities.clear();
    entities.clear();
    entitiesById.clear();
    sharedUnitTypeDB.reset();
    unitTypeDBs.clear();
    unitTypeWatcher.reset();
}

SimEntity* SimWorld::getEntity(uint32_t id) const
{
    return id < entitiesById.size() ? entitiesById[id] : nullptr;
}

SimUnit* SimWorld::getUnit(uint32_t id) const
{
    SimEntity* e = getEntity(id);
    return e ? e->asUnit() : nullptr;
}

SimArmy* SimWorld::getArmy(uint32_t id) const
{
    // A handful of armies: the list is quicker than a class test through the map.
    for (const auto& a : armies)
        if (a->id() == id)
            return a.get();
    return nullptr;
}

SimUnit* SimWorld::getLiveUnit(uint32_t id) const
{
    SimUnit* u = getUnit(id);
    return u && !u->isDead() ? u : nullptr;
}

bool SimWorld::isRetired(uint32_t id) const
{
    return id < historyWorld->tableSize() && !historyWorld->history(id) && !getEntity(id);
}

SimPlanet* SimWorld::getPlanet(uint32_t id) const
{
    for (const auto& p : planets)
        if (p->id() == id)
            return p.get();
    return nullptr;
}

uint32_t SimWorld::nextEntityId() const { return uint32_t(historyWorld->tableSize()); }

int32_t SimWorld::now() const { return historyWorld->endOfTime; }

SimWorld::DeferDestruction::DeferDestruction(SimWorld& world) : world(world)
{
    KY_CHECK(!world.deferringDestruction.load(std::memory_order_relaxed));
    world.deferringDestruction.store(true, std::memory_order_release);
}

SimWorld::DeferDestruction::~DeferDestruction()
{
    world.deferringDestruction.store(false, std::memory_order_release);
    world.destroyDeferred();
}

bool SimWorld::deferDestruction(SimEntity* entity)
{
    if (!deferringDestruction.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(deferredMutex);
    deferredDestructions.push_back(entity);
    return true;
}

void SimWorld::destroyDeferred()
{
    std::vector<SimEntity*> waiting;
    {
        std::lock_guard<std::mutex> guard(deferredMutex);
        waiting.swap(deferredDestructions);
    }
    std::sort(waiting.begin(), waiting.end(), [](const SimEntity* a, const SimEntity* b) { return a->id() < b->id(); });
    // One may hold the last reference to another, which then goes at once.
    for (SimEntity* e : waiting)
        delete e;
}

void SimWorld::checkMayChangeEntities(const char* what) const
{
    if (inParallelSection.load(std::memory_order_relaxed))
        ky::fatal(std::string("SimWorld: ") + what + " during a parallel section of the tick");
}

UnitTypeDB* SimWorld::getUnitTypeDB(const std::string& tag)
{
    std::string key = tag;
    if (key.find_first_of("/\\") != std::string::npos) {
        KY_LOG(Error) << "SimWorld::getUnitTypeDB: unit list tag [" << tag
                      << "] names another file; using the plain unit list";
        key.clear();
    }
    auto it = unitTypeDBs.find(key);
    if (it != unitTypeDBs.end())
        return it->second.get();
    auto db = std::make_unique<UnitTypeDB>(*services->specLib, std::string(kUnitListPath) + key, *unitTypeWatcher);
    sharedUnitTypeDB->addUnitSpecs(*db);
    // Armies are made on the sim thread outside the tick's parallel
    // sections: nobody holds an answer of the shared database's old state.
    sharedUnitTypeDB->releaseRetired();
    UnitTypeDB* result = db.get();
    unitTypeDBs[key] = std::move(db);
    return result;
}

void SimWorld::releaseRetiredUnitTypes()
{
    // The update-queue phase: no entity pass, task phase or AI runs, so no
    // answer of a replaced state is held anywhere.
    sharedUnitTypeDB->releaseRetired();
    for (auto& [tag, db] : unitTypeDBs)
        db->releaseRetired();
}

void SimWorld::rebuildSharedUnitTypes()
{
    sharedUnitTypeDB->reset();
    for (auto& [tag, db] : unitTypeDBs)
        sharedUnitTypeDB->addUnitSpecs(*db);
}

void SimWorld::SimWorldUnitTypeDBWatcher::enqueue(ky::Task task)
{
    SimWorld* w = world;
    updateQueue->enqueue([w, task = std::move(task)]() mutable {
        task();
        w->rebuildSharedUnitTypes();
        w->releaseRetiredUnitTypes();
    });
}
