// The AI's teleporters on two planets: switched off without a wanted link,
// linked toward a preferred destination that has teleporters and a main
// base, switched on once the link is wanted, and never switched when they
// have nothing to save.
#include <gtest/gtest.h>

#include "AIBaseWorld.h"
#include "ai/AIBrain.h"
#include "ai/AITeleporter.h"
#include "ai/EconomyManager.h"
#include "ai/PlanetManager.h"
#include "sim/units/SimUnit.h"
#include "sim/units/Teleporter.h"
#include "sim/world/SimWorld.h"
#include "trelproto/records/Stances.h"

namespace {

using basetest::baseWorld;
using basetest::BaseWorldOptions;
using unittest::ground;

constexpr const char* kFreeGate = "/qv/units/ai_teleporter_free_gate.json";

struct World {
    World() : h(options()), brain(*h.brains()[0])
    {
        h.tick(2);
        here = brain.planetManagerFor(h.sim().world().planets[0].get());
        there = brain.planetManagerFor(h.sim().world().planets[1].get());
    }
    static AIHarnessOptions options()
    {
        BaseWorldOptions b;
        b.files.emplace_back(kFreeGate, basetest::structureJson(R"("UNITTYPE_Structure", "UNITTYPE_Teleporter")",
                                                                R"(, "teleporter": {"energy_demand": 0})"));
        b.beforeBrains = [](SimHarness& h) {
            SimArmy* army = h.world().armies[0].get();
            h.spawnUnit(army, basetest::kTeleporter, ground(), true, 0);
            h.spawnUnit(army, kFreeGate, ground(40, 0), true, 0);
            h.spawnUnit(army, basetest::kTeleporter, ground(), true, 1);
        };
        AIHarnessOptions o = baseWorld(b);
        PlanetConfig second = o.sim.planets[0];
        second.name = "second planet";
        second.position = ky::Vec3<float>{-20000.0f, 0.0f, 0.0f};
        o.sim.planets.push_back(second);
        return o;
    }
    AIHarness h;
    AIBrain& brain;
    PlanetManager* here = nullptr;
    PlanetManager* there = nullptr;
};

// Teleporters draw energy in pairs: of three (demands 100, 0 and 100) two
// can pair, so the potential drain takes two thirds of their 200.
TEST(AITeleporters, OnlyTeleportersThatCanPairCountInThePotentialDrain)
{
    World w;
    const EconomyManager& e = *w.brain.economyManager();
    EXPECT_FLOAT_EQ(e.potentialDrain.energy, -200.0f * 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(e.potentialDrain.metal, 0.0f);
}

TEST(AITeleporters, LinkTowardAPreferredDestinationAndSwitchOnlyWhatDraws)
{
    World w;
    ASSERT_TRUE(w.here && w.there);
    ASSERT_EQ(w.here->teleporters().size(), 2u);
    ASSERT_EQ(w.there->teleporters().size(), 1u);
    AITeleporter& gate = *w.here->teleporters()[0];
    AITeleporter& free = *w.here->teleporters()[1];
    AITeleporter& far = *w.there->teleporters()[0];
    ASSERT_TRUE(w.there->mainBase());

    // No destination and no link: off, every update; a gate that draws
    // nothing and builds nothing is left alone.
    EXPECT_EQ(gate.unit()->energyStance(), EnergyStance::Conserve);
    EXPECT_EQ(far.unit()->energyStance(), EnergyStance::Conserve);
    gate.unit()->setEnergyStance(EnergyStance::Consume);
    free.unit()->setEnergyStance(EnergyStance::Consume);
    w.h.tick(2);
    EXPECT_EQ(gate.unit()->energyStance(), EnergyStance::Conserve);
    EXPECT_EQ(free.unit()->energyStance(), EnergyStance::Consume);
    EXPECT_FALSE(gate.isLinkWanted());
    EXPECT_EQ(gate.linkedPlanet(), nullptr);

    // A preferred destination with a teleporter near its main base: linked
    // there, and on once the link stands.
    gate.addDestination(w.there->planet(), true);
    EXPECT_TRUE(gate.hasUnlinkedDestination());
    w.h.tick(3);
    EXPECT_EQ(gate.linkedPlanet(), w.there->planet());
    EXPECT_EQ(gate.unit()->teleporter()->partner(), far.unit()->teleporter());
    EXPECT_FALSE(gate.hasUnlinkedDestination());
    EXPECT_TRUE(gate.isLinkWanted());
    // The far gate wants it too: its partner's record asks for its planet.
    EXPECT_TRUE(far.isLinkWanted());
    w.h.tick(2);
    EXPECT_EQ(gate.unit()->energyStance(), EnergyStance::Consume);
    EXPECT_EQ(far.unit()->energyStance(), EnergyStance::Consume);
}

}  // namespace
