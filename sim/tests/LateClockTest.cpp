// Games whose clock stands far past the first hours: a fresh game started,
// and one saved and loaded, at clocks from 0 to near the end of int32 sim
// time, with every kind of unit the sim tests have (gunners walking, standing
// and flying, towers, an interceptor defence, builders and a builder post, a
// factory building, a commander, a transport, an orbital mover, plain tanks
// and structures) in two armies close enough to fight. Each plays 100 ticks
// and every curve of every unit and shot samples, at its keys' own whole
// milliseconds, to the value written there.
//
// A float holds every millisecond only up to 2^24 (about 4 h 40 min): a
// tick's bounds taken through one wrote aim segments before the curve's last
// key, or of no length at all, and stopped the game at its first tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "AreaOrderTestSupport.h"
#include "AssistTestSupport.h"
#include "LoadedGameSupport.h"
#include "history/HistoryWorld.h"
#include "history/ProjectileHistory.h"
#include "history/UnitHistory.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using unittest::ground;

constexpr const char* kFlyingGunner = "/qv/units/late_clock_flying_gunner.json";
constexpr const char* kOrbiter = "/qv/units/late_clock_orbiter.json";
constexpr const char* kPlant = "/qv/units/late_clock_plant.json";  // builds hulks with its arm

constexpr int32_t kTickMs = 100;

SimHarnessOptions lateWorld(int32_t clock)
{
    SimHarnessOptions o = areatest::areaWorld();
    for (auto& file : assisttest::assistWorld().files)
        o.files.push_back(file);
    const std::string gun =
        std::string(R"(, "tools": [{"spec_id": ")") + areatest::kGun + R"(", "primary_weapon": true}])";
    o.files.emplace_back(kFlyingGunner, areatest::unitSpec(R"("UNITTYPE_Mobile", "UNITTYPE_Air", "UNITTYPE_Offense")",
                                                           R"("command_caps": ["ORDER_Move", "ORDER_Attack"],
        "mesh_bounds": [2, 2, 2], "physics": {"radius": 1},
        "navigation": {"type": "air", "move_speed": 40, "acceleration": 80, "brake": 80})" + gun));
    o.files.emplace_back(kOrbiter, areatest::unitSpec(R"("UNITTYPE_Mobile", "UNITTYPE_Orbital")",
                                                      R"("command_caps": ["ORDER_Move"], "mesh_bounds": [2, 2, 2],
        "physics": {"radius": 1}, "navigation": {"type": "orbital", "move_speed": 40})"));
    o.files.emplace_back(kPlant, std::string(R"({"unit_types": ["UNITTYPE_Structure", "UNITTYPE_Factory"],
        "max_health": 400, "build_metal_cost": 200, "buildable_types": "Tank", "mesh_bounds": [10, 10, 6],
        "command_caps": ["ORDER_Move", "ORDER_FactoryBuild"], "wait_to_rolloff_time": 0.5,
        "factory_cooldown_time": 1, "tools": [{"spec_id": ")") + assisttest::kArm + R"("}]})");
    o.loadHistories = [clock](HistoryWorld& w) { w.endOfTime = clock; };
    return o;
}

// Both armies' units, red's on the west and blue's on the east of the
// planet's top, within each other's guns; the movers are sent across.
bool populate(ordertest::OrderWorld& w)
{
    SimWorld& world = w.world();
    for (SimArmy* army : {w.red, w.blue}) {
        const float side = army == w.red ? -1.0f : 1.0f;
        auto at = [side](float x, float y) { return ground(side * x, y); };
        w.spawn(unittest::kCommander, at(45, 0), true, army);
        w.spawn(unittest::kTank, at(30, -25), true, army);
        w.spawn(unittest::kStructure, at(40, 25), true, army);
        w.spawn(unittest::kFactory, at(50, -20), true, army);
        SimUnit* plant = w.spawn(kPlant, at(40, -40), true, army);
        SimUnit* carrier = w.spawn(unittest::kCarrier, at(35, 35), true, army);
        SimUnit* transport = w.spawn(SimTestContent::kAirTransportSpec, at(30, 40), true, army);
        w.spawn(SimTestContent::kCargoTankSpec, at(25, 40), true, army);
        w.spawn(areatest::kGunner, at(18, 0), true, army);
        SimUnit* mover = w.spawn(areatest::kMover, at(22, 8), true, army);
        w.spawn(areatest::kTower, at(20, -10), true, army);
        w.spawn(areatest::kDefence, at(28, 15), true, army);
        SimUnit* builder = w.spawn(assisttest::kBuilder, at(35, -5), true, army);
        w.spawn(assisttest::kPost, at(48, -12), true, army);
        SimUnit* walker = w.spawn(assisttest::kGunner, at(24, -16), true, army);
        SimUnit* flyer = w.spawn(kFlyingGunner, at(26, 20), true, army);
        SimUnit* orbiter = w.spawn(kOrbiter, at(30, 30), true, army);
        if (!plant || !carrier || !transport || !mover || !builder || !walker || !flyer || !orbiter)
            return false;
        world.issueFactoryBuild({plant}, assisttest::kHulk, false, 2);
        if (!world.issueBuild({builder}, assisttest::kHall, w.spot(side * 38, 12), false) ||
            !world.issueMove({mover, walker}, w.spot(-side * 10, 0), false, false) ||
            !world.issueMove({flyer, transport}, w.spot(-side * 15, 20), false, false) ||
            !world.issueMove({orbiter, carrier}, w.spot(-side * 5, -30), false, false))
            return false;
    }
    return true;
}

// Each key of the curve, sampled at its own whole millisecond, gives its
// value: at a jump the leaving one, so only the last key of each time is
// asked. Orientations are renormalized by sampling and so compare by angle.
template <class Curve, class Same> void expectSamplesKeys(const Curve& c, const char* what, uint32_t id, Same same)
{
    for (size_t i = 0; i < c.size(); ++i) {
        if (i + 1 == c.size() || c[i + 1].time != c[i].time) {
            EXPECT_TRUE(same(c.sample(c[i].time), c[i].value))
                << what << " of entity " << id << " at its key " << c[i].time;
        }
    }
}

struct Checked {
    int units = 0;
    int shots = 0;
    int aimKeysAfterStart = 0;
    int building = 0;  // hulks of the factories and halls of the builders, under way
};

Checked checkCurves(const HistoryWorld& world, int32_t clock)
{
    auto exact = [](const auto& a, const auto& b) { return a == b; };
    auto exactV = [](const ky::Vec3<float>& a, const ky::Vec3<float>& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    };
    auto turn = [](const ky::Quat<float>& a, const ky::Quat<float>& b) {
        return std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w) > 0.99999f;
    };
    Checked c;
    for (uint32_t id = 0; id < world.tableSize(); ++id) {
        const EntityHistory* e = world.history(id);
        if (!e)
            continue;
        if (const auto* u = dynamic_cast<const UnitHistory*>(e)) {
            ++c.units;
            c.building += (u->specid == assisttest::kHulk || u->specid == assisttest::kHall) &&
                          u->builtFrac.sample(clock + 100 * kTickMs) > 0.0f;
            expectSamplesKeys(u->pos, "pos", id, exactV);
            expectSamplesKeys(u->orient, "orient", id, turn);
            expectSamplesKeys(u->health, "health", id, exact);
            expectSamplesKeys(u->builtFrac, "built_frac", id, exact);
            expectSamplesKeys(u->planet, "planet", id, exact);
            expectSamplesKeys(u->buildTarget, "build_target", id, exact);
            expectSamplesKeys(u->weaponCurrentAmmo, "weapon_current_ammo", id, exact);
            for (int i = 0; i < UnitHistory::kWeaponSlots; ++i) {
                expectSamplesKeys(u->weaponTarget[i], "weapon_target", id, exact);
                expectSamplesKeys(u->weaponYaw[i], "weapon_yaw", id, exact);
                expectSamplesKeys(u->weaponPitch[i], "weapon_pitch", id, exact);
                for (const auto& k : u->weaponYaw[i])
                    c.aimKeysAfterStart += k.time > clock;
            }
        } else if (const auto* p = dynamic_cast<const ProjectileHistory*>(e)) {
            ++c.shots;
            expectSamplesKeys(p->pos, "projectile pos", id, exactV);
            expectSamplesKeys(p->orient, "projectile orient", id, turn);
        }
    }
    return c;
}

struct Clock {
    int32_t start;
    const char* what;
};

}  // namespace

// The clocks of the fault (the first two stopped with keys "in the past",
// the last ones with segments of no length) and a fresh game's 0.
TEST(LateClock, AGameStartedOrLoadedAtAnyClockPlaysAndSamplesWhatItWrote)
{
    const Clock clocks[] = {{0, "a fresh game"},
                            {67108800, "18.6 h"},
                            {268435500, "74.6 h"},
                            {1073741900, "12.4 days"},
                            {1500000000, "17.4 days"},
                            {2147000000, "near the end of int32 time"}};
    for (const Clock& k : clocks) {
        SCOPED_TRACE(std::string(k.what) + " at " + std::to_string(k.start) + " ms");
        std::string save;
        {
            ordertest::OrderWorld w(lateWorld(k.start));
            ASSERT_EQ(w.world().now(), k.start);
            w.h.tick(1);
            ASSERT_TRUE(populate(w));
            w.h.tick(100);
            EXPECT_EQ(w.world().now(), k.start + 101 * kTickMs);
            const Checked c = checkCurves(w.h.historyWorld(), k.start);
            EXPECT_GT(c.shots, 0) << "the armies fought";
            EXPECT_GT(c.aimKeysAfterStart, 0) << "the tools recorded their aim";
            EXPECT_GT(c.building, 0) << "the factories and builders build";
            save = savetest::tempSave("late_clock");
            savetest::saveGame(w.h.historyWorld(), save);
        }
        {
            SimHarnessOptions o = savetest::loadedFrom(lateWorld(k.start), save);
            o.armies = 0;
            SimHarness loaded(o);
            std::remove(save.c_str());
            ASSERT_EQ(loaded.world().now(), k.start + 101 * kTickMs);
            loaded.tick(100);
            EXPECT_EQ(loaded.world().now(), k.start + 201 * kTickMs);
            checkCurves(loaded.historyWorld(), k.start);
        }
    }
}
