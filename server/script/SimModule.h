// SimModule: the global module "sim", the game scripts' view of the
// simulation. Before a game a script fills five arrays (planets, armies,
// players, units, effects), names the system and calls "create"; the planets
// are built and encoded in the background and the game server is asked for
// the sim. Once it exists the same arrays are bound to its entities, and the
// module lets the script pause, step and speed the sim, steer armies and
// units, and stop it with "shutdown".
//
//   SimModule.cpp            registration, the module's and elements' accessors
//   SimModulePlanets.cpp     planet configurations, blueprints, builds and the sim request
//   SimModuleEntities.cpp    armies, players, units and effects, and alliances
//   SimModuleLifecycle.cpp   sim created and shut down, and the saved script state
//
// Script misuse (too few arguments, a wrong kind of value, an element
// without a record or handle) returns undefined and changes nothing; no
// script exception is raised by the module itself.
//
// Threads: main thread, inside an entered environment. Planet builds run on
// the planet builder's thread and encodings on the host's pool; both report
// back through scoped callbacks posted to the main-thread queue, which the
// module's destruction cancels.
#pragma once

#include <v8.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Json.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/ScopedCallback.h"
#include "ky/Vec.h"
#include "server/game/GameServer.h"
#include "server/handles/EntityInfo.h"
#include "server/handles/SimHandle.h"
#include "server/script/ScriptArray.h"
#include "server/script/ServerScriptEnv.h"
#include "server/script/SimModuleValues.h"
#include "trelproto/records/PlanetConfig.h"
#include "trelproto/records/SimScriptState.h"

struct PlanetArchetypeSpec;
struct PlanetBP;
class PlanetBuilder;
class SimModule;
namespace ky {
class TaskQueue;
}
namespace netutil {
class TrelProtoPipe;
}

// The elements of the five arrays: each is the record the handles fill
// (server/handles/EntityInfo.h) with what the module keeps beside it, and
// the two members its script array fills in.

// One element of "planets".
struct PlanetElement : PlanetInfo {
    struct EncodeState;

    PlanetElement();
    PlanetElement(const PlanetElement&) = delete;
    PlanetElement& operator=(const PlanetElement&) = delete;
    ~PlanetElement();

    // Before a new configuration: the builder is told to cancel and retired,
    // a running encoding is cancelled, the configuration and both encoded
    // records are dropped.
    void reset();

    ky::Json config;  // the normalised configuration; null while unconfigured
    // Of the current configuration; empty while none and while encoding. A
    // builder shares it, so a retired builder keeps what it builds from.
    std::shared_ptr<const PlanetBP> blueprint;
    std::unique_ptr<PlanetBuilder> builder;  // building, or done with, the blueprint
    // Of earlier configurations: cancelled, kept until they have stopped.
    std::vector<std::unique_ptr<PlanetBuilder>> retiredBuilders;
    std::unique_ptr<PlanetConfig> serverConfig, clientConfig;
    ky::ScopedCallback encodeJob, encodeDone, encodeCancel;
    bool encoding = false;
    bool buildCancelled = false;  // the builder ended without a planet (cancelled or failed)
    // The configuration was refused and the refusal logged (an ERROR line
    // naming the planet and why): the planet never becomes ready until it
    // is set again.
    bool refusalLogged = false;
    // What the build of the current configuration is estimated to hold
    // (PlanetBP::estimatedBuildBytes; 0 for an archetype without terrain),
    // counted against the system's budget; 0 while unconfigured or refused.
    uint64_t estimatedBuildBytes = 0;

    ScriptArray<PlanetElement>* array = nullptr;
    v8::Global<v8::Object> elementObject;
};

// One element of "armies". Its colours are packed as the sim keeps them;
// an econRate of NaN sets no modifier.
struct ArmyElement : ArmyInfo {
    ArmyElement() { econRate = std::numeric_limits<float>::quiet_NaN(); }

    ScriptArray<ArmyElement>* array = nullptr;
    v8::Global<v8::Object> elementObject;
};

// One element of "players".
struct PlayerElement : PlayerInfo {
    v8::Global<v8::Object> client;  // the server module's client object

    ScriptArray<PlayerElement>* array = nullptr;
    v8::Global<v8::Object> elementObject;
};

// One element of "units".
struct UnitElement : UnitInfo {
    static constexpr uint32_t kNoUnit = 0xFFFFFFFF;

    UnitElement() { id = kNoUnit; }

    int32_t planet = -1;  // index in "planets"
    ky::Vec3<float> position{};
    ky::Quat<float> orientation{};
    bool built = true;

    ScriptArray<UnitElement>* array = nullptr;
    v8::Global<v8::Object> elementObject;
};

// One element of "effects".
struct EffectElement : EffectInfo {
    static constexpr uint32_t kNoEffect = 0xFFFFFFFF;
    // The retire time of an effect that never retires, and the latest time
    // any effect time is clamped to.
    static constexpr int32_t kNeverMs = 2147483647;
    // An effect given a retire time lives at least this long.
    static constexpr int32_t kMinLifeMs = 100;

    EffectElement() { id = kNoEffect; }

    int32_t planet = -1;
    ky::Vec3<float> position{};
    ky::Quat<float> orientation{};
    int32_t spawn = 0;  // ms of sim time, in [0, kNeverMs - kMinLifeMs]
    int32_t retire = kNeverMs;  // ms, in [spawn + kMinLifeMs, kNeverMs] when given

    ScriptArray<EffectElement>* array = nullptr;
    v8::Global<v8::Object> elementObject;
};

// The five arrays; each keeps its module.
class PlanetArray : public ScriptArray<PlanetElement> {
public:
    PlanetArray(v8::Isolate* isolate, SimModule& module) : ScriptArray(isolate, "PlanetInfo"), module(module) {}
    bool isReadOnly() override;
    void assignElement(uint32_t index, PlanetElement& record, v8::Local<v8::Value> value) override;
    SimModule& module;
};

class ArmyArray : public ScriptArray<ArmyElement> {
public:
    ArmyArray(v8::Isolate* isolate, SimModule& module) : ScriptArray(isolate, "ArmyInfo"), module(module) {}
    bool acceptPush(v8::Local<v8::Value> value) override;
    void initPushed(ArmyElement& record, v8::Local<v8::Value> value) override;
    SimModule& module;
};

class PlayerArray : public ScriptArray<PlayerElement> {
public:
    PlayerArray(v8::Isolate* isolate, SimModule& module) : ScriptArray(isolate, "PlayerInfo"), module(module) {}
    bool acceptPush(v8::Local<v8::Value> value) override;
    void initPushed(PlayerElement& record, v8::Local<v8::Value> value) override;
    SimModule& module;
};

class UnitArray : public ScriptArray<UnitElement> {
public:
    UnitArray(v8::Isolate* isolate, SimModule& module) : ScriptArray(isolate, "UnitInfo"), module(module) {}
    bool acceptPush(v8::Local<v8::Value> value) override;
    void initPushed(UnitElement& record, v8::Local<v8::Value> value) override;
    SimModule& module;
};

class EffectArray : public ScriptArray<EffectElement> {
public:
    EffectArray(v8::Isolate* isolate, SimModule& module) : ScriptArray(isolate, "EffectInfo"), module(module) {}
    bool acceptPush(v8::Local<v8::Value> value) override;
    void initPushed(EffectElement& record, v8::Local<v8::Value> value) override;
    SimModule& module;
};

class SimModule : public ServerScriptEnv::Module {
public:
    // What the module needs of the server game (its adaptor) or a test.
    class Host {
    public:
        virtual GameServer& gameServer() = 0;
        // Where planet encodings run (the background pool).
        virtual ky::TaskQueue& threadPool() = 0;
        // Where builds and encodings report back; any thread may post to it.
        virtual ky::TaskQueue& mainThreadQueue() = 0;
        // The server's random state word, advanced in place by name draws.
        virtual uint32_t* randomState() = 0;
        // The connection of one of the server module's client objects; null
        // when the object is none, or there is no server module.
        virtual ky::Ref<GameServer::Connection> clientConnection(v8::Local<v8::Object> client) = 0;
        // Starts a build of `blueprint`; `done` is posted to the main-thread
        // queue once it has ended. Null, `done` dropped, when the builder
        // refuses the blueprint (logged).
        virtual std::unique_ptr<PlanetBuilder> buildPlanet(std::shared_ptr<const PlanetBP> blueprint,
                                                           std::function<void()> done) = 0;
        // The archetype "/qv/terrain/<name>.json", or null.
        virtual const PlanetArchetypeSpec* loadPlanetArchetype(const std::string& name) = 0;
        // The server game's sim shutdown; a refusal is logged there.
        virtual void shutdownSim() = 0;
        virtual void shutdownHistoryServer() = 0;
        // "create" was called for a system that can never be made (a planet
        // refused, no planets at all): the game cannot start. The cause is
        // logged; the server game ends the program, failed.
        virtual void gameCannotStart() {}
        virtual ~Host();
    };

    explicit SimModule(Host& host);
    ~SimModule() override;

    void init(ServerScriptEnv& env, v8::Isolate* isolate, v8::Local<v8::Object> offered) override;
    void load(const ServerScriptEnv::ErrorHandler& onError) override;
    v8::Local<v8::Value> exports(v8::Isolate* isolate) override;

    // The server game's sim notices. resumed: the game server restarted the
    // sim from its own history, whose entities keep their ids.
    void onSimCreated(bool resumed);
    void onSimShutdown();

    // The record of a save or replay: sent after the histories, read before
    // the sim is made again.
    bool saveScriptState(netutil::TrelProtoPipe& pipe);
    bool loadScriptState(netutil::TrelProtoPipe& pipe);
    // {"valid_range": [min, max], "utc_timestamp": seconds since 1970}.
    ky::Json describeValidRange();

    // Planet configurations. normalizePlanetConfig completes `config` in
    // place and finds its archetype; false when it is no object, its biome
    // name is refused or no archetype of that name loads.
    bool normalizePlanetConfig(ky::Json& config, const PlanetArchetypeSpec*& archetype);
    static std::shared_ptr<PlanetBP> makePlanetBlueprint(const ky::Json& config,
                                                         const PlanetArchetypeSpec* archetype);

    // For the arrays and tests.
    PlanetArray& planetArray() { return *planets; }
    ArmyArray& armyArray() { return *armies; }
    PlayerArray& playerArray() { return *players; }
    UnitArray& unitArray() { return *units; }
    EffectArray& effectArray() { return *effects; }
    bool isSimReady() const { return simReady; }
    bool arePlanetsReady() const { return planetsReady; }
    bool isCreating() const { return creating; }
    bool isShuttingDown() const { return shuttingDown; }
    Host& getHost() { return host; }

    // What the arrays call (SimModulePlanets.cpp, SimModuleEntities.cpp).
    void setPlanet(PlanetElement& planet, v8::Local<v8::Value> value);
    bool checkArmy(v8::Local<v8::Value> value);
    void applyArmy(ArmyElement& army, v8::Local<v8::Value> value);
    bool checkPlayer(v8::Local<v8::Value> value);
    void applyPlayer(PlayerElement& player, v8::Local<v8::Value> value);
    bool checkUnit(v8::Local<v8::Value> value);
    void applyUnit(UnitElement& unit, v8::Local<v8::Value> value);
    bool checkEffect(v8::Local<v8::Value> value);
    void applyEffect(EffectElement& effect, v8::Local<v8::Value> value);

private:
    struct Callbacks;
    friend class PlanetArray;

    // SimModulePlanets.cpp
    void buildPlanetsStep();
    bool encodePlanet(PlanetElement& planet);
    // Whether a build or an encoding is under way that will run another pass.
    bool planetWorkUnderWay();
    // Whether some planet can never be ready until it is set again: refused,
    // unconfigured, or its build cancelled or failed.
    bool anyPlanetNeverReady();
    // With "create" asked for and a pass that cannot make every planet
    // ready: logs why (an ERROR line unless each planet's refusal was
    // logged already) and tells the host the game cannot start. Once.
    void reportUnbuildableSystem();
    void requestSim();

    // SimModuleEntities.cpp
    void addArmyToSim(ArmyElement& army);
    void rebindArmy(ArmyElement& army);
    void startArmyBrainAndEconomy(ArmyElement& army);
    void addPlayerToSim(PlayerElement& player);
    void addUnitToSim(UnitElement& unit);
    void addEffectToSim(EffectElement& effect);
    // A unit value as the check reads it; the reason it is refused, or null.
    struct CheckedUnit {
        int32_t army = -1;
        std::string spec;
        int32_t planet = -1;
        ky::Vec3<float> position{};
        ky::Quat<float> orientation{};
        bool built = true;
    };
    const char* readUnit(v8::Local<v8::Value> value, CheckedUnit& out);
    void initAlliances();
    void setDiplomaticState(int32_t idA, int32_t idB, const std::string& stateName);
    void prepareStartLocation(int32_t planetIndex, int32_t unused, const ky::Vec3<float>& position, float radius);
    // The planet handle of element `index`: its own once bound, else fetched.
    ky::Ref<PlanetHandle> planetHandleAt(int32_t index);
    ArmyElement* armyWithId(int32_t id, bool last);
    // The index of an element object of the armies or planets, or -1.
    int32_t armyIndexOf(v8::Local<v8::Value> value);
    int32_t planetIndexOf(v8::Local<v8::Value> value);

    // SimModuleLifecycle.cpp
    void stopSim(bool shutdownHistory);
    void releaseHandles();
    void bindNewSim();
    void bindResumedSim();
    void bindRestoredSave();

    // A report for the main-thread queue: `report` inside the environment,
    // unless the module has gone meanwhile.
    std::function<void()> onMainThread(std::function<void()> report);
    // Calls a stored script callback when it holds a function.
    void callScript(const v8::Global<v8::Value>& function);

    Host& host;
    ServerScriptEnv* env = nullptr;
    v8::Isolate* isolate = nullptr;
    v8::Global<v8::Object> exportsObject;
    std::string systemName;
    std::unique_ptr<PlanetArray> planets;
    std::unique_ptr<ArmyArray> armies;
    std::unique_ptr<PlayerArray> players;
    std::unique_ptr<UnitArray> units;
    std::unique_ptr<EffectArray> effects;
    float validTimeMin = -1;  // ms of history; -1 unset
    float validTimeMax = -1;
    std::unique_ptr<SimScriptState> restoredSave;
    uint32_t planetBuildCursor = 0;
    bool planetBuildActive = false;
    ky::ScopedCallback planetBuildStep;
    // False once the module is being destroyed; read and written on the main
    // thread only, and shared with the reports queued there.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Encodings queued on the pool and not yet done with their builder. An
    // encoding reads the planet's specs, which the server frees after the
    // module, so the module's end waits for the running ones.
    struct PoolEncodings {
        std::mutex mutex;
        std::condition_variable idle;
        int count = 0;
    };
    std::shared_ptr<PoolEncodings> poolEncodings = std::make_shared<PoolEncodings>();
    v8::Global<v8::Value> planetsOnReady, onReady, onShutdown;
    bool planetsReady = false;
    bool planetsEditable = true;
    bool simReady = false;
    bool creating = false;
    bool shuttingDown = false;
    bool shutdownHistory = false;
    bool createRequested = false;
    bool unbuildableReported = false;
    bool overBudgetLogged = false;  // a planet past the system's budget was logged at ERROR
    bool paused = true;  // a new sim starts paused unless a script says otherwise
    float speed = 1.0f;
    bool navDebugEnabled = false;
    // The keys of a unit value, made once: a script may push thousands.
    enum UnitKey { kArmyKey, kSpecKey, kPlanetKey, kPositionKey, kOrientationKey, kBuiltKey, kUnitKeyCount };
    std::array<v8::Global<v8::String>, kUnitKeyCount> unitKeys;
    // The value checkUnit accepted last and what it read of it.
    v8::Global<v8::Value> checkedValue;
    CheckedUnit checkedUnit;
};

// The vector rule of planet configurations: a value that is no array becomes
// one; missing elements take the defaults; each of the first three that is
// not a finite number takes its component's default.
// A number that is not finite is logged (WARN, naming the planet and `key`)
// when `key` is given.
ky::Json normalizeVectorConfig(ky::Json value, float x, float y, float z, const std::string& planet = {},
                               const char* key = nullptr);
// One planet as the sim (server true) or the clients receive it, from its
// normalised configuration and its finished builder.
PlanetConfig makePlanetConfig(const ky::Json& config, const PlanetBuilder& builder, bool server);
