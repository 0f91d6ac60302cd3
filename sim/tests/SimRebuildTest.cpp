// Rebuilding a sim from a saved game: a mid-game harness world written with
// the histories' own snapshots into a gzip save file in a temporary folder,
// read back into a fresh history world and rebuilt by a new Sim. Also the
// Sim's entry points that the server calls: createUnit, the "sim" console
// command and the order functions of decoded client commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LoadedGameSupport.h"
#include "OrderTestSupport.h"
#include "SimTestSupport.h"
#include "history/DynamicBrushHistory.h"
#include "history/DynamicDecalHistory.h"
#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "history/PlayerHistory.h"
#include "history/UnitHistory.h"
#include "net/GzipWriteMsgPipe.h"
#include "net/IStreamMsgPipe.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/NavStructure.h"
#include "nav/path/Voxel.h"
#include "net/TrelProtoPipe.h"
#include "sim/entities/FactoryObjectBinding.h"
#include "sim/entities/SimAudioVisualEffect.h"
#include "sim/entities/SimDynamicBrush.h"
#include "sim/entities/SimDynamicDecal.h"
#include "sim/entities/SimPing.h"
#include "sim/entities/SimPlayer.h"
#include "sim/features/SimFeature.h"
#include "sim/orders/FactoryBuildTask.h"
#include "sim/orders/FactoryOrderHandler.h"
#include "sim/projectiles/SimBeam.h"
#include "sim/projectiles/SimProjectile.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/SimBlip.h"
#include "sim/world/SimRebuild.h"
#include "trelproto/records/BuildOrderMessage.h"
#include "specs/AmmoSpec.h"
#include "specs/SpecCallbacks.h"
#include "specs/UnitSpec.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "vorl/fs/GZipCompressor.h"
#include "vorl/fs/GZipInputStream.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace {

using namespace ordertest;
using namespace savetest;
using unittest::ground;

// Histories refer to their specs by path (see the specid fields changed further down), so the
// world that is saved and the world that loads it must both hold these files. gameWorld writes a
// file for each of these paths but kBrush, which serves as a name in the brush histories.
constexpr const char* kGunner = "/qv/units/rebuild_test_gunner.json";
constexpr const char* kTurret = "/qv/units/rebuild_test_turret.json";
constexpr const char* kGun = "/qv/tools/rebuild_test_gun.json";
constexpr const char* kShell = "/qv/ammo/rebuild_test_shell_ammo.json";
constexpr const char* kRock = "/qv/features/rebuild_test_rock.json";
constexpr const char* kRockModel = "/qv/features/rebuild_test_rock.vexa";
constexpr const char* kDecal = "/qv/decals/rebuild_test_scorch.json";
constexpr const char* kEffect = "/qv/effects/rebuild_test_flash.json";
constexpr const char* kBrush = "/qv/brushes/rebuild_test_crater.json";
constexpr const char* kDepot = "/qv/units/rebuild_test_depot.json";  // walls off its site

// Builds the content of both sides of a save: Game runs on it, and loadedWorld starts from it
// again. The specs form a chain, gunner and turret to gun to shell, so renaming one path means
// changing the JSON that quotes it; the raw strings are joined with the constants to keep the two
// in step.
SimHarnessOptions gameWorld(int threads)
{
    SimHarnessOptions o = orderWorld(threads);
    // Initial and maximum speed are equal and gravity is scaled to zero, which gives a plain
    // straight flight. The shot has to outlast the ten ticks that play() runs after launching it,
    // so raising the speed here can make it land before the save.
    o.files.emplace_back(kShell, R"({"ammo_type": "AMMO_Projectile", "flight_type": "Direct", "damage": 10,
        "initial_velocity": 20, "max_velocity": 20, "lifetime": 4, "physics": {"radius": 0.5, "gravity_scalar": 0}})");
    o.files.emplace_back(kGun, std::string(R"({"tool_type": "TOOL_Weapon", "max_range": 70, "rate_of_fire": 2,
        "auto_attack": true, "ammo_id": ")") + kShell + R"(", "target_layers": ["WL_LandHorizontal"]})");
    // Gunner and turret share these two fragments. Their order matters: body ends in a comma and
    // gun does not, so body + gun + "}" closes a valid object, while gun + body would not parse.
    const std::string gun = std::string(R"("tools": [{"spec_id": ")") + kGun + R"(", "primary_weapon": true}])";
    const std::string body = R"("physics": {"radius": 2}, "mesh_bounds": [4, 4, 4],
        "recon": {"observer": {"items": [{"radius": 150}]}}, )";
    o.files.emplace_back(kGunner, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank", "UNITTYPE_Offense"],
        "max_health": 100, "build_metal_cost": 50, "command_caps": ["ORDER_Move", "ORDER_Attack", "ORDER_Patrol"],
        )" + body + gun + "}");
    o.files.emplace_back(kTurret, R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Offense"],
        "max_health": 200, "build_metal_cost": 50, "command_caps": ["ORDER_Attack"], )" + body + gun + "}");
    // The rock's model is a resource with one empty skeleton, serialised in memory. The bytes go
    // into the string by iterator range, which keeps zero bytes; building it from a char pointer
    // would stop at the first one.
    ky::Ref<vorl::VexaResource> model(new vorl::VexaResource);
    model->skeletons.push_back(ky::Ref<vorl::AnimSkeleton>(new vorl::AnimSkeleton));
    const std::vector<uint8_t> bytes = vorl::writeVexa(*model);
    o.files.emplace_back(kRockModel, std::string(bytes.begin(), bytes.end()));
    o.files.emplace_back(kRock, std::string(R"({"model": {"filename": ")") + kRockModel + R"("}, "max_health": 20,
        "damageable": true, "metal_value": 50, "feature_types": ["Reclaimable"]})");
    // The lifetime is in seconds while the simulation clock counts milliseconds: 2.5 here becomes
    // spawn + 2500 in the decal test.
    o.files.emplace_back(kDecal, R"({"material_spec": {}, "lifetime": 2.5})");
    o.files.emplace_back(kEffect, R"({"recon": {"observable": {"sphere_radius": 5}}})");
    // The depot's cost stamp is a wall for the land-small move type. That is what the navigation
    // test looks for after a load, when the voxel under the depot must refuse walkers.
    o.files.emplace_back(kDepot, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 200,
        "build_metal_cost": 100, "mesh_bounds": [8, 8, 6], "placement_size": [8, 8],
        "physics": {"type": "Structure", "radius": 4}, "structure": {"cost_stamp": {"shape": "box", "cost": 6,
        "type_data": [{"move_type": "land-small", "stamp_type": "wall"}]}}})");
    return o;
}

// A running game with two armies, which the tests fill, advance and save. The harness is built
// first and the armies are added in the constructor body, followed by one tick, so a test's first
// spawn comes after the world has already stepped once.
struct Game {
    explicit Game(int threads = 1) : h(gameWorld(threads))
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        h.tick(1);
    }
    // Spawns a finished unit; the last argument is the flag that the ammunition test passes as
    // false to get unfinished factories. A failed spawn is recorded with EXPECT, which does not
    // stop the test, so the caller still receives the null pointer.
    SimUnit* spawn(SimArmy* army, const char* spec, ky::Vec3<float> at)
    {
        SimUnit* u = h.spawnUnit(army, spec, at, true);
        EXPECT_NE(u, nullptr) << spec;
        return u;
    }
    uint32_t planetId() { return h.world().planets[0]->id(); }
    // Counts live entities by their numeric type. The tests use 3 for units and 5 for orders, and
    // compare a rebuilt beam's type with 6.
    size_t count(uint32_t type)
    {
        size_t n = 0;
        for (const auto& e : h.world().liveEntities)
            n += e->type() == type;
        return n;
    }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

// Options for a harness that starts from the save instead of an empty world. Some tests then
// replace loadHistories with a function that calls loadGame and edits the histories, which places
// the edit after the read and before the Sim rebuilds its entities.
SimHarnessOptions loadedWorld(int threads, const std::string& save) { return loadedFrom(gameWorld(threads), save); }

// A shot of `shooter` launched now at `target`'s body.
ky::Ref<SimProjectile> shoot(SimWorld& w, SimUnit* shooter, SimUnit* target)
{
    // The spec is looked up by path in the world's own library, so the projectile uses the same
    // shell file that the gun's ammo_id names.
    const AmmoSpec* spec = loadSpec<AmmoSpec>(*w.services->specLib, kShell, nullptr);
    // The position taken as a vector from the planet's centre gives the local up direction once
    // normalised, so the shot starts 3 units above the centre of the shooter's body rather than
    // inside it.
    const ky::Vec3<float> from =
        shooter->dynamicObj()->getObb().center + ky::normalize(shooter->getCurrentPosition()) * 3.0f;
    const ky::Vec3<float> dir = ky::normalize(target->dynamicObj()->getObb().center - from);
    // Turns the ammunition's own forward axis onto the line of flight, so the shot faces its
    // target whichever axis the spec calls forward.
    const ky::Quat<float> q = ky::Quat<float>::fromTo(spec->local_forward, dir);
    const TargetMessage t = target->getTarget();
    // Creating and launching are separate steps: the projectile exists from create, but launch
    // gives it its target, speed and start time. The midgame test checks isLaunched after a load,
    // so a shot that was merely created would not do.
    ky::Ref<SimProjectile> p =
        SimProjectile::create(&w, w.planets[0].get(), shooter->army(), w.now(), spec, t, from, q, true, true);
    p->launch(t, spec->initial_velocity, w.now());
    return p;
}

// Ids rather than pointers, because the same two entities are looked up in the saved world and
// again in each loaded one, where they are different objects.
struct MidGame {
    uint32_t target = 0;
    uint32_t shot = 0;
};

// Gunners of both armies facing each other, red's under an Attack order, a
// red gunner walking past them, a rock, a scorch and an effect; a slow shot
// is half-way to its target when the game is saved.
MidGame play(Game& g)
{
    // Sets up six units in all: two red gunners and the red walker, and the blue gunner, turret
    // and beacon. The midgame test relies on that number, so adding a unit here means changing its
    // count of 6.
    SimWorld& w = g.h.world();
    SimUnit* a = g.spawn(g.red, kGunner, ground(-25, 0));
    g.spawn(g.red, kGunner, ground(-25, 10));
    SimUnit* b = g.spawn(g.blue, kGunner, ground(25, 0));
    SimUnit* turret = g.spawn(g.blue, kTurret, ground(25, 10));
    SimUnit* walker = g.spawn(g.red, kGunner, ground(-10, 40));
    // The third argument of the order calls tells whether to append: false starts a new queue,
    // true adds to the one there. The beacon below gets a move with false and a patrol with true,
    // and so holds two orders.
    EXPECT_TRUE(w.issueMove({walker}, OrderWorld::spotOn(g.planetId(), 10, -40), false, false));
    EXPECT_TRUE(w.issueTargetOrder(OrderKind::Attack, {a}, turret->getTarget(), false));
    // A beacon keeps the orders it is given.
    SimUnit* beacon = g.spawn(g.blue, kBeacon, ground(0, -30));
    EXPECT_TRUE(w.issueMove({beacon}, OrderWorld::spotOn(g.planetId(), 0, -50), false, false));
    EXPECT_TRUE(w.issuePatrol({beacon}, OrderWorld::spotOn(g.planetId(), 20, -50), true, false));
    SimPlanet* planet = w.planets[0].get();
    EXPECT_TRUE(SimFeature::create(&w, kRock, w.now(), planet, ground(0, 30), ky::Quat<float>{}));
    EXPECT_TRUE(SimDynamicDecal::create(&w, planet, g.red, kDecal, ground(5, 5), ky::Quat<float>{}));
    EXPECT_TRUE(SimAudioVisualEffect::create(&w, kEffect, w.now(), w.now() + 5000, planet, g.blue, ground(0, 0),
                                             ky::Quat<float>{}));
    // The units get three ticks with their orders before the shot is made, and ten more follow it,
    // so the save is taken 13 ticks after the setup with movement, combat and a flying shot all
    // under way.
    g.h.tick(3);
    MidGame m;
    m.target = b->id();
    // shoot returns a counted reference that is dropped at the end of this statement. The world
    // keeps the projectile alive from then on, as the later lookup by id shows.
    m.shot = shoot(w, a, b)->id();
    g.h.tick(10);
    return m;
}

// Plays a game, saves it, then loads the same file twice. Three things are compared: the histories
// right after the load with those in the file, the live entities with those of the running game,
// and the two loaded games with each other after 30 ticks.
TEST(SimRebuild, AMidGameComesBackUnchangedAndPlaysOnAlikeAtOneAndEightThreads)
{
    Game g;
    const MidGame m = play(g);
    SimWorld& w = g.h.world();
    // Without a live shot at this point the later check that it is gone would pass for the wrong
    // reason.
    ASSERT_NE(w.getEntity(m.shot), nullptr) << "the shot is in flight";
    const size_t units = g.count(3);
    ASSERT_EQ(units, 6u);
    ASSERT_EQ(g.count(5), 2u) << "the beacon's orders";
    const int32_t loadTime = w.now();
    // Taken from the running game before the save, as the yardstick for the damage that the loaded
    // game must still deal.
    const float healthAtLoad = w.getUnit(m.target)->unitHistory().health.sample(float(loadTime));
    const std::string save = tempSave("midgame");
    saveGame(g.h.historyWorld(), save);
    // A fatal assertion inside a helper returns from the helper alone, not from the test. Asking
    // for HasFatalFailure after each helper keeps the test from going on with a broken save.
    ASSERT_FALSE(HasFatalFailure());
    const std::string before = savedDump(save);
    ASSERT_FALSE(HasFatalFailure());
    // Comparing dumps proves nothing about something absent from both, so the text is first
    // checked to contain a projectile.
    ASSERT_NE(before.find("Projectile"), std::string::npos);

    std::map<int, std::string> after;
    // Both passes start from the same file in a fresh harness, so the thread count is the one
    // input that differs between them.
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        SimHarness r(loadedWorld(threads, save));
        SimWorld& rw = r.world();
        EXPECT_EQ(rw.now(), loadTime);
        // Compared before any tick: the rebuild itself must neither add history keys nor change
        // the ones it read.
        EXPECT_EQ(r.dump(), before);
        // Every live entity of the game is an entity again, under its id and kind.
        ASSERT_EQ(rw.liveEntities.size(), w.liveEntities.size());
        // Position i is compared with position i, so the rebuilt list must match in order as well
        // as in content. The ASSERT on the sizes comes first because the loop indexes both lists
        // with one bound.
        for (size_t i = 0; i < rw.liveEntities.size(); ++i) {
            EXPECT_EQ(rw.liveEntities[i]->id(), w.liveEntities[i]->id());
            EXPECT_EQ(rw.liveEntities[i]->type(), w.liveEntities[i]->type());
        }
        EXPECT_EQ(rw.armies.size(), 2u);
        EXPECT_EQ(rw.planets.size(), 1u);
        EXPECT_EQ(rw.planets[0]->units.size(), units);
        ASSERT_NE(rw.getEntity(m.shot), nullptr);
        // Nothing in the test launches the shot again, so this state has to come out of the saved
        // history.
        EXPECT_TRUE(rw.getEntity(m.shot)->asProjectile()->isLaunched());

        // Thirty ticks are enough for the rest of the flight. The health check below asks for some
        // loss rather than exactly the shell's 10, since the gunners attack on their own and may
        // add hits.
        r.tick(30);
        // The shot flies on and hits.
        EXPECT_EQ(rw.getEntity(m.shot), nullptr);
        SimUnit* target = rw.getUnit(m.target);
        ASSERT_NE(target, nullptr);
        EXPECT_LT(target->unitHistory().health.sample(float(rw.now())), healthAtLoad);
        after[threads] = r.dump();
    }
    // The dumps must be equal as text, so any result that depends on the scheduling of threads
    // shows up here.
    EXPECT_EQ(after[1], after[8]);
    std::remove(save.c_str());
}

// The queues come back with a loaded game: a gunner half way along the
// first of two moves walks on and then takes the second; a beacon keeps the
// orders it only holds; a factory keeps its build queue and the rover under
// way.
TEST(SimRebuild, LoadedUnitsKeepTheirQueues)
{
    Game g;
    SimWorld& w = g.h.world();
    SimUnit* walker = g.spawn(g.red, SimTestContent::kTravellerSpec, ground(-40, 0));
    SimUnit* beacon = g.spawn(g.red, kBeacon, ground(0, -40));
    SimUnit* plant = g.spawn(g.red, kPlant, ground(40, 40));
    const TargetMessage first = OrderWorld::spotOn(g.planetId(), -10, 0);
    const TargetMessage second = OrderWorld::spotOn(g.planetId(), -10, 30);
    // The elements of a braced list are evaluated from left to right, which guarantees that the
    // replacing order is issued before the appended one. In a plain function call the order would
    // be open, and the replacing order could wipe out the other.
    const std::vector<uint32_t> walks = {w.issueMove({walker}, first, false, false)->id(),
                                         w.issueMove({walker}, second, true, false)->id()};
    const std::vector<uint32_t> held = {w.issueMove({beacon}, OrderWorld::spotOn(g.planetId(), 0, -50), false, false)->id(),
                                        w.issuePatrol({beacon}, OrderWorld::spotOn(g.planetId(), 20, -50), true, false)->id()};
    // Four ticks put the walker on its way before the factory gets its order; a single further
    // tick then starts the first rover without finishing it.
    g.h.tick(4);
    // The save falls inside the first rover's build.
    w.issueFactoryBuild({plant}, kRover, false, 3);
    g.h.tick(1);
    ASSERT_EQ(queueIds(walker), walks);
    ASSERT_EQ(queueIds(beacon), held);
    // A copy, not a reference: it is compared much later with the queue of another world. Three
    // rovers of one spec make one entry with a count, hence the size of 1.
    const std::vector<BuildOrderMessage> builds = *plant->orderHandler->buildQueue();
    ASSERT_EQ(builds.size(), 1u);
    const std::vector<BuildOrderMessage>& recorded = plant->unitHistory().buildQueue.sample(float(w.now()));
    ASSERT_EQ(recorded.size(), 1u) << "the build queue is in the history";
    EXPECT_EQ(recorded[0].mSpecId, builds[0].mSpecId);
    EXPECT_EQ(recorded[0].mNum, builds[0].mNum);
    // Yields null when the unit has no task or its top task is of another kind, so the checks test
    // the result before reading object or state.
    auto building = [](SimUnit* f) { return dynamic_cast<FactoryBuildTask*>(topTask(f)); };
    ASSERT_NE(building(plant), nullptr);
    ASSERT_NE(building(plant)->object, nullptr) << "the first rover is under way";
    const uint32_t roverId = building(plant)->object->id();
    const int32_t savedState = building(plant)->state;
    EXPECT_EQ(plant->unitHistory().buildTarget.sample(float(w.now())), roverId)
        << "a plant without a build arm still records what it builds";
    // Units are addressed by id from here on, since the loaded world has its own objects for them.
    const uint32_t walkerId = walker->id(), beaconId = beacon->id(), plantId = plant->id();
    SavedGame save(g.h, "queues");
    ASSERT_FALSE(HasFatalFailure());

    SimHarness r(loadedWorld(1, save.path));
    SimUnit* u = r.world().getUnit(walkerId);
    ASSERT_NE(u, nullptr);
    // The order ids themselves must match. A load that issued equivalent new orders would give the
    // walker a working queue and still fail here.
    EXPECT_EQ(queueIds(u), walks);
    EXPECT_NE(topTask(u), nullptr) << "the front move is under way again";
    ASSERT_NE(r.world().getUnit(beaconId), nullptr);
    EXPECT_EQ(queueIds(r.world().getUnit(beaconId)), held);
    ASSERT_NE(r.world().getUnit(plantId), nullptr);
    // The load picks up the rover under way rather than starting the next
    // one: the queue stays whole.
    SimUnit* rebuiltPlant = r.world().getUnit(plantId);
    const std::vector<BuildOrderMessage>* rebuilt = rebuiltPlant->orderHandler->buildQueue();
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_EQ(rebuilt->size(), 1u);
    EXPECT_EQ((*rebuilt)[0].mSpecId, builds[0].mSpecId);
    EXPECT_EQ((*rebuilt)[0].mNum, builds[0].mNum);
    ASSERT_NE(building(rebuiltPlant), nullptr);
    ASSERT_NE(building(rebuiltPlant)->object, nullptr);
    EXPECT_EQ(building(rebuiltPlant)->object->id(), roverId);
    EXPECT_EQ(building(rebuiltPlant)->state, savedState) << "picked up where it was";
    EXPECT_NE(building(rebuiltPlant)->contribution, nullptr) << "and still paying for it";
    EXPECT_EQ(rebuiltPlant->unitHistory().buildTarget.sample(float(r.world().now())), roverId);

    // Distance along the ground between the unit and a point, with height left out: both positions
    // are reduced to directions from the planet's centre and the gap is scaled by 100. A gap of
    // 0.2 between unit directions thus counts as 20. The lambda reads the unit's position anew at
    // each call.
    auto along = [&](const TargetMessage& t) {
        return ky::length(ky::normalize(u->getCurrentPosition()) - ky::normalize(t.position)) * 100.0f;
    };
    // Runs until the first move leaves the queue. The limit of 600 ticks turns a unit that never
    // arrives into a failed check instead of an endless loop.
    for (int i = 0; i < 600 && queueIds(u).size() == 2; ++i)
        r.tick();
    ASSERT_EQ(queueIds(u), std::vector<uint32_t>{walks[1]});
    // The limit here is 20 against 10 for the second point, as the unit passes the first without
    // stopping but comes to rest at the last.
    EXPECT_LT(along(first), 20.0f) << "it runs through the first point on to the second";
    for (int i = 0; i < 600 && !queueIds(u).empty(); ++i)
        r.tick();
    EXPECT_TRUE(queueIds(u).empty());
    EXPECT_LT(along(second), 10.0f);
}

// An urgent entry is still urgent after a load: more urgent builds of its
// spec join it at the front instead of going ahead of it.
TEST(SimRebuild, UrgentBuildsStayUrgentThroughALoad)
{
    Game g;
    SimWorld& w = g.h.world();
    SimUnit* plant = g.spawn(g.red, kPlant, ground(40, 40));
    w.issueFactoryBuild({plant}, kRover, false, 3);  // the first starts; two wait
    w.issueFactoryBuild({plant}, kRover, true, 2);   // ahead of them, urgent
    g.h.tick(1);
    // The queue now has two entries for one spec, told apart by urgency alone. That makes it a
    // sharp test: if the flag were lost in the save, both entries would look alike apart from
    // their counts.
    const std::vector<BuildOrderMessage> before = *plant->orderHandler->buildQueue();
    ASSERT_EQ(before.size(), 2u);
    ASSERT_TRUE(before[0].urgent);
    ASSERT_FALSE(before[1].urgent);
    SavedGame save(g.h, "urgent");
    ASSERT_FALSE(HasFatalFailure());

    SimHarness r(loadedWorld(1, save.path));
    SimUnit* back = r.world().getUnit(plant->id());
    ASSERT_NE(back, nullptr);
    // The cast gives access to isUrgent, which reads the flag by position in the queue.
    auto* handler = dynamic_cast<FactoryOrderHandler*>(back->orderHandler.get());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(*handler->buildQueue(), before);
    // One more urgent rover must raise the front entry from 2 to 3 and leave the queue at two
    // entries. Had the loaded entry lost its flag, the new one would go in ahead of it as a third.
    r.world().issueFactoryBuild({back}, kRover, true, 1);
    ASSERT_EQ(handler->buildQueue()->size(), 2u) << "joined the urgent entry at the front";
    EXPECT_EQ((*handler->buildQueue())[0].mNum, 3);
    EXPECT_TRUE(handler->isUrgent(0));
    EXPECT_FALSE(handler->isUrgent(1));
}

TEST(SimRebuild, ALoadedStructureStandsInItsNavigationWorldAgain)
{
    Game g;
    SimUnit* depot = g.spawn(g.red, kDepot, ground(0, -60));
    // Establishes that the depot has a footprint in the running game, so that its presence after
    // the load means something.
    ASSERT_NE(depot->navStructure(), nullptr);
    g.h.tick(3);
    const std::string save = tempSave("depot");
    saveGame(g.h.historyWorld(), save);
    ASSERT_FALSE(HasFatalFailure());

    SimHarness r(loadedWorld(1, save));
    SimUnit* back = r.world().getUnit(depot->id());
    ASSERT_NE(back, nullptr);
    nav::NavStructure* s = back->navStructure();
    ASSERT_NE(s, nullptr) << "the footprint is laid down again";
    nav::NavWorld& nav = *r.world().planets[0]->navWorld();
    // Checks the link in both directions: the navigation world lists this structure, and the
    // structure names the rebuilt unit's id and body rather than those of the saved game.
    EXPECT_EQ(nav.state->structures.count(s), 1u);
    EXPECT_EQ(s->entityId, int32_t(back->id()));
    EXPECT_EQ(s->object, back->dynamicObj());
    r.tick(3);
    ky::Vec3<float> site = back->getCurrentPosition();
    // The unit's position need not lie in a ground voxel, so it is snapped to the ground first and
    // the voxel is then looked up at the adjusted point. Being listed as a structure is not
    // enough; the ground itself must be closed.
    ASSERT_TRUE(nav::snapPosToGround(nav, site, 0, 4));
    const nav::Voxel* v = nav.findVoxel(site);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->isPathableFor(0)) << "walkers keep off the loaded structure's site";
    std::remove(save.c_str());
}

// Collects the ways in which the rebuild treats histories differently. Some cases come from the
// running game (player, ping, blip), the others are made by editing the histories between the read
// and the rebuild.
TEST(SimRebuild, OnlyLiveHistoriesBecomeEntitiesAndEachKindFindsItsPlace)
{
    Game g;
    SimWorld& w = g.h.world();
    SimUnit* kept = g.spawn(g.red, kGunner, ground(-20, 0));
    SimUnit* retired = g.spawn(g.blue, kGunner, ground(20, 0));
    SimUnit* specless = g.spawn(g.blue, kTurret, ground(20, 20));
    ASSERT_TRUE(kept && retired && specless);
    ky::Ref<SimPlayer> player = SimPlayer::create(&w, "alice", g.red->id());
    ky::Ref<SimPing> ping = w.issuePing(0, g.planetId(), ground(0, 0));
    ASSERT_TRUE(ping);
    const uint32_t blipId =
        SimBlip::create(&w, g.blue->id(), g.red->id(), int32_t(g.planetId()), ground(20, 0), w.now())->id();
    g.h.tick(10);
    // The time of the save is also the time of the load. The lambda below uses it to retire a unit
    // at exactly that moment, the edge case where a history counts as ended and gets no entity.
    const int32_t now = w.now();
    const uint32_t retiredId = retired->id(), speclessId = specless->id(), pingId = ping->id();
    const std::string save = tempSave("kinds");
    saveGame(g.h.historyWorld(), save);
    ASSERT_FALSE(HasFatalFailure());

    SimHarnessOptions o = loadedWorld(1, save);
    // The save also holds a unit retired at the load time, a unit whose spec
    // is gone, and two brushes filed at one activation time.
    uint32_t brushA = 0, brushB = 0;
    // The read has to come first, as the edits look up histories by the ids they had in the saved
    // game.
    o.loadHistories = [&](HistoryWorld& world) {
        loadGame(save, world);
        world.history(retiredId)->setRetireTime(now);
        static_cast<UnitHistory*>(world.history(speclessId))->specid = "/qv/units/gone.json";
        for (uint32_t* id : {&brushA, &brushB}) {
            *id = uint32_t(world.tableSize());
            auto* b = new DynamicBrushHistory(&world, *id, now, uint32_t(now + 500), 0, kBrush,
                                              trelproto::BrushProjection::None, trelproto::BrushOp::Subtract, ky::Mat4{}, 5.0f);
            world.appendHistory(b);
        }
    };
    // Must exist before the harness is built: the message about the missing spec is written during
    // the load.
    simtest::LogCapture log;
    SimHarness r(o);
    SimWorld& rw = r.world();
    EXPECT_NE(rw.getUnit(kept->id()), nullptr);
    for (uint32_t id : {retiredId, speclessId}) {
        EXPECT_EQ(rw.getEntity(id), nullptr) << id;
        EXPECT_NE(r.historyWorld().history(id), nullptr) << id;  // the history stays in the world
    }
    EXPECT_GE(log.count("/qv/units/gone.json"), 1);
    // The player is back in the player list; the ping lives on to its time.
    ASSERT_EQ(rw.players.size(), 1u);
    EXPECT_EQ(rw.players[0]->id(), player->id());
    ASSERT_NE(rw.getEntity(pingId), nullptr);
    // Read while the ping still exists; the loop at the end of the test uses it to run up to that
    // time, when the entity must be gone.
    const int32_t pingRetire = rw.getEntity(pingId)->history()->retireTime();
    EXPECT_GT(pingRetire, now);
    // A blip waits parked for the recon database to use it again.
    ASSERT_NE(rw.getEntity(blipId), nullptr);
    EXPECT_NE(rw.getEntity(blipId)->asBlip(), nullptr);
    EXPECT_EQ(rw.reconDatabase->parkedBlipCount(), 1u);
    // The first brush of a time keeps the slot; the second is an entity all the same.
    SimPlanet& planet = *rw.planets[0];
    // The timeline holds one brush per activation time. Both brushes share the key now + 500, so
    // its size stays 1, and the lower id wins because it is rebuilt first.
    ASSERT_EQ(planet.brushTimeline.size(), 1u);
    EXPECT_EQ(planet.brushTimeline.begin()->first, now + 500);
    EXPECT_EQ(planet.brushTimeline.begin()->second->id(), brushA);
    ASSERT_NE(rw.getEntity(brushB), nullptr);
    // Entities are rebuilt in id order.
    for (size_t i = 1; i < rw.liveEntities.size(); ++i)
        EXPECT_LT(rw.liveEntities[i - 1]->id(), rw.liveEntities[i]->id());

    while (rw.now() < pingRetire)
        r.tick(1);
    EXPECT_EQ(rw.getEntity(pingId), nullptr);
    std::remove(save.c_str());
}

// Saves a beam whose end has not been decided yet and follows it through the first step after the
// load.
TEST(SimRebuild, ABeamSavedBeforeItsEndEndsAtTheFirstTickAfterTheLoad)
{
    constexpr const char* kRay = "/qv/ammo/rebuild_test_ray_ammo.json";
    Game g;
    SimWorld& w = g.h.world();
    SimUnit* a = g.spawn(g.red, kGunner, ground(-10, 0));
    SimUnit* b = g.spawn(g.blue, kGunner, ground(10, 0));
    g.h.tick(2);
    // The world is already running, so the beam's spec is written straight into its content
    // instead of being listed in the options.
    g.h.content().write(kRay, R"({"ammo_type": "AMMO_Beam", "damage": 5})");
    const AmmoSpec* spec = loadSpec<AmmoSpec>(*w.services->specLib, kRay, nullptr);
    ASSERT_NE(spec, nullptr);
    ky::Ref<SimBeam> beam = SimBeam::create(&w, w.planets[0].get(), a, WL_LandHorizontal, spec, b->getTarget(),
                                            a->getCurrentPosition(), w.now());
    ASSERT_TRUE(beam);
    // A retire time of -1 means that no end has been set. The save is made in that state, with no
    // tick between creating the beam and writing the file.
    ASSERT_EQ(beam->history()->retireTime(), -1);
    const uint32_t id = beam->id();
    const int32_t loadTime = w.now();
    const std::string save = tempSave("beam");
    saveGame(g.h.historyWorld(), save);
    ASSERT_FALSE(HasFatalFailure());

    SimHarness r(loadedWorld(1, save));
    // The load itself leaves the beam open; its end is added by the first step, not by the
    // rebuild.
    EXPECT_EQ(r.dump(), savedDump(save));
    SimEntity* rebuilt = r.world().getEntity(id);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->type(), 6u);
    // Without its unit or target to follow, it ends with the first tick.
    r.sim().updateParallel();
    EXPECT_EQ(rebuilt->history()->retireTime(), loadTime + Sim::kTickMs);
    r.sim().retireEntities(r.world().now());
    EXPECT_EQ(r.world().getEntity(id), nullptr);
    std::remove(save.c_str());
}

// Two decals of a spec without lifetime are saved, one of them with an end already set. The load
// then gives both a spec that has a lifetime, which separates an end worked out on loading from
// one read from the file.
TEST(SimRebuild, ADecalTakesItsLifetimeFromItsSpawnUnlessItWasRemovedFirst)
{
    constexpr const char* kStain = "/qv/decals/rebuild_test_stain.json";  // no lifetime
    Game g;
    SimWorld& w = g.h.world();
    g.h.content().write(kStain, R"({"material_spec": {}})");
    SimPlanet* planet = w.planets[0].get();
    ky::Ref<SimDynamicDecal> stain = SimDynamicDecal::create(&w, planet, nullptr, kStain, ground(0, 0), {});
    ky::Ref<SimDynamicDecal> removed = SimDynamicDecal::create(&w, planet, nullptr, kStain, ground(5, 0), {});
    ASSERT_TRUE(stain && removed);
    const int32_t spawn = w.now();
    // Sets the end to 1000 ms after the spawn, which is still ahead when the game is saved three
    // ticks later, so this decal too comes back as an entity.
    removed->removeFromGame(spawn + 1000, -1);
    g.h.tick(3);
    const uint32_t stainId = stain->id(), removedId = removed->id();
    const std::string save = tempSave("decals");
    saveGame(g.h.historyWorld(), save);
    ASSERT_FALSE(HasFatalFailure());

    // Loaded where both decals' spec now lasts 2.5 s.
    SimHarnessOptions o = loadedWorld(1, save);
    // Changing the specid in the history is enough to change the decal's spec, since the rebuild
    // finds the spec by that path.
    o.loadHistories = [&](HistoryWorld& world) {
        loadGame(save, world);
        for (uint32_t id : {stainId, removedId})
            static_cast<DynamicDecalHistory*>(world.history(id))->specid = kDecal;
    };
    SimHarness r(o);
    SimWorld& rw = r.world();
    ASSERT_NE(rw.getEntity(stainId), nullptr);
    ASSERT_NE(rw.getEntity(removedId), nullptr);
    // The 2.5 s count from the spawn, not from the load, so a decal does not gain time by being
    // saved. The other decal keeps spawn + 1000, as an end already recorded is not replaced by the
    // longer lifetime.
    EXPECT_EQ(rw.getEntity(stainId)->history()->retireTime(), spawn + 2500);
    EXPECT_EQ(rw.getEntity(removedId)->history()->retireTime(), spawn + 1000);
    for (uint32_t id : {stainId, removedId}) {
        SimDynamicDecal* d = rw.getEntity(id)->asDynamicDecal();
        ASSERT_NE(d, nullptr);
        // Besides the world's list, the planet's own table must map the id to the same object, and
        // the decal must have its recon record again.
        EXPECT_EQ(rw.planets[0]->entities.at(id), d);
        EXPECT_NE(d->reconRecord(), nullptr);
    }
    std::remove(save.c_str());
}

// Binds a unit to the second of two factory slots and checks that the load restores factory,
// object and slot number together.
TEST(SimRebuild, AStoredObjectsBindingReturnsToItsFactorysSlot)
{
    constexpr const char* kSilo = "/qv/units/rebuild_test_silo.json";
    const char* silo = R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100, "build_metal_cost": 100,
        "factory": {"spawn_points": ["bone_a", "bone_b"]}})";
    Game g;
    g.h.content().write(kSilo, silo);
    SimUnit* factory = g.spawn(g.red, kSilo, ground(0, 0));
    SimUnit* stored = g.spawn(g.red, kGunner, ground(10, 0));
    // Slot 1 is used while slot 0 stays empty. A rebuild that put the binding into the first free
    // slot would then be caught, which a binding in slot 0 could not show.
    FactoryObjectBinding* binding = factory->createFactoryObjectBinding(stored, 1);
    ASSERT_NE(binding, nullptr);
    g.h.tick(2);
    const uint32_t factoryId = factory->id(), storedId = stored->id(), bindingId = binding->id();
    const std::string save = tempSave("binding");
    saveGame(g.h.historyWorld(), save);
    ASSERT_FALSE(HasFatalFailure());

    SimHarnessOptions o = loadedWorld(1, save);
    // gameWorld does not include the silo, so the loading side needs the same file added. Without
    // its spec the factory would not become an entity and the slot could not be checked.
    o.files.emplace_back(kSilo, silo);
    SimHarness r(o);
    EXPECT_EQ(r.dump(), savedDump(save));
    SimUnit* f = r.world().getUnit(factoryId);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->factorySlot(1), nullptr);
    EXPECT_EQ(f->factorySlot(1)->id(), bindingId);
    EXPECT_EQ(f->factorySlot(1)->factory(), f);
    EXPECT_EQ(f->factorySlot(1)->object(), r.world().getEntity(storedId));
    EXPECT_EQ(f->factorySlot(0), nullptr);
    std::remove(save.c_str());
}

// Two kinds of damaged history must make the constructor of the loading harness throw, each with a
// message that says what is wrong.
TEST(SimRebuild, AHistoryItsEntityRefusesFailsTheLoadWithOneError)
{
    Game g;
    SimUnit* u = g.spawn(g.red, kGunner, ground(-20, 0));
    g.h.tick(2);
    const uint32_t id = u->id();
    const std::string save = tempSave("refused");
    saveGame(g.h.historyWorld(), save);
    ASSERT_FALSE(HasFatalFailure());

    // Each case pairs a change to the loaded histories with a piece of the message it must cause.
    struct Case {
        const char* what;
        std::function<void(HistoryWorld&)> damage;
        const char* expected;
    } cases[] = {
        {"a unit without health keys", [id](HistoryWorld& w) { static_cast<UnitHistory*>(w.history(id))->health.clear(); },
         "has no \"health\" keys"},
        {"a unit attached to an entity the save lacks",
         [id](HistoryWorld& w) {
             // Entity 4000 lies far beyond what this one-unit game creates, so the parent that the
             // unit names cannot be found.
             auto* h = static_cast<UnitHistory*>(w.history(id));
             h->attachParent.appendStep(h, 2, w.endOfTime, 4000u);
         },
         "which the load does not hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimHarnessOptions o = loadedWorld(1, save);
        // The intact file is read again for each case, so the damage done by one does not carry
        // over to the next.
        o.loadHistories = [&](HistoryWorld& world) {
            loadGame(save, world);
            c.damage(world);
        };
        // Building the harness rebuilds the sim, so a refusal arrives here as an exception. The
        // failure line is reached when nothing was thrown, and the message must carry both the
        // case's own text and the "Sim: " prefix.
        try {
            SimHarness r(o);
            ADD_FAILURE() << "the load was not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Sim: "), std::string::npos) << e.what();
        }
    }
    std::remove(save.c_str());
}

TEST(SimConsole, CreateUnitIsACheatWithCheckedArguments)
{
    SimHarnessOptions o = gameWorld(1);
    // The command is refused without this flag, so every false in the table below would otherwise
    // pass for the wrong reason; the next test covers the refusal.
    o.allowCheats = true;
    OrderWorld w(o);
    const std::string army = std::to_string(w.red->id());
    const std::string planet = std::to_string(w.planetId());
    // Builds a valid argument around the ids of this world. The extra text goes in before the
    // closing brace and must therefore start with its own comma, as the orientation case does.
    auto json = [&](const std::string& what, const std::string& extra = "") {
        return R"({"army": )" + army + R"(, "planet": )" + planet + R"(, "what": ")" + what +
               R"(", "location": [0, 0, 120])" + extra + "}";
    };
    // handled is the return value and made tells whether a unit appeared; the two differ for a
    // spec that does not load. The rows also show that the command name ignores case and that
    // exactly one argument must follow it. Numbers are checked as well: 1e300 is beyond the range
    // of a float (about 3.4e38), and 1.5 and -1 are not valid ids.
    struct Case {
        std::vector<std::string> args;
        bool handled;
        bool made;
    } cases[] = {
        {{"createunit", json(kGunner)}, true, true},
        {{"CreateUnit", json(kGunner)}, true, true},
        {{"spawn", json(kGunner)}, false, false},
        {{}, false, false},
        {{"createunit"}, false, false},
        {{"createunit", json(kGunner), "extra"}, false, false},
        {{"createunit", "[1, 2]"}, false, false},
        {{"createunit", "not json"}, false, false},
        {{"createunit", "{\"army\": "}, false, false},
        {{"createunit", json(kGunner, R"(, "orientation": [0, 0, 1e300, 1])")}, false, false},
        {{"createunit", R"({"army": 1.5, "planet": )" + planet + R"(, "what": ")" + kGunner + "\"}"}, false, false},
        {{"createunit", R"({"army": -1, "planet": )" + planet + R"(, "what": ")" + kGunner + "\"}"}, false, false},
        // The planet's id names no army; an id that names nothing either.
        {{"createunit", R"({"army": )" + planet + R"(, "planet": )" + planet + R"(, "what": ")" + kGunner + "\"}"},
         false, false},
        {{"createunit", R"({"army": )" + army + R"(, "planet": 9999, "what": ")" + kGunner + "\"}"}, false, false},
        // A spec that does not load is still handled.
        {{"createunit", json("/qv/units/none.json")}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        // The cases share one world and units from earlier rows stay in it, so each row is judged
        // by the growth of the list.
        const size_t before = w.world().liveEntities.size();
        EXPECT_EQ(w.h.sim().handleConsoleCommand(c.args), c.handled);
        const size_t made = w.world().liveEntities.size() - before;
        EXPECT_EQ(made, c.made ? 1u : 0u);
        if (c.made) {
            // A new entity is appended to the list, so the unit just made is the last one. It must
            // belong to the army named in the argument and start at the current time.
            SimUnit* u = w.world().liveEntities.back()->asUnit();
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(u->army(), w.red);
            EXPECT_EQ(u->unitHistory().spawnTime(), w.world().now());
        }
    }
}

TEST(SimConsole, CreateUnitDoesNothingWithoutCheats)
{
    OrderWorld w(gameWorld(1));
    simtest::LogCapture log;
    const size_t before = w.world().liveEntities.size();
    // The same kind of argument that succeeds with cheats on, so the missing permission is what
    // stops it. The attempt leaves one message in the log and no new entity.
    const std::string args = R"({"army": )" + std::to_string(w.red->id()) + R"(, "planet": )" +
                             std::to_string(w.planetId()) + R"(, "what": ")" + kGunner + "\"}";
    EXPECT_FALSE(w.h.sim().handleConsoleCommand({"createunit", args}));
    EXPECT_EQ(w.world().liveEntities.size(), before);
    EXPECT_EQ(log.count("cheats"), 1);
}

TEST(SimOrders, AttackGroundSendsMobileUnitsToAttackMoveAndFiresTheRestAtTheSpot)
{
    OrderWorld w(gameWorld(1));
    SimUnit* tank = w.spawn(kGunner, ground(-10, 0));
    SimUnit* turret = w.spawn(kTurret, ground(10, 0));
    SimUnit* dead = w.spawn(kGunner, ground(0, 20));
    // A loss of 1000 against a maximum health of 100 kills the gunner whatever it had left. It is
    // then a unit that still has an id but must not receive orders.
    dead->damageable()->adjustHealth(&w.world(), -1000, w.world().now());
    w.h.tick(1);
    ASSERT_TRUE(dead->isDead());
    // Ids of a planet, a dead unit and nothing are dropped.
    w.h.sim().issueAttackGround({tank->id(), turret->id(), dead->id(), w.planetId(), 99999}, w.planetId(),
                                ground(0, -30), false);
    // The sizes are asserted before front() is called below, as front() on an empty queue is
    // undefined.
    ASSERT_EQ(queueIds(turret).size(), 1u);
    ASSERT_EQ(queueIds(tank).size(), 1u);
    const SimOrder* atTurret = turret->orderHandler->orders.front().get();
    const SimOrder* atTank = tank->orderHandler->orders.front().get();
    EXPECT_EQ(atTurret->kind(), OrderKind::Attack);
    EXPECT_EQ(atTurret->target.data.kind(), TargetType::Spot);
    EXPECT_EQ(atTurret->target.position, ground(0, -30));
    EXPECT_EQ(atTank->kind(), OrderKind::AttackMove);
    // Either outcome is fine for the dead unit: its order handler may be gone or may remain with
    // nothing queued.
    EXPECT_TRUE(dead->orderHandler == nullptr || queueIds(dead).empty());

    // Attack, reclaim and repair take the units' target as given.
    w.h.sim().issueAttack({tank->id()}, turret->getTarget(), true);
    // The appended attack joins the attack-move, giving two orders, and keeps the kind Attack: the
    // switch to attack-move belongs to attacking a spot on the ground.
    ASSERT_EQ(queueIds(tank).size(), 2u);
    EXPECT_EQ(tank->orderHandler->orders.back()->kind(), OrderKind::Attack);
    // Orders are entities too, so an unchanged count shows that neither an empty list of units nor
    // a list with just the dead one creates an order.
    const size_t entities = w.world().liveEntities.size();
    w.h.sim().issueAttack({}, turret->getTarget(), true);
    w.h.sim().issueRepair({dead->id()}, tank->getTarget(), true);
    EXPECT_EQ(w.world().liveEntities.size(), entities);
}

TEST(SimOrders, FactoryBuildOfAmmunitionUsesTheAmmunitionListWhereverTheNameStands)
{
    constexpr const char* kLauncher = "/qv/units/rebuild_test_launcher.json";
    // "_ammo.json" in the middle of the path, not at its end.
    constexpr const char* kMissile = "/qv/ammo/rebuild_test_ammo.json.v2/missile.json";
    SimHarnessOptions o = gameWorld(1);
    // The launcher lists the missile among its buildable projectiles and no units; with the plant
    // it is the reverse. Sending the same two calls to both shows that each factory is checked
    // against its own lists.
    o.files.emplace_back(kLauncher, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"],
        "max_health": 400, "build_metal_cost": 200, "command_caps": ["ORDER_FactoryBuild"],
        "buildable_projectiles": [")") + kMissile + R"("]})");
    OrderWorld w(o);
    // Unfinished factories keep their queues as given: no build starts from the front.
    SimUnit* launcher = w.spawn(kLauncher, ground(0, 0), false);
    SimUnit* plant = w.spawn(kPlant, ground(20, 0), false);
    // buildQueue returns a pointer, so both it and the handler are checked before the lines below
    // dereference them.
    ASSERT_TRUE(launcher->orderHandler && launcher->orderHandler->buildQueue());
    w.h.sim().issueFactoryBuild({launcher->id(), plant->id()}, kMissile, false, 3);
    ASSERT_EQ(launcher->orderHandler->buildQueue()->size(), 1u);
    EXPECT_EQ(launcher->orderHandler->buildQueue()->front().mSpecId, kMissile);
    EXPECT_EQ(launcher->orderHandler->buildQueue()->front().mNum, 3);
    // The plant lists no such ammunition; a unit path goes through the unit check.
    EXPECT_TRUE(plant->orderHandler->buildQueue()->empty());
    // The rover is the mirror case: the plant's queue grows from 0 to 1, while the launcher
    // refuses it and keeps its single missile entry.
    w.h.sim().issueFactoryBuild({launcher->id(), plant->id()}, kRover, false, 1);
    EXPECT_EQ(plant->orderHandler->buildQueue()->size(), 1u);
    EXPECT_EQ(launcher->orderHandler->buildQueue()->size(), 1u);
}

}  // namespace
