// The sim module's planets: completing a script's planet value to a
// normalised configuration, the blueprint made from it, the build pipeline
// (one planet building at a time, encodings on the pool) and the request for
// the sim once every planet is encoded.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "ky/Log.h"
#include "ky/Saturate.h"
#include "ky/TaskQueue.h"
#include "planet/PlanetBP.h"
#include "planet/PlanetBuilder.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "server/script/SimModule.h"
#include "planet/StockPlanetNames.h"
#include "trelproto/records/SystemConfig.h"

namespace {

// The top of the scripts' heightRange: 100 gives the blueprint's largest
// height range (PlanetBP::kMaxHeightRange, 150 world units).
constexpr int32_t kMaxScriptHeightRange = 100;

bool isNumber(const ky::Json& value) { return value.type() == ky::Json::TYPE_Number && std::isfinite(value.toNumber()); }

// A number that is not finite is kept from the build as a type error is, but
// unlike one it is likely a script's arithmetic gone wrong: it is logged.
void warnNotFinite(const ky::Json& value, const std::string& planet, const char* key, double fallback)
{
    if (value.type() == ky::Json::TYPE_Number && !std::isfinite(value.toNumber()))
        KY_LOG(Warn) << "SimModule: planet \"" << ky::escaped(planet) << "\": " << key << " " << value.toNumber()
                     << " is not a finite number; the default " << fallback << " is used";
}

// "Kept or defaulted": a value of the key's type stays, anything else (absent,
// null, another type, a number that is not finite) becomes the default.
void keepNumber(ky::Json& object, const char* key, double fallback, const std::string& planet = {},
                const char* shownKey = nullptr)
{
    const ky::Json value = object.get(key);
    if (!isNumber(value)) {
        warnNotFinite(value, planet, shownKey ? shownKey : key, fallback);
        object.set(key, ky::Json(fallback));
    }
}

void keepBool(ky::Json& object, const char* key, bool fallback)
{
    if (object.get(key).type() != ky::Json::TYPE_Boolean)
        object.set(key, ky::Json(fallback));
}

// An integer key: kept or defaulted, then truncated toward zero into 32
// signed bits and stored back as a whole number.
int32_t keepInteger(ky::Json& object, const char* key, int32_t fallback, const std::string& planet,
                    const char* shownKey)
{
    keepNumber(object, key, fallback, planet, shownKey);
    const int32_t value = ky::saturatingInt32(object.get(key).toNumber(fallback), fallback);
    object.set(key, ky::Json(value));
    return value;
}

void storeInteger(ky::Json& object, const char* key, int32_t value) { object.set(key, ky::Json(value)); }

// A biome names a file under "/qv/terrain/": no separator may lead it
// elsewhere.
bool isSafeBiomeName(std::string_view name)
{
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

// The detail level of a "detail" text, compared exactly.
DetailLevel detailOf(const std::string& text)
{
    if (text == "quick")
        return DETAIL_Quick;
    if (text == "preview")
        return DETAIL_Preview;
    return DETAIL_Final;
}

uint32_t nextRandom(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

}  // namespace

ky::Json normalizeVectorConfig(ky::Json value, float x, float y, float z, const std::string& planet, const char* key)
{
    if (value.type() != ky::Json::TYPE_Array)
        value = ky::Json::makeArray();
    const float defaults[3] = {x, y, z};
    while (value.size() < 3)
        value.push_back(ky::Json(double(defaults[value.size()])));
    for (uint64_t i = 0; i < 3; ++i)
        if (!isNumber(value.at(i))) {
            if (key) {
                const std::string element = std::string(key) + "[" + std::to_string(i) + "]";
                warnNotFinite(value.at(i), planet, element.c_str(), defaults[i]);
            }
            value.set(i, ky::Json(double(defaults[i])));
        }
    return value;
}

bool SimModule::normalizePlanetConfig(ky::Json& config, const PlanetArchetypeSpec*& archetype)
{
    archetype = nullptr;
    if (config.type() != ky::Json::TYPE_Object)
        return false;

    std::string name = config.get("name").toString("");
    if (name.empty())
        name = std::string(stockPlanetName(nextRandom(*host.randomState()) % kStockPlanetNameCount));
    config.set("name", ky::Json(name));

    keepNumber(config, "mass", 1000, name);
    config.set("position", normalizeVectorConfig(config.get("position"), 10000, 0, 0, name, "position"));
    config.set("velocity", normalizeVectorConfig(config.get("velocity"), 0, 75, 0, name, "velocity"));
    keepNumber(config, "required_thrust_to_move", 0, name);
    keepBool(config, "starting_planet", false);
    keepBool(config, "respawn", false);
    keepBool(config, "start_destroyed", false);
    keepNumber(config, "min_spawn_delay", 0, name);
    keepNumber(config, "max_spawn_delay", 0, name);

    ky::Json generator = config.get("generator");
    if (generator.type() != ky::Json::TYPE_Object) {
        generator = ky::Json::makeObject();
        config.set("generator", generator);
    }

    const std::string biome = generator.get("biome").toString("");
    if (!isSafeBiomeName(biome)) {
        KY_LOG(Error) << "SimModule: planet biome \"" << biome << "\" refused: a biome is a name, not a path";
        return false;
    }
    archetype = host.loadPlanetArchetype(biome);
    if (!archetype)
        return false;

    int32_t seed = keepInteger(generator, "seed", 4, name, "generator seed");
    int32_t radius = keepInteger(generator, "radius", 700, name, "generator radius");
    int32_t heightRange = keepInteger(generator, "heightRange", 50, name, "generator heightRange");
    int32_t biomeScale = keepInteger(generator, "biomeScale", 50, name, "generator biomeScale");
    keepNumber(generator, "waterHeight", 50, name, "generator waterHeight");
    keepNumber(generator, "waterDepth", 0, name, "generator waterDepth");
    keepNumber(generator, "temperature", 50, name, "generator temperature");
    if (generator.get("biome").type() != ky::Json::TYPE_String)
        generator.set("biome", ky::Json("earth"));
    keepNumber(generator, "metalDensity", 50, name, "generator metalDensity");
    keepNumber(generator, "metalClusters", 50, name, "generator metalClusters");
    keepNumber(generator, "metalSpotLimit", -1, name, "generator metalSpotLimit");

    storeInteger(generator, "radius", std::max(radius, 100));
    storeInteger(generator, "seed", std::max(seed, 0));
    storeInteger(generator, "heightRange", std::max(heightRange, 0));
    storeInteger(generator, "biomeScale", std::clamp(biomeScale, 0, 100));
    // The height range scales the terrain and everything built over it; the
    // blueprint's own check (PlanetBP::kMaxHeightRange) would refuse the
    // same planet, in world units rather than in the script's terms.
    if (heightRange > kMaxScriptHeightRange) {
        KY_LOG(Error) << "SimModule: planet \"" << ky::escaped(name) << "\" refused: generator heightRange "
                      << heightRange << " is outside 0 to " << kMaxScriptHeightRange;
        return false;
    }
    return true;
}

std::shared_ptr<PlanetBP> SimModule::makePlanetBlueprint(const ky::Json& config, const PlanetArchetypeSpec* archetype)
{
    const ky::Json generator = config.get("generator");
    auto number = [&](const char* key, double fallback = 0) { return generator.get(key).toNumber(fallback); };
    auto bp = std::make_shared<PlanetBP>();
    bp->random_seed = uint32_t(ky::saturatingInt32(number("seed")));
    bp->starting_planet = config.get("starting_planet").toBool(false);
    bp->height_range = float(number("heightRange") / 100.0 * 140.0 + 10.0);
    bp->height_scale = float(std::pow(4.0, number("biomeScale") / 50.0 - 1.0));
    bp->water_height = float((number("waterHeight") / 100.0 - 0.5) * 1.5);
    bp->water_depth = float(number("waterDepth") / 100.0);
    bp->temperature = float(number("temperature") / 100.0 * 3.5 - 1.5);
    bp->atmosphere_depth = 100.0f;
    bp->radius = float(number("radius"));
    bp->noiseFrequency = 1.0f / 1200.0f;
    bp->noiseOctaves = 4.0f;
    bp->noisePersistence = 0.5f;
    bp->noiseOffset = PlanetBP::noiseOffsetFor(bp->random_seed, bp->radius);
    bp->metal_density = float(number("metalDensity") / 100.0);
    bp->metal_clusters = float(number("metalClusters") / 100.0);
    bp->metal_spot_limit = ky::saturatingInt32(number("metalSpotLimit", -1), -1);
    bp->symmetry_type = symmetryTypeFromString(generator.get("symmetryType").toString("null"));
    bp->symmetrical_metal = generator.get("symmetricalMetal").toBool(false);
    bp->symmetrical_starts = generator.get("symmetricalStarts").toBool(false);
    bp->plate_size = 32.0f;
    const ky::Json adjustments = generator.get("heightAdjustments");
    for (uint64_t i = 0; i < adjustments.size(); ++i) {
        HeightAdjustment entry;
        if (entry.fromJson(adjustments.at(i), bp->height_range))
            bp->heightAdjustments.push_back(entry);
    }
    bp->shuffleLandingZones = generator.get("shuffleLandingZones").toBool(false);
    bp->archetype = archetype;
    if (config.has("planetCSG") || config.has("metal_spots") || config.has("landing_zones")) {
        ky::Json source = ky::Json::makeObject();
        if (config.has("planetCSG"))
            source.set("brushes", config.get("planetCSG"));
        if (config.has("metal_spots"))
            source.set("metal_spots", config.get("metal_spots"));
        if (config.has("landing_zones"))
            source.set("landing_zones", config.get("landing_zones"));
        bp->source = source;
    }
    bp->detail_level = detailOf(generator.get("detail").toString(""));
    return bp;
}

PlanetConfig makePlanetConfig(const ky::Json& config, const PlanetBuilder& builder, bool server)
{
    PlanetConfig out;
    auto number = [](const ky::Json& value) { return float(value.toNumber(0)); };
    out.mass = number(config.get("mass"));
    out.name = config.get("name").toString("null");
    const ky::Json position = config.get("position"), velocity = config.get("velocity");
    out.position = {number(position.at(0)), number(position.at(1)), number(position.at(2))};
    out.velocity = {number(velocity.at(0)), number(velocity.at(1)), number(velocity.at(2))};
    out.radius = number(config.get("generator").get("radius"));
    out.required_thrust_power = number(config.get("required_thrust_to_move"));
    out.starting_planet = config.get("starting_planet").toBool(false);
    out.respawn = config.get("respawn").toBool(false);
    out.start_destroyed = config.get("start_destroyed").toBool(false);
    out.min_spawn_delay = number(config.get("min_spawn_delay"));
    out.max_spawn_delay = number(config.get("max_spawn_delay"));
    // The server's copy carries the features the build scattered; the
    // clients read theirs from the history.
    out.builder_data = builder.exportPlanet(server)->encode();
    return out;
}

struct PlanetElement::EncodeState : ky::Counted {
    PlanetElement* planet = nullptr;  // read on the main thread only, while the done callback lives
    PlanetConfig server, client;
    std::unique_ptr<PlanetBuilder> builder;
    std::shared_ptr<const PlanetBP> blueprint;
    ky::Json config;
    bool started = false;  // the job passed its cancel check
    std::function<void()> done;
};

PlanetElement::PlanetElement() = default;

PlanetElement::~PlanetElement()
{
    reset();
    retiredBuilders.clear();  // each destructor waits for its cancelled build to stop
    encodeCancel.cancel();
    encodeDone.cancel();
    encodeJob.cancel();
    handle = nullptr;
}

void PlanetElement::reset()
{
    if (builder) {
        builder->cancel();
        retiredBuilders.push_back(std::move(builder));
    }
    if (encoding)
        if (std::function<void()> cancel = encodeCancel.wrap())
            cancel();
    config = ky::Json();
    serverConfig.reset();
    clientConfig.reset();
    buildCancelled = false;
    refusalLogged = false;
    estimatedBuildBytes = 0;
}

void SimModule::setPlanet(PlanetElement& planet, v8::Local<v8::Value> value)
{
    const bool workUnderWay = planet.builder || planet.encoding;
    planet.reset();
    // A builder shares the blueprint it builds, so the old one may go now.
    planet.blueprint.reset();
    if (value.IsEmpty() || !value->IsObject())
        return;

    v8::TryCatch tryCatch(isolate);
    ky::Json config = env->jsonFromValue(value);
    if (tryCatch.HasCaught()) {
        tryCatch.ReThrow();  // a getter of the script's own threw: the script sees it
        return;
    }
    planet.config = config;
    const PlanetArchetypeSpec* archetype = nullptr;
    if (!normalizePlanetConfig(planet.config, archetype)) {
        // A biome that is a path or whose archetype did not load (logged by
        // the spec library), or a height range past its top: all logged.
        planet.refusalLogged = true;
        return;
    }
    std::shared_ptr<PlanetBP> blueprint = makePlanetBlueprint(planet.config, archetype);
    // Refused here rather than by the builder: a radius past the builder's
    // limits would otherwise hold the pipeline at this planet for good.
    if (const std::string why = blueprint->validate(); !why.empty()) {
        KY_LOG(Error) << "SimModule: planet \"" << ky::escaped(planet.config.get("name").toString(""))
                      << "\" refused: " << why;
        planet.refusalLogged = true;
        return;
    }
    // One budget holds the whole system: the sim keeps every planet it
    // builds at once, so many planets each within the budget would pass it
    // together.
    const uint64_t bytes = archetype->enableTerrain ? blueprint->estimatedBuildBytes() : 0;
    uint64_t others = 0;
    for (uint32_t i = 0; i < planets->length(); ++i)
        if (&(*planets)[i] != &planet)
            others += (*planets)[i].estimatedBuildBytes;
    const uint64_t budget = PlanetBP::memoryBudget();
    if (bytes > budget || others > budget - bytes) {
        // One ERROR line for a system over the budget, not one per planet
        // past it.
        if (!overBudgetLogged)
            KY_LOG(Error) << "SimModule: planet \"" << ky::escaped(planet.config.get("name").toString(""))
                          << "\" refused: the system's planets would need an estimated " << (others + bytes) / 1048576
                          << " MiB to build, more than the planet memory budget of " << budget / 1048576
                          << " MiB (--planet-memory-budget)";
        else
            KY_LOG(Info) << "SimModule: planet \"" << ky::escaped(planet.config.get("name").toString(""))
                         << "\" refused: over the planet memory budget as well";
        overBudgetLogged = true;
        planet.refusalLogged = true;
        return;
    }
    overBudgetLogged = false;
    planet.estimatedBuildBytes = bytes;
    planet.blueprint = std::move(blueprint);

    if (workUnderWay) {
        buildPlanetsStep();
    } else if (!planetBuildActive) {
        planetsReady = false;
        buildPlanetsStep();
    }
}

void SimModule::buildPlanetsStep()
{
    const uint32_t count = planets->length();
    if (count == 0) {
        planetBuildActive = false;
        if (createRequested)
            reportUnbuildableSystem();
        return;
    }
    planetBuildActive = true;
    planetBuildCursor %= count;

    for (uint32_t i = 0; i < count; ++i) {
        std::vector<std::unique_ptr<PlanetBuilder>>& retired = (*planets)[i].retiredBuilders;
        while (!retired.empty() && retired.back()->isIdle())
            retired.pop_back();
    }

    bool allReady = true;
    for (uint32_t visited = 0; visited < count; ++visited) {
        PlanetElement& planet = (*planets)[planetBuildCursor];
        bool ready = false;
        const bool built = planet.serverConfig ||
                           (planet.builder && planet.retiredBuilders.empty() && planet.builder->isIdle());
        if (built) {
            if (planet.builder)
                planet.buildCancelled = !planet.builder->succeeded();
            ready = !planet.buildCancelled && encodePlanet(planet);
        }
        if (!ready) {
            allReady = false;
            if (planet.blueprint && !planet.builder && !planet.encoding) {
                planet.builder = host.buildPlanet(planet.blueprint, onMainThread(planetBuildStep.wrap()));
                if (planet.builder)
                    return;  // its completion runs the next pass, from this planet
                // Refused by the builder (logged there): the planet waits for
                // a new configuration, as one without an archetype does.
                planet.blueprint.reset();
                planet.refusalLogged = true;
            }
        }
        planetBuildCursor = (planetBuildCursor + 1) % count;
    }

    planetBuildActive = false;
    if (!allReady) {
        // A planet that can never be ready, or nothing under way that would
        // run another pass: until the planets are set again, which "create"
        // forbids, the system stays unmade.
        if (createRequested && (anyPlanetNeverReady() || !planetWorkUnderWay()))
            reportUnbuildableSystem();
        return;
    }
    planetsReady = true;
    callScript(planetsOnReady);
    if (!planetBuildActive && createRequested)
        requestSim();
}

bool SimModule::anyPlanetNeverReady()
{
    for (uint32_t i = 0; i < planets->length(); ++i) {
        const PlanetElement& planet = (*planets)[i];
        const bool ready = planet.serverConfig && planet.clientConfig;
        if (!ready && (planet.buildCancelled || (!planet.blueprint && !planet.builder && !planet.encoding)))
            return true;
    }
    return false;
}

bool SimModule::planetWorkUnderWay()
{
    for (uint32_t i = 0; i < planets->length(); ++i) {
        PlanetElement& planet = (*planets)[i];
        if (planet.encoding || (planet.builder && !planet.builder->isIdle()))
            return true;
        for (const std::unique_ptr<PlanetBuilder>& retired : planet.retiredBuilders)
            if (!retired->isIdle())
                return true;
    }
    return false;
}

void SimModule::reportUnbuildableSystem()
{
    if (unbuildableReported)
        return;
    unbuildableReported = true;
    const uint32_t count = planets->length();
    if (count == 0) {
        KY_LOG(Error) << "SimModule: the game cannot start: the system"
                      << (systemName.empty() ? "" : " \"" + systemName + "\"") << " has no planets";
        host.gameCannotStart();
        return;
    }
    // The planets that will never be ready, and whether each one's refusal
    // reached the log already.
    std::string names;
    uint32_t unready = 0;
    bool allLogged = true;
    for (uint32_t i = 0; i < count; ++i) {
        const PlanetElement& planet = (*planets)[i];
        const bool ready = planet.serverConfig && planet.clientConfig;
        if (ready || !(planet.buildCancelled || (!planet.blueprint && !planet.builder && !planet.encoding)))
            continue;
        if (++unready <= 3) {
            names += names.empty() ? "" : ", ";
            names += std::to_string(i) + " (\"" + ky::escapedText(planet.config.get("name").toString("")) + "\")";
        }
        allLogged = allLogged && (planet.refusalLogged || planet.buildCancelled);
    }
    if (unready > 3)
        names += " and " + std::to_string(unready - 3) + " more";
    if (unready == 0)
        KY_LOG(Error) << "SimModule: the game cannot start: its planets never became ready";
    else if (allLogged)
        KY_LOG(Info) << "SimModule: the game cannot start: planet " << names
                     << (unready == 1 ? " was refused" : " were refused");
    else
        KY_LOG(Error) << "SimModule: the game cannot start: planet " << names
                      << " has no configuration it can be built from";
    host.gameCannotStart();
}

bool SimModule::encodePlanet(PlanetElement& planet)
{
    if (planet.encoding)
        return false;
    if (planet.serverConfig && planet.clientConfig)
        return true;
    if (planet.buildCancelled || !planet.builder)
        return false;
    planet.encoding = true;

    ky::Ref<PlanetElement::EncodeState> state(new PlanetElement::EncodeState);
    state->planet = &planet;
    state->builder = std::move(planet.builder);
    state->blueprint = std::move(planet.blueprint);
    state->config = planet.config;

    PlanetElement* target = &planet;
    auto cancelAll = [target] {
        target->encodeJob.cancel();
        target->encodeDone.cancel();
        target->encodeCancel.cancel();
    };
    // The job's scoped part is only its start check: a cancel never waits for
    // an encoding, whose results a cancelled done callback then drops.
    // A started encoding is counted inside that check, so a cancel, which
    // waits for the check, leaves the module's end every encoding to wait for.
    std::shared_ptr<PoolEncodings> encodings = poolEncodings;
    planet.encodeJob.assign([state, encodings] {
        state->started = true;
        std::lock_guard<std::mutex> hold(encodings->mutex);
        ++encodings->count;
    });
    planet.encodeDone.assign([this, target, state, cancelAll] {
        cancelAll();
        target->serverConfig = std::make_unique<PlanetConfig>(std::move(state->server));
        target->clientConfig = std::make_unique<PlanetConfig>(std::move(state->client));
        target->encoding = false;
        buildPlanetsStep();
    });
    planet.encodeCancel.assign([target, cancelAll] {
        cancelAll();
        target->encoding = false;
    });
    state->done = onMainThread(planet.encodeDone.wrap());

    ky::TaskQueue& mainQueue = host.mainThreadQueue();
    std::function<void()> job = planet.encodeJob.wrap();
    host.threadPool().enqueue([state, job, &mainQueue, encodings] {
        job();
        if (!state->started)
            return;
        struct CountOut {
            PoolEncodings& encodings;
            ~CountOut()
            {
                std::lock_guard<std::mutex> hold(encodings.mutex);
                if (--encodings.count == 0)
                    encodings.idle.notify_all();
            }
        } countOut{*encodings};
        state->server = makePlanetConfig(state->config, *state->builder, true);
        state->client = makePlanetConfig(state->config, *state->builder, false);
        // The report needs only the records; the builder goes here, before
        // the encoding counts itself out.
        state->builder.reset();
        mainQueue.enqueue([state] { state->done(); });
    });
    return false;
}

void SimModule::requestSim()
{
    GameServer& server = host.gameServer();
    if (shuttingDown || server.hasSim())
        return;
    if (!planetsReady) {
        if (!planetBuildActive) {
            planetsReady = false;
            buildPlanetsStep();
        } else if (createRequested && anyPlanetNeverReady()) {
            // A build runs, but some other planet will never be ready: no
            // need to wait for it to end.
            reportUnbuildableSystem();
        }
        return;
    }
    SystemConfig serverSystem, clientSystem;
    serverSystem.system_name = clientSystem.system_name = systemName;
    for (uint32_t i = 0; i < planets->length(); ++i) {
        PlanetElement& planet = (*planets)[i];
        if (!planet.serverConfig || !planet.clientConfig) {
            KY_LOG(Error) << "Invalid sim creation state detected!";
            if (!planet.serverConfig)
                KY_LOG(Error) << "    Planet server config is empty.";
            if (!planet.clientConfig)
                KY_LOG(Error) << "    Planet client config is empty.";
            continue;
        }
        serverSystem.planet_configs.push_back(*planet.serverConfig);
        clientSystem.planet_configs.push_back(*planet.clientConfig);
    }
    creating = true;
    try {
        server.createSim(serverSystem, clientSystem);
    } catch (const std::exception& e) {
        // A sim made meanwhile by a replay, or a shutdown still finishing.
        KY_LOG(Error) << "SimModule: the sim was not created: " << e.what();
        creating = false;
    }
}
