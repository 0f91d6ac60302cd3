// The Sim's rebuilding of a loaded game and its entry points for the server:
// createUnit, the "sim" console command and the order functions of decoded
// client commands.
#include "sim/world/SimRebuild.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <stdexcept>

#include "history/ArmyHistory.h"
#include "history/AudioVisualEffectHistory.h"
#include "history/BeamHistory.h"
#include "history/BlipHistory.h"
#include "history/DynamicBrushHistory.h"
#include "history/DynamicDecalHistory.h"
#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/FactoryObjectBindingHistory.h"
#include "history/FeatureHistory.h"
#include "history/HistoryWorld.h"
#include "history/OrderHistory.h"
#include "history/PingHistory.h"
#include "history/PlanetHistory.h"
#include "history/PlayerHistory.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "ky/Json.h"
#include "ky/JsonMath.h"
#include "ky/Log.h"
#include "nav/Agent.h"
#include "nav/NavWorld.h"
#include "nav/path/NavStructure.h"
#include "nav/path/Voxel.h"
#include "physics/celestial/CelestialBody.h"
#include "physics/celestial/CelestialSystem.h"
#include "physics/collision/CollisionGeometry.h"
#include "physics/collision/CollisionMesh.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBuilder.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/FactoryObjectBinding.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/entities/SimDynamicBrush.h"
#include "sim/entities/SimDynamicDecal.h"
#include "sim/entities/SimPing.h"
#include "sim/entities/SimPlayer.h"
#include "sim/features/SimFeature.h"
#include "sim/orders/OrderHandler.h"
#include "sim/orders/SimOrder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/projectiles/SimBeam.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/Buildable.h"
#include "sim/units/SimBlip.h"
#include "sim/tools/SimTool.h"
#include "sim/units/SimUnit.h"
#include "sim/world/FormationResume.h"
#include "sim/world/Sim.h"
#include "sim/world/SimServices.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/UnitSpec.h"
#include "sim/world/SimResume.h"
#include "trelproto/records/SimResumeState.h"

namespace {

// Both parseCreateUnitCommand and handleConsoleCommand compare it with an argument already turned
// to lower case, so it has to stay in lower case itself or no input would match.
constexpr const char* kCreateUnitWord = "createunit";

// How many recorded parents stand above a loaded unit (0 for a free one and
// for every other entity). A chain is cut at 64 links: the unit's own
// fix-up refuses one that does not end at a free root.
size_t attachDepth(SimWorld& world, SimEntity* e, int32_t now)
{
    size_t depth = 0;
    // Leaving at kNoEntity skips the increment, so a free unit counts 0 and a unit whose carrier
    // rides in another carrier counts 2. A parent id that names no entity, or one that is not a
    // unit, still counts one link and then ends the walk. The limit of 64 also ends a chain that
    // loops back on itself.
    for (SimUnit* u = e->asUnit(); u && depth < 64; ++depth) {
        const uint32_t parent = u->attachParentId(now);
        if (parent == SimUnit::kNoEntity)
            break;
        SimEntity* p = world.getEntity(parent);
        u = p ? p->asUnit() : nullptr;
    }
    return depth;
}

// The history as its own kind, or the refusal of a history whose code and
// kind disagree.
template <class H>
std::unique_ptr<H> takeAs(std::unique_ptr<EntityHistory>& slot)
{
    // The kind is tested before the release, so on a mismatch the slot still owns the history when
    // the exception leaves. An empty slot fails the same test.
    if (!dynamic_cast<H*>(slot.get()))
        throw std::runtime_error("its history is not of the kind its type code names");
    // From here the slot is null and the history belongs to the entity's constructor;
    // constructEntityFromHistory sweeps such null slots out once its pass is over.
    return std::unique_ptr<H>(static_cast<H*>(slot.release()));
}

// As takeAs, for the constructors that leave a refused history with the
// caller: the slot keeps it until the constructor has taken it.
template <class H, class Make>
auto rebuildKeeping(std::unique_ptr<EntityHistory>& slot, Make make)
{
    // make gets the typed pointer by reference, and whether it has moved from it decides who owns
    // the history afterwards. Both ways out put what is left in typed back into the slot: null
    // when the entity took it, the history itself when it did not.
    if (!dynamic_cast<H*>(slot.get()))
        throw std::runtime_error("its history is not of the kind its type code names");
    std::unique_ptr<H> typed(static_cast<H*>(slot.release()));
    try {
        auto made = make(typed);
        slot.reset(typed.release());  // null once taken
        return made;
    } catch (...) {
        // Without this the unwinding would delete the history while the loaded world may still
        // refer to it; back in its slot it waits for releaseKeptHistories.
        slot.reset(typed.release());
        throw;
    }
}

// Reads an entity id from a JSON value. Null gives def; otherwise only a whole number from 0 to
// 4294967295 passes, so 7 is taken while 3.5, -1, 4294967296 and the string "7" are refused. On
// false, out is left as it was.
bool wholeId(const ky::Json& value, uint32_t def, uint32_t& out)
{
    if (value.isNull()) {
        out = def;
        return true;
    }
    if (value.type() != ky::Json::TYPE_Number)
        return false;
    const double d = value.toNumber();
    // The range is tested before the cast because converting a double that does not fit into
    // uint32_t is undefined in C++. The isfinite test comes first and also covers NaN, which would
    // pass the two range comparisons.
    if (!std::isfinite(d) || d < 0 || d > 4294967295.0 || std::floor(d) != d)
        return false;
    out = uint32_t(d);
    return true;
}

// One NaN or infinite component is enough to refuse the whole value, so neither gets into a new
// unit's transform.
bool finite(const ky::Vec3<float>& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const ky::Quat<float>& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

}  // namespace

// A retire time of -1 means not retired. The comparison is strict: with now at 500, an entity
// retiring at 501 is rebuilt and one that retired at 500 is not.
bool rebuildsHistory(const EntityHistory& history, int32_t now)
{
    return history.retireTime() == -1 || history.retireTime() > now;
}

// Checks the form of the command only; whether the ids name a planet and an army is tested by
// handleConsoleCommand, and whether the spec loads by createUnit. On refusal it returns false,
// leaves out untouched and writes the reason to error, which may be null.
bool parseCreateUnitCommand(const std::vector<std::string>& args, CreateUnitCommand& out, std::string* error)
{
    auto refuse = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (args.empty())
        return refuse("no arguments");
    std::string word = args[0];
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (word != kCreateUnitWord)
        return refuse("unknown word [" + args[0] + "]");
    // The word itself is args[0], so exactly one more argument is accepted. The subtraction in the
    // message cannot wrap, since an empty list was refused above.
    if (args.size() != 2)
        return refuse("createunit takes one JSON object, not " + std::to_string(args.size() - 1) + " arguments");
    ky::Json json;
    try {
        // A parse error is turned into an ordinary refusal here, so malformed console input does
        // not leave this function as an exception.
        json = ky::Json::parse(args[1]);
    } catch (const std::exception& e) {
        return refuse(std::string("createunit takes one JSON object: ") + e.what());
    }
    if (json.type() != ky::Json::TYPE_Object)
        return refuse("createunit takes one JSON object");
    CreateUnitCommand c;
    // A null id becomes 0 and passes; it is then looked up in the world like any other id.
    if (!wholeId(json.get("planet"), 0, c.planet))
        return refuse("\"planet\" is not an entity id");
    if (!wholeId(json.get("army"), 0, c.army))
        return refuse("\"army\" is not an entity id");
    c.what = json.get("what").toString("null");
    c.location = ky::jsonToVec3(json.get("location"), ky::Vec3<float>{0, 0, 0});
    c.orientation = ky::jsonToQuat(json.get("orientation"), ky::Quat<float>{0, 0, 0, 1});
    if (!finite(c.location))
        return refuse("\"location\" is not finite");
    if (!finite(c.orientation))
        return refuse("\"orientation\" is not finite");
    // The fields are gathered in a local and moved out only after the last check, so a caller
    // never sees a half-filled command.
    out = std::move(c);
    return true;
}

// Works in stages that depend on each other: take over the histories, prepare and start the planet
// builds, make the entities in id order, then fix up their links. Links wait for the last stage
// because an entity may refer to one with a higher id, which does not exist yet while the pass
// runs. Any failure leaves as a runtime_error.
void Sim::constructEntityFromHistory()
{
    HistoryWorld& hw = *world_.historyWorld;
    // The end of the recorded time is the moment the game goes on from; all entities are rebuilt
    // and fixed up as of this time.
    const int32_t now = hw.endOfTime;
    const QVEntityHistoryFactory names;

    // Every history is the Sim's from here on, also when the load fails.
    keptHistories_.resize(hw.tableSize());
    // Until the sweep after the pass, the index into keptHistories_ is the entity id. Both loops
    // below rely on that, so no slot may be erased or moved before then.
    for (uint32_t id = 0; id < hw.tableSize(); ++id)
        keptHistories_[id].reset(hw.history(id));

    // As in a new game, every planet's configuration is checked before the
    // first entity is made, and the builds run in the same turns, the
    // largest first; the pass below still makes
    // the planets in id order. A load that fails drops the builds still
    // running or waiting, which cancels them.
    std::map<uint32_t, SimPlanet::PendingBuild> planetBuilds;
    std::map<uint32_t, std::string> planetRefusals;
    // The turns hold pointers into planetBuilds and to the histories. Inserting into a std::map
    // does not move its existing elements, so the build pointers stay valid while the loop adds
    // more; a vector of builds would break them as it grew.
    std::vector<SimPlanet::BuildTurn> planetTurns;
    for (uint32_t id = 0; id < keptHistories_.size(); ++id) {
        const auto* planet = dynamic_cast<const PlanetHistory*>(keptHistories_[id].get());
        // A planet history filed under a wrong id or world is only passed over here. The pass
        // below meets it again and refuses the load with its kind and id.
        if (!planet || planet->type() != PlanetHistory::kType || !rebuildsHistory(*planet, now) ||
            planet->id() != id || planet->world() != &hw)
            continue;
        SimPlanet::PendingBuild& build = planetBuilds[id];
        // A refused configuration is noted, not thrown: the error is raised when the pass reaches
        // this planet's id, inside the try block that adds the kind and id to the message.
        build = SimPlanet::prepareBuild(&world_, planet->configIndex, &planetRefusals[id]);
        planetTurns.push_back({&build, planet->configIndex, planet});
    }
    SimPlanet::startBuilds(&world_, planetTurns);

    for (uint32_t id = 0; id < keptHistories_.size(); ++id) {
        std::unique_ptr<EntityHistory>& slot = keptHistories_[id];
        // Retired histories stay in their slots untouched and remain the Sim's until
        // releaseKeptHistories.
        if (!slot || !rebuildsHistory(*slot, now))
            continue;
        // Read before the rebuild, because the slot may be empty by the time the catch block below
        // needs the type for its message.
        const uint32_t type = slot->type();
        try {
            if (slot->id() != id || slot->world() != &hw)
                throw std::runtime_error("its history is filed under another id or world");
            switch (type) {
            case ArmyHistory::kType:
                SimArmy::createFromHistory(&world_, takeAs<ArmyHistory>(slot));
                break;
            case PlayerHistory::kType:
                SimPlayer::createFromHistory(&world_, takeAs<PlayerHistory>(slot));
                break;
            case FeatureHistory::kType:
                rebuildKeeping<FeatureHistory>(slot, [this](std::unique_ptr<FeatureHistory>& h) {
                    std::string error;
                    // This constructor reports a refusal by a null result and a text. Turning that
                    // into an exception makes rebuildKeeping put the history back and lets the
                    // catch block below name the feature.
                    ky::Ref<SimFeature> f = SimFeature::createFromHistory(&world_, h, &error);
                    if (!f)
                        throw std::runtime_error(error);
                    return f;
                });
                break;
            case UnitHistory::kType: {
                // A unit whose spec is gone is left out (the loader says why);
                // its history stays in the world.
                const UnitSpec* spec = loadUnitSpec(*services->specLib, static_cast<UnitHistory&>(*slot).specid,
                                                    "Sim::constructEntityFromHistory");
                if (!spec)
                    break;
                rebuildKeeping<UnitHistory>(slot, [this, spec](std::unique_ptr<UnitHistory>& h) {
                    return SimUnit::createFromHistory(&world_, std::move(h), spec);
                });
                break;
            }
            case ProjectileHistory::kType: {
                const AmmoSpec* spec =
                    loadSpec<AmmoSpec>(*services->specLib, static_cast<ProjectileHistory&>(*slot).specid, nullptr);
                rebuildKeeping<ProjectileHistory>(slot, [this, spec](std::unique_ptr<ProjectileHistory>& h) {
                    return SimProjectile::createFromHistory(&world_, std::move(h), spec);
                });
                break;
            }
            case OrderHistory::kType:
                rebuildKeeping<OrderHistory>(slot, [this](std::unique_ptr<OrderHistory>& h) {
                    return SimOrder::createFromHistory(&world_, std::move(h));
                });
                break;
            case BeamHistory::kType:
                SimBeam::createFromHistory(&world_, takeAs<BeamHistory>(slot), now);
                break;
            case DynamicDecalHistory::kType:
                SimDynamicDecal::createFromHistory(&world_, takeAs<DynamicDecalHistory>(slot), now);
                break;
            case PlanetHistory::kType:
                rebuildKeeping<PlanetHistory>(slot, [&, id](std::unique_ptr<PlanetHistory>& h) {
                    std::string error;
                    ky::Ref<SimPlanet> p;
                    // A prepared build with a config is moved into the planet, so it can be used
                    // only once. One without a config has its reason in planetRefusals, which
                    // becomes the exception below.
                    if (auto started = planetBuilds.find(id); started == planetBuilds.end())
                        p = SimPlanet::fromHistory(&world_, h, &error);
                    else if (started->second.config)
                        p = SimPlanet::fromHistory(&world_, h, &error, std::move(started->second));
                    else
                        error = planetRefusals[id];
                    if (!p)
                        throw std::runtime_error(error);
                    // Reached only by a planet that was made, and in id order, so loops over
                    // world_.planets, such as those that write the resume state, follow the ids
                    // for the planets made here.
                    world_.planets.push_back(p);
                    return p;
                });
                break;
            case DynamicBrushHistory::kType:
                SimDynamicBrush::createFromHistory(&world_, takeAs<DynamicBrushHistory>(slot));
                break;
            case AudioVisualEffectHistory::kType:
                SimAudioVisualEffect::createFromHistory(&world_, takeAs<AudioVisualEffectHistory>(slot), now);
                break;
            case PingHistory::kType:
                SimPing::createFromHistory(&world_, takeAs<PingHistory>(slot));
                break;
            case FactoryObjectBindingHistory::kType:
                // Back into its factory's slot at the post-load fix-up.
                FactoryObjectBinding::createFromHistory(&world_, takeAs<FactoryObjectBindingHistory>(slot));
                break;
            case BlipHistory::kType:
                world_.reconDatabase->parkLoadedBlip(SimBlip::createFromHistory(&world_, takeAs<BlipHistory>(slot)));
                break;
            default:
                // Kinds this sim makes no entity of keep their histories.
                break;
            }
        } catch (const std::exception& e) {
            // The first entity that cannot be rebuilt ends the load. The new exception keeps the
            // inner reason and adds the kind and id, which the inner code may not mention.
            throw std::runtime_error("Sim: cannot rebuild " + names.typeName(type) + " " + std::to_string(id) +
                                     " of the loaded game: " + e.what());
        }
    }
    // After this the index no longer equals the id. What remains are histories that no entity
    // took: retired ones, units without a spec and kinds without an entity.
    keptHistories_.erase(std::remove(keptHistories_.begin(), keptHistories_.end(), nullptr), keptHistories_.end());

    try {
        // Planets first get their orbits back, then the star system its heavy
        // bodies; every other entity then finds the ones it links to.
        takePlanetPrevPositions(world_, hw.loadedResumeState);
        for (const ky::Ref<SimPlanet>& planet : world_.planets)
            if (CelestialBody* body = planet->getCelestialBody())
                body->restoreOrbitState(now, -1, ky::Vec3<float>{0, 0, 0});
        world_.starSystem->postLoadFixup(now);
        // Carried units first, the deepest first, then everything else, each
        // group in id order: cargo is back in its carrier's list before the
        // carrier's orders (an unload under way) are taken up again.
        std::vector<std::pair<size_t, SimEntity*>> order;
        // Planets are left out of this order, as their orbits and the star system have been dealt
        // with above.
        for (const ky::Ref<SimEntity>& e : world_.liveEntities)
            if (e->type() != PlanetHistory::kType)
                order.emplace_back(attachDepth(world_, e.get(), now), e.get());
        // The sort must be stable to keep the list's order within one depth. For example, ids 5,
        // 8, 9 and 12 with depths 0, 2, 1 and 0 are fixed up as 8, 9, 5, 12.
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        const std::vector<ky::Ref<SimEntity>> live = world_.liveEntities;  // keeps them while they fix up
        for (const auto& entry : order)
            entry.second->postLoadFixup(now);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Sim: the loaded game does not hold together: ") + e.what());
    }
}

namespace {

// Sorting by id makes the records independent of how the live list happens to be arranged, so the
// same state is written in the same order.
std::vector<SimUnit*> unitsInIdOrder(const SimWorld& world)
{
    std::vector<SimUnit*> units;
    for (const ky::Ref<SimEntity>& e : world.liveEntities)
        if (SimUnit* u = e->asUnit())
            units.push_back(u);
    std::sort(units.begin(), units.end(), [](const SimUnit* a, const SimUnit* b) { return a->id() < b->id(); });
    return units;
}

}  // namespace

// Collects the running state that takeResumeState puts back after a load. The two must change
// together: many lists are parallel, with one index meaning one army, planet or unit across
// several vectors, and the integer groups of a unit record are read back by position.
SimResumeState Sim::resumeState() const
{
    SimResumeState s;
    s.recorded = true;
    s.game_seed = world_.gameSeed;
    s.table_size = world_.historyWorld->tableSize();
    // The spare values belong to the generator's state as much as the number itself: a generator
    // restored without them could give other draws than the saved game would have.
    const auto generator = [](const ky::Random& r, uint32_t& state, uint32_t& hasSpare, float& v, float& sq) {
        state = r.state;
        hasSpare = r.hasSpare;
        v = r.spareV;
        sq = r.spareS;
    };
    generator(world_.random, s.random_state, s.random_has_spare, s.random_spare_v, s.random_spare_s);
    generator(world_.seedSourceGenerator(), s.seed_source_state, s.seed_source_has_spare, s.seed_source_spare_v,
              s.seed_source_spare_s);
    // The three vectors grow together, one entry for each army, and the reader pairs them by
    // index. Fights are flattened likewise into army, unit and time, so an army with two fights
    // adds its id twice.
    for (const ky::Ref<SimArmy>& army : world_.armies) {
        s.army_ids.push_back(army->id());
        s.energy_efficiency.push_back(army->economy().efficiency.energy);
        s.metal_efficiency.push_back(army->economy().efficiency.metal);
        // The map's own order is its hash's: the record takes unit id order.
        std::vector<std::pair<uint32_t, int32_t>> fights(army->inCombat.begin(), army->inCombat.end());
        std::sort(fights.begin(), fights.end());
        for (const auto& [unit, time] : fights) {
            s.in_combat_armies.push_back(army->id());
            s.in_combat_units.push_back(unit);
            s.in_combat_times.push_back(time);
        }
    }
    // The searches first, numbered, so that each path can name its own.
    std::map<const nav::Path*, uint32_t> pathOwners;
    // Lets a search that refers to a path be tied to the unit following it. Should two agents hold
    // the same path, the one with the higher id stands, as it is visited later.
    for (SimUnit* u : unitsInIdOrder(world_))
        if (const nav::Agent* agent = u->navAgent(); agent && agent->mPath)
            pathOwners[agent->mPath.get()] = u->id();
    SearchNumbers searchNumbers;
    for (const ky::Ref<SimPlanet>& planet : world_.planets) {
        planet->writeNearbyTargetState(s);
        if (const nav::NavWorld* nav = planet->navWorld(); nav && nav->state) {
            // Fills searchNumbers as well as the records. The agents and the formations written
            // further down read those numbers, so this loop has to come before both.
            writeSearchResume(planet->id(), *nav, pathOwners, s.searches, searchNumbers);
            s.nav_planets.push_back(planet->id());
            s.nav_pressure.push_back(nav->state->searchSpaces.pressure);
            s.nav_previous_active.push_back(nav->state->searchSpaces.previousActiveCount);
            s.nav_random.push_back(nav->randomState);
        }
        // The next mesh id is saved beside the ids of the structures' meshes, so that meshes made
        // after the load do not draw a number already in use.
        if (const PhysicsWorld* physics = planet->physics(); physics && physics->collisionGeometry) {
            s.mesh_planets.push_back(planet->id());
            s.mesh_next_ids.push_back(physics->collisionGeometry->nextMeshId());
        }
    }
    for (SimUnit* u : unitsInIdOrder(world_))
        if (const nav::NavStructure* structure = u->navStructure(); structure && structure->mesh) {
            s.structure_mesh_units.push_back(u->id());
            s.structure_mesh_ids.push_back(structure->mesh->mId);
        }
    // A projectile can give two records here, its own and one for its body. The reader finds the
    // entity by the id within each record, not by its place in the list.
    for (const ky::Ref<SimEntity>& e : world_.liveEntities) {
        if (const SimProjectile* p = e->asProjectile()) {
            s.projectiles.emplace_back();
            p->writeResume(s.projectiles.back());
        }
        if ((e->asUnit() || e->asProjectile()) && e->dynamicObj()) {
            s.bodies.emplace_back();
            writeBodyResume(e->id(), *e->dynamicObj(), s.bodies.back());
        }
    }
    writeOrbitResume(world_, s);
    writeSensorResume(world_, s);
    // Any phase other than Plan and Execute goes to record_order; the reader makes the same
    // choice. Null entries are gaps in the tick list and are not saved.
    for (int phase = 0; phase < kTickPhaseCount; ++phase) {
        std::vector<uint32_t>& order = phase == int(TickPhase::Plan)      ? s.plan_order
                                       : phase == int(TickPhase::Execute) ? s.execute_order
                                                                          : s.record_order;
        for (const SimEntity* e : world_.tickLists[size_t(phase)])
            if (e)
                order.push_back(e->id());
    }
    for (SimUnit* u : unitsInIdOrder(world_)) {
        s.units.emplace_back();
        // The reference holds only until s.units grows again, so nothing further down in this loop
        // body may add to s.units.
        ResumeValues& unit = s.units.back();
        unit.unit = u->id();
        // The integers begin with status and anchor flag, then come tagged groups. A unit with a
        // Buildable has tag 1 at index 2 and its four values up to 6, then tag 2 at index 7 and
        // three stances, 11 in all. Without one, tag 2 stands at index 2 and the total is 6.
        // takeResumeState tells the layouts apart by these lengths and tags.
        unit.ints = {u->status, u->engagementAnchorActive ? 1 : 0};
        unit.floats = {u->engagementAnchor.x, u->engagementAnchor.y, u->engagementAnchor.z};
        // Its build progress: the curve holds the ramp toward a predicted
        // completion, not whether that was reached or when builders last
        // paid.
        if (const Buildable* b = u->buildable())
            unit.ints.insert(unit.ints.end(), {1, b->startTime, b->completionTime, b->lastUpdate, b->decaying ? 1 : 0});
        // Its stances as it holds them: a new unit's history shows its
        // spawn stance until the tick's record writes the one it took.
        unit.ints.insert(unit.ints.end(), {2, int32_t(u->movementStance), int32_t(u->weaponStance),
                                           int32_t(u->buildStance)});
        if (const nav::Agent* agent = u->navAgent()) {
            s.agents.emplace_back();
            writeAgentResume(*agent, s.agents.back(), &searchNumbers);
        }
        // Writing one unit's tasks at a time keeps them next to each other in s.tasks; the reader
        // depends on that to find where each unit's stack ends.
        if (u->orderHandler)
            u->orderHandler->writeTaskResume(s.tasks);
        // The index counts empty tool slots too, so it still points at the same slot when the tool
        // is looked up after the load.
        for (size_t i = 0; i < u->tools().size(); ++i)
            if (const SimTool* tool = u->tools()[i].get()) {
                s.tools.emplace_back();
                s.tools.back().unit = u->id();
                s.tools.back().index = uint32_t(i);
                tool->writeResume(s.tools.back());
            }
    }
    writeFormationResume(world_, searchNumbers, s);
    return s;
}

// New entities take their ids from the end of the history table, so the table is brought back to
// its saved size and ids the saved game had already given out are not used again. With 1000 slots
// loaded and 1200 saved, it grows to 1200.
void Sim::growHistoryTable(const SimResumeState& s)
{
    // A running game's table grows by one slot an entity; one far beyond the
    // loaded table is a damaged record, not a game.
    constexpr uint64_t kMaxRetiredTail = uint64_t(1) << 26;
    HistoryWorld& hw = *world_.historyWorld;
    // Returning when the saved size is not larger also keeps the unsigned subtraction below from
    // wrapping.
    if (!s.recorded || s.table_size <= hw.tableSize())
        return;
    // The tail may be at most 2^26, or 67108864, slots, and the whole table must stay within
    // 32-bit ids. A record beyond either limit is logged and ignored, and the load goes on with
    // the table as it is.
    if (s.table_size - hw.tableSize() > kMaxRetiredTail || s.table_size > 0xFFFFFFFFull) {
        KY_LOG(Error) << "Sim: the loaded game's resume state gives a history table of " << s.table_size
                      << " slots for " << hw.tableSize() << " loaded; new entities take ids from "
                      << hw.tableSize();
        return;
    }
    hw.growTable(s.table_size);
}

// Runs on a world whose entities are already rebuilt. A record that does not fit is counted,
// logged and passed over instead of failing the load. The order of the sections matters: meshes
// before bodies, searches before agents, agents before navigation pressure and before tasks.
void Sim::takeResumeState(const SimResumeState& s)
{
    // A save without the lists has every bucket refreshed once, so armed
    // units take up their fights at the first tick instead of within the
    // next ten; one with them goes on with the refresh where it stood.
    for (const ky::Ref<SimPlanet>& planet : world_.planets)
        if (!s.recorded || !planet->takeNearbyTargetState(s))
            for (int32_t i = 0; i < SimPlanet::kNearbyTargetBuckets; ++i)
                planet->updateNearbyTargets();
    // The target refresh above comes before this return because a save without a recorded state
    // needs it as well; everything below reads saved values.
    if (!s.recorded)
        return;
    const auto generator = [](ky::Random& r, uint32_t state, uint32_t hasSpare, float v, float sq) {
        // A damaged record never leaves a generator stuck at zero.
        r.state = state != 0 ? state : 1;
        // The two spare values are used or dropped together: if either is not finite, both become
        // 0 and the flag is cleared, so the generator draws afresh.
        const bool finite = std::isfinite(v) && std::isfinite(sq);
        r.hasSpare = hasSpare != 0 && finite ? 1 : 0;
        r.spareV = finite ? v : 0;
        r.spareS = finite ? sq : 0;
    };
    generator(world_.random, s.random_state, s.random_has_spare, s.random_spare_v, s.random_spare_s);
    generator(world_.seedSourceGenerator(), s.seed_source_state, s.seed_source_has_spare, s.seed_source_spare_v,
              s.seed_source_spare_s);
    // The type is checked before the cast, so an id that now names another kind of entity gives
    // null. Callers then skip that entry without a message.
    const auto armyOf = [this](uint32_t id) -> SimArmy* {
        SimEntity* e = world_.getEntity(id);
        return e && e->type() == ArmyHistory::kType ? static_cast<SimArmy*>(e) : nullptr;
    };
    // Keeps an efficiency within 0 to 1: 1.7 becomes 1, -0.2 becomes 0. NaN or infinity becomes 1,
    // full efficiency; std::clamp alone would let a NaN through.
    const auto fraction = [](float f) { return std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 1.0f; };
    // Lists of unequal length are read only as far as the shortest. With 4 ids, 4 energy values
    // and 3 metal values, 3 armies are restored and the fourth keeps what it has.
    const size_t armies = std::min({s.army_ids.size(), s.energy_efficiency.size(), s.metal_efficiency.size()});
    if (armies != s.army_ids.size())
        KY_LOG(Error) << "Sim: the loaded game's resume state lists " << s.army_ids.size() << " armies but "
                      << armies << " with efficiencies; the others keep full efficiency";
    for (size_t i = 0; i < armies; ++i)
        if (SimArmy* army = armyOf(s.army_ids[i]))
            army->economy().efficiency = {fraction(s.energy_efficiency[i]), fraction(s.metal_efficiency[i])};
    const size_t fights = std::min({s.in_combat_armies.size(), s.in_combat_units.size(), s.in_combat_times.size()});
    if (fights != s.in_combat_armies.size())
        KY_LOG(Error) << "Sim: the loaded game's resume state lists " << s.in_combat_armies.size()
                      << " units in combat but " << fights << " with their units and times; the rest are dropped";
    for (size_t i = 0; i < fights; ++i)
        if (SimArmy* army = armyOf(s.in_combat_armies[i]))
            army->inCombat[s.in_combat_units[i]] = s.in_combat_times[i];
    size_t toolsRefused = 0;
    for (const ResumeValues& r : s.tools) {
        SimUnit* u = world_.getUnit(r.unit);
        // The index comes from the save, so it is checked against the unit's tools before use. An
        // empty slot at a valid index gives null and counts as refused.
        SimTool* tool = u && r.index < u->tools().size() ? u->tools()[r.index].get() : nullptr;
        if (!tool || !tool->takeResume(r))
            ++toolsRefused;
    }
    if (toolsRefused > 0)
        KY_LOG(Error) << "Sim: " << toolsRefused << " of the loaded game's " << s.tools.size()
                      << " tool records name no tool or do not fit it; those tools keep what their curves hold";
    size_t unitsRefused = 0;
    for (const ResumeValues& r : s.units) {
        SimUnit* u = world_.getUnit(r.unit);
        // After the status and the anchor, optional groups each led by its
        // tag: 1 the build progress, 2 the stances. Records of older builds
        // end before either.
        Buildable* b = u ? u->buildable() : nullptr;
        const size_t n = r.ints.size();
        // Testing the length first keeps the read of ints[2] within the vector. With 11 integers
        // and tag 1 at index 2, build is true and the stances are looked for at index 7; with 6
        // integers and tag 2 at index 2, build is false and they start there.
        const bool build = n >= 7 && r.ints[2] == 1;
        const size_t stances = build ? 7 : 2;
        // The length must match exactly, which also guarantees that the tag and the three stance
        // values exist. A record with neither group has just 2 integers and passes too; any other
        // length is refused below.
        const bool hasStances = n == stances + 4 && r.ints[stances] == 2;
        // Each bound passed in is the highest stance accepted, with 0 as the lowest. A new
        // enumerator placed after one of them would be refused here until the bound is moved.
        const auto within = [](int32_t v, auto last) { return v >= 0 && v <= int32_t(last); };
        // Everything is checked before the first assignment, so a refused record leaves its unit
        // wholly as loaded, never with a new status and old stances. It is refused as well if it
        // carries build progress for a unit that has no Buildable.
        if (!u || (build && !b) || (n != stances && !hasStances) || r.floats.size() != 3 ||
            !std::isfinite(r.floats[0]) || !std::isfinite(r.floats[1]) || !std::isfinite(r.floats[2]) ||
            (hasStances && (!within(r.ints[stances + 1], MovementStance::Roam) ||
                            !within(r.ints[stances + 2], WeaponStance::HoldFire) ||
                            !within(r.ints[stances + 3], BuildStance::Continuous)))) {
            ++unitsRefused;
            continue;
        }
        u->status = r.ints[0];
        u->engagementAnchorActive = r.ints[1] != 0;
        u->engagementAnchor = {r.floats[0], r.floats[1], r.floats[2]};
        if (build) {
            b->startTime = r.ints[3];
            // Values below -1 are brought up to -1: -7 becomes -1, while 300 stays.
            b->completionTime = r.ints[4] >= -1 ? r.ints[4] : -1;
            b->lastUpdate = r.ints[5];
            b->decaying = r.ints[6] != 0;
        }
        if (hasStances) {
            u->movementStance = MovementStance(r.ints[stances + 1]);
            u->weaponStance = WeaponStance(r.ints[stances + 2]);
            u->buildStance = BuildStance(r.ints[stances + 3]);
        }
    }
    if (unitsRefused > 0)
        KY_LOG(Error) << "Sim: " << unitsRefused << " of the loaded game's " << s.units.size()
                      << " unit records name no unit or do not fit it; those units keep their loaded status";
    // The structures' meshes take their saved ids before the bodies look
    // for the meshes they stood on.
    const size_t meshPlanets = std::min(s.mesh_planets.size(), s.mesh_next_ids.size());
    const size_t structures = std::min(s.structure_mesh_units.size(), s.structure_mesh_ids.size());
    // Starts with the entries that have no partner in the parallel list, as the loops below stop
    // at the shorter length and would not count them.
    size_t meshesRefused = (s.mesh_planets.size() - meshPlanets) + (s.structure_mesh_units.size() - structures);
    for (size_t i = 0; i < meshPlanets; ++i) {
        SimPlanet* planet = world_.getPlanet(s.mesh_planets[i]);
        PhysicsWorld* physics = planet ? planet->physics() : nullptr;
        if (!physics || !physics->collisionGeometry || s.mesh_next_ids[i] < 0) {
            ++meshesRefused;
            continue;
        }
        // Every structure record is looked at for each planet, and only those whose unit stands on
        // this planet are used; the others wait for their own planet's turn. With a next id of 40,
        // a saved mesh id of 39 is taken and 40 is refused.
        std::vector<std::pair<CollisionMesh*, int32_t>> ids;
        for (size_t j = 0; j < structures; ++j) {
            SimUnit* u = world_.getUnit(s.structure_mesh_units[j]);
            nav::NavStructure* structure = u && u->planet() == planet ? u->navStructure() : nullptr;
            if (!structure)
                continue;
            // An id at or past the next one would be drawn again.
            if (!structure->mesh || s.structure_mesh_ids[j] < 0 || s.structure_mesh_ids[j] >= s.mesh_next_ids[i])
                ++meshesRefused;
            else
                ids.emplace_back(structure->mesh.get(), s.structure_mesh_ids[j]);
        }
        // The planet's meshes are handed over in one call together with the next id. It is made
        // even when no structure matched, as the next id has to be carried over too.
        physics->collisionGeometry->renumberMeshes(ids, s.mesh_next_ids[i]);
    }
    if (meshesRefused > 0)
        KY_LOG(Error) << "Sim: " << meshesRefused << " of the loaded game's collision mesh records name no planet "
                      << "or structure or do not fit it; those meshes keep the load's numbers";
    size_t bodiesRefused = 0;
    for (const ResumeValues& r : s.bodies) {
        SimEntity* e = world_.getEntity(r.unit);
        // The same choice of entities as in resumeState: only units and projectiles have body
        // records, so an id that now names anything else is refused.
        DynamicObj* body = e && (e->asUnit() || e->asProjectile()) ? e->dynamicObj() : nullptr;
        if (!body || !takeBodyResume(*body, r))
            ++bodiesRefused;
    }
    if (bodiesRefused > 0)
        KY_LOG(Error) << "Sim: " << bodiesRefused << " of the loaded game's " << s.bodies.size()
                      << " body records name no body or do not fit it; those bodies stand as their curves say";
    takeOrbitResume(world_, s);
    takeSensorResume(world_, s);
    size_t projectilesRefused = 0;
    for (const ResumeValues& r : s.projectiles) {
        SimEntity* e = world_.getEntity(r.unit);
        SimProjectile* p = e ? e->asProjectile() : nullptr;
        if (!p || !p->takeResume(r, world_.now()))
            ++projectilesRefused;
    }
    if (projectilesRefused > 0)
        KY_LOG(Error) << "Sim: " << projectilesRefused << " of the loaded game's " << s.projectiles.size()
                      << " projectile records name no projectile or do not fit it; those fly as the load made them";
    // The searches before the agents whose paths follow them. A record
    // whose agents keep their paths gives every navigation world the saved
    // searches, none if it had none; an older one leaves the paths to ask
    // again.
    const bool pathsKept = std::any_of(s.agents.begin(), s.agents.end(),
                                       [](const NavAgentResume& r) { return r.path_kept != 0; });
    std::map<const nav::NavWorld*, RestoredSearches> searches;
    size_t searchesRefused = 0;
    if (pathsKept || !s.searches.empty()) {
        std::map<uint32_t, std::vector<const NavSearchResume*>> byPlanet;
        for (const NavSearchResume& r : s.searches)
            byPlanet[r.planet].push_back(&r);
        for (const ky::Ref<SimPlanet>& planet : world_.planets)
            if (nav::NavWorld* nav = planet->navWorld(); nav && nav->state) {
                const auto it = byPlanet.find(planet->id());
                searches[nav] = takeSearchResume(world_, *nav, it != byPlanet.end() ? it->second
                                                                                    : std::vector<const NavSearchResume*>{},
                                                 searchesRefused);
                // Groups are struck off as their planet takes them. What is left afterwards names
                // planets without a navigation world, and all of those records count as refused.
                if (it != byPlanet.end())
                    byPlanet.erase(it);
            }
        for (const auto& left : byPlanet)
            searchesRefused += left.second.size();
    }
    if (searchesRefused > 0)
        KY_LOG(Error) << "Sim: " << searchesRefused << " of the loaded game's " << s.searches.size()
                      << " navigation search records name no navigation world or do not fit it; the paths that "
                         "followed them ask again";
    // Agents first: a task taken back may read its unit's agent.
    size_t agentsRefused = 0;
    for (const NavAgentResume& r : s.agents) {
        SimUnit* u = world_.getUnit(r.unit);
        nav::Agent* agent = u ? u->navAgent() : nullptr;
        // An agent whose world had no searches restored is given null; otherwise it gets that
        // world's restored searches, in which a kept path can find its own.
        const auto found = agent ? searches.find(agent->mWorld) : searches.end();
        if (!agent || !takeAgentResume(world_, *agent, r, found != searches.end() ? &found->second : nullptr))
            ++agentsRefused;
    }
    takeFormationResume(world_, s, searches);
    // The searches the agents asked for again count as new ones; the
    // pressure goes on from what the saved game had built up.
    const size_t navs = std::min({s.nav_planets.size(), s.nav_pressure.size(), s.nav_previous_active.size(),
                                  s.nav_random.size()});
    size_t navsRefused = s.nav_planets.size() - navs;
    for (size_t i = 0; i < navs; ++i) {
        SimPlanet* planet = world_.getPlanet(s.nav_planets[i]);
        nav::NavWorld* nav = planet ? planet->navWorld() : nullptr;
        const float pressure = s.nav_pressure[i];
        // Accepts a pressure from 0 to 4, both included, and a count of at least 0. A refused
        // record changes none of the three values, since the check comes before all the
        // assignments.
        if (!nav || !nav->state || !std::isfinite(pressure) || pressure < 0 || pressure > 4 ||
            s.nav_previous_active[i] < 0) {
            ++navsRefused;
            continue;
        }
        nav->state->searchSpaces.pressure = pressure;
        nav->state->searchSpaces.previousActiveCount = s.nav_previous_active[i];
        // A saved state of 0 is replaced by 1, as for the Sim's own generators above.
        nav->randomState = s.nav_random[i] != 0 ? s.nav_random[i] : 1;
    }
    if (navsRefused > 0)
        KY_LOG(Error) << "Sim: " << navsRefused << " of the loaded game's " << s.nav_planets.size()
                      << " navigation records name no navigation world or do not fit it; those start calm";
    if (agentsRefused > 0)
        KY_LOG(Error) << "Sim: " << agentsRefused << " of the loaded game's " << s.agents.size()
                      << " navigation agent records name no agent or hold values no agent can have; those agents "
                         "start at rest";
    int fresh = 0;
    size_t unknown = 0;
    for (size_t i = 0; i < s.tasks.size();) {
        size_t j = i;
        // Finds the run of records for one unit and passes it on as a pointer and a count: units
        // 7, 7, 9 give a run of two and then a run of one. The first comparison is of a record
        // with itself, so j moves at least one step and the outer loop always ends.
        while (j < s.tasks.size() && s.tasks[j].unit == s.tasks[i].unit)
            ++j;
        SimUnit* u = world_.getUnit(s.tasks[i].unit);
        if (u && u->orderHandler)
            fresh += u->orderHandler->takeTaskResume(&s.tasks[i], j - i);
        else
            unknown += j - i;
        i = j;
    }
    if (fresh > 0 || unknown > 0)
        KY_LOG(Info) << "Sim: the loaded game's tasks: " << fresh << " stacks rebuilt with other tasks than were "
                     << "saved start afresh, " << unknown << " records name no unit with orders";
    // The passes visit their entities as the saved game's did; entities
    // the saved lists do not name keep their load order after them. (A
    // record of an older build names none.)
    for (int phase = 0; phase < kTickPhaseCount; ++phase) {
        const std::vector<uint32_t>& order = phase == int(TickPhase::Plan)      ? s.plan_order
                                             : phase == int(TickPhase::Execute) ? s.execute_order
                                                                                : s.record_order;
        if (order.empty())
            continue;
        std::vector<SimEntity*>& list = world_.tickLists[size_t(phase)];
        // Entities are struck from the map as they are placed, so a repeated id in the saved order
        // is placed once and the remainder is easy to find. If the load gave 3, 5, 9 and the save
        // lists 9, 3, 12, the new order is 9, 3, 5: 12 is not in the list, and 5 follows as
        // unnamed.
        std::map<uint32_t, SimEntity*> listed;
        for (SimEntity* e : list)
            if (e)
                listed[e->id()] = e;
        // A gap first: the compaction then gives every entry its new slot.
        std::vector<SimEntity*> ordered{nullptr};
        for (uint32_t id : order)
            if (auto it = listed.find(id); it != listed.end()) {
                ordered.push_back(it->second);
                listed.erase(it);
            }
        // Walks the old list rather than the map, because the map would give the unnamed entities
        // in id order instead of their load order.
        for (SimEntity* e : list)
            if (e && listed.count(e->id()))
                ordered.push_back(e);
        list = std::move(ordered);
        compactTickList(TickPhase(phase));
    }
}

// Ends the Sim's ownership of the histories that no entity took. Each is detached from its history
// world while it still exists and destroyed only after that.
void Sim::releaseKeptHistories()
{
    for (std::unique_ptr<EntityHistory>& h : keptHistories_)
        if (h) {
            // Null slots can occur here when a load failed partway, since the sweep that removes
            // them comes after the whole pass.
            h->detachFromWorld();
            h.reset();
        }
    keptHistories_.clear();
}

// Returns null after a missing army or planet or a spec that does not load. The pointer does not
// own the unit, so the caller must not delete it.
SimUnit* Sim::createUnit(const ky::Ref<SimArmy>& army, ky::StringRange specPath, const ky::Ref<SimPlanet>& planet,
                         int32_t spawnTime, const ky::Vec3<float>& position, const ky::Quat<float>& orientation,
                         bool fullyBuilt)
{
    if (!army || !planet) {
        KY_LOG(Error) << "Sim::createUnit - a unit needs an army and a planet [" << specPath << "]";
        return nullptr;
    }
    // Stays 0 when the planet has no navigation world or no voxel is found at the position.
    // Otherwise the low four bits of the voxel's mask are used, so a mask of 0x25 gives layer 5.
    int32_t layer = 0;
    if (const nav::NavWorld* nav = planet->navWorld())
        if (const nav::Voxel* voxel = nav->findVoxel(position))
            layer = int32_t(voxel->getWorldLayerMask() & 0xF);
    const UnitSpec* spec = loadUnitSpec(*services->specLib, std::string(specPath.begin(), specPath.size()),
                                        "Sim::createUnit");
    if (!spec)
        return nullptr;
    return SimUnit::create(&world_, army.get(), spec, spawnTime, planet.get(), position, orientation, layer,
                           fullyBuilt)
        .get();
}

// True means that the command was well formed, allowed and passed to createUnit; the result of
// createUnit is not looked at, so a spec that fails to load still gives true. An empty list or
// another word returns false without a message, while a refused createunit is logged.
bool Sim::handleConsoleCommand(const std::vector<std::string>& args)
{
    if (args.empty())
        return false;
    std::string word = args[0];
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (word != kCreateUnitWord)
        return false;
    // Tested before the JSON is parsed, so a game without cheats answers every createunit alike,
    // whatever its argument.
    if (!services->allowCheats) {
        KY_LOG(Error) << "Sim::handleConsoleCommand - createunit needs cheats, which this game does not allow";
        return false;
    }
    CreateUnitCommand c;
    std::string error;
    if (!parseCreateUnitCommand(args, c, &error)) {
        KY_LOG(Error) << "Sim::handleConsoleCommand - refused: " << error;
        return false;
    }
    SimPlanet* planet = world_.getPlanet(c.planet);
    SimEntity* armyEntity = world_.getEntity(c.army);
    // The type test is what allows the cast to SimArmy below: getEntity finds entities of any
    // kind.
    if (!planet || !armyEntity || armyEntity->type() != ArmyHistory::kType) {
        KY_LOG(Error) << "Sim::handleConsoleCommand - createunit: no planet [" << c.planet << "] or army [" << c.army
                      << "]";
        return false;
    }
    // The unit appears at the current time and fully built, without a construction phase.
    createUnit(ky::Ref<SimArmy>(static_cast<SimArmy*>(armyEntity)), c.what, ky::Ref<SimPlanet>(planet), world_.now(),
               c.location, c.orientation, true);
    return true;
}

// Turns the ids of a client command into units that can still take orders. Ids that name no unit,
// or a dead or retired one, are dropped silently, since a unit may be gone by the time the command
// arrives. The set yields ascending ids without duplicates, so the result has a fixed order. The
// pointers are not owned and are meant for immediate use.
std::vector<SimUnit*> Sim::liveUnits(const std::set<uint32_t>& ids) const
{
    std::vector<SimUnit*> units;
    for (uint32_t id : ids) {
        SimUnit* u = world_.getUnit(id);
        if (u && !u->isDead() && !u->isRetired())
            units.push_back(u);
    }
    return units;
}

// No order is issued when none of the units is left. The target and the queue flag are passed on
// unchecked, as in the reclaim and repair functions below.
void Sim::issueAttack(const std::set<uint32_t>& ids, const TargetMessage& target, bool queue)
{
    std::vector<SimUnit*> units = liveUnits(ids);
    if (!units.empty())
        world_.issueTargetOrder(OrderKind::Attack, units, target, queue);
}

void Sim::issueReclaim(const std::set<uint32_t>& ids, const TargetMessage& target, bool queue)
{
    std::vector<SimUnit*> units = liveUnits(ids);
    if (!units.empty())
        world_.issueTargetOrder(OrderKind::Reclaim, units, target, queue);
}

void Sim::issueRepair(const std::set<uint32_t>& ids, const TargetMessage& target, bool queue)
{
    std::vector<SimUnit*> units = liveUnits(ids);
    if (!units.empty())
        world_.issueTargetOrder(OrderKind::Repair, units, target, queue);
}

// Splits the selection by whether the unit's spec allows a Move order. Units that can move get an
// attack-move to the position; the others get an Attack order on that spot. A mixed selection
// therefore produces two orders, the one for the standing units first.
void Sim::issueAttackGround(const std::set<uint32_t>& ids, uint32_t planetId, const ky::Vec3<float>& position,
                            bool queue)
{
    std::vector<SimUnit*> mobile;
    std::vector<SimUnit*> standing;
    for (SimUnit* u : liveUnits(ids))
        (OrderHandler::maskAllows(*u->spec(), OrderKind::Move) ? mobile : standing).push_back(u);
    if (!standing.empty()) {
        TargetMessage spot;
        // A spot target names a planet and a position instead of an entity, which is why the data
        // is marked with setSpot before the order is issued.
        spot.planetId = planetId;
        spot.position = position;
        spot.orientation = ky::Quat<float>{};
        spot.data.setSpot();
        world_.issueTargetOrder(OrderKind::Attack, standing, spot, queue);
    }
    if (!mobile.empty())
        world_.issueAttackMove(mobile, planetId, position, queue);
}

// Only the unit list is filtered here. The spec path, the urgent flag and the count reach the
// world as the command gave them, so a zero or negative count is not caught at this point.
void Sim::issueFactoryBuild(const std::set<uint32_t>& ids, const std::string& specPath, bool urgent, int32_t count)
{
    std::vector<SimUnit*> units = liveUnits(ids);
    if (!units.empty())
        world_.issueFactoryBuild(units, specPath, urgent, count);
}
