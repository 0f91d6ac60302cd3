// The base, build-site and production conditions, asked of a real base with
// metal spots, a walking fabber and the site store.
#include <gtest/gtest.h>

#include "AIBaseWorld.h"
#include "ai/AIBrain.h"
#include "ai/BaseManager.h"
#include "ai/BuildCondition.h"
#include "ai/BuildItem.h"
#include "ai/PlanetManager.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "specs/tests/LogCapture.h"

namespace {

using aitest::FlagOn;
using basetest::baseWorld;
using basetest::BaseWorldOptions;
using unittest::ground;

// The defaults mean "not negated, no name, no comparison", so a row sets only what its condition
// reads. Passing false for boolean usually inverts the answer: a brain without the tag "turtle"
// gives false with true and true with false.
BuildConditionSpec entry(const char* type, bool boolean = true, const char* string0 = "", const char* op = "",
                         float value = 0)
{
    BuildConditionSpec s;
    s.test_type = type;
    s.boolean = boolean;
    s.string0 = string0;
    s.compare0 = op;
    s.value0 = value;
    return s;
}

// Member order matters: brain and pm are references reached through h, so h must be declared, and
// thus built, before them. The item was given a pointer to the brain and is declared last, so this
// reference to it is released before h is destroyed.
struct World {
    World() : h(options()), brain(*h.brains()[0]), pm(*brain.planetManagers()[0])
    {
        h.tick();
        // The first test asserts that this base is the planet's main one; the IsMainBase and
        // DistFromMainBase rows depend on it.
        main = pm.createAIBase(ground(), 60);
        // Set on the far side of the planet, so both metal spots stay outside its radius and it
        // serves as the base without spots.
        other = pm.createAIBase(ky::Vec3<float>{0, 0, -120}, 60);
        fabber = h.sim().spawnUnit(h.sim().world().armies[0].get(), basetest::kFabber, ground(30, 0), true);
        // Search the site store, then let the item caches' first empty answers expire.
        for (int i = 0; i < 10; ++i)
            main->updateBuildLocationData();
        h.tick(70);
        AIBuildSpec s;
        s.name = "condition item";
        s.to_build = "BasicVehicleFactory";
        // The buffer is part of the site store's key along with footprint and layers. A different
        // value here would ask for a key the loop above never searched, and CanFindPlaceToBuild
        // would find no site.
        s.placement_rules.buffer = 5;  // the factory flags' key, searched above
        item = new BuildItem(&brain, s);
    }
    static AIHarnessOptions options()
    {
        BaseWorldOptions b;
        // Both spots lie within the main base's radius of 60, and the fabber at 30 stands next to
        // the second one.
        b.spots = {ground(0, 0), ground(25, 0)};
        // The tag is capitalised here while the cases ask for "rush", so the match has to ignore
        // case.
        b.personalityExtra = R"(, "personality_tags": ["Rush"])";
        return baseWorld(b);
    }
    // A null unit stands for asking without a builder. The list is local, so no condition object
    // is carried over in it from one call to the next.
    bool ask(const BuildConditionSpec& s, SimUnit* unit, BaseManager* base)
    {
        BuildConditionList list;
        return list.acquire(&brain, s)->checkCondition(unit, &pm, base, item.get());
    }
    AIHarness h;
    AIBrain& brain;
    PlanetManager& pm;
    BaseManager* main = nullptr;
    BaseManager* other = nullptr;
    SimUnit* fabber = nullptr;
    ky::Ref<BuildItem> item;
};

TEST(BaseConditions, AnswersOfABaseAndItsBuilder)
{
    World w;
    // With a null fabber the builder rows would quietly turn into rows without a builder.
    ASSERT_TRUE(w.fabber);
    ASSERT_EQ(w.pm.mainBase(), w.main);
    // Set by hand so that the CanDeployNavalFromBase row has a fixed answer.
    w.main->canDeployNaval = false;
    struct Case {
        BuildConditionSpec spec;
        bool withUnit;
        bool atMain;
        bool want;
    } cases[] = {
        {entry("HasPersonalityTag", true, "rush"), false, true, true},
        {entry("HasPersonalityTag", true, "turtle"), false, true, false},
        {entry("HasPersonalityTag", false, "turtle"), false, true, true},
        {entry("BaseHasEmptyMetalSpotForBasic"), false, true, true},
        {entry("BaseHasEmptyMetalSpotForBasic", false), false, true, false},
        {entry("BaseHasEmptyMetalSpotForAdvanced"), false, false, false},  // the other base has no spot
        {entry("CanFindMetalSpotToBuildBasic"), true, true, true},
        {entry("CanFindMetalSpotToBuildBasic"), false, true, false},  // needs the builder
        {entry("AllMetalSpotsFull"), false, true, false},
        {entry("IsMainBase"), false, true, true},
        {entry("IsMainBase"), false, false, false},
        {entry("BaseThreatened"), false, true, false},
        {entry("DistFromMainBase", true, "", ">", 250), false, false, true},  // half the circumference away
        {entry("DistFromMainBase", true, "", "<", 1), false, true, true},
        {entry("DistFromNearestEnemyThreat", true, "", ">", 1e30f), false, true, true},  // no enemy known
        {entry("FactoryHasOpenSlot", false), true, true, false},  // a fabber has no slots, whatever boolean says
        {entry("FactorySlotsEmpty"), true, true, true},
        {entry("CanDeployLandFromBase"), false, true, true},
        {entry("CanDeployNavalFromBase"), false, true, false},
        {entry("NeedBasicLandFactory"), false, true, false},
        {entry("CanFindPlaceToBuild", true, "BasicVehicleFactory"), true, true, true},
        {entry("CanFindPlaceToBuild", true, "BasicVehicleFactory"), false, true, false},
    };
    // All rows share one world, so a row must not rely on changes made by another.
    for (const Case& c : cases)
        EXPECT_EQ(w.ask(c.spec, c.withUnit ? w.fabber : nullptr, c.atMain ? w.main : w.other), c.want)
            << c.spec.test_type << " " << c.spec.string0 << " " << c.spec.boolean;
}

TEST(BaseConditions, ReservationsFillTheSpotsAndFeatureSpecsAreRefused)
{
    FlagOn aiLog("--ai-log");
    spectest::LogCapture log;
    World w;
    // Owns the reservations: a spot stays taken only while its entry lives here, and clearing the
    // vector frees them all.
    std::vector<std::unique_ptr<PlacementReservation>> held;
    for (const MetalSpotInfo& s : w.main->availableMetalSpots(true)) {
        ky::OBB box;
        box.center = s.position;
        box.halfExtents = {2, 2, 2};
        held.push_back(w.main->reservePlacement(box));
    }
    EXPECT_TRUE(w.ask(entry("AllMetalSpotsFull"), nullptr, w.main));
    // The fabber is passed, so the refusal comes from the reservations and not from a missing
    // builder.
    EXPECT_FALSE(w.ask(entry("CanFindMetalSpotToBuildBasic"), w.fabber, w.main));
    // A dead base's free spots do not count, the main base's always do.
    held.clear();
    // Written directly, with no tick afterwards, so no strategy evaluation can replace the state
    // before the checks below.
    w.main->activityState = BaseManager::kDeactivated;
    EXPECT_FALSE(w.ask(entry("AllMetalSpotsFull"), nullptr, w.main));
    // No enemy was spawned; the deactivated state alone makes the base count as threatened.
    EXPECT_TRUE(w.ask(entry("BaseThreatened"), nullptr, w.main));

    BuildConditionList list;
    // Acquired here instead of through ask(), because the condition itself is needed after the
    // check to read valid().
    ky::Ref<BuildCondition> mex = list.acquire(&w.brain, entry("CanFindPlaceToBuild", true, "BasicMetalExtractor"));
    // The builder is present and the spots are free again, yet the answer is false: an extractor
    // belongs on a metal spot, which this condition does not handle.
    EXPECT_FALSE(mex->checkCondition(w.fabber, &w.pm, w.main, w.item.get()));
    EXPECT_FALSE(mex->valid());
    EXPECT_TRUE(log.contains("BuildCondition: Spec /qv/units/ai_base_extractor.json requires a feature"));
}

}  // namespace
