// The orbital transfer: a platoon answers another planet's orbital-unit
// request by flying to that planet's main base, listed under the planet
// while it travels, and ends in that planet's pool once none of its units
// is in transit; a requester without a main base is not answered.
#include <gtest/gtest.h>

#include <limits>

#include "StrategyTestSupport.h"
#include "ai/BaseManager.h"
#include "ai/InterplanetaryRequests.h"
#include "ai/platoons/PlanetTransferTasks.h"
#include "ai/platoons/Platoon.h"
#include "ai/platoons/PlatoonManager.h"
#include "sim/units/SimUnit.h"

namespace {

using unittest::ground;

// Transfer sets up a two-planet world, files a request for the gas giant and gives a platoon of
// two orbiters on the small planet the transfer task. The order matters: base and request must
// exist before setTask, because that is when the task looks for a request to answer. The tests
// then call the task's tick themselves and follow its return value, its state and the list of
// platoons heading for the gas giant.
constexpr const char* kOrbiter = "/qv/units/transfer_test_orbiter.json";

strattest::World::Options transferWorld()
{
    strattest::World::Options o = strattest::World::withGasGiant();
    o.files = {
        {kOrbiter, R"({"unit_types": ["UNITTYPE_Mobile", "UNITTYPE_Orbital"], "max_health": 100,
            "mesh_bounds": [2, 2, 2], "physics": {"radius": 1}})"},
        {"/qv/units/unit_list.json", std::string(R"({"units": [")") + kOrbiter + R"("]})"},
    };
    return o;
}

struct Transfer {
    strattest::World w{transferWorld()};
    ky::Ref<OrbitalUnitRequest> request;
    ky::Ref<Platoon> platoon;
    std::vector<SimUnit*> units;

    explicit Transfer(bool gasHasMainBase)
    {
        w.tickUntil(5000);
        PlanetManager& gas = w.manager(1);
        if (gasHasMainBase)
            gas.setMainBase(gas.createAIBase(ky::Vec3<float>{-20000.0f, 0.0f, 1000.0f}, gas.baseRadius()));
        request = new OrbitalUnitRequest(&gas);
        // Put in ahead of the list's first item.
        request->insertBefore(w.brain().interplanetaryRequests().orbitalRequests.nextItem());
        platoon = w.manager(0).platoonManager()->createPlatoon();
        for (float x : {-20.0f, -15.0f})
            units.push_back(w.spawn(w.own(), kOrbiter, ground(x, 0)));
        w.h->tick();
        for (SimUnit* u : units) {
            // Taken from the manager's hold before joining the platoon, so no unit belongs to two
            // groups.
            w.manager(0).platoonManager()->removeUnit(u);
            platoon->addUnit(u, 1);
        }
        platoon->setTask(PlatoonTaskType::TransferOrbitalToPlanet);
        task()->nextTickTime = std::numeric_limits<int32_t>::max();  // ticked here
    }
    PlatoonTransferOrbitalToPlanetTask* task()
    {
        // The cast holds only while the transfer task is set, so it must not be used after
        // setTask(None).
        return static_cast<PlatoonTransferOrbitalToPlanetTask*>(platoon->task());
    }
    const std::vector<ky::Ref<Platoon>>* heading()
    {
        // Null until a platoon has been listed for the planet; afterwards the entry stays, even
        // when empty.
        return w.brain().interplanetaryRequests().platoonsByPlanet.find(w.manager(1).planet()->id());
    }
};

TEST(TransferOrbitalToPlanetTask, FliesToTheRequestersMainBaseAndEndsInItsPool)
{
    Transfer t(true);
    PlanetManager& gas = t.w.manager(1);
    ASSERT_EQ(t.task()->request(), t.request.get());
    EXPECT_TRUE(t.request->satisfied) << "the request is taken";
    EXPECT_EQ(t.task()->destinationPlanet(), gas.planet());
    EXPECT_EQ(t.task()->destination(), gas.mainBase()->center());
    EXPECT_TRUE(t.platoon->transferring);
    ASSERT_NE(t.heading(), nullptr);
    EXPECT_EQ(t.heading()->size(), 1u);

    EXPECT_EQ(t.task()->tick(), 50);
    EXPECT_EQ(t.task()->state(), PlatoonTransferOrbitalToPlanetTask::Travelling);
    // The platoon changes managers on the first travelling tick, before its units have arrived.
    EXPECT_EQ(t.platoon->planetManager(), &gas);
    // In transit while a unit is off any planet.
    t.units[0]->setPlanet(t.w.now(), nullptr);
    // The test never moves units[1]. What holds the task back is a unit without a planet, not one
    // that is still elsewhere.
    EXPECT_EQ(t.task()->tick(), 10);
    t.units[0]->setPlanet(t.w.now(), gas.planet());
    EXPECT_EQ(t.task()->tick(), 0);
    EXPECT_EQ(t.task()->state(), PlatoonTransferOrbitalToPlanetTask::Done);
    EXPECT_EQ(t.task()->tick(), -1);
    EXPECT_FALSE(t.platoon->transferring);
    // Finishing empties the platoon into the pool, and the count of 1 below rules out a unit
    // listed twice.
    EXPECT_EQ(t.platoon->numUnits(), 0u);
    const std::vector<SimUnit*> pool = gas.platoonManager()->unassignedPool()->units();
    for (SimUnit* u : t.units)
        EXPECT_EQ(std::count(pool.begin(), pool.end(), u), 1) << "in the destination's pool";
    // Replacing the task comes before the list is read; the entry is then empty but not null.
    t.platoon->setTask(PlatoonTaskType::None);
    EXPECT_TRUE(t.heading()->empty());
}

TEST(TransferOrbitalToPlanetTask, ARequesterWithoutAMainBaseIsNotAnswered)
{
    Transfer t(false);
    // Done as soon as it is set, with the request left unsatisfied and so still open to another
    // platoon.
    EXPECT_EQ(t.task()->state(), PlatoonTransferOrbitalToPlanetTask::Done);
    EXPECT_FALSE(t.request->satisfied);
    EXPECT_FALSE(t.platoon->transferring);
    EXPECT_EQ(t.heading(), nullptr);
    EXPECT_EQ(t.task()->tick(), -1);
}

}  // namespace
