// What a unit's life does to its body and its surroundings: the skirt decal
// of a new unit's model, the model a loaded unit takes from the surface its
// voxel holds, the pushing of a body under construction, a wreck that lets
// go of its parking stamp or keeps it, the fall of a flier's wreck, and the
// recon record of a unit riding a carrier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoadedGameSupport.h"
#include "TransportTestSupport.h"
#include "UnitTestSupport.h"
#include "history/UnitHistory.h"
#include "nav/Agent.h"
#include "nav/CostStampSet.h"
#include "physics/world/DynamicObj.h"
#include "sim/armies/SimArmy.h"
#include "sim/entities/SimDynamicDecal.h"
#include "sim/units/ReconRecord.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Transporter.h"
#include "sim/world/SimWorld.h"
#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/resources/VexaWriter.h"

namespace {

using unittest::ground;
using V3 = ky::Vec3<float>;

constexpr const char* kHighModel = "/qv/units/life_test_high.vexa";   // one skeleton
constexpr const char* kLandModel = "/qv/units/life_test_land.vexa";   // two skeletons
constexpr const char* kSkirt = "/qv/decals/life_test_skirt.json";
constexpr const char* kLayered = "/qv/units/life_test_layered.json";  // a model per layer, a skirt on land
constexpr const char* kParker = "/qv/units/life_test_parker.json";    // parks; its wreck frees the ground
constexpr const char* kSquatter = "/qv/units/life_test_squatter.json";  // parks; its wreck keeps the stamp
constexpr const char* kFlier = "/qv/units/life_test_flier.json";      // leaves a wreck that falls

// The skeletons are empty; their number is the mark by which a test tells which model a unit took.
// The string is built from the byte range, so zero bytes inside the file do not cut it short.
std::string vexa(int skeletons)
{
    ky::Ref<vorl::VexaResource> model(new vorl::VexaResource);
    for (int i = 0; i < skeletons; ++i)
        model->skeletons.push_back(ky::Ref<vorl::AnimSkeleton>(new vorl::AnimSkeleton));
    const std::vector<uint8_t> bytes = vorl::writeVexa(*model);
    return std::string(bytes.begin(), bytes.end());
}

// Both variants are the same unit except for remove_ground_cost_stamp, so a difference in the
// stamp after death can come from that flag alone.
std::string parker(bool freesGround)
{
    return std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"], "max_health": 100,
        "build_metal_cost": 20, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2},
        "command_caps": ["ORDER_Move"], "wreckage": {"remove_ground_cost_stamp": )") +
           (freesGround ? "true" : "false") + R"(},
        "navigation": {"type": "land-small", "move_speed": 10, "park_stamp": {"shape": "sphere", "cost": 6,
            "type_data": [{"move_type": "land-small", "stamp_type": "wall"}]}}})";
}

// The specs name the models and the decal by path, so all of them go into the same set of files
// before a harness is built from it.
SimHarnessOptions lifeWorld(int threads = 1)
{
    SimHarnessOptions o = unittest::unitWorld(threads);
    o.files.emplace_back(kHighModel, vexa(1));
    o.files.emplace_back(kLandModel, vexa(2));
    // The model test expects this decal to be there still after ten ticks and a save and load,
    // with its lifetime of 0.
    o.files.emplace_back(kSkirt, R"({"material_spec": {}, "lifetime": 0})");
    // The orbital entry comes first and has no skirt. Taking the first entry by mistake would
    // therefore show twice: one skeleton instead of two, and no decal.
    o.files.emplace_back(kLayered, std::string(R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Tank"],
        "max_health": 100, "build_metal_cost": 20, "mesh_bounds": [4, 4, 4], "physics": {"radius": 2},
        "model": [{"layer": "WL_Orbital", "filename": ")") + kHighModel + R"("},
                  {"layer": "WL_LandHorizontal", "filename": ")" + kLandModel + R"(", "skirt_decal": ")" +
                             kSkirt + R"("}]})");
    o.files.emplace_back(kParker, parker(true));
    o.files.emplace_back(kSquatter, parker(false));
    o.files.emplace_back(kFlier, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Air"], "max_health": 100,
        "build_metal_cost": 20, "mesh_bounds": [4, 4, 2], "physics": {"radius": 2}, "wreckage_health_frac": 0.5,
        "command_caps": ["ORDER_Move"], "navigation": {"type": "air", "move_speed": 30}})");
    return o;
}

struct LifeWorld {
    explicit LifeWorld(const SimHarnessOptions& o = lifeWorld()) : h(o)
    {
        red = h.addArmy("red");
        h.tick(1);
    }
    // Pass built = false for a unit still under construction. A failed spawn is reported with its
    // path, and the null pointer is still returned.
    SimUnit* spawn(const char* path, V3 at, bool built = true)
    {
        SimUnit* u = h.spawnUnit(red, path, at, built);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    size_t decals()
    {
        // The comparison is worked out before the +=, so each decal adds 1 and any other entity
        // adds 0.
        size_t n = 0;
        for (const auto& e : h.world().liveEntities)
            n += e->asDynamicDecal() != nullptr;
        return n;
    }
    // Sets just the planet and the ground position, which is what a move to a place needs here.
    TargetMessage spot(float x, float y)
    {
        TargetMessage t;
        t.planetId = h.world().planets[0]->id();
        t.position = ground(x, y);
        return t;
    }
    SimHarness h;
    SimArmy* red = nullptr;
};

TEST(SimUnitModel, ANewUnitLaysItsSkirtAndALoadedOneTakesTheModelOfItsSurface)
{
    LifeWorld w;
    SimUnit* u = w.spawn(kLayered, ground(0, 0));
    ASSERT_NE(u->model(), nullptr);
    EXPECT_EQ(u->model()->skeletons.size(), 2u) << "spawned on land, with the land entry";
    ASSERT_EQ(w.decals(), 1u) << "the land entry's skirt";
    const SimDynamicDecal* skirt = nullptr;
    // The loop would keep the last decal it meets; the count of exactly one asserted above makes
    // that the skirt of u.
    for (const auto& e : w.h.world().liveEntities)
        if (e->asDynamicDecal())
            skirt = e->asDynamicDecal();
    EXPECT_EQ(skirt->specPath(), kSkirt);
    w.h.tick(10);
    // The id is what links the two worlds: the loaded unit is a new object, found again by the
    // same number.
    const uint32_t id = u->id();
    savetest::SavedGame save(w.h, "life_model");

    // Built, free and on land: its voxel says land, where a fallback would
    // have given a built unit the orbital entry.
    SimHarness r(savetest::loadedFrom(lifeWorld(), save.path));
    SimUnit* back = r.world().getUnit(id);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->model(), nullptr);
    EXPECT_EQ(back->model()->skeletons.size(), 2u);
    // Counted by hand because r is a bare SimHarness without the helper of LifeWorld. If loading
    // laid a skirt as a new spawn does, the count would be 2.
    size_t decals = 0;
    for (const auto& e : r.world().liveEntities)
        decals += e->asDynamicDecal() != nullptr;
    EXPECT_EQ(decals, 1u) << "the saved skirt comes back; the loaded unit lays no second one";
}

TEST(SimUnitDeath, AWreckFreesTheGroundItParkedOnOnlyWhenItsWreckageSaysSo)
{
    // Both settings run in a world of their own, so no stamp or wreck of the first run can touch
    // the second.
    for (const bool frees : {true, false}) {
        SCOPED_TRACE(frees);
        LifeWorld w;
        SimUnit* u = w.spawn(frees ? kParker : kSquatter, ground(0, 0));
        // The unit gets no order, so these ticks give it time to stand still and park. Without a
        // stamp here the checks after its death would prove nothing.
        w.h.tick(30);
        nav::Agent* agent = u->navAgent();
        ASSERT_NE(agent, nullptr);
        ASSERT_NE(agent->mParkStamp, nullptr) << "standing still, it parks";
        // Dead and destroyed are separate states: a unit that leaves a wreck is dead, but its
        // object, body and agent remain.
        u->setDead(w.h.world().now());
        ASSERT_TRUE(u->isDead());
        ASSERT_FALSE(u->isDestroyed()) << "it leaves a wreck";
        // The wreck keeps the very same agent, so the stamp read through the old pointer is the
        // wreck's own.
        ASSERT_EQ(u->navAgent(), agent);
        // With frees true the stamp must be gone at once, without a tick in between; with frees
        // false it must still be there.
        EXPECT_EQ(agent->mParkStamp != nullptr, !frees);
        EXPECT_FALSE(u->dynamicObj()->allowPushing) << "nothing pushes a wreck";
        // As long a wait as the one that let the living unit park, so an agent that still parked
        // would have a stamp again by now.
        w.h.tick(30);
        EXPECT_EQ(agent->mParkStamp != nullptr, !frees) << "a freed wreck never parks again";
    }
}

TEST(SimUnitDeath, AFliersWreckFallsOnWithItsMotion)
{
    LifeWorld w;
    SimUnit* u = w.spawn(kFlier, ground(0, 0));
    // The goal lies 80 away along y, so that the flier is still under way when it is killed.
    ASSERT_TRUE(w.h.world().issueMove({u}, w.spot(0, 80), false, false));
    w.h.tick(20);
    DynamicObj* body = u->dynamicObj();
    ASSERT_NE(body, nullptr);
    // A copy, taken before setDead. A reference would compare the body with itself below.
    const V3 velocity = body->velocity;
    // A body at rest would pass the equality checks with zeros, so real speed is required first.
    ASSERT_GT(ky::length(velocity), 1.0f) << "flying";
    u->setDead(w.h.world().now());
    ASSERT_FALSE(u->isDestroyed()) << "in the air, the wreck is not gone";
    // Compared exactly: no tick runs between the copy and this line, so death itself must leave
    // the velocity as it was. The previous velocity has to match it too.
    EXPECT_EQ(body->velocity, velocity);
    EXPECT_EQ(body->prevVelocity, velocity);
    EXPECT_TRUE(body->hasVelocity);
    EXPECT_TRUE(body->anySurfaceMesh);
    EXPECT_FALSE(body->allowPushing);
}

TEST(SimUnitRecon, ACarriedUnitsRecordRidesWithItsCarrier)
{
    transporttest::TransportWorld w;
    SimUnit* t = w.spawn(transporttest::kTransport, ground(0, 0));
    SimUnit* cargo = w.spawn(transporttest::kTank, ground(5, 0));
    w.h.tick(5);
    // The tank is loaded from 5 away, and the result is asserted because the rest of the test
    // needs it aboard.
    ASSERT_TRUE(t->transporter()->load(w.now(), cargo->transportable(), false));
    w.world().issueMove({t}, ordertest::OrderWorld::spotOn(w.world().planets[0]->id(), 70), false, false);
    // Enough ticks for the carrier to get well on its way to the spot at 70; the distance check
    // below confirms that it moved.
    w.h.tick(40);
    const V3 at = cargo->getCurrentPosition();
    // This gives the last check its force: a record left at the loading place would be more than
    // 20 away and could not pass a limit of 3.
    ASSERT_GT(ky::length(at - w.onGround(5, 0)), 20.0f) << "carried away";
    ASSERT_NE(cargo->reconRecord(), nullptr);
    // A margin instead of equality, as the start of the record's segment need not be the cargo's
    // exact current position.
    EXPECT_LT(ky::length(cargo->reconRecord()->segmentStart() - at), 3.0f);
}

}  // namespace
