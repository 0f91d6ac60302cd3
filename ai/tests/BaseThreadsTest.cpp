// Two AI armies found bases, search sites and check placements as parallel
// brain jobs: the same bases, sites and rally points at 1 and 8 threads
// (and, under ThreadSanitizer, no shared write between the brains).
#include <gtest/gtest.h>

#include <sstream>

#include "AIBaseWorld.h"
#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/BuildItem.h"
#include "ai/PlanetManager.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"

namespace {

using basetest::baseWorld;
using unittest::ground;

// Plays twenty rounds of a world with two AI armies and writes what each brain holds into one
// string, which the test compares between a run at 1 thread and a run at 8. After each advance it
// walks the brains, their bases and the build locations in a fixed order, so equal decisions give
// equal text.
std::string play(int threads)
{
    basetest::BaseWorldOptions b;
    b.aiArmies = 2;
    b.threads = threads;
    b.spots = {ground(0, 0), ground(25, 0), ky::Vec3<float>{0, 20, -120}};
    // Each army gets one fabber before the brains exist, one between the first two spots and one
    // beside the third, so the armies start apart.
    b.beforeBrains = [](SimHarness& h) {
        h.spawnUnit(h.world().armies[0].get(), basetest::kFabber, ground(10, 0), true);
        h.spawnUnit(h.world().armies[1].get(), basetest::kFabber, ky::Vec3<float>{0, 10, -120}, true);
    };
    AIHarness h(baseWorld(b));
    std::vector<ky::Ref<BuildItem>> items;
    for (const ky::Ref<AIBrain>& brain : h.brains()) {
        AIBuildSpec s;
        s.name = "factory";
        s.to_build = "BasicVehicleFactory";
        s.placement_rules.buffer = 5;
        // Items are pushed in brain order, because the loop below uses items[i] for brain i.
        items.push_back(new BuildItem(brain.get(), s));
    }
    std::ostringstream out;
    for (int second = 0; second < 20; ++second) {
        h.tick(10);
        for (size_t i = 0; i < h.brains().size(); ++i) {
            PlanetManager& pm = *h.brains()[i]->planetManagers()[0];
            out << "t" << second << " army " << i << " rally " << formatPosition(pm.landRallyPoint()) << "\n";
            for (const ky::Ref<BaseManager>& base : pm.bases()) {
                out << " base " << base->baseId << " " << formatPosition(base->center()) << " spots "
                    << base->availableMetalSpots(true).size() << " deploy " << formatPosition(base->landDeployPosition())
                    << "\n";
                const UnitSpec* factory = h.brains()[i]->specForFriendlyName("BasicVehicleFactory");
                // A name that does not resolve skips the locations; the base's own line is already
                // in the text.
                if (!factory)
                    continue;
                for (const BuildLocation& l :
                     base->buildLocations(BuildFootprint::of(*factory), 1, base->center(), *items[i]))
                    out << "  " << formatPosition(l.position);
                out << "\n";
            }
        }
    }
    return out.str();
}

TEST(BaseThreads, BrainsPlayTheSameBasesAtOneAndEightThreads)
{
    const std::string serial = play(1);
    // Two runs without a single base could also compare equal, so the serial text must first show
    // that one was made.
    EXPECT_NE(serial.find("base 0"), std::string::npos);
    EXPECT_EQ(play(8), serial);
}

}  // namespace
