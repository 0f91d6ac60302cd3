/*
 * Runs the AI of one army as a constructor that loads data and takes over planets and units, and a
 * tick that turns the army's queued events into calls on the planet managers. The data loaders
 * read lists and maps from one folder, and change watchers call the same loaders again when a file
 * changes. Each tick drains the events in a fixed order, recomputes threat states and priorities,
 * and then ticks the managers, of which one batch gets a full update. The unit records, keyed by
 * unit id, link a unit to its planet manager, so the assign, idle, loss and planet-removal steps
 * all depend on them being current. The constructor must have enabled the brain, otherwise tick
 * returns at once.
 */
#include "ai/AIBrain.h"

#include <algorithm>
#include <cmath>

#include "ai/AIOptions.h"
#include "ai/AIUnitInfo.h"
#include "ai/AIZone.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/BuildCondition.h"
#include "ai/BuildItem.h"
#include "ai/EconomyManager.h"
#include "ai/NeuralNetworkCollective.h"
#include "ai/PlanetManager.h"
#include "ai/strategy/InfluenceMap.h"
#include "ai/strategy/StrategicManager.h"
#include "ai/UnitManager.h"
#include "history/ArmyHistory.h"
#include "history/PlanetHistory.h"
#include "ky/DListItem.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "sim/armies/SimArmy.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimServices.h"
#include "sim/world/SimWorld.h"
#include "specs/SpecCallbacks.h"
#include "specs/UnitSpec.h"
#include "specs/UnitTypeDB.h"
#include "vorl/fs/ChangeWatcher.h"
#include "vorl/fs/File.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/SpecLib.h"

namespace {

// Planet managers get their full update once a second, in ten batches.
constexpr int32_t kSlotsPerSecond = 10;
// Ten slots of 100 ms must fill exactly 1000 ms, because tick divides the time within the second
// by this value to get a slot from 0 to 9.
constexpr int32_t kSlotMs = 100;

// FNV-1a over the seed's and the army index's bytes, never 0 (where
// xorshift would stay): a brain's picks depend on the game and its army
// alone, not on which brain ran first.
uint32_t brainRandomState(uint32_t seed, uint32_t armyIndex)
{
    // The start value and the multiplier below are the standard 32-bit FNV parameters. Changing
    // either, or the order of the two inputs, changes the random picks in a game with the same
    // seed.
    uint32_t h = 2166136261u;
    for (uint32_t v : {seed, armyIndex}) {
        for (int i = 0; i < 4; ++i) {
            // Bytes are taken by shifting, lowest first, so the result does not depend on the byte
            // order of the machine.
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 16777619u;
        }
    }
    return h == 0 ? 1 : h;
}

// ".json" as the last component's extension, any case; leading dots of the
// file name do not start an extension.
bool hasJsonExtension(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // For "a/.json" the name starts at 2 and moves to 3 past the dot. The last dot, at 2, then
    // lies before the name, so the file counts as having no extension.
    while (nameStart < path.size() && path[nameStart] == '.')
        ++nameStart;
    size_t dot = path.find_last_of('.');
    // The second test also rejects a dot that belongs to a folder, as in "a.json/list".
    if (dot == std::string::npos || dot < nameStart)
        return false;
    ky::StringRange ext(path.data() + dot, path.data() + path.size());
    // The range includes the dot, so the length must be 5. Without that check ".json5" would pass
    // on its prefix.
    return ext.size() == 5 && ext.startsWithNoCase(".json");
}

std::string joinPath(const std::string& a, const char* b)
{
    // Trailing slashes are stripped first so that exactly one separates the parts: "/qv/ai/" and
    // "unit_maps" give "/qv/ai/unit_maps". An empty first part gives a path from the root.
    std::string out = a;
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    out += '/';
    out += b;
    return out;
}

// Files under `dir`, recursively, in path order so every run loads (and lets
// the first of duplicate names win) the same way.
std::vector<std::string> listFiles(vorl::Filesystem& fs, const std::string& dir)
{
    std::vector<vorl::DirEntry> entries;
    std::vector<std::string> files;
    // A folder that cannot be listed yields no files, so the loaders treat it like an empty one
    // and carry on.
    if (!fs.list(dir, entries, 1))
        return files;
    for (const vorl::DirEntry& e : entries) {
        if (e.kind == vorl::DirEntry::File)
            files.push_back(e.path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Returns false when the file cannot be opened or parsed. `out` is assigned only after a
// successful parse, so a failure leaves the caller's value as it was.
bool readJsonFile(vorl::Filesystem& fs, const std::string& path, ky::Json& out)
{
    std::unique_ptr<vorl::File> file = fs.open(path, nullptr);
    if (!file)
        return false;
    std::string text;
    char buffer[4096];
    for (;;) {
        int64_t n = file->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    try {
        out = ky::Json::parse(text);
    } catch (const std::exception& e) {
        KY_LOG(Error) << path << ": " << e.what();
        return false;
    }
    return true;
}

// The database's empty set: its index, no bits. (An empty expression would
// be logged as a fault.)
UnitSpecSet emptySetOf(UnitTypeDB& db)
{
    // Copying the full set keeps its index, which callers need in order to insert positions or
    // unite other sets. Only the bits are dropped.
    UnitSpecSet set = db.allSpecs();
    set.bits = ky::BitVec();
    return set;
}

// The army's living units, oldest first.
template <class F>
void forEachUnit(SimArmy& army, F&& f)
{
    // The list is circular with the army's own node as its end mark. The next node is read after
    // the call, so the callback must not unlink the unit it is given.
    for (ky::DListItem<SimUnit>* n = army.units.nextItem(); n != &army.units; n = n->nextItem())
        f(n->item());
}

}  // namespace

AIBrain::AIBrain(SimWorld* world, SimArmy* army, ky::Ref<NeuralNetworkCollective> neuralNetworks,
                 const ky::Json& personality, bool isFirstBrain)
    : world_(world),
      army_(army),
      personalityJson(personality),
      neuralNetworks_(std::move(neuralNetworks)),
      isFirstBrain_(isFirstBrain),
      debug_(aiDebugEnabled()),
      name_(army->armyHistory().name),
      random(0)
{
    // Made before the check for a disabled AI, because its accessor dereferences the pointer
    // whether or not the brain is enabled.
    interplanetaryRequests_ = std::make_unique<InterplanetaryRequests>();
    random.state = brainRandomState(world->services->seed, army->index());
    aiPath_ = personality.get("ai_path").toString(kDefaultAIPath);
    AIPersonality::adjustPersonality(personality_, personality);

    // A brain that stops here keeps its personality, path and random state but has no economy
    // manager, build conditions or planet managers.
    if (aiDisabled())
        return;
    enabled_ = true;

    army_->setAIEvents(true);
    // Must exist before loadData, which clears this list and then has every build item create its
    // conditions.
    buildConditions_ = std::make_unique<BuildConditionList>();
    economyManager_ = std::make_unique<EconomyManager>(this);

    loadData();

    // Planet managers come before the units, since assignNewUnit looks up the manager of a unit's
    // planet. Planets already dead at this time get none.
    for (const ky::Ref<SimPlanet>& planet : world_->planets) {
        if (!planet->planetHistory().dead.sample(world_->now()))
            addPlanetManager(planet.get());
    }

    // Units made before the brain are taken as if just completed.
    std::vector<SimUnit*> existing;
    // The units are gathered first, so whatever adding one to a manager does to the army's list
    // cannot disturb the walk.
    forEachUnit(*army_, [&](SimUnit* u) { existing.push_back(u); });
    for (SimUnit* u : existing)
        assignNewUnit(u);
}

AIBrain::~AIBrain()
{
    // A brain that is gone reads nothing more: its army stops queueing (and
    // holding) units and planets for it.
    if (enabled_ && army_->aiEvents)
        army_->setAIEvents(false);
    // Managers are shut down while the unit records, templates, build lists and economy manager
    // still exist. The members they can reach through the brain are released afterwards.
    shutdownPlanetManagers();
    neuralNetworks_ = nullptr;
    unitInfos.clear();
    specInfos.clear();
    unitMaps.clear();
    platoonTemplates_.clear();
    // The watchers' callbacks capture a bare pointer to this brain, so they are cancelled before
    // it goes away. A watcher is null when its loader did not run, as in a disabled brain.
    for (ky::Ref<vorl::ChangeWatcher>* w : {&buildListWatcher, &unitMapWatcher, &platoonTemplateWatcher}) {
        if (*w)
            (*w)->cancel();
        *w = nullptr;
    }
    fabberBuilds_.clear();
    factoryBuilds_.clear();
    platoonBuilds_.clear();
    buildConditions_.reset();
    economyManager_.reset();
}

void AIBrain::log(const std::string& text, bool isError)
{
    if (aiLogEnabled()) {
        const std::string line = "Army: " + army_->armyHistory().name + " - " + text;
        if (isError)
            KY_LOG(Error) << line;
        else
            KY_LOG(Info) << line;
        return;
    }
    // Reached only with AI logging off: ordinary messages are dropped, and the flag holds errors
    // to a single notice per brain.
    if (isError && !errorReported) {
        KY_LOG(Error) << kErrorNotice;
        errorReported = true;
    }
}

UnitTypeDB* AIBrain::armyUnitTypeDB() const
{
    return army_->unitTypes();
}

PlanetManager* AIBrain::planetManagerFor(const SimPlanet* planet) const
{
    if (!planet)
        return nullptr;
    // A linear search by planet pointer. Callers rely on null both for a null planet and for one
    // without a manager.
    for (const ky::Ref<PlanetManager>& pm : planetManagers_) {
        if (pm->planet() == planet)
            return pm.get();
    }
    return nullptr;
}

NeuralNetwork* AIBrain::getNeuralNetwork(ky::StringRange name)
{
    return neuralNetworks_ ? neuralNetworks_->getNetwork(name) : nullptr;
}

AIUnitInfo& AIBrain::getUnitInfo(SimUnit* unit)
{
    // Indexing inserts a null reference for an unknown id, and the next step fills it. Code that
    // must not create a record uses findUnitInfo instead.
    ky::Ref<AIUnitInfo>& info = unitInfos[unit->id()];
    if (!info)
        info = new AIUnitInfo(this);
    return *info;
}

AIUnitInfo* AIBrain::findUnitInfo(uint32_t unitId) const
{
    auto it = unitInfos.find(unitId);
    return it == unitInfos.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------------------
// Data

void AIBrain::loadData()
{
    vorl::Filesystem& fs = world_->services->specLib->filesystem();
    ky::Json config;
    if (readJsonFile(fs, joinPath(aiPath_, "ai_config.json"), config)) {
        // Saturated to 32 bits: a huge cap reads as the largest, a negative one as none.
        int64_t cap = aiWholeNumber64(config.get("unit_cap"), unitCap_);
        // The clamp has to come before the cast, which would otherwise wrap: 4294967297 would
        // become a cap of 1. A missing or unreadable file leaves the cap as it was.
        unitCap_ = static_cast<uint32_t>(std::clamp<int64_t>(cap, 0, UINT32_MAX));
    } else {
        log("Failed to load AI Config file!");
    }

    if (neuralNetworks_) {
        // The results are ignored on purpose: the request alone makes the collective load these
        // networks now rather than in the middle of a tick.
        for (const char* n : {"land_attack", "bomber_attack", "fighter_attack"})
            neuralNetworks_->getNetwork(n);
    }

    loadUnitMaps();
    loadPlatoonTemplates();
    loadBuildLists();
    rebuildSpecInfoCache();
}

void AIBrain::loadUnitMaps()
{
    // Every load replaces the watcher. The old one is cancelled first, so one change does not
    // trigger a reload through both.
    if (unitMapWatcher)
        unitMapWatcher->cancel();
    unitMapWatcher = new vorl::ChangeWatcher([this] { loadUnitMaps(); }, *world_->updateQueue);
    // Cleared before the database check, so without a database no name keeps a set built on an
    // earlier one.
    unitMaps.clear();

    vorl::SpecLib& lib = *world_->services->specLib;
    UnitTypeDB* db = armyUnitTypeDB();
    if (!db)
        return;
    // Recorded before any expression is evaluated. If the database changes during the load, the
    // numbers differ and the next name lookup loads again.
    unitMapGeneration = db->generation.load();
    // The tag is appended to file names, as the unit list's is: one that
    // would reach another file ("/" or "\\") is refused the same way.
    std::string tag = army_->armyHistory().tag;
    if (tag.find_first_of("/\\") != std::string::npos) {
        log("Unit map tag [" + tag + "] names another file; using the plain unit maps", true);
        tag.clear();
    }
    for (const std::string& file : listFiles(lib.filesystem(), joinPath(aiPath_, "unit_maps"))) {
        const std::string path = file + tag;
        log(ky::format("Loading unit map %s", path.c_str()));
        const UnitMapSpec* map = loadSpec<UnitMapSpec>(lib, path, unitMapWatcher.get());
        if (!map)
            continue;
        for (const auto& [name, entry] : map->entries) {
            if (unitMaps.count(name))
                continue;  // the first file and entry that define a name win
            // An entry may give a type expression, a single spec id or both, and the set is their
            // union. With neither, the name is still defined, with an empty set.
            UnitSpecSet set = emptySetOf(*db);
            if (!entry.unit_types.empty())
                set.unite(db->evalExpressionCached(entry.unit_types));
            if (!entry.spec_id.empty()) {
                const UnitSpec* spec = loadSpec<UnitSpec>(lib, entry.spec_id, unitMapWatcher.get());
                // A spec that fails to load drops the whole entry, including what its type
                // expression matched. The name stays free, so a later file can still define it.
                if (!spec)
                    continue;
                set.insertPosition(set.index->indexOf(spec));
            }
            unitMaps.emplace(name, std::move(set));
        }
    }
}

void AIBrain::loadPlatoonTemplates()
{
    if (platoonTemplateWatcher)
        platoonTemplateWatcher->cancel();
    platoonTemplateWatcher = new vorl::ChangeWatcher([this] { loadPlatoonTemplates(); }, *world_->updateQueue);
    vorl::SpecLib& lib = *world_->services->specLib;
    for (const std::string& file : listFiles(lib.filesystem(), joinPath(aiPath_, "platoon_templates"))) {
        if (!hasJsonExtension(file))
            continue;
        // Passing the watcher ties the record to it, so a change to this file runs the whole
        // loader again.
        const PlatoonTemplateSpecList* list = loadSpec<PlatoonTemplateSpecList>(lib, file, platoonTemplateWatcher.get());
        if (!list)
            continue;
        // Copies: the library may free its record on a reload. A name keeps
        // its first definition, also across reloads.
        for (const auto& [name, t] : list->templates)
            platoonTemplates_.emplace(name, t);
    }
}

void AIBrain::loadBuildLists()
{
    if (buildListWatcher)
        buildListWatcher->cancel();
    // One watcher serves all three folders, so a change in any of them rebuilds all three lists.
    buildListWatcher = new vorl::ChangeWatcher([this] { loadBuildLists(); }, *world_->updateQueue);
    fabberBuilds_.clear();
    factoryBuilds_.clear();
    platoonBuilds_.clear();
    // Conditions are cleared together with the items that use them, and the loads below fill the
    // list anew.
    if (buildConditions_)
        buildConditions_->clear();
    loadBuildList(joinPath(aiPath_, "fabber_builds"), fabberBuilds_);
    loadBuildList(joinPath(aiPath_, "factory_builds"), factoryBuilds_);
    loadBuildList(joinPath(aiPath_, "platoon_builds"), platoonBuilds_);
}

void AIBrain::loadBuildList(const std::string& dir, std::vector<ky::Ref<BuildItem>>& into)
{
    vorl::SpecLib& lib = *world_->services->specLib;
    for (const std::string& file : listFiles(lib.filesystem(), dir)) {
        if (!hasJsonExtension(file))
            continue;
        const AIBuildSpecList* list = loadSpec<AIBuildSpecList>(lib, file, buildListWatcher.get());
        if (!list)
            continue;
        for (const AIBuildSpec& spec : list->specs) {
            // Disabled specs are left out at load time, so users of the lists need not check the
            // flag.
            if (!spec.enabled)
                continue;
            ky::Ref<BuildItem> item = new BuildItem(this, spec);
            item->createConditions();
            into.push_back(std::move(item));
        }
    }
    // Stable: equal priorities keep their file order, the same on every run.
    std::stable_sort(into.begin(), into.end(), [](const ky::Ref<BuildItem>& a, const ky::Ref<BuildItem>& b) {
        // The comparison is strict, as the sort requires; with `>=` two items of equal priority
        // would each claim to come before the other.
        return a->spec().priority > b->spec().priority;
    });
}

// Returns false only when the army has no database. The name lookups call this before searching,
// because a reload clears the map and would invalidate an iterator taken earlier.
bool AIBrain::ensureUnitMapsCurrent()
{
    UnitTypeDB* db = armyUnitTypeDB();
    if (!db)
        return false;
    if (db->generation.load() != unitMapGeneration)
        loadUnitMaps();
    return true;
}

UnitSpecSet AIBrain::specsForFriendlyName(ky::StringRange name)
{
    if (!ensureUnitMapsCurrent())
        return {};
    auto it = unitMaps.find(name.toString());
    // The database pointer can be used unchecked here because ensureUnitMapsCurrent has just
    // returned true. An unknown name gives a set with an index but no bits, while a missing
    // database gives a default-constructed set.
    if (it == unitMaps.end())
        return emptySetOf(*armyUnitTypeDB());
    return it->second;
}

const UnitSpec* AIBrain::specForFriendlyName(ky::StringRange name)
{
    if (!ensureUnitMapsCurrent())
        return nullptr;
    auto it = unitMaps.find(name.toString());
    if (it == unitMaps.end())
        return nullptr;
    const UnitSpecSet& set = it->second;
    // Both an empty set and one with several specs end here; an unknown name has already returned
    // null without a log line.
    if (set.count() != 1) {
        log(ky::format("Friendly name %s did not resolve to a singlular spec.", it->first.c_str()));
        return nullptr;
    }
    // Exactly one bit is set, so the first position found is the answer.
    for (uint32_t i = 0; i < set.index->size(); ++i) {
        if (set.containsPosition(i))
            return set.index->specAt(i);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Tick

void AIBrain::tick()
{
    AI_ZONE("AIBrain::tick");
    if (!enabled_)
        return;
    const int32_t now = world_->now();
    ArmyHistory& history = army_->armyHistory();
    if (army_->econHandicap <= 0 || personality_.idle)
        return;

    // The flag test below makes the shutdown happen once; later ticks of a defeated army just
    // return.
    if (history.defeated.sample(now)) {
        // Collection stops too: a fallen army queues nothing more for a brain
        // that no longer reads.
        if (army_->aiEvents) {
            army_->setAIEvents(false);
            shutdownPlanetManagers();
        }
        return;
    }

    // The lists are moved out first: what a step below causes is kept for
    // the next tick instead of being lost in this one's clear.
    std::vector<ky::Ref<SimArmy>> defeated = std::exchange(army_->defeatedArmies, {});
    std::vector<ProjectileEvent> impacts = std::exchange(army_->projectileImpacts, {});
    std::vector<ProjectileEvent> ended = std::exchange(army_->projectilesEnded, {});
    std::vector<ky::Ref<SimUnit>> lost = std::exchange(army_->lostUnits, {});
    std::vector<ky::Ref<SimUnit>> completed = std::exchange(army_->completedUnits, {});
    std::vector<ky::Ref<SimUnit>> idle = std::exchange(army_->idleUnits, {});
    std::vector<ky::Ref<SimPlanet>> destroyed = std::exchange(army_->destroyedPlanets, {});
    std::vector<ky::Ref<SimPlanet>> respawned = std::exchange(army_->respawnedPlanets, {});

    // A defeated army leaves every planet's strategy: its presence, its
    // influence items and, were it one, the focus target.
    for (const ky::Ref<SimArmy>& gone : defeated) {
        for (const ky::Ref<PlanetManager>& pm : planetManagers_) {
            if (StrategicManager* s = pm->strategicManager())
                s->removeArmy(gone.get());
        }
    }
    // Runs while the planet managers are still in place, before destroyed planets lose theirs, so
    // the events can still reach the strategic managers.
    processNukeEvents(impacts, ended);

    // Losses come before completions. A unit that finished and died since the last tick has no
    // record yet and is skipped here, and assignNewUnit then turns it away as dead.
    for (const ky::Ref<SimUnit>& unit : lost) {
        auto it = unitInfos.find(unit->id());
        if (it == unitInfos.end())
            continue;
        // The manager is told before the record is erased, because the record is what says which
        // manager holds the unit.
        if (PlanetManager* pm = it->second->planetManager)
            pm->removeUnit(unit.get());
        unitInfos.erase(it);
    }
    // Completions go before idle messages: a unit may be in both lists, and an idle unit without
    // an assigned planet is ignored.
    processNewUnitMessages(completed);
    processIdleUnitMessages(idle);
    // Destroyed planets go before respawned ones. If a planet is in both lists, its old manager
    // must be gone first, or the respawn would be refused as a duplicate.
    for (const ky::Ref<SimPlanet>& planet : destroyed) {
        if (PlanetManager* pm = planetManagerFor(planet.get()))
            removePlanetManager(pm);
    }
    processPlanetRespawnMessages(respawned);

    // With no planets left, the rest of the tick is skipped, so the economy is not refreshed and
    // the unit cap flag keeps its last value.
    if (planetManagers_.empty())
        return;

    updatePlanetThreatStates();
    for (const ky::Ref<PlanetManager>& pm : planetManagers_) {
        if (StrategicManager* s = pm->strategicManager()) {
            s->calcPlanetResourcePriorityLevel();
            s->calcPlanetFocusPriorityLevel();
        }
    }

    // The main economic planet: the terrain planet where the army's own units
    // weigh most in Economy and EconomyProduction; ties keep the earlier one.
    PlanetManager* mainEco = nullptr;
    // Starting at 0 with a strict comparison means a planet without economic weight is not chosen.
    // If none has any, there is no main planet and every flag below becomes false.
    float best = 0;
    for (const ky::Ref<PlanetManager>& pm : planetManagers_) {
        if (!pm->planet()->hasTerrain())
            continue;
        float sum = 0;
        for (uint32_t id : pm->units()) {
            // A manager's id list can name a unit that is no longer alive, so each id is looked up
            // again and skipped if it finds nothing.
            const SimUnit* u = world_->getLiveUnit(id);
            if (!u || !u->spec())
                continue;
            const AISpecInfo& info = getSpecInfo(u->spec());
            sum += info.value(InfluenceType::Economy) + info.value(InfluenceType::EconomyProduction);
        }
        if (sum > best) {
            best = sum;
            mainEco = pm.get();
        }
    }
    // Written for every manager, which also clears the flag on the planet that held it before.
    for (const ky::Ref<PlanetManager>& pm : planetManagers_)
        pm->isMainEcoBase = pm.get() == mainEco;

    if (UnitTypeDB* db = armyUnitTypeDB()) {
        const UnitSpecSet& mobile = db->getSpecsOfType(uint8_t(UnitType::Mobile));
        int64_t count = 0;
        forEachUnit(*army_, [&](SimUnit* u) { count += u->spec() && mobile.contains(u->spec()); });
        // Only going past the cap counts: with a cap of 200, 200 mobile units are not over it and
        // 201 are.
        overUnitCap_ = unitCap_ != 0 && count > int64_t(unitCap_);
    }

    // At 12340 ms the remainder is 340, which gives slot 3. An army with index 13 also has slot 3,
    // so its round of full updates starts then.
    const int32_t slot = (now % 1000) / kSlotMs;
    const int32_t armySlot = int32_t(history.index % kSlotsPerSecond);
    // Sorting only at the start of the army's round keeps the order steady while the batches move
    // through it. A sort in mid-round could move a manager into a batch already done, or update
    // one twice.
    if (slot == armySlot && planetManagers_.size() >= 2) {
        std::stable_sort(planetManagers_.begin(), planetManagers_.end(),
                         [](const ky::Ref<PlanetManager>& x, const ky::Ref<PlanetManager>& y) {
                             return planetManagerOrder(x.get(), y.get());
                         });
    }

    economyManager_->refresh();

    const int32_t n = int32_t(planetManagers_.size());
    // Counts slots since the army's own, from 0 to 9. The remainder of a negative number is
    // negative in C++, hence the added ten: slot 1 with army slot 7 gives -6, then 4.
    const int32_t k = ((slot - armySlot) % kSlotsPerSecond + kSlotsPerSecond) % kSlotsPerSecond;
    // A copy: a planet manager's tick may not change the list under the walk.
    std::vector<ky::Ref<PlanetManager>> managers = planetManagers_;
    for (int32_t i = 0; i < n; ++i)
        managers[size_t(i)]->tick(isFullUpdate(i, n, k));
}

bool AIBrain::isFullUpdate(int32_t index, int32_t count, int32_t k)
{
    // With 23 managers a batch is 3: k = 0 covers 0 to 2, k = 7 covers 21 and 22, and k = 8 and 9
    // cover none. Rounding down would leave the last managers without a full update.
    const int32_t batch = int32_t(std::ceil(float(count) / float(kSlotsPerSecond)));
    const int32_t first = k * batch;
    return index >= first && index < first + batch;
}

bool AIBrain::planetManagerOrder(const PlanetManager* x, const PlanetManager* y)
{
    // Managers that are gone sort behind all others, so the early batches go to planets still in
    // play.
    const bool xGone = x->isGone(), yGone = y->isGone();
    if (xGone != yGone)
        return !xGone;
    // Highest resource priority level first; equal ones keep their order.
    const StrategicManager* xs = x->strategicManager();
    const StrategicManager* ys = y->strategicManager();
    // A manager without a strategic manager counts as level 0.
    const int32_t xl = xs ? xs->resourcePriorityLevel() : 0, yl = ys ? ys->resourcePriorityLevel() : 0;
    return xl > yl;
}

void AIBrain::processNukeEvents(const std::vector<ProjectileEvent>& impacts, const std::vector<ProjectileEvent>& ended)
{
    // A nuke of the army's side that detonated is reported again when it
    // leaves the game: that removal is no interception.
    for (const ProjectileEvent& e : impacts) {
        if (!e.projectile || !e.projectile->isNuclear())
            continue;
        // Only the army's side hears of a nuke's removal, so only its own
        // detonated nukes wait for one here.
        const SimArmy* owner = e.projectile->army();
        if (owner && (owner == army_ || army_->isAlliedWith(owner->index())))
            detonatedNukes.insert(e.projectile->id());
        // Detonations of any army's nuke are passed on; ownership matters only for the set above.
        if (PlanetManager* pm = planetManagerFor(e.planet.get()); pm && pm->strategicManager())
            pm->strategicManager()->onNukeEvent(e.projectile.get(), e.position, true);
    }
    for (const ProjectileEvent& e : ended) {
        if (!e.projectile || !e.projectile->isNuclear())
            continue;
        PlanetManager* pm = planetManagerFor(e.planet.get());
        StrategicManager* s = pm ? pm->strategicManager() : nullptr;
        // The erase both tests for and clears the note. It runs even when the planet has no
        // manager, so the id does not linger in the set.
        if (detonatedNukes.erase(e.projectile->id())) {
            if (s)
                s->forgetLaunchedNuke(e.projectile.get());
            continue;
        }
        if (s)
            s->onNukeEvent(e.projectile.get(), e.position, false);
    }
}

void AIBrain::assignNewUnit(SimUnit* unit)
{
    if (!unit || unit->isDead())
        return;
    // The record is made even if no manager takes the unit. It then stays unassigned, and idle
    // messages for that unit are logged and ignored.
    AIUnitInfo& info = getUnitInfo(unit);
    if (info.planetManager) {
        log(ky::format("processNewUnitMessages encountered a unit it has already assigned to a planet: [%s]. Ignoring.",
                       unit->spec() ? unit->spec()->id.c_str() : ""));
        return;
    }
    PlanetManager* pm = planetManagerFor(unit->planet());
    if (pm && !pm->isGone())
        pm->addUnit(unit);
}

void AIBrain::processNewUnitMessages(const std::vector<ky::Ref<SimUnit>>& units)
{
    for (const ky::Ref<SimUnit>& unit : units)
        assignNewUnit(unit.get());
}

void AIBrain::processIdleUnitMessages(const std::vector<ky::Ref<SimUnit>>& units)
{
    for (const ky::Ref<SimUnit>& unit : units) {
        if (unit->isDead())
            continue;
        AIUnitInfo& info = getUnitInfo(unit.get());
        if (!info.planetManager) {
            log(ky::format("processIdleUnitMessages encountered a unit that has no assigned planet: [%s]. Ignoring.",
                           unit->spec() ? unit->spec()->id.c_str() : ""));
            continue;
        }
        // A unit can belong to a planet without having a unit manager yet, in which case its idle
        // message has no receiver.
        if (info.unitManager)
            info.unitManager->onUnitIdle(unit.get());
    }
}

void AIBrain::processPlanetRespawnMessages(const std::vector<ky::Ref<SimPlanet>>& planets)
{
    for (const ky::Ref<SimPlanet>& planet : planets) {
        if (planetManagerFor(planet.get())) {
            log("Got a planet respawn message for a planet we have a manager for!", true);
            continue;
        }
        addPlanetManager(planet.get());
    }
}

void AIBrain::addPlanetManager(SimPlanet* planet)
{
    planetManagers_.push_back(new PlanetManager(this, planet));
}

void AIBrain::removePlanetManager(PlanetManager* pm)
{
    // Holds a reference through the whole removal, since the list may own the last one. It is also
    // the value the final erase compares with.
    ky::Ref<PlanetManager> keep = pm;
    pm->shutdown();
    // Strategic managers of the other planets may refer to this one, so each is told to let go
    // before it leaves the list.
    for (const ky::Ref<PlanetManager>& other : planetManagers_) {
        if (StrategicManager* s = other->strategicManager())
            s->releasePlanetManager(pm);
    }
    // Records still pointing at this manager are dropped here, so no unit record refers to it
    // afterwards. Erasing returns the next iterator, so the loop advances by itself only when it
    // keeps an entry.
    for (auto it = unitInfos.begin(); it != unitInfos.end();) {
        if (it->second->planetManager == pm)
            it = unitInfos.erase(it);
        else
            ++it;
    }
    planetManagers_.erase(std::remove(planetManagers_.begin(), planetManagers_.end(), keep), planetManagers_.end());
}

void AIBrain::shutdownPlanetManagers()
{
    // Each manager is shut down before the records and the list are cleared, so its shutdown can
    // still look up its units.
    for (const ky::Ref<PlanetManager>& pm : planetManagers_)
        pm->shutdown();
    unitInfos.clear();
    planetManagers_.clear();
}

void AIBrain::updatePlanetThreatStates()
{
    const int32_t now = world_->now();
    // Ids of planets marked as targets so far in this walk, so that the reset at the end does not
    // undo a mark set moments before.
    std::vector<uint32_t> targeted;
    for (const ky::Ref<PlanetManager>& pm : planetManagers_) {
        const PlanetHistory& h = pm->planet()->planetHistory();
        int64_t t = h.targetPlanet.sample(now);
        bool aimedBySelf = true;
        // Without a target of its own, the planet may still be aimed by its weapon, which counts
        // unless idle. The target is then threatened as well, but this planet is not marked as
        // smashing.
        if (t == -1) {
            const PlanetWeaponInfo& weapon = h.weaponInfo.sample(now);
            t = weapon.state == PlanetWeaponState::Idle ? -1 : int64_t(weapon.targetPlanet);
            aimedBySelf = false;
        }
        if (t != -1) {
            SimPlanet* target = world_->getPlanet(uint32_t(t));
            if (PlanetManager* pmT = planetManagerFor(target)) {
                if (aimedBySelf)
                    pm->state = PlanetManager::kStateSmashing;
                targeted.push_back(uint32_t(t));
                pmT->state = PlanetManager::kStateThreatened;
            }
            // A planet that has a target skips the threat check and the reset below, so its own
            // state is not overwritten in this step.
            continue;
        }
        // States 1 and 2 are the planet's own throw states (waiting to be
        // thrown, its target waiting), which this step does not own: writing
        // 4 or 0 over them would undo them every tick.
        const bool throwing = pm->state == 1 || pm->state == 2;
        const StrategicManager* strategy = pm->strategicManager();
        const InfluenceMap* map = strategy ? strategy->influenceMap() : nullptr;
        // Any positive threat total on the planet is enough. Without a strategic manager or a map
        // the planet falls through to the reset.
        if (map && map->getTotalPlanetThreatOnPlanet() > 0) {
            if (!throwing)
                pm->state = PlanetManager::kStateThreatened;
            continue;
        }
        // This sees only aims from planets earlier in the list. If a later planet aims at this
        // one, the state is cleared here and set to threatened again when the walk reaches the
        // later planet, so the result does not depend on their order.
        const bool wasTargeted = std::find(targeted.begin(), targeted.end(), pm->planet()->id()) != targeted.end();
        if (pm->state != PlanetManager::kStateNone && !throwing && !wasTargeted)
            pm->state = PlanetManager::kStateNone;
    }
}
