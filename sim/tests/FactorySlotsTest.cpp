// Factory-stored objects: the slot row a unit gets from its factory spec,
// bindings in and out of it, readiness of what it keeps, the recorded
// ammunition count, the binding's load step and what death and teardown do
// with stored objects.
#include <gtest/gtest.h>

#include <cmath>

#include "SimTestSupport.h"
#include "UnitTestSupport.h"
#include "history/FactoryObjectBindingHistory.h"
#include "history/UnitHistory.h"
#include "sim/entities/FactoryObjectBinding.h"
#include "sim/units/SimAttachable.h"
#include "sim/units/SimUnit.h"
#include "sim/world/SimWorld.h"
#include "vorl/resources/VexaRecords.h"

namespace {

using unittest::ground;

// These paths are both the keys under which the specs are registered and text that the log
// expectations splice in. The loggers name a unit by its spec path, so a renamed file stays
// consistent as long as both sides use the constant.
constexpr const char* kLauncher = "/qv/units/slots_test_launcher.json";
constexpr const char* kWideLauncher = "/qv/units/slots_test_wide_launcher.json";
constexpr const char* kArmedLauncher = "/qv/units/slots_test_armed_launcher.json";
constexpr const char* kMissile = "/qv/units/slots_test_missile.json";
constexpr const char* kWarhead = "/qv/units/slots_test_warhead.json";
constexpr const char* kRound = "/qv/ammo/slots_test_round_ammo.json";
constexpr const char* kMissileModel = "/qv/units/slots_test_missile.vexa";
constexpr const char* kLauncherModel = "/qv/units/slots_test_launcher.vexa";

// Harness plus specs for one test. The specs go in through the options while the harness is
// constructed, and the two models are written in the constructor body, so both are in place before
// a test can spawn anything.
struct SlotWorld {
    explicit SlotWorld(int threads = 1) : h(options(threads))
    {
        h.content().writeSkeletonModel(kMissileModel,
                                       {skeletonBone("bone_root", -1, 0, 0, 0), skeletonBone("bone_warhead", 0, 0, 0, 2)});
        // Two of the armed launcher's three spawn points are bones of its model; bone_b is not.
        h.content().writeSkeletonModel(kLauncherModel, {skeletonBone("bone_root", -1, 0, 0, 0), skeletonBone("bone_a", 0, 1, 0, 3),
                                                        skeletonBone("bone_c", 0, -1, 0, 3)});
        red = h.addArmy("red");
        blue = h.addArmy("blue");
    }
    // Static because the constructor's initializer list calls it to build h, before any member of
    // the object exists.
    static SimHarnessOptions options(int threads)
    {
        SimHarnessOptions o = unittest::unitWorld(threads);
        // This launcher names three bones but has no model. Its row length comes from the number
        // of spawn points alone, and bindings made with an explicit slot never need the bones to
        // resolve.
        o.files.emplace_back(kLauncher, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
            "build_metal_cost": 100, "factory": {"spawn_points": ["bone_a", "bone_b", "bone_c"]}})");
        o.files.emplace_back(kWideLauncher, R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
            "build_metal_cost": 100, "factory": {"spawn_points": ["bone_a", "bone_b", "bone_c", "bone_d",
            "bone_e", "bone_f", "bone_g", "bone_h"]}})");
        // The raw string breaks off inside the quotes of the filename so that the model path can
        // be spliced in. Missile and warhead both carry an attachable block, since the tests call
        // attachable() on each of them to join the two.
        o.files.emplace_back(kMissile, std::string(R"({"unit_types": ["UNITTYPE_Mobile"], "max_health": 50,
            "build_metal_cost": 50, "attachable": {}, "model": {"filename": ")") + kMissileModel + R"("}})");
        o.files.emplace_back(kWarhead, R"({"unit_types": ["UNITTYPE_Mobile"], "max_health": 50, "build_metal_cost": 50,
            "attachable": {}})");
        o.files.emplace_back(kRound, R"({"ammo_type": "AMMO_Projectile", "initial_velocity": 10, "lifetime": 5})");
        // The order bone_a, bone_c, bone_b matters: it puts the bone missing from the model at
        // slot 2, behind two that resolve. Four ammunition entries for three slots leave room for
        // one entry that fails to load.
        o.files.emplace_back(kArmedLauncher, std::string(R"({"unit_types": ["UNITTYPE_Structure"], "max_health": 100,
            "build_metal_cost": 100, "model": {"filename": ")") + kLauncherModel + R"("},
            "factory": {"spawn_points": ["bone_a", "bone_c", "bone_b"],
                        "default_ammo": [")" + kRound + R"(", "/qv/ammo/slots_test_missing_ammo.json", ")" + kRound +
                             R"(", ")" + kRound + R"("]}})");
        return o;
    }
    // Uses EXPECT, not ASSERT, because the fatal gtest macros work only in functions returning
    // void. A failed spawn is therefore recorded and the null pointer still goes back to the
    // caller.
    SimUnit* spawn(const char* path, float x, bool built = true)
    {
        SimUnit* u = h.spawnUnit(red, path, ground(x), built);
        EXPECT_NE(u, nullptr) << path;
        return u;
    }
    // Reads the recorded history at the current time, not the row itself. The tests tick after
    // changing a row and before calling this, so that the count has been recorded.
    float ammo(SimUnit* u) { return u->unitHistory().weaponCurrentAmmo.sample(float(h.world().now())); }

    SimHarness h;
    SimArmy* red = nullptr;
    SimArmy* blue = nullptr;
};

TEST(FactorySlots, RowFromSpawnPointsFillsInOrderAndRefusesBadSlots)
{
    SlotWorld w;
    simtest::LogCapture log;
    SimUnit* launcher = w.spawn(kLauncher, 0);
    SimUnit* plain = w.spawn(unittest::kTank, 20);
    ASSERT_EQ(launcher->factorySlotCount(), 3u);
    EXPECT_EQ(plain->factorySlotCount(), 0u);
    EXPECT_EQ(plain->findFreeFactorySlot(), -1);
    EXPECT_EQ(plain->getFactorySlotFillFraction(), 0.0f) << "no slots: empty, not 0 / 0";
    EXPECT_FALSE(std::isnan(plain->getFactorySlotFillFraction()));

    std::vector<SimUnit*> stored;
    for (int i = 0; i < 3; ++i) {
        stored.push_back(w.spawn(unittest::kTank, 10.0f + float(i)));
        // The search returns the lowest free index, so with slots 0 to i - 1 taken it must give i.
        // Storing in that slot then raises the fill fraction: after i = 1 it is 2 / 3.
        const int32_t slot = launcher->findFreeFactorySlot();
        EXPECT_EQ(slot, i);
        FactoryObjectBinding* b = launcher->createFactoryObjectBinding(stored.back(), slot);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(launcher->factorySlot(size_t(i)), b);
        // The history names both parties and the slot, and the binding is a world entity.
        EXPECT_EQ(b->bindingHistory().entityA, launcher->id());
        EXPECT_EQ(b->bindingHistory().entityB, stored.back()->id());
        EXPECT_EQ(b->bindingHistory().slot, uint8_t(i));
        EXPECT_EQ(b->type(), 12u);
        EXPECT_EQ(w.h.world().getEntity(b->id()), b);
        // Asked from either end, the binding answers with the opposite one. A unit that is no
        // party to it gets null, not one of the two.
        EXPECT_EQ(b->otherParty(launcher), stored.back());
        EXPECT_EQ(b->otherParty(stored.back()), launcher);
        EXPECT_EQ(b->otherParty(plain), nullptr);
        EXPECT_FLOAT_EQ(launcher->getFactorySlotFillFraction(), float(i + 1) / 3.0f);
    }
    EXPECT_EQ(launcher->findFreeFactorySlot(), -1) << "a full row";

    // Refusals: each logs and leaves the row as it was.
    SimUnit* extra = w.spawn(unittest::kTank, 30);
    // The line member holds just the tail of the message, from the bracket that closes the stored
    // object's path. The loop puts the common start in front of it.
    struct Case {
        int32_t slot;
        const char* line;
    };
    // The values sit on the edges of a row of three: -1 is just below it, 3 is the first index
    // past it, and 1 is in range but held by stored[1].
    const Case cases[] = {
        {-1, "] with invalid slot [-1]"},
        {3, "] with invalid slot [3]"},
        {1, "] in non-empty slot [1]"},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(launcher->createFactoryObjectBinding(extra, c.slot), nullptr) << c.slot;
        EXPECT_EQ(log.count(std::string("Unit [") + kLauncher + "] tried to store factory object [" +
                            unittest::kTank + c.line),
                  1)
            << c.slot;
        // Slot 1 is looked at after the out-of-range cases too, so a refusal that disturbed the
        // present occupant would show up whichever case caused it.
        EXPECT_EQ(launcher->factorySlot(1)->object(), stored[1]);
    }
    EXPECT_EQ(plain->createFactoryObjectBinding(extra, 0), nullptr) << "a unit without slots stores nothing";
}

// Readiness is checked in two stages: first a row with nothing but unready missiles, then the same
// row with a ready one added behind them. This shows that a full slot and a ready slot are
// different things.
TEST(FactorySlots, ReadyObjectsNeedEveryAttachedChildComplete)
{
    SlotWorld w;
    SimUnit* launcher = w.spawn(kLauncher, 0);
    // Slot 0: a complete missile whose warhead is still being built; slot
    // 1: an unbuilt missile; slot 2: a complete missile with a complete warhead.
    SimUnit* missileA = w.spawn(kMissile, 10);
    SimUnit* warheadA = w.spawn(kWarhead, 11, false);
    SimUnit* missileB = w.spawn(kMissile, 12, false);
    SimUnit* missileC = w.spawn(kMissile, 13);
    SimUnit* warheadC = w.spawn(kWarhead, 14);
    // Slow builders keep the unbuilt ones from decaying at once.
    BuildContribution slow[2];
    for (BuildContribution& c : slow) {
        c.node = std::make_unique<ArmyEconomy::Node>();
        c.node->effective.metal = 1;
    }
    warheadA->addContribution(slow[0]);
    missileB->addContribution(slow[1]);
    const int32_t t = w.h.world().now();
    // A result of 0 means the attachment was made. It has to hold before going on: without its
    // warhead missileA would be complete by itself and count as ready, and the expectations below
    // would test something else.
    ASSERT_EQ(warheadA->attachable()->attachTo(t, missileA->attachable(), "bone_warhead", {}), 0);
    ASSERT_EQ(warheadC->attachable()->attachTo(t, missileC->attachable(), "bone_warhead", {}), 0);
    launcher->createFactoryObjectBinding(missileA, 0);
    launcher->createFactoryObjectBinding(missileB, 1);
    w.h.tick(1);
    EXPECT_EQ(launcher->getReadyStoredObject(), nullptr);
    EXPECT_TRUE(launcher->getReadyStoredObjects().empty());
    EXPECT_EQ(w.ammo(launcher), 0.0f) << "an unbuilt warhead is not ready";

    // The ready missile goes into the last slot on purpose. The search has to pass over two
    // occupied but unready slots to find it, and the recorded count is 1 although the fill is 3 of
    // 3.
    launcher->createFactoryObjectBinding(missileC, 2);
    w.h.tick(1);
    EXPECT_EQ(launcher->getReadyStoredObject(), missileC);
    EXPECT_EQ(launcher->getReadyStoredObjects(), std::vector<SimEntity*>{missileC});
    EXPECT_EQ(w.ammo(launcher), 1.0f);

    // The stored object asks the same row from its side: its factory is complete.
    SimUnit* stored = w.spawn(unittest::kTank, 20);
    SimUnit* wide = w.spawn(kWideLauncher, 30);
    // Slot 5 is taken while 0 to 4 are empty: a binding may go into any free slot, not just the
    // next one. The lookup that follows must step over empty slots, and it answers without a tick
    // because it reads the row, not the history.
    wide->createFactoryObjectBinding(stored, 5);
    EXPECT_EQ(wide->getReadyStoredObject(), stored);
    EXPECT_FLOAT_EQ(wide->getFactorySlotFillFraction(), 1.0f / 8.0f);
    // Rules out the other explanation for the missing objects: the unfinished units were passed
    // over because they are unbuilt, not because they had died.
    EXPECT_FALSE(warheadA->isDead() || missileB->isDead());
    for (BuildContribution& c : slow)
        if (c.isLinked())
            c.unlink();  // the shares go before the world
}

TEST(FactorySlots, DefaultAmmunitionFillsTheSlotsWhoseBonesResolve)
{
    SlotWorld w;
    // The capture must exist before the spawn, since the default ammunition is added, and its
    // failures logged, while the launcher is being spawned.
    simtest::LogCapture log;
    SimUnit* launcher = w.spawn(kArmedLauncher, 0);
    // Round, missing spec, round, round: slot 0 (bone_a) takes the first
    // round; the missing spec leaves slot 1 free for the next round; the
    // last finds only slot 2, whose bone the model lacks.
    EXPECT_EQ(log.count("SimUnit::addDefaultFactoryItems: Could not load spec [/qv/ammo/slots_test_missing_ammo.json]"),
              1);
    EXPECT_EQ(log.count("SimUnit::addDefaultFactoryItems: Could not resolve spawn point for bone [bone_b]"), 1);
    ASSERT_NE(launcher->factorySlot(0), nullptr);
    ASSERT_NE(launcher->factorySlot(1), nullptr);
    EXPECT_EQ(launcher->factorySlot(2), nullptr);
    SimEntity* round = launcher->factorySlot(0)->object();
    ASSERT_NE(round, nullptr);
    // A slot holds any entity, not just units: here the stored object is a projectile made from
    // the ammunition spec. Code walking the row must not assume that it can treat the object as a
    // SimUnit.
    ASSERT_NE(round->asProjectile(), nullptr);
    ky::Vec3<float> at;
    // The model gives bone_a an offset from the root, so a round left at the launcher's origin
    // would miss this position by far more than the tolerance.
    ASSERT_TRUE(launcher->getBoneWorldPosition(w.h.world().now(), "bone_a", at));
    EXPECT_NEAR(ky::length(round->positionable()->getCurrentPosition() - at), 0.0f, 1e-4f);
    w.h.tick(1);
    EXPECT_EQ(w.ammo(launcher), 2.0f) << "rounds made complete count at once";
    // Both rounds are ready, and the single-object lookup gives the one in the lower slot.
    EXPECT_EQ(launcher->getReadyStoredObject(), round);
    EXPECT_EQ(launcher->getReadyStoredObjects().size(), 2u);
}

TEST(FactorySlots, RemovingRetiresTheBindingOnceAndLogsStrangers)
{
    SlotWorld w;
    simtest::LogCapture log;
    SimUnit* launcher = w.spawn(kLauncher, 0);
    SimUnit* a = w.spawn(unittest::kTank, 10);
    SimUnit* b = w.spawn(unittest::kTank, 12);
    launcher->createFactoryObjectBinding(a, 0);
    launcher->createFactoryObjectBinding(b, 1);
    w.h.tick(1);
    EXPECT_EQ(w.ammo(launcher), 2.0f);
    // Taken before the removal, which empties the slot and with it the test's way to the binding.
    const uint32_t bindingId = launcher->factorySlot(0)->id();

    const int32_t t = w.h.world().now();
    // Removal acts in two steps. The slot is free and the history carries retire time t at once,
    // while the binding entity leaves the world in the tick that follows. The recorded count also
    // follows with that tick, from 2 to 1.
    launcher->removeFactoryObject(a, t);
    EXPECT_EQ(launcher->factorySlot(0), nullptr);
    EXPECT_EQ(launcher->findFreeFactorySlot(), 0);
    EXPECT_EQ(w.h.historyWorld().history(bindingId)->retireTime(), t);
    w.h.tick(1);
    EXPECT_EQ(w.h.world().getEntity(bindingId), nullptr) << "retired after the tick that reached its time";
    EXPECT_EQ(w.ammo(launcher), 1.0f);
    EXPECT_EQ(w.h.world().getEntity(a->id()), a) << "the released object stays in the game";

    // The tank is now a stranger to this launcher, so the second removal logs and changes nothing.
    // The null case has a message of its own because there is no path to name.
    launcher->removeFactoryObject(a, w.h.world().now());
    EXPECT_EQ(log.count(std::string("Unit [") + kLauncher + "] failed to remove factory object [" +
                        unittest::kTank + "]"),
              1);
    launcher->removeFactoryObject(nullptr, w.h.world().now());
    EXPECT_EQ(log.count(std::string("SimUnit::removeFactoryObject - Attempted to remove nullptr from [") +
                        kLauncher + "]"),
              1);
    EXPECT_EQ(launcher->factorySlot(1)->object(), b) << "the other slot is untouched";
}

TEST(FactorySlots, LoadStepStoresBindingsThatFitTheRow)
{
    SlotWorld w;
    simtest::LogCapture log;
    SimUnit* launcher = w.spawn(kLauncher, 0);
    SimUnit* stored = w.spawn(unittest::kTank, 10);
    SimUnit* other = w.spawn(unittest::kTank, 20);
    SimWorld& world = w.h.world();
    // Imitates loading: a history record with a fresh entity id is built from bare ids, and the
    // binding is made from it. Unlike createFactoryObjectBinding this does not touch the row; that
    // waits for postLoadFixup.
    auto loaded = [&](uint32_t factory, uint32_t object, uint8_t slot) {
        return FactoryObjectBinding::createFromHistory(
            &world, std::make_unique<FactoryObjectBindingHistory>(world.historyWorld, world.nextEntityId(),
                                                                  world.now(), factory, object, slot));
    };

    // A binding of slot 2 (the row has 0 to 2) re-enters it.
    ky::Ref<FactoryObjectBinding> fits = loaded(launcher->id(), stored->id(), 2);
    EXPECT_EQ(fits->factory(), nullptr) << "both parties wait for the fix-up";
    // Turns the recorded ids into units and then has the factory store the binding. It runs
    // separately from creation so that the parties can be looked up once they exist.
    fits->postLoadFixup(world.now());
    EXPECT_EQ(fits->factory(), launcher);
    EXPECT_EQ(fits->object(), stored);
    EXPECT_EQ(launcher->factorySlot(2), fits.get());

    struct Case {
        uint32_t factory;
        uint8_t slot;
        std::string line;  // empty: nothing is logged
    };
    // The messages are matched to the letter, spelling included, so the text here and in the
    // logger must change together.
    const Case cases[] = {
        // The spec lost spawn points since the save: slot 7 is beyond the row.
        {launcher->id(), 7, std::string("SimUnit::storeFactoryObject for [") + kLauncher +
                                "] trid to store binding in invalid slot [7] of [3]"},
        {launcher->id(), 2, std::string("SimUnit::storeFactoryObject for [") + kLauncher +
                                "] trid to store binding in non-empty slot [2]"},
        // A factory id that names no unit: the binding keeps its parties and is stored nowhere.
        {0xFFFFFF00u, 0, ""},
    };
    for (const Case& c : cases) {
        log.clear();
        ky::Ref<FactoryObjectBinding> b = loaded(c.factory, other->id(), c.slot);
        b->postLoadFixup(world.now());
        if (!c.line.empty()) {
            EXPECT_EQ(log.count(c.line), 1) << c.line;
        }
        // The object is resolved even when the factory refuses the binding or cannot be found, so
        // a failed store does not undo the lookup. The row stays as the first binding left it:
        // slot 0 free, slot 2 taken.
        EXPECT_EQ(b->object(), other);
        EXPECT_EQ(launcher->factorySlot(0), nullptr);
        EXPECT_EQ(launcher->factorySlot(2), fits.get());
    }

    // A binding between two other units is refused by a third.
    log.clear();
    ky::Ref<FactoryObjectBinding> foreign = loaded(other->id(), stored->id(), 0);
    // Called directly, without the fix-up, which would have gone to the binding's own factory.
    // Slot 0 of this launcher is free and in range, so the check of the parties is what must
    // refuse it.
    launcher->storeFactoryObject(foreign.get());
    EXPECT_EQ(log.count(std::string("SimUnit::storeFactoryObject for [") + kLauncher +
                        "tried to store a binding that didn't contain the factory"),
              1);
    EXPECT_EQ(launcher->factorySlot(0), nullptr);
}

TEST(FactorySlots, DeathTakesStoredObjectsAlong)
{
    SlotWorld w;
    SimUnit* launcher = w.spawn(kLauncher, 0);
    SimUnit* stored = w.spawn(unittest::kTank, 10);
    launcher->createFactoryObjectBinding(stored, 1);
    // Ids are kept because the stored tank and the binding leave the world below; their pointers
    // must not be used after that, but an id can still be looked up and gives null.
    const uint32_t storedId = stored->id(), bindingId = launcher->factorySlot(1)->id();
    w.h.tick(1);
    const int32_t t = w.h.world().now();
    // The damage is ten times the launcher's maximum health of 100, so it is fatal whatever the
    // exact rules for damage are.
    launcher->adjustHealth(&w.h.world(), -1000, t);
    w.h.tick(2);
    EXPECT_TRUE(launcher->isDead());
    EXPECT_EQ(w.h.world().getEntity(storedId), nullptr) << "the stored tank left the game with its launcher";
    EXPECT_EQ(w.h.world().getEntity(bindingId), nullptr);
    // Death empties the row but does not shorten it: the three slots come from the spec and
    // outlive their contents.
    EXPECT_EQ(launcher->factorySlotCount(), 3u);
    EXPECT_EQ(launcher->findFreeFactorySlot(), 0);
}

// Stored objects are counted in the units' record, which the multithreaded
// tick runs on several threads at once: launchers counting the missiles they
// keep, one of whose warheads is still being built.
std::string storedAmmoDump(int threads)
{
    SlotWorld w(threads);
    std::vector<SimUnit*> launchers;
    BuildContribution slow;
    // The rate must fit both checks below. The warhead costs 50 metal, so at 10 it has to be
    // unfinished after 2 ticks and finished after 62. Changing the cost, the rate or the tick
    // counts means checking both again.
    slow.node = std::make_unique<ArmyEconomy::Node>();
    slow.node->effective.metal = 10;
    for (int i = 0; i < 4; ++i) {
        SimUnit* launcher = w.spawn(kLauncher, -30.0f + 20.0f * float(i));
        for (int k = 0; k < 3; ++k) {
            SimUnit* missile = w.spawn(kMissile, -30.0f + 20.0f * float(i) + 3.0f * float(k));
            launcher->createFactoryObjectBinding(missile, k);
            // One missile of launcher 1 gets the unfinished warhead, after it was stored.
            // Readiness is thus judged when counting, not when storing. Were the attachment to
            // fail, the count below would be 3 instead of 2.
            if (i == 1 && k == 2) {
                SimUnit* warhead = w.spawn(kWarhead, 0, false);
                warhead->addContribution(slow);
                warhead->attachable()->attachTo(w.h.world().now(), missile->attachable(), "bone_warhead", {});
            }
        }
        launchers.push_back(launcher);
    }
    w.h.tick(2);
    EXPECT_EQ(w.ammo(launchers[1]), 2.0f) << "one warhead is still being built";
    // A removal in mid-run puts a falling count and a retired binding into the compared histories:
    // launcher 2 goes from 3 stored missiles to 2.
    launchers[2]->removeFactoryObject(launchers[2]->factorySlot(0)->object(), w.h.world().now());
    w.h.tick(60);
    EXPECT_EQ(w.ammo(launchers[1]), 3.0f) << "the warhead was done within the six seconds";
    EXPECT_EQ(w.ammo(launchers[2]), 2.0f);
    // The share may already be off the warhead once that is finished, hence the question before
    // unlinking.
    if (slow.isLinked())
        slow.unlink();
    return w.h.dump();
}

TEST(FactorySlots, StoredAmmunitionIsRecordedAlikeAtOneAndEightThreads)
{
    // Each call builds its own world, and the thread count is the one input that differs, so any
    // difference in the dumps comes from the threading. The expectations inside the helper run for
    // both counts as well.
    const std::string one = storedAmmoDump(1);
    // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ would print both dumps
    // in full.
    EXPECT_TRUE(one == storedAmmoDump(8)) << "the histories differ between 1 and 8 threads";
}

}  // namespace
