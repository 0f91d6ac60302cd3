// Fires in a real sim: kindling entities with a feature history, health and a
// recon record, registered with one FireManager that the tick steps before
// the damageables phase, as a planet's tick does.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "history/FeatureHistory.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/BurningEntity.h"
#include "sim/components/Damageable.h"
#include "sim/components/FireManager.h"
#include "sim/testing/SimHarness.h"
#include "sim/units/ReconDatabase.h"
#include "sim/units/ReconRecord.h"
#include "specs/BurnableSpec.h"

namespace {

using V = ky::Vec3<float>;

// Exercises how fires ignite, spread, gather in clusters, burn out and are dropped. Each Kindling
// owns a BurningEntity that writes its burning and burnt bits into the entity's own history and
// calls back into it for a recon record and for the end of the burn. The tests then compare three
// views of one fire: flags sampled from history, the manager's unlit, burning and cluster lists,
// and what the callbacks left on the entity. Calls to ignite and remove show at once, while
// spreading and burning down need a tick, which FireWorld passes on to the manager.
constexpr uint64_t kHealthMask = 8;
constexpr uint64_t kMaxHealthMask = 16;
constexpr uint64_t kFlagsMask = 32;
constexpr uint64_t kFeatureFlagsMask = 64;
constexpr uint32_t kBurningBit = 1;
constexpr uint32_t kBurntBit = 2;

// Something that burns: the parts a burnable feature gives its fire.
class Kindling final : public SimEntity, public Damageable {
public:
    // The pointer returned does not own the entity; the local Ref ends with this call.
    static Kindling* create(SimWorld* world, FireManager& fires, const V& pos, const BurnableSpec& spec,
                            bool hasHealth = true)
    {
        ky::Ref<Kindling> k(new Kindling(world, pos, hasHealth));
        FeatureHistory& h = k->featureHistory();
        const int32_t now = world->now();
        k->initHealth(10, now);
        // Gives both flag timelines a value from the creation time on, so that flags() reads 0
        // before any fire has touched the entity.
        h.featureFlags.appendStep(&h, kFeatureFlagsMask, now, 0u);
        h.observabilityFlags.appendStep(&h, kFlagsMask, now, ky::BitVec{});
        Kindling* self = k.get();
        // Both bits live in the one featureFlags timeline under one mask and differ only in the
        // bit. The lambdas keep a bare self pointer, which holds because burn is a member of that
        // same entity. The last one yields null until ensureRecord has run.
        k->burn = std::make_unique<BurningEntity>(
            self, spec, &fires, pos, BurningEntity::FlagBit({&h.featureFlags, &h, kFeatureFlagsMask}, kBurningBit),
            BurningEntity::FlagBit({&h.featureFlags, &h, kFeatureFlagsMask}, kBurntBit),
            [self](int32_t t) { self->ensureRecord(t); }, [self](int32_t) { ++self->burntOut; },
            [self] { return self->record.get(); });
        return self;
    }

    FeatureHistory& featureHistory() const { return static_cast<FeatureHistory&>(*history()); }
    uint32_t flags(int32_t t) const { return featureHistory().featureFlags.sample(float(t)); }

    // Every Kindling is a Damageable by type, so this answer is what tells the two kinds apart:
    // with health a burnt-out entity ends destroyed, without it the entity goes through
    // removeFromGame.
    Damageable* damageable() override { return hasHealth ? this : nullptr; }
    void setDestroyed(int32_t time) override
    {
        Damageable::setDestroyed(time);
        stopBurning(time);
    }
    // Only notes the call and stops the fire, so a test can still read the entity afterwards.
    void removeFromGame(int32_t time, int32_t) override
    {
        removed = true;
        stopBurning(time);
    }
    void detachFromWorld() override
    {
        // The fire goes first, since its callbacks reach into this entity and its record.
        burn.reset();
        if (record)
            record->unregister();
        SimEntity::detachFromWorld();
    }

    // Makes the record on the first call only; later calls keep the one that is there, along with
    // any parent it has been given.
    void ensureRecord(int32_t t)
    {
        if (record)
            return;
        FeatureHistory& h = featureHistory();
        record = ky::Ref<ReconRecord>(new ReconRecord(world()->reconDatabase.get(), -1, id(), 7, 2,
                                                      {&h.observabilityFlags, &h, kFlagsMask},
                                                      ReconRecord::State::Complete, h.pos, h.pos, 5));
        record->update({}, t, true);
    }

    std::unique_ptr<BurningEntity> burn;
    ky::Ref<ReconRecord> record;
    int burntOut = 0;
    bool removed = false;

private:
    // SimEntity must stay the first base: the Damageable arguments already read featureHistory(),
    // which exists only once SimEntity has taken the new history. The static_cast in
    // featureHistory() likewise relies on a FeatureHistory being passed here.
    Kindling(SimWorld* world, const V& pos, bool hasHealth)
        : SimEntity(world, std::make_unique<FeatureHistory>(world->historyWorld, world->nextEntityId(), world->now(),
                                                            "/qv/features/tree.json", 7, pos,
                                                            ky::Quat<float>{0, 0, 0, 1})),
          Damageable(world, {&featureHistory().health, history(), kHealthMask},
                     {&featureHistory().maxHealth, history(), kMaxHealthMask}),
          hasHealth(hasHealth)
    {
    }
    // Does nothing when there is no burn or it has no manager, so destruction and removal can both
    // call it.
    void stopBurning(int32_t time)
    {
        if (burn && burn->manager())
            burn->manager()->remove(time, *burn);
    }

    bool hasHealth;
};

// Resistance is what ignite uses up, and duration is in seconds, while sim times are in
// milliseconds.
BurnableSpec burnable(float resistance, float duration, float damage, float radius, float chance)
{
    BurnableSpec s;
    s.resistance = resistance;
    s.burn_duration = duration;
    s.damage = damage;
    s.damage_radius = radius;
    s.spread_chance = chance;
    return s;
}

SimHarnessOptions emptyWorld()
{
    SimHarnessOptions o;
    o.armies = 0;
    return o;
}

// A world whose tick steps one fire manager where a planet's tick would.
class FireWorld {
public:
    FireWorld() : h(emptyWorld()), fires(&h.world())
    {
        SimArmy::create(&h.world(), "a", 0, 0, 0, "");
        // The lambda holds this, so a FireWorld must stay where it was built.
        h.sim().tickWork.taskExecute = [this](int32_t from, int32_t to) { fires.update(from, to); };
    }
    int32_t now() { return h.world().now(); }

    // Declared before fires, whose constructor takes this harness's world.
    SimHarness h;
    FireManager fires;
};

TEST(FireManager, IgnitionUsesUpTheResistance)
{
    FireWorld w;
    BurnableSpec spec = burnable(300, 10, 0, 0, 1);
    Kindling* tree = Kindling::create(&w.h.world(), w.fires, V{0, 0, 0}, spec);
    EXPECT_TRUE(w.fires.isUnlit(*tree->burn));
    w.fires.ignite(w.now(), *tree->burn, 200);
    EXPECT_EQ(tree->burn->resistanceRemaining, 100.0f);
    EXPECT_TRUE(w.fires.isUnlit(*tree->burn));
    EXPECT_EQ(tree->flags(w.now()), 0u);
    EXPECT_FALSE(tree->record);

    // Only 100 is left, so a second 200 stops at 0 rather than -100, and reaching 0 is what lights
    // the tree.
    w.fires.ignite(w.now(), *tree->burn, 200);
    EXPECT_EQ(tree->burn->resistanceRemaining, 0.0f);
    EXPECT_FALSE(w.fires.isUnlit(*tree->burn));
    ASSERT_EQ(w.fires.burning().size(), 1u);
    EXPECT_EQ(tree->flags(w.now()), kBurningBit);
    ASSERT_TRUE(tree->record);  // made by the ignition, then handed to a cluster
    ASSERT_EQ(w.fires.fireClusters().size(), 1u);
    EXPECT_EQ(tree->record->parent(), w.fires.fireClusters()[0].get());
    // Once under a cluster, the tree's own record is no longer listed; the cluster's is.
    EXPECT_FALSE(tree->record->listed());
    w.fires.ignite(w.now(), *tree->burn, 200);  // burning already: nothing
    EXPECT_EQ(w.fires.burning().size(), 1u);
}

TEST(FireManager, BurnsOutWithinItsDrawnTimeAndIsDestroyed)
{
    FireWorld w;
    BurnableSpec spec = burnable(1, 10, 0, 0, 0);
    Kindling* tree = Kindling::create(&w.h.world(), w.fires, V{0, 0, 0}, spec);
    const float burnTime = tree->burn->burnTimeRemaining;
    EXPECT_GE(burnTime, 10.0f);
    EXPECT_LT(burnTime, 14.0f);
    const int32_t lit = w.now();
    w.fires.ignite(lit, *tree->burn, 1);
    int32_t burntAt = -1;
    // 160 ticks of 0.1 s make 16 s, past the longest draw of just under 14 s. The upper bound
    // below allows one more tick of 100 ms, as burning out is only noticed on a tick.
    for (int i = 0; i < 160 && burntAt < 0; ++i) {
        w.h.tick();
        if (tree->flags(w.now()) & kBurntBit)
            burntAt = w.now();
    }
    ASSERT_GE(burntAt, 0);
    EXPECT_GE(burntAt - lit, 10000);
    EXPECT_LT(burntAt - lit, 14100);
    // Equality, not a bit test: the burning bit must be cleared when the burnt one is set.
    EXPECT_EQ(tree->flags(burntAt), kBurntBit);
    EXPECT_EQ(tree->burntOut, 1);
    EXPECT_TRUE(tree->isDestroyed());  // the damageables phase of the same tick
    EXPECT_TRUE(w.fires.burning().empty());
    w.h.tick(3);
    EXPECT_EQ(tree->burntOut, 1);
}

TEST(FireManager, FireSpreadsToNeighboursOneStepAtATime)
{
    FireWorld w;
    // Each tick a burning tree tries its neighbours within 8 with 10 × 0.1 s.
    BurnableSpec spec = burnable(1, 100, 10, 8, 1);
    std::vector<Kindling*> row;
    for (int i = 0; i < 4; ++i)
        row.push_back(Kindling::create(&w.h.world(), w.fires, V{float(i) * 10, 0, 0}, spec));
    BurnableSpec calm = burnable(1, 100, 0, 8, 1);
    Kindling* still = Kindling::create(&w.h.world(), w.fires, V{-10, 0, 0}, calm);
    w.fires.ignite(w.now(), *still->burn, 1);  // burns, never spreads: no damage
    w.fires.ignite(w.now(), *row[0]->burn, 1);
    for (int tick = 1; tick <= 3; ++tick) {
        w.h.tick();
        // After tick 1 trees 0 and 1 burn, after tick 2 tree 2 as well. Were a tree lit in a step
        // to spread in that same step, tree 2 would burn a tick early.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ((row[size_t(i)]->flags(w.now()) & kBurningBit) != 0, i <= tick) << tick << " " << i;
    }
}

TEST(FireManager, NeighboursCatchFireOnlyOnALuckyDraw)
{
    FireWorld w;
    BurnableSpec never = burnable(1, 100, 10, 8, -1);  // no draw is ever at most -1
    Kindling* a = Kindling::create(&w.h.world(), w.fires, V{0, 0, 0}, never);
    Kindling* b = Kindling::create(&w.h.world(), w.fires, V{5, 0, 0}, never);
    w.fires.ignite(w.now(), *a->burn, 1);
    // One tick's 1 would use up the resistance of 1, so ten ticks without fire show that the draw
    // alone holds it back.
    w.h.tick(10);
    EXPECT_TRUE(w.fires.isUnlit(*b->burn));
}

TEST(FireManager, FiresGatherInClustersWithin30)
{
    FireWorld w;
    BurnableSpec spec = burnable(1, 100, 0, 0, 0);
    Kindling* first = Kindling::create(&w.h.world(), w.fires, V{0, 0, 0}, spec);
    Kindling* near = Kindling::create(&w.h.world(), w.fires, V{25, 0, 0}, spec);
    Kindling* far = Kindling::create(&w.h.world(), w.fires, V{-31, 0, 0}, spec);
    // The order matters: the first fire sets the cluster at the origin, where it stays when the
    // one 25 away joins. The last is 31 from it and starts its own.
    for (Kindling* k : {first, near, far})
        w.fires.ignite(w.now(), *k->burn, 1);
    ASSERT_EQ(w.fires.fireClusters().size(), 2u);
    const ReconRecord* c0 = w.fires.fireClusters()[0].get();
    EXPECT_EQ(first->record->parent(), c0);
    EXPECT_EQ(near->record->parent(), c0);
    EXPECT_EQ(far->record->parent(), w.fires.fireClusters()[1].get());
    EXPECT_EQ(c0->entityId(), kReconNoEntity);
    EXPECT_FALSE(c0->binding().bound());
    EXPECT_EQ(c0->radius(), FireManager::kClusterSphereRadius);
    EXPECT_TRUE(c0->listed());
    EXPECT_EQ(c0->segmentStart(), (V{0, 0, 0}));
}

TEST(FireManager, ABurntOutEntityWithoutHealthLeavesTheGame)
{
    FireWorld w;
    BurnableSpec spec = burnable(1, 0.05f, 0, 0, 0);
    Kindling* rock = Kindling::create(&w.h.world(), w.fires, V{0, 0, 0}, spec, false);
    w.fires.ignite(w.now(), *rock->burn, 1);
    w.h.tick(45);  // at most 4.05 s
    EXPECT_EQ(rock->burntOut, 1);
    EXPECT_TRUE(rock->removed);
    EXPECT_TRUE(w.fires.burning().empty());
    // Straight from a caller outside the step too.
    Kindling* stone = Kindling::create(&w.h.world(), w.fires, V{50, 0, 0}, spec, false);
    // This one was never lit and no tick follows, yet it leaves the game within the call.
    stone->burn->finishBurn(w.now());
    EXPECT_TRUE(stone->removed);
}

TEST(FireManager, ARemovedEntityIsOutOfReach)
{
    FireWorld w;
    BurnableSpec spec = burnable(1, 100, 10, 8, 1);
    Kindling* a = Kindling::create(&w.h.world(), w.fires, V{0, 0, 0}, spec);
    Kindling* b = Kindling::create(&w.h.world(), w.fires, V{5, 0, 0}, spec);
    // As far from the fire as b, on the other side: it catches in one tick, so b stays out only
    // because it was removed.
    Kindling* c = Kindling::create(&w.h.world(), w.fires, V{-5, 0, 0}, spec);
    w.fires.remove(w.now(), *b->burn);  // destroyed while unlit
    EXPECT_FALSE(w.fires.isUnlit(*b->burn));
    EXPECT_EQ(w.fires.unlitCount(), 2u);
    w.fires.ignite(w.now(), *a->burn, 1);
    w.h.tick();
    EXPECT_EQ(b->flags(w.now()), 0u);
    EXPECT_EQ(c->flags(w.now()), kBurningBit);
    // A burning one removed: its bit is cleared and it stops.
    w.fires.remove(w.now(), *c->burn);
    EXPECT_EQ(c->flags(w.now()), 0u);
    EXPECT_EQ(w.fires.burning().size(), 1u);
}

}  // namespace
