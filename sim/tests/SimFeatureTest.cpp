// Features on a real planet of the unit test world: their first keys, the
// planet's trees, damage and destruction, removal, ghosts that hold a
// destroyed feature in the game, spec re-application and control points.

#include <gtest/gtest.h>

#include <memory>

#include "history/FeatureHistory.h"
#include "history/HistoryWorld.h"
#include "history/PlanetHistory.h"
#include "sim/components/BurningEntity.h"
#include "sim/components/FireManager.h"
#include "sim/planets/PlanetWeaponControl.h"
#include "sim/tests/PlanetLifeSupport.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconObserverSet.h"
#include "sim/units/ReconRecord.h"
#include "sim/world/Reclaimable.h"
#include "specs/FeatureSpec.h"
#include "vorl/resources/SpecLib.h"

namespace {

using planetlife::PlanetLife;
using V = ky::Vec3<float>;

// The visitor counts a leaf and then returns true through the comma operator, which lets the query
// go on to the next one. Only leaves that share a bit with the mask are visited, and the default
// mask lets all types through.
size_t leavesNear(const ky::SwizzleTree<SimFeature>& tree, const V& p, float r, uint32_t mask = ~0u)
{
    size_t n = 0;
    tree.querySphere(ky::Sphere{p, r}, [&](SimFeature*) { return ++n, true; }, mask);
    return n;
}

TEST(SimFeature, ANewFeatureStartsWithItsSpecValues)
{
    PlanetLife w;
    const int32_t t = w.now();
    // Both kinds start at a health of 0.1, far below the tree's maximum of 20. The rock has no
    // damageable part and a maximum of 0, yet its health curve still gets the same first value.
    struct Case {
        const char* path;
        bool damageable;
        float health;
        float maxHealth;
        float metal;
        uint32_t types;
    } cases[] = {
        {planetlife::kTree, true, 0.1f, 20, 5, FEATURETYPE_Reclaimable | FEATURETYPE_Burnable},
        {planetlife::kRock, false, 0.1f, 0, 50, FEATURETYPE_Reclaimable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both cases stand on the same spot, and the tree queries after the loop count on finding
        // them together there.
        SimFeature* f = w.feature(c.path, unittest::ground(10, 0));
        ASSERT_TRUE(f->spec());
        const FeatureHistory& h = f->featureHistory();
        EXPECT_EQ(f->damageable() != nullptr, c.damageable);
        EXPECT_EQ(f->asFeature(), f);
        EXPECT_FLOAT_EQ(h.health.sample(float(t)), c.health);
        EXPECT_FLOAT_EQ(h.maxHealth.sample(float(t)), c.maxHealth);
        EXPECT_FLOAT_EQ(h.currentReclaimValue.sample(float(t)), c.metal);
        EXPECT_FLOAT_EQ(h.totalReclaimValue.sample(float(t)), c.metal);
        EXPECT_EQ(h.featureFlags.sample(float(t)), 0u);
        EXPECT_EQ(f->featureTypes(), c.types);
        EXPECT_TRUE(f->inTrees());
        // The map's at() throws for a missing id, so a feature the planet does not know fails the
        // test here instead of adding an empty entry.
        EXPECT_EQ(w.planet().entities.at(f->id()), f);
        TargetMessage target = f->getTarget();
        EXPECT_EQ(target.planetId, w.planet().id());
        EXPECT_EQ(target.data.entityId(), f->id());
        EXPECT_FALSE(f->reconRecord());  // nobody watches a standing feature
    }
    // The placement tree holds the placement box; leaves carry the types.
    EXPECT_EQ(leavesNear(w.planet().featurePlacementTree, unittest::ground(10, 2.9f), 0.01f, FEATURETYPE_Burnable),
              0u);
    // The query reaches from 2.89 to 2.91 along y, just inside the rock's box. The burnable query
    // above finds nothing there, so the tree's box ends before that.
    EXPECT_EQ(leavesNear(w.planet().featurePlacementTree, unittest::ground(10, 2.9f), 0.01f, FEATURETYPE_Reclaimable),
              1u);  // the rock's box reaches 3 along y
    // Without a mask the same spot yields both leaves, the tree's and the rock's.
    EXPECT_EQ(leavesNear(w.planet().featureTree, unittest::ground(10, 0), 0.5f), 2u);
}

TEST(SimFeature, AnyDamageDestroysADamageableFeature)
{
    PlanetLife w;
    SimFeature* f = w.feature(planetlife::kTree, unittest::ground(0, 10));
    // The feature retires during the test and the planet drops it, so this reference keeps it
    // readable for the last checks.
    ky::Ref<SimFeature> hold(f);
    // Health starts at 0.1, so a loss of 0.5 is already more than enough, despite the maximum of
    // 20.
    f->adjustHealth(&w.world(), -0.5f, w.now());
    w.h.tick();
    EXPECT_TRUE(f->isDestroyed());
    EXPECT_FALSE(f->inTrees());
    EXPECT_EQ(leavesNear(w.planet().featureTree, unittest::ground(0, 10), 1), 0u);
    // A standing feature has no recon record, so this one came with the destruction. The assert
    // guards the dereference in the next line.
    ASSERT_TRUE(f->reconRecord());
    EXPECT_EQ(f->reconRecord()->state(), ReconRecord::State::Destroyed);
    EXPECT_FALSE(f->burningEntity());
    // A world without armies has nobody to hold a ghost: it retires.
    w.h.tick(3);
    // A retire time of -1 means that the feature has not retired.
    EXPECT_NE(f->history()->retireTime(), -1);
    EXPECT_TRUE(f->history()->frozen());
    EXPECT_EQ(w.planet().entities.count(f->id()), 0u);
}

TEST(SimFeature, RemovalFromTheGameRetiresAFeatureWithoutHealth)
{
    PlanetLife w;
    SimFeature* f = w.feature(planetlife::kRock, unittest::ground(-10, 0));
    ky::Ref<SimFeature> hold(f);
    ASSERT_FALSE(f->damageable());
    const int32_t t = w.now();
    f->removeFromGame(t, -1);
    f->removeFromGame(t + 100, -1);  // the first removal's time stays
    // The retire time and the removal from the trees take effect within the call. The frozen
    // history and the planet's map are checked only after the next tick.
    EXPECT_EQ(f->history()->retireTime(), t);
    EXPECT_FALSE(f->inTrees());
    // Unlike destruction by damage, plain removal leaves no recon record behind.
    EXPECT_FALSE(f->reconRecord());
    w.h.tick();
    EXPECT_TRUE(f->history()->frozen());
    EXPECT_EQ(w.planet().entities.count(f->id()), 0u);
}

TEST(SimFeature, ReclaimedToNothingItShowsDestroyed)
{
    PlanetLife w;
    SimFeature* f = w.feature(planetlife::kRock, unittest::ground(0, -10));
    ASSERT_TRUE(f->reclaimable());
    // Nothing else creates a record for a standing feature, and the check at the end needs one to
    // read the state from.
    f->ensureReconRecord(w.now(), true);
    const int32_t t = w.now();
    // The rock holds 50, so asking for 60 returns 50 and empties it. The record shows Destroyed
    // straight away, with no tick in between.
    EXPECT_FLOAT_EQ(f->reclaimable()->reclaim(60, t), 50);
    EXPECT_EQ(f->reconRecord()->state(), ReconRecord::State::Destroyed);
}

TEST(SimFeature, ADestroyedFeatureStaysWhileAnotherArmyHoldsItsGhost)
{
    PlanetLife w;
    SimArmy* watcher = w.army();
    const V at = unittest::ground(20, 20);
    SimFeature* f = w.feature(planetlife::kTree, at);
    ky::Ref<SimFeature> hold(f);
    f->ensureReconRecord(w.now(), true);
    w.h.tick();
    // The army knows the tree (code 2) and sees nothing: the ghost stays.
    EXPECT_EQ(reconLevel(f->reconRecord()->code(int32_t(watcher->index()))), kReconGhostBuilt);
    f->adjustHealth(&w.world(), -1, w.now());
    // In a world without armies, one tick and then three more were enough to retire a destroyed
    // tree. Here five pass and the retire time is still -1, because the watcher's ghost holds the
    // feature.
    w.h.tick(5);
    EXPECT_TRUE(f->isDestroyed());
    EXPECT_EQ(f->history()->retireTime(), -1);
    EXPECT_TRUE(f->reconRecord()->isGhostedByOthers());

    // Once the army has the spot in sight it forgets the tree, which then retires.
    ReconObserverItem eye;
    // The observer is registered at the tree's own position, so a radius of 50 surely covers it.
    eye.radius = 50;
    // Sensors are registered under the army's index, the same key the record's code() takes, and
    // not under its entity id.
    ReconObserverSet sensors(w.world().reconDatabase.get(), int32_t(watcher->index()), int32_t(w.planet().id()));
    const ReconObserverItem items[] = {eye};
    sensors.registerItems(items, at);
    w.h.tick(3);
    EXPECT_NE(f->history()->retireTime(), -1);
    // The retire time comes first and the freezing is checked one tick later, so the two are
    // tested apart.
    w.h.tick();
    EXPECT_TRUE(f->history()->frozen());
}

TEST(SimFeature, ReappliedSpecsRebuildTreesFiresAndControlPoints)
{
    PlanetLife w;
    SimFeature* cp = w.feature(planetlife::kControlPoint, unittest::ground(0, 30));
    ASSERT_TRUE(cp->controlPoint());
    EXPECT_EQ(w.planet().weaponControl.entries().size(), 1u);
    cp->applySpec(w.now(), false);
    cp->applySpec(w.now(), false);
    // One point, one entry: a re-application replaces it.
    ASSERT_EQ(w.planet().weaponControl.entries().size(), 1u);
    // Ask the feature for its control point again after each applySpec, since a pointer kept from
    // before may name the replaced entry.
    EXPECT_EQ(w.planet().weaponControl.entries().front(), cp->controlPoint());

    SimFeature* tree = w.feature(planetlife::kTree, unittest::ground(30, 0));
    ky::Ref<SimFeature> hold(tree);
    // Shows that a standing tree does have a burning entity, so its absence at the end is the work
    // of the destruction.
    ASSERT_TRUE(tree->burningEntity());
    tree->adjustHealth(&w.world(), -1, w.now());
    w.h.tick();
    ASSERT_TRUE(tree->isDestroyed());
    // Applying a spec to a destroyed feature must not bring it back: it stays out of the trees and
    // gets no new burning entity, though its maximum health still reads 20.
    tree->applySpec(w.now(), false);
    EXPECT_FALSE(tree->inTrees());
    EXPECT_FALSE(tree->burningEntity());
    EXPECT_FLOAT_EQ(tree->featureHistory().maxHealth.sample(float(w.now())), 20);
}

TEST(SimFeature, AChangedSpecFileReachesTheFeature)
{
    PlanetLife w;
    SimFeature* rock = w.feature(planetlife::kRock, unittest::ground(-30, 0));
    ASSERT_EQ(rock->featureTypes(), uint32_t(FEATURETYPE_Reclaimable));
    // The order matters: the new content is written before the path is announced, then the pool
    // runs, and the tick comes last, before the feature is checked.
    w.h.content().write(planetlife::kRock, planetlife::featureJson(R"("feature_types": ["Metal_Spot"])"));
    w.h.content().specLib().notifyPathChanged(planetlife::kRock);
    w.h.content().pool().run();
    w.h.tick();
    EXPECT_EQ(rock->featureTypes(), uint32_t(FEATURETYPE_Metal_Spot));
    // The values written when it was new stay.
    EXPECT_FLOAT_EQ(rock->featureHistory().totalReclaimValue.sample(float(w.now())), 50);
    // The leaf has to follow the new types as well. One match for the new type and none for the
    // old shows that no leaf with the old mask was left behind.
    EXPECT_EQ(leavesNear(w.planet().featureTree, unittest::ground(-30, 0), 0.5f, FEATURETYPE_Metal_Spot), 1u);
    EXPECT_EQ(leavesNear(w.planet().featureTree, unittest::ground(-30, 0), 0.5f, FEATURETYPE_Reclaimable), 0u);
}

TEST(ControlPointEntry, TheWeaponAnswersToTheArmyHoldingEveryPoint)
{
    PlanetLife w;
    SimArmy* a = w.army();
    SimArmy* b = w.armyAt(1);
    std::vector<SimFeature*> points;
    for (int i = 0; i < 5; ++i)
        points.push_back(w.feature(planetlife::kControlPoint, unittest::ground(float(i) * 5, 40)));
    const PlanetHistory& h = w.planet().planetHistory();
    // Reads the controller from the planet's history, which stores the army's id. Where the live
    // pointer is null, the curve holds 0xFFFFFFFF.
    auto controller = [&](int32_t t) { return h.weaponInfo.sample(float(t)).controllingArmy; };
    int32_t t = w.now();
    for (int i = 0; i < 4; ++i)
        points[size_t(i)]->controlPoint()->setClaim(a, t);
    // Four of five points are not enough, however clear the lead.
    EXPECT_EQ(w.planet().weaponControl.controllingArmy(), nullptr);
    EXPECT_EQ(controller(t), 0xFFFFFFFFu);
    // The fifth claim completes the set, and control is written at the time of that claim. Later
    // claims use rising times so that each sample reads its own change.
    points[4]->controlPoint()->setClaim(a, t + 100);
    EXPECT_EQ(controller(t + 100), a->id());
    // One point lost ends a's control at once but gives b nothing, since b holds only one of five.
    points[2]->controlPoint()->setClaim(b, t + 200);
    EXPECT_EQ(controller(t + 200), 0xFFFFFFFFu);
    // A null claim frees the point from b. That leaves four for a and one unclaimed, so still
    // nobody controls the weapon.
    points[2]->controlPoint()->setClaim(nullptr, t + 300);
    EXPECT_EQ(w.planet().weaponControl.controllingArmy(), nullptr);
}

}  // namespace
