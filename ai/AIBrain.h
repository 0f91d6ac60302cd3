// AIBrain: the root of the AI of one AI army. It reads the AI data of its
// data path (ai_config.json, unit maps, platoon templates, build lists),
// owns one PlanetManager per live planet and the army's EconomyManager,
// drains the AI event lists the sim fills for its army once per tick and
// routes each event to the manager concerned, keeps a record per unit and an
// evaluation per unit spec, and spreads the planet managers' full updates
// over the ten ticks of a second and over the armies.
//
// Writes to the sim: never directly. Everything the AI changes in the world
// is posted as a task into the brain's own list (post); the AI step hands
// the lists of all brains to the sim's update queue in army order after
// every brain has ticked, so the order of changes does not depend on which
// brain finished first.
//
// Randomness: the brain never draws from the world's generator (brains run
// as parallel jobs). Each brain has its own xorshift state from the world's
// seed and its army index; picks among n >= 2 equal candidates take one step
// modulo n.
//
// Threads: the brain's tick runs on the sim thread or as one pool job per
// brain while the sim thread waits; it touches only its own army's event
// lists, managers and caches. Shared data is locked where it lives (the
// unit-type expression cache, the spec library, the network collective and
// each network). Reload callbacks arrive as update-queue tasks, outside the
// AI step.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ai/AIDataFiles.h"
#include "ai/AIPersonality.h"
#include "ai/AIStartLocation.h"
#include "ai/AISpecInfo.h"
#include "ky/Counted.h"
#include "ky/Json.h"
#include "ky/Random.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "ky/TaskQueue.h"
#include "specs/UnitSpecSet.h"

namespace vorl {
class ChangeWatcher;
}

class AIUnitInfo;
class BuildConditionList;
class BuildItem;
class EconomyManager;
class InterplanetaryRequests;
class NeuralNetwork;
class NeuralNetworkCollective;
class PlanetManager;
struct ProjectileEvent;
class SimArmy;
class SimPlanet;
class SimUnit;
class SimWorld;
class UnitSpec;
class UnitTypeDB;

class AIBrain : public ky::Counted {
public:
    static constexpr const char* kDefaultAIPath = "/qv/ai/";
    static constexpr const char* kErrorNotice =
        "The AI has ancountered an error. Please enable AI logging to see more information.";

    // Reads the personality, then (unless --no-ai) enables the army's AI
    // events, loads the data, makes a planet manager per live planet and
    // takes the army's existing units as if just completed.
    AIBrain(SimWorld* world, SimArmy* army, ky::Ref<NeuralNetworkCollective> neuralNetworks,
            const ky::Json& personality, bool isFirstBrain);
    ~AIBrain() override;
    AIBrain(const AIBrain&) = delete;
    AIBrain& operator=(const AIBrain&) = delete;

    // One AI step, after every sim tick.
    void tick();

    // "Army: <name> - <text>" at INFO (ERROR for errors) with --ai-log;
    // without it only the first error writes the one-time notice.
    void log(const std::string& text, bool isError = false);

    // The unit's record, made (empty, unassigned) on first request.
    AIUnitInfo& getUnitInfo(SimUnit* unit);
    // The unit's record, or null; never makes one.
    AIUnitInfo* findUnitInfo(uint32_t unitId) const;
    // The cached evaluation; the cache is rebuilt when the world's unit-type
    // database changed generation, and a spec outside it is added.
    const AISpecInfo& getSpecInfo(const UnitSpec* spec);
    AISpecInfo computeSpecInfo(const UnitSpec& spec);
    void rebuildSpecInfoCache();
    // The set a unit map gives `name`, or the empty set; reloads the unit
    // maps first when the army's unit-type database changed generation.
    UnitSpecSet specsForFriendlyName(ky::StringRange name);
    // The one spec of `name`, or null (logged when the set is not a single spec).
    const UnitSpec* specForFriendlyName(ky::StringRange name);
    // A network of the brain's collective, loaded on first request.
    NeuralNetwork* getNeuralNetwork(ky::StringRange name);
    // The unit-type database of the army's spec tag.
    UnitTypeDB* armyUnitTypeDB() const;

    // Whether planet manager `index` of `count` gets its full update on the
    // tick `k` (0 to 9) ticks after the army's own slot: batches of
    // ceil(count / 10) managers, one batch per tick from the army's slot on.
    static bool isFullUpdate(int32_t index, int32_t count, int32_t k);

    // Where the army lands, from the game's candidates (in list order): rates
    // them by the metal spots around them, founds the first base on the
    // chosen planet and returns the landing point. Nothing for a list without
    // a candidate of finite numbers.
    std::optional<AIStartLocation> chooseStartLocation(const std::vector<AIStartLocation>& candidates);

    // Changes to the sim, run in army order after every brain's tick.
    void post(ky::Task task) { posted.push_back(std::move(task)); }
    std::vector<ky::Task> takePosted() { return std::exchange(posted, {}); }
    // The brain's own generator: one step per pick among equal candidates.
    uint32_t nextRandom() { return random.next(); }
    // Index in [0, count): no draw for a single candidate.
    uint32_t pickIndex(uint32_t count) { return count < 2 ? 0 : random.next() % count; }

    // Data loading, also run again by the change watchers' callbacks.
    void loadData();
    void loadUnitMaps();
    void loadPlatoonTemplates();
    void loadBuildLists();

    // Read access for the managers, conditions and build items.
    SimWorld* world() const { return world_; }
    SimArmy* army() const { return army_; }
    const AIPersonality& personality() const { return personality_; }
    uint32_t unitCap() const { return unitCap_; }
    bool overUnitCap() const { return overUnitCap_; }
    bool debug() const { return debug_; }
    bool enabled() const { return enabled_; }
    bool isFirstBrain() const { return isFirstBrain_; }
    const std::string& aiPath() const { return aiPath_; }
    // The personality JSON the brain was made with (the replay's army description shows it).
    const ky::Json& personalityConfig() const { return personalityJson; }
    const std::string& name() const { return name_; }
    const std::vector<ky::Ref<BuildItem>>& fabberBuilds() const { return fabberBuilds_; }
    const std::vector<ky::Ref<BuildItem>>& factoryBuilds() const { return factoryBuilds_; }
    const std::vector<ky::Ref<BuildItem>>& platoonBuilds() const { return platoonBuilds_; }
    const std::map<std::string, PlatoonTemplate>& platoonTemplates() const { return platoonTemplates_; }
    EconomyManager* economyManager() const { return economyManager_.get(); }
    // The planets' calls for help to each other and the platoons heading for each planet.
    InterplanetaryRequests& interplanetaryRequests() const { return *interplanetaryRequests_; }
    const std::vector<ky::Ref<PlanetManager>>& planetManagers() const { return planetManagers_; }
    // The manager of the planet, or null.
    PlanetManager* planetManagerFor(const SimPlanet* planet) const;
    NeuralNetworkCollective* neuralNetworks() const { return neuralNetworks_.get(); }
    BuildConditionList* buildConditions() const { return buildConditions_.get(); }
    // Ids handed out once each, from 0.
    int32_t takeBaseId() { return nextBaseId++; }
    int32_t takePlanetManagerId() { return nextPlanetManagerId++; }
    int32_t takePlatoonId() { return nextPlatoonId++; }
    size_t unitInfoCount() const { return unitInfos.size(); }
    // Network decisions the brain's platoons acted on, by output name.
    std::map<std::string, int64_t> decisions;

private:
    void processNewUnitMessages(const std::vector<ky::Ref<SimUnit>>& units);
    void processIdleUnitMessages(const std::vector<ky::Ref<SimUnit>>& units);
    void processPlanetRespawnMessages(const std::vector<ky::Ref<SimPlanet>>& planets);
    // Detonations and interceptions of nukes on the brain's planets, to those
    // planets' strategic managers.
    void processNukeEvents(const std::vector<ProjectileEvent>& impacts, const std::vector<ProjectileEvent>& ended);
    void assignNewUnit(SimUnit* unit);
    void removePlanetManager(PlanetManager* pm);
    void shutdownPlanetManagers();
    void updatePlanetThreatStates();
    void addPlanetManager(SimPlanet* planet);
    void loadBuildList(const std::string& dir, std::vector<ky::Ref<BuildItem>>& into);
    bool ensureUnitMapsCurrent();
    // x before y in the brain's planet-manager order.
    static bool planetManagerOrder(const PlanetManager* x, const PlanetManager* y);

    SimWorld* world_;
    SimArmy* army_;
    std::unique_ptr<EconomyManager> economyManager_;  // only when enabled
    std::unique_ptr<InterplanetaryRequests> interplanetaryRequests_;
    std::vector<ky::Ref<PlanetManager>> planetManagers_;
    std::unique_ptr<BuildConditionList> buildConditions_;
    std::vector<ky::Ref<BuildItem>> fabberBuilds_, factoryBuilds_, platoonBuilds_;  // priority, highest first
    ky::Ref<vorl::ChangeWatcher> buildListWatcher;
    std::map<std::string, UnitSpecSet> unitMaps;  // friendly name -> specs of the army's database
    ky::Ref<vorl::ChangeWatcher> unitMapWatcher;
    std::map<std::string, PlatoonTemplate> platoonTemplates_;
    ky::Ref<vorl::ChangeWatcher> platoonTemplateWatcher;
    AIPersonality personality_;
    uint32_t unitCap_ = 0;  // most Mobile units wanted; 0 no cap
    ky::Json personalityJson;
    std::map<uint32_t, ky::Ref<AIUnitInfo>> unitInfos;  // by unit id
    std::unordered_map<const UnitSpec*, AISpecInfo> specInfos;  // looked up only, never walked
    int64_t specInfoGeneration = -1;
    int64_t unitMapGeneration = -1;
    ky::Ref<NeuralNetworkCollective> neuralNetworks_;
    int32_t nextBaseId = 0, nextPlanetManagerId = 0, nextPlatoonId = 0;
    bool errorReported = false;
    bool overUnitCap_ = false;
    bool isFirstBrain_ = false;
    bool enabled_ = false;  // false under --no-ai: the brain stays inert
    std::string aiPath_;
    bool debug_ = false;
    std::string name_;
    ky::Random random;
    std::vector<ky::Task> posted;
    std::set<uint32_t> detonatedNukes;  // entity ids, until their removal is reported
};
