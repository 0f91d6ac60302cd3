// Mass teleports on the unit-test planet: the charge from a fully supplied
// economy, the jump on the plan after it, jumps that cannot be made, the
// followers a teleporter takes (allies of its target types, large movers
// first under a cap, each at its offset on the ground) and the histories of a
// jump at one and eight threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "OrderTestSupport.h"
#include "UnitTestSupport.h"
#include "nav/Agent.h"
#include "nav/NavLanding.h"
#include "nav/NavWorld.h"
#include "nav/NavWorldQueries.h"
#include "nav/path/Voxel.h"
#include "physics/WorldLayer.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/orders/MassTeleportTask.h"
#include "sim/planets/SimPlanet.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/UnitSpec.h"
#include "trelproto/records/UnitEvents.h"

namespace {

using V3 = ky::Vec3<float>;
using ordertest::topTask;

// These tests build a small world, give a mass-teleport order and step the simulation a tick at a
// time, reading the result back from the units' histories. JumpWorld supplies the world, the
// armies and the readers, and ticksToJump drives the wait for the jump. FollowerScene adds a
// staged crowd whose start positions are recorded before the order, so that it must be fully
// constructed before a test looks at where the units ended. Positions are relative to a unit's own
// planet, which is why the same target coordinates work on the second one.
constexpr const char* kTeleporter = SimTestContent::kMassTeleporterSpec;
constexpr const char* kCapped = SimTestContent::kCappedMassTeleporterSpec;
constexpr const char* kAirTeleporter = SimTestContent::kAirMassTeleporterSpec;
constexpr const char* kExact = SimTestContent::kExactMassTeleporterSpec;
constexpr const char* kTank = SimTestContent::kTeleportTankSpec;
constexpr const char* kHover = SimTestContent::kTeleportHoverSpec;
constexpr const char* kBot = SimTestContent::kTeleportBotSpec;

// The second planet copies the first one's config and differs only in name, position and velocity,
// so ground found at some (x, y) on one can be sought at the same (x, y) on the other.
SimHarnessOptions jumpWorld(int threads = 1, bool twoPlanets = false)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    if (twoPlanets) {
        PlanetConfig other = o.planets.front();
        other.name = "far planet";
        other.position = ky::Vec3<float>{-20000.0f, 0.0f, 0.0f};
        other.velocity = ky::Vec3<float>{0.0f, -100.0f, 0.0f};
        o.planets.push_back(other);
    }
    std::string list = R"({"units": [)";
    // The opening bracket is the last character only before the first name, so that name goes in
    // without a comma and the later ones with it. The closing "]}" is added when the file is
    // stored.
    for (const char* p : {kTeleporter, kCapped, kAirTeleporter, kExact, kTank, kHover, kBot})
        list += std::string(list.back() == '[' ? "\"" : ", \"") + p + "\"";
    o.files.emplace_back("/qv/units/unit_list.json", list + "]}");
    return o;
}

struct JumpWorld {
    explicit JumpWorld(int threads = 1, bool twoPlanets = false) : h(jumpWorld(threads, twoPlanets))
    {
        red = h.addArmy("red");
        blue = h.addArmy("blue");
        green = h.addArmy("green");
        // The list must reach green's index before the next line writes there. The resize fills
        // only the new entries, which leaves red Hostile toward blue. Only red's side is set here;
        // the other armies' lists are left as they are.
        red->diplomacy.resize(3, DiplomaticState::Hostile);
        red->diplomacy[green->index()] = DiplomaticState::Allied;
        h.tick(1);
    }
    SimWorld& world() { return h.world(); }
    SimPlanet* planet(size_t index = 0) { return world().planets[index].get(); }
    nav::NavWorld& nav(size_t index = 0) { return *planet(index)->navWorld(); }
    SimUnit* spawn(const char* path, float x, float y, SimArmy* army = nullptr, bool built = true)
    {
        SimUnit* u = h.spawnUnit(army ? army : red, path, unittest::ground(x, y), built);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    // The ground under (x, y) for land-small, as a Spot target.
    TargetMessage groundSpot(float x, float y, size_t planetIndex = 0)
    {
        // The snap rewrites t.position in place, so the returned target already lies on the ground
        // and tests can compare landing positions with it directly.
        TargetMessage t = ordertest::OrderWorld::spotOn(planet(planetIndex)->id(), x, y);
        EXPECT_TRUE(nav::snapPosToGround(nav(planetIndex), t.position, 0, 60)) << x << ", " << y;
        return t;
    }
    void order(SimUnit* u, const TargetMessage& t, bool queue = false)
    {
        // A fatal assertion in a helper leaves only the helper. The calling test runs on after a
        // refused order, and its later checks then fail too.
        ASSERT_TRUE(world().issueTargetOrder(OrderKind::MassTeleport, {u}, t, queue));
    }
    // Null both when the unit has no task left and when its top task is of another kind, so a
    // false result reads as "no longer teleporting".
    MassTeleportTask* task(SimUnit* u) { return dynamic_cast<MassTeleportTask*>(topTask(u)); }
    int32_t now() { return world().now(); }
    // The charge is kept in the unit's ammo history, so tests read it there at the current time
    // and need no live task. It still answers after the task has gone.
    float charge(SimUnit* u) { return u->unitHistory().weaponCurrentAmmo.sample(float(now())); }
    bool enabled(SimUnit* u) { return u->unitHistory().enable.sample(float(now())); }
    static int teleports(SimUnit* u)
    {
        // Counts event keys instead of testing for one, so an expected value of 1 also catches a
        // unit that was teleported twice.
        const auto& keys = u->unitHistory().events.keys();
        return int(std::count_if(keys.begin(), keys.end(),
                                 [](const auto& k) { return k.value == UnitEvent::Teleported; }));
    }
    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
    SimArmy* green = nullptr;
};

// Leaves z out, so settling onto the ground or a change of height does not count as a move.
float horizontal(const V3& a, const V3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Runs ticks until the unit has jumped or `limit` ticks went by; the
// number of ticks it took, or -1.
int ticksToJump(JumpWorld& w, SimUnit* u, int limit)
{
    // The check follows the tick and counting starts at 1, so the result includes the tick of the
    // jump. A limit of 60 leaves room beyond the 52 ticks a full charge and jump take.
    for (int i = 1; i <= limit; ++i) {
        w.h.tick(1);
        if (JumpWorld::teleports(u) > 0)
            return i;
    }
    return -1;
}

TEST(MassTeleportTask, EndsAtItsFirstPlanWithoutASpotOrAMassTeleporter)
{
    JumpWorld w;
    SimUnit* teleporter = w.spawn(kTeleporter, -40, 0);
    SimUnit* tank = w.spawn(kTank, -20, 0);
    TargetMessage sphere = w.groundSpot(40, 0);
    // Position and planet stay those of a good spot; only the kind of target changes, so nothing
    // else can explain the task ending.
    sphere.data.setSphere(20);
    struct Case {
        const char* what;
        SimUnit* unit;
        TargetMessage target;
    };
    const Case cases[] = {
        {"a Sphere target", teleporter, sphere},
        {"a unit without mass_teleporter", tank, w.groundSpot(40, 0)},
    };
    for (const Case& c : cases) {
        // This task is built directly and never queued on the unit, so the checks below cover the
        // constructor and one plan of a 100 ms tick alone. Neither may link a charge node or
        // switch the unit on.
        MassTeleportTask task(&w.world(), c.unit, c.target);
        EXPECT_EQ(task.state, MassTeleportTask::Done) << c.what;
        const int32_t t = w.now();
        EXPECT_EQ(task.runPlan(t, t + 100), -1) << c.what;
        EXPECT_FALSE(task.chargeNode) << c.what;
        EXPECT_FALSE(w.enabled(c.unit)) << c.what;
    }
    // Through the order: the task goes at its first plan, nothing moves.
    const V3 before = teleporter->getCurrentPosition();
    w.order(teleporter, sphere);
    w.h.tick(2);
    EXPECT_FALSE(w.task(teleporter));
    EXPECT_EQ(JumpWorld::teleports(teleporter), 0);
    EXPECT_LT(horizontal(teleporter->getCurrentPosition(), before), 1.0f);
}

TEST(MassTeleportTask, ChargesTenPerTickToItsCostAndJumpsOnTheNextPlan)
{
    JumpWorld w;
    SimUnit* u = w.spawn(kTeleporter, -40, 0);
    const TargetMessage target = w.groundSpot(40, 0);
    w.order(u, target);
    w.h.tick(1);  // the first plan links the node and enables the unit
    // This raw pointer is last read before the tick that jumps. After that the task is looked up
    // anew, since it ends one tick later.
    MassTeleportTask* task = w.task(u);
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->chargeNode);
    EXPECT_TRUE(w.enabled(u));
    EXPECT_FLOAT_EQ(w.charge(u), 0);

    // 100 energy per second over 100 ms ticks: 10 a tick, 500 after 50.
    for (int k = 1; k <= 50; ++k) {
        w.h.tick(1);
        ASSERT_NEAR(w.charge(u), 10.0f * float(k), 1e-3) << "tick " << k;
        ASSERT_EQ(JumpWorld::teleports(u), 0) << "tick " << k;
        ASSERT_TRUE(w.enabled(u)) << "tick " << k;
    }
    // The full charge only changes the state. The loop above has shown no teleport up to its 50th
    // tick, so charging and jumping never share a plan.
    EXPECT_EQ(task->state, MassTeleportTask::Teleport);
    EXPECT_FLOAT_EQ(task->charge, 500);
    w.h.tick(1);
    EXPECT_EQ(JumpWorld::teleports(u), 1);
    EXPECT_LT(horizontal(u->getCurrentPosition(), target.position), 2.0f);
    EXPECT_TRUE(u->isPhasing());
    // Half its health at the jump (phasing_health_frac 0.5), then restored over 2 s.
    EXPECT_FLOAT_EQ(u->health.curve->sample(float(w.now() - 100)), 50);
    EXPECT_FALSE(w.enabled(u));
    EXPECT_FLOAT_EQ(w.charge(u), 0);
    // Looks at the recorded keys and not just the samples, so an overshoot past the cost would
    // show even if a later key hid it.
    for (const auto& k : u->unitHistory().weaponCurrentAmmo.keys())
        EXPECT_LE(k.value, 500.0f) << "at " << k.time;
    w.h.tick(1);
    EXPECT_FALSE(w.task(u));
}

TEST(MassTeleportTask, WithoutAFixupRadiusTheJumperStandsOnTheLayerOfItsLandingVoxel)
{
    JumpWorld w;
    SimUnit* u = w.spawn(kExact, -40, 0);
    const TargetMessage target = w.groundSpot(40, 0);
    w.order(u, target);
    // One tick to link the node, 50 to charge 500 at 10 a tick, and one to jump.
    ASSERT_EQ(ticksToJump(w, u, 60), 52);
    EXPECT_LT(horizontal(u->getCurrentPosition(), target.position), 1.0f);
    ASSERT_TRUE(u->dynamicObj());
    EXPECT_EQ(u->dynamicObj()->worldLayer, WL_LandHorizontal);
}

TEST(MassTeleportTask, StoppingMidChargeClearsTheChargeAndTheEnable)
{
    JumpWorld w;
    SimUnit* u = w.spawn(kTeleporter, -40, 0);
    w.order(u, w.groundSpot(40, 0));
    // The first tick only links the node, so eleven ticks give ten charges of 10, which is the 100
    // expected below.
    w.h.tick(11);
    ASSERT_NEAR(w.charge(u), 100, 1e-3);
    ASSERT_TRUE(w.world().issueMove({u}, ordertest::OrderWorld::spotOn(w.planet()->id(), -40, 10), false, false));
    w.h.tick(1);
    EXPECT_FALSE(w.task(u));
    EXPECT_FALSE(w.enabled(u));
    EXPECT_FLOAT_EQ(w.charge(u), 0);
    // Longer than a whole charge and jump, so a charge that had quietly gone on would show up as a
    // teleport.
    w.h.tick(60);
    EXPECT_EQ(JumpWorld::teleports(u), 0);
}

TEST(MassTeleportTask, AJumpThatCannotBeMadeEndsTheTaskAndTheEnable)
{
    struct Case {
        const char* what;
        const char* spec;
        bool blockLanding;
        bool missingPlanet;
    };
    const Case cases[] = {
        {"a structure-blocked landing voxel", kTeleporter, true, false},
        {"an air teleporter never lands", kAirTeleporter, false, false},
        {"a planet that is not there", kTeleporter, false, true},
    };
    for (const Case& c : cases) {
        // Each case gets a world of its own, because the Blocked flag set below stays on the
        // voxel.
        JumpWorld w;
        SimUnit* u = w.spawn(c.spec, -40, 0);
        SimUnit* follower = w.spawn(kTank, -20, 0);
        TargetMessage target = w.groundSpot(40, 0);
        if (c.blockLanding) {
            nav::Voxel* v = w.nav().findVoxel(target.position);
            ASSERT_TRUE(v && v->isPathableFor(0)) << c.what;
            // Set after the target was snapped, and only on the move entry that the landing uses.
            v->moveEntries[0].flags |= nav::VoxelMoveFlags::Blocked;
        }
        // Changed last, since groundSpot needs a real planet to find the ground.
        if (c.missingPlanet)
            target.planetId = 12345;
        const V3 before = u->getCurrentPosition();
        w.order(u, target);
        EXPECT_EQ(ticksToJump(w, u, 60), -1) << c.what;
        EXPECT_FALSE(w.task(u)) << c.what;
        EXPECT_FALSE(w.enabled(u)) << c.what;
        EXPECT_FLOAT_EQ(w.charge(u), 0) << c.what;
        // A flyer climbs to its hover height along the radial, up to 10 off z here.
        EXPECT_LT(horizontal(u->getCurrentPosition(), before), c.spec == kAirTeleporter ? 12.0f : 2.0f) << c.what;
        EXPECT_EQ(JumpWorld::teleports(follower), 0) << c.what;
    }
}

// Five units are in reach for three places. The tanks are spawned first and stand 10 away, the
// hovers about 12 and 17, so picking by spawn order or by distance would fill the cap with tanks
// and leave the hovers behind.
TEST(MassTeleportTask, ACapTakesTheLargeHoversFirst)
{
    JumpWorld w;
    SimUnit* u = w.spawn(kCapped, -40, 0);
    std::vector<SimUnit*> land = {w.spawn(kTank, -30, 0), w.spawn(kTank, -40, 10), w.spawn(kTank, -50, 0)};
    std::vector<SimUnit*> hovers = {w.spawn(kHover, -40, -12), w.spawn(kHover, -28, -12)};
    w.order(u, w.groundSpot(40, 0));
    ASSERT_GT(ticksToJump(w, u, 60), 0);
    for (SimUnit* h : hovers)
        EXPECT_EQ(JumpWorld::teleports(h), 1) << h->id();
    // The third place goes to the land tank met first by id.
    EXPECT_EQ(JumpWorld::teleports(land[0]), 1);
    EXPECT_EQ(JumpWorld::teleports(land[1]), 0);
    EXPECT_EQ(JumpWorld::teleports(land[2]), 0);
}

// The teleporter at (-40, 0) jumps to (40, 0) and takes what may follow.
struct FollowerScene {
    // Each unit that stays behind fails for one reason only. The hostile tank and the bot are 20
    // away, within reach, and the homeless tank is offset by (15, -25), about 29 away, so only its
    // blocked place can hold it back.
    explicit FollowerScene(int threads) : w(threads)
    {
        teleporter = w.spawn(kTeleporter, -40, 0);
        east = w.spawn(kTank, -20, 0);                        // 20 east: follows
        ally = w.spawn(kTank, -40, 20, w.green);              // an allied army's: follows
        hostile = w.spawn(kTank, -60, 0, w.blue);             // stays
        bot = w.spawn(kBot, -40, -20);                        // not a Tank: stays
        far = w.spawn(kTank, -40, -60);                       // beyond the radius of 40: stays
        homeless = w.spawn(kTank, -25, -25);                  // its place is blocked: stays
        target = w.groundSpot(40, 0);
        // Must come before any position is read: the offsets, the blocked patch and the start
        // positions below all rely on units at rest.
        w.h.tick(5);  // everyone settles

        // Block the ground around where the homeless tank would land.
        const V3 p = teleporter->getCurrentPosition();
        // The planet's centre is the origin, so the normalized target position is the upward
        // direction there.
        std::optional<V3> landing = nav::findLandingPoint(w.nav(), target.position,
                                                          target.position / ky::length(target.position), 0);
        // Fatal assertions cannot be used in a constructor, so a missing landing is only recorded
        // and the code goes on with a zero vector.
        EXPECT_TRUE(landing);
        const V3 q = homeless->getCurrentPosition() - p + landing.value_or(V3{});
        V3 spot{};
        // The ray starts at twice the distance from the centre, well above the ground, and runs
        // straight down to find where the homeless tank would stand, near (55, -25).
        EXPECT_TRUE(nav::rayTestForMoveType(w.nav(), spot, q * 2.0f, q * (-1.0f / ky::length(q)), 0));
        // Blocks a whole patch, not one voxel, so that no open ground is left right beside the
        // spot.
        for (nav::Voxel& v : w.nav().voxels)
            if (ky::length(nav::voxelCentre(v.pos) - spot) < 8)
                v.moveEntries[0].flags |= nav::VoxelMoveFlags::Blocked;

        // Taken before the order and in the order of all(), so that index i names the same unit in
        // both.
        startOf = [&] {
            std::vector<V3> out;
            for (SimUnit* s : all())
                out.push_back(s->getCurrentPosition());
            return out;
        }();
        w.order(teleporter, target);
        jumpTicks = ticksToJump(w, teleporter, 60);
    }
    // The teleporter must stay first: startOf[0] is the origin of the followers' offsets, and the
    // test's loop over followers starts at 1.
    std::vector<SimUnit*> all() const { return {teleporter, east, ally, hostile, bot, far, homeless}; }

    JumpWorld w;
    SimUnit *teleporter, *east, *ally, *hostile, *bot, *far, *homeless;
    TargetMessage target;
    std::vector<V3> startOf;
    int jumpTicks = -1;
};

TEST(MassTeleportTask, AJumpToAnotherPlanetTakesTheTeleporterAndItsFollowersThere)
{
    JumpWorld w(1, true);
    SimUnit* u = w.spawn(kTeleporter, -40, 0);
    SimUnit* east = w.spawn(kTank, -20, 0);
    w.h.tick(5);
    // Snapped on the second planet's navigation and carrying its id, so the order itself names the
    // planet to jump to.
    const TargetMessage target = w.groundSpot(40, 0, 1);
    w.order(u, target);
    ASSERT_GT(ticksToJump(w, u, 60), 0);
    EXPECT_EQ(u->planet(), w.planet(1));
    EXPECT_EQ(east->planet(), w.planet(1));
    EXPECT_EQ(JumpWorld::teleports(east), 1);
    EXPECT_LT(horizontal(u->getCurrentPosition(), target.position), 2.0f);
    ASSERT_NE(u->navAgent(), nullptr);
    EXPECT_FALSE(w.enabled(u));
    // The new planet is in the history, and the units keep living there.
    EXPECT_EQ(u->unitHistory().planet.sample(float(w.now())), w.planet(1)->id());
    w.h.tick(10);
    EXPECT_EQ(u->planet(), w.planet(1));
    EXPECT_FALSE(u->isDead());
}

TEST(MassTeleportTask, FollowersOfItsTypesAndArmiesKeepTheirOffsetOnTheGround)
{
    FollowerScene s(1);
    ASSERT_EQ(s.jumpTicks, 52);  // the node, 50 charging plans, the jump
    // Read with no tick since the jump, so neither the teleporter nor its followers have had time
    // to move on.
    const V3 landing = s.teleporter->getCurrentPosition();
    EXPECT_LT(horizontal(landing, s.target.position), 2.0f);
    const std::vector<SimUnit*> all = s.all();
    for (size_t i = 1; i < all.size(); ++i) {
        SimUnit* f = all[i];
        const bool follows = f == s.east || f == s.ally;
        EXPECT_EQ(JumpWorld::teleports(f), follows ? 1 : 0) << f->spec()->id << " " << f->id();
        EXPECT_EQ(f->isPhasing(), follows) << f->id();
        if (!follows) {
            EXPECT_LT(horizontal(f->getCurrentPosition(), s.startOf[i]), 2.0f) << f->id();
            continue;
        }
        // Its offset from the teleporter put at the landing point, and from
        // there straight down to the ground, toward the planet centre.
        V3 expected = s.startOf[i] - s.startOf[0] + landing;
        ASSERT_TRUE(nav::snapPosToGround(s.w.nav(), expected, 0, 20));
        // Full distance this time, height included, since standing on the ground is part of what
        // is checked.
        EXPECT_LT(ky::length(f->getCurrentPosition() - expected), 1.5f) << f->id();
    }
}

TEST(MassTeleportTask, AJumpWithFollowersWritesTheSameHistoriesAtOneAndEightThreads)
{
    std::string dumps[2];
    int i = 0;
    for (int threads : {1, 8}) {
        FollowerScene s(threads);
        EXPECT_EQ(s.jumpTicks, 52) << threads;
        EXPECT_EQ(JumpWorld::teleports(s.east), 1) << threads;
        // Three seconds, which outlasts the 2 s of restored health, so the dumps also cover the
        // end of phasing.
        s.w.h.tick(30);  // phasing and the followers' settling
        dumps[i++] = s.w.h.dump();
    }
    // Compared as a plain truth value, so a mismatch does not print two whole dumps.
    EXPECT_TRUE(dumps[0] == dumps[1]);
}

}  // namespace
