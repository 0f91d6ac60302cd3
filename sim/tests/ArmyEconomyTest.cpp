// ArmyEconomy in a real sim: armies with their histories, nodes linked by the
// test, the economies phase run by the tick, results read from the army
// history curves the clients read.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "history/ArmyHistory.h"
#include "sim/armies/EconomiesPhase.h"
#include "sim/armies/SimArmy.h"
#include "sim/testing/SimHarness.h"
#include "vorl/threads/AsyncParallelForDriver.h"

namespace {

SimHarnessOptions emptyWorld(int threads = 1)
{
    SimHarnessOptions o;
    o.armies = 0;
    o.threads = threads;
    return o;
}

// Per-second figures; the tick is 100 ms, so a tick's amounts are a tenth.
struct EconomySetup {
    ResourcesMessage production;
    ResourcesMessage demand;
    ResourcesMessage capacity;
    ResourcesMessage stored;  // put in storage before the measured tick
    std::vector<DiplomaticState> diplomacy;
};

// Armies whose nodes start counting at the second tick: the first tick only
// records the capacities, so the stock can then be filled within them.
class EconomyWorld {
public:
    explicit EconomyWorld(const std::vector<EconomySetup>& setups)
    {
        for (size_t i = 0; i < setups.size(); ++i) {
            const EconomySetup& s = setups[i];
            SimArmy* a = SimArmy::create(&h.world(), "army" + std::to_string(i), uint32_t(i), 0, 0, "").get();
            a->diplomacy = s.diplomacy;
            // A producer and a consumer: one node doing both would be a converter.
            for (auto [production, demand] : {std::pair{s.production, ResourcesMessage{}}, {ResourcesMessage{}, s.demand}}) {
                auto flow = std::make_unique<ArmyEconomy::Node>();
                flow->production = production;
                flow->demand = demand;
                flow->startTime = 100;
                a->economy().link(*flow);
                flows.push_back(std::move(flow));
            }
            auto store = std::make_unique<ArmyEconomy::StorageNode>();
            store->capacity = s.capacity;
            a->economy().link(*store);
            armies.push_back(a);
            stores.push_back(std::move(store));
        }
        h.tick();
        for (size_t i = 0; i < setups.size(); ++i)
            armies[i]->economy().addToStorage(setups[i].stored);
    }

    ArmyHistory& history(size_t i) { return armies[i]->armyHistory(); }
    ResourcesMessage storedAt(size_t i, int32_t t) { return history(i).currentResources.sample(float(t)); }

    SimHarness h{emptyWorld()};
    std::vector<SimArmy*> armies;
    std::vector<std::unique_ptr<ArmyEconomy::Node>> flows;  // army i: producer 2i, consumer 2i + 1
    std::vector<std::unique_ptr<ArmyEconomy::StorageNode>> stores;
};

constexpr auto Hostile = DiplomaticState::Hostile;
constexpr auto Allied = DiplomaticState::Allied;
constexpr auto AlliedEco = DiplomaticState::AlliedEco;
constexpr auto Self = DiplomaticState::Self;

TEST(ArmyEconomy, EfficiencyTable)
{
    struct Case {
        const char* name;
        EconomySetup setup;
        float energyEfficiency;
        ResourcesMessage demandPerSecond;  // as recorded on "total_demand"
        ResourcesMessage storedAfter;
    };
    const Case cases[] = {
        {"no demand keeps efficiency 1 with empty storage", {{}, {}, {100, 100}, {}, {}}, 1, {0, 0}, {0, 0}},
        {"half the energy demand met from production", {{5, 0}, {10, 0}, {100, 100}, {}, {}}, 0.5f, {10, 0}, {0, 0}},
        {"energy left in storage meets the demand", {{5, 0}, {10, 0}, {100, 100}, {1, 0}, {}}, 1, {10, 0}, {0.5f, 0}},
        {"metal demand slows with the energy shortage",
         {{5, 10}, {10, 10}, {100, 100}, {0, 50}, {}}, 0.5f, {10, 5}, {0, 50.5f}},
        {"negative storage counts as none", {{20, 0}, {}, {-50, 0}, {}, {}}, 1, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EconomyWorld w({c.setup});
        w.h.tick();
        ArmyEconomy& e = w.armies[0]->economy();
        EXPECT_FLOAT_EQ(e.efficiency.energy, c.energyEfficiency);
        ResourcesMessage d = w.history(0).totalDemand.sample(200);
        EXPECT_NEAR(d.energy, c.demandPerSecond.energy, 1e-4f);
        EXPECT_NEAR(d.metal, c.demandPerSecond.metal, 1e-4f);
        ResourcesMessage s = w.storedAt(0, 200);
        EXPECT_NEAR(s.energy, c.storedAfter.energy, 1e-4f);
        EXPECT_NEAR(s.metal, c.storedAfter.metal, 1e-4f);
        EXPECT_NEAR(w.storedAt(0, 150).energy, (c.setup.stored.energy + c.storedAfter.energy) / 2, 1e-4f)
            << "the stock moves linearly over the tick";
    }
}

TEST(ArmyEconomy, NodeBeforeItsStartTimeIsIgnored)
{
    EconomyWorld w({EconomySetup{{50, 0}, {}, {100, 100}, {}, {}}});
    w.flows[0]->startTime = 250;
    w.h.tick();
    EXPECT_EQ(w.history(0).totalProduction.sample(200), (ResourcesMessage{0, 0}));
    w.h.tick(2);
    EXPECT_NEAR(w.history(0).totalProduction.sample(400).energy, 50, 1e-4f) << "counts from the tick starting at 300";
}

// Sharing, in tick amounts: a giver with a full store passes what overflows,
// split over its needy AlliedEco partners in army order.
TEST(ArmyEconomy, SharingTable)
{
    struct Case {
        const char* name;
        std::vector<EconomySetup> armies;
        std::vector<float> shared;  // energy per tick, received positive
    };
    // A full store of 100 making +20 a tick; partners short by 5 and 30.
    const EconomySetup giver{{200, 0}, {}, {100, 0}, {100, 0}, {Self, AlliedEco, AlliedEco}};
    const EconomySetup giverToOne{{200, 0}, {}, {100, 0}, {100, 0}, {Self, Hostile, AlliedEco}};
    const EconomySetup shortBy5{{}, {50, 0}, {}, {}, {}};
    const EconomySetup shortBy30{{}, {300, 0}, {}, {}, {}};
    const Case cases[] = {
        {"two partners take 5 and 15", {giver, shortBy5, shortBy30}, {-20, 5, 15}},
        {"Allied is no economic ally",
         {{{200, 0}, {}, {100, 0}, {100, 0}, {Self, Allied, Allied}}, shortBy5, shortBy30}, {0, 0, 0}},
        // Armies 0 and 1 both give to army 2, which is short by 30.
        {"two givers fill one partner, 20 then 10",
         {giverToOne, {{200, 0}, {}, {100, 0}, {100, 0}, {Hostile, Self, AlliedEco}}, shortBy30}, {-20, -10, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EconomyWorld w(c.armies);
        w.h.tick();
        for (size_t i = 0; i < c.shared.size(); ++i) {
            EXPECT_NEAR(w.armies[i]->economy().shared.energy, c.shared[i], 1e-3f) << "army " << i;
            EXPECT_NEAR(w.history(i).sharedResources.sample(200).energy, c.shared[i] * 10, 1e-2f) << "army " << i;
        }
        EXPECT_NEAR(w.storedAt(0, 200).energy, 100, 1e-3f) << "a giver still ends full";
    }
}

TEST(ArmyEconomy, SharingMapIsOneSided)
{
    SimHarness h(emptyWorld());
    SimArmy* a = SimArmy::create(&h.world(), "a", 0, 0, 0, "").get();
    SimArmy* b = SimArmy::create(&h.world(), "b", 1, 0, 0, "").get();
    SimArmy* c = SimArmy::create(&h.world(), "c", 2, 0, 0, "").get();
    a->diplomacy = {Self, AlliedEco, AlliedEco};
    b->diplomacy = {Hostile, Self, AlliedEco};
    c->diplomacy = {Allied};  // nothing toward b: no entry
    ArmyEconomy::SharingMap map = buildSharingMap(h.world());
    EXPECT_EQ(map.at(&a->economy()), (std::vector<ArmyEconomy*>{&b->economy(), &c->economy()}));
    EXPECT_EQ(map.at(&b->economy()), (std::vector<ArmyEconomy*>{&c->economy()}));
    EXPECT_TRUE(map.at(&c->economy()).empty());
}

TEST(ArmyEconomy, AddToStorageStaysWithinCapacity)
{
    EconomyWorld w({EconomySetup{{}, {}, {100, 40}, {90, 10}, {}}});
    ArmyEconomy& e = w.armies[0]->economy();
    e.addToStorage({30, -25});
    EXPECT_EQ(w.storedAt(0, 100), (ResourcesMessage{100, 0})) << "the gain beyond capacity is lost; a loss stops at 0";
}

TEST(ArmyEconomy, ConvertersProduceWithLastTicksEfficiency)
{
    // Energy to metal: 10 energy a second for 2 metal, with no energy made;
    // the store's 2 energy meet the first tick's demand of 1 and leave 1.
    EconomyWorld w({EconomySetup{{}, {}, {100, 100}, {2, 0}, {}}});
    w.flows[0]->demand = {10, 0};
    w.flows[0]->production = {0, 2};
    ASSERT_TRUE(w.flows[0]->hasActiveFlow());
    w.h.tick();
    ArmyEconomy& e = w.armies[0]->economy();
    EXPECT_NEAR(e.production.metal, 0.2f, 1e-6f) << "efficiency 1 from the tick before";
    EXPECT_FLOAT_EQ(e.efficiency.energy, 1);
    w.h.tick();  // the last energy goes: efficiency 0
    EXPECT_FLOAT_EQ(e.efficiency.energy, 0);
    EXPECT_NEAR(e.production.metal, 0.2f, 1e-6f);
    w.h.tick();
    EXPECT_FLOAT_EQ(e.production.metal, 0) << "the converter stops with the energy";
    EXPECT_EQ(w.flows[0]->effective, (ResourcesMessage{0, 0}));
}

TEST(ArmyEconomy, ListenersAndFlags)
{
    EconomyWorld w({EconomySetup{{5, 0}, {10, 0}, {100, 100}, {}, {}}});
    ArmyEconomy& e = w.armies[0]->economy();
    int efficiencyCalls = 0, resumeCalls = 0;
    ArmyEconomy::Listener efficiency, resume;
    efficiency.callback = [&] { ++efficiencyCalls; };
    resume.callback = [&] { ++resumeCalls; };
    e.addEfficiencyListener(efficiency);
    e.addResumeListener(resume);
    w.h.tick();
    EXPECT_EQ(efficiencyCalls, 1) << "1 to 0.5";
    EXPECT_TRUE(e.stalled);
    EXPECT_FALSE(e.canResume);
    EXPECT_EQ(resumeCalls, 0);
    w.flows[1]->demand = {};
    w.h.tick();
    EXPECT_EQ(efficiencyCalls, 2) << "0.5 to 1";
    EXPECT_TRUE(e.canResume);
    EXPECT_EQ(resumeCalls, 1);
    EXPECT_EQ(resume.economy(), nullptr) << "resume listeners are one-shot";
    w.h.tick();
    EXPECT_EQ(resumeCalls, 1);
    EXPECT_EQ(efficiencyCalls, 2) << "no change, no call";
}

TEST(ArmyEconomy, MembersOutliveOrPredeceaseTheirEconomy)
{
    ArmyEconomy::Node survivor;  // outlives the sim
    SimHarness h(emptyWorld());
    {
        SimArmy* a = SimArmy::create(&h.world(), "a", 0, 0, 0, "").get();
        auto early = std::make_unique<ArmyEconomy::Node>();
        a->economy().link(*early);
        a->economy().link(survivor);
        early.reset();  // unlinks itself
        EXPECT_EQ(survivor.economy(), &a->economy());
        h.tick();
    }
    // The sim's teardown frees the army first; the node forgets it.
}

// Nodes leave, come back and move between economies between ticks: each
// tick counts, and writes back to, exactly the nodes linked at that moment,
// however many have left since the last tick.
TEST(ArmyEconomy, NodesCountOnlyWhileLinkedWhereverTheyMove)
{
    SimHarness h(emptyWorld());
    SimArmy* armies[2] = {SimArmy::create(&h.world(), "a", 0, 0, 0, "").get(),
                          SimArmy::create(&h.world(), "b", 1, 0, 0, "").get()};
    constexpr int kNodes = 10;
    std::vector<ArmyEconomy::Node> nodes(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        nodes[size_t(i)].production = {float(1 << i), 0};
        armies[0]->economy().link(nodes[size_t(i)]);
    }
    // Each step: nodes to unlink, then nodes to link into army a (0) or b (1).
    struct Step {
        const char* what;
        std::vector<int> leave;
        std::vector<std::pair<int, int>> join;
    } steps[] = {
        {"all in a", {}, {}},
        {"most leave", {1, 2, 3, 5, 6, 8}, {}},
        {"some come back, one goes to b", {}, {{3, 0}, {1, 0}, {2, 1}}},
        {"a node moves from a to b while linked", {}, {{0, 1}}},
        {"leaving twice is harmless", {9, 9}, {{5, 1}}},
        {"everything left in a leaves", {1, 3, 4, 7}, {{6, 0}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (int i : step.leave)
            if (ArmyEconomy* e = nodes[size_t(i)].economy())
                e->unlink(nodes[size_t(i)]);
        for (auto [i, army] : step.join)
            armies[army]->economy().link(nodes[size_t(i)]);
        for (ArmyEconomy::Node& n : nodes)
            n.effective = {-1, -1};
        h.tick();
        for (int army = 0; army < 2; ++army) {
            float expected = 0;
            for (int i = 0; i < kNodes; ++i)
                if (nodes[size_t(i)].economy() == &armies[army]->economy())
                    expected += float(1 << i);
            EXPECT_FLOAT_EQ(armies[army]->economy().production.energy, 0.1f * expected) << "army " << army;
        }
        for (int i = 0; i < kNodes; ++i) {
            const bool linked = nodes[size_t(i)].economy() != nullptr;
            EXPECT_EQ(nodes[size_t(i)].effective.energy, linked ? 0.0f : -1.0f) << "node " << i;
        }
    }
    for (ArmyEconomy::Node& n : nodes)
        if (ArmyEconomy* e = n.economy())
            e->unlink(n);
}

// The phase sums storage in link order, whatever has come and gone: with
// capacities far apart in size every other order rounds differently. Nodes
// leave (more than half at once, so the walk closes up), come back, and
// move to another army and back.
TEST(ArmyEconomy, StorageSumsInLinkOrderThroughLeavesAndReturns)
{
    SimHarness h(emptyWorld(1));
    SimArmy* a = SimArmy::create(&h.world(), "a", 0, 0, 0, "").get();
    SimArmy* b = SimArmy::create(&h.world(), "b", 1, 0, 0, "").get();
    ArmyEconomy& e = a->economy();
    constexpr size_t kStores = 200;
    std::vector<ArmyEconomy::StorageNode> stores(kStores);
    for (size_t i = 0; i < kStores; ++i) {
        const float c = i % 3 == 0 ? 1e7f + float(i) : 0.1f * float(i + 1);
        stores[i].capacity = {c, c * 0.5f};
        e.link(stores[i]);
    }
    struct Step {
        const char* name;
        void (*apply)(ArmyEconomy& e, ArmyEconomy& other, std::vector<ArmyEconomy::StorageNode>& s);
    };
    const Step kSteps[] = {
        {"as linked", [](ArmyEconomy&, ArmyEconomy&, std::vector<ArmyEconomy::StorageNode>&) {}},
        {"a few leave",
         [](ArmyEconomy& e, ArmyEconomy&, std::vector<ArmyEconomy::StorageNode>& s) {
             for (size_t i = 5; i < s.size(); i += 17)
                 e.unlink(s[i]);
         }},
        {"most leave",
         [](ArmyEconomy& e, ArmyEconomy&, std::vector<ArmyEconomy::StorageNode>& s) {
             for (size_t i = 0; i < s.size(); ++i)
                 if (i % 5 != 0)
                     e.unlink(s[i]);
         }},
        {"they come back in reverse",
         [](ArmyEconomy& e, ArmyEconomy&, std::vector<ArmyEconomy::StorageNode>& s) {
             for (size_t i = s.size(); i-- > 0;)
                 if (!s[i].economy())
                     e.link(s[i]);
         }},
        {"some move away and back",
         [](ArmyEconomy& e, ArmyEconomy& other, std::vector<ArmyEconomy::StorageNode>& s) {
             for (size_t i = 0; i < s.size(); i += 3)
                 other.link(s[i]);
             for (size_t i = 0; i < s.size(); i += 6)
                 e.link(s[i]);
         }},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        step.apply(e, b->economy(), stores);
        h.tick();
        const ResourcesMessage listed = e.storageCapacity();
        EXPECT_EQ(e.capacity.energy, listed.energy);
        EXPECT_EQ(e.capacity.metal, listed.metal);
        const ResourcesMessage otherListed = b->economy().storageCapacity();
        EXPECT_EQ(b->economy().capacity.energy, otherListed.energy);
    }
    for (ArmyEconomy::StorageNode& s : stores)
        if (ArmyEconomy* owner = s.economy())
            owner->unlink(s);
}

// Nodes are linked and unlinked from parallel phases under the economy's
// mutex; many workers doing so at once must leave the lists whole.
TEST(ArmyEconomy, ParallelLinkingKeepsTheListsWhole)
{
    SimHarness h(emptyWorld(8));
    SimArmy* a = SimArmy::create(&h.world(), "a", 0, 0, 0, "").get();
    ArmyEconomy& e = a->economy();
    constexpr uint64_t kItems = 512;
    std::vector<ArmyEconomy::Node> nodes(kItems);
    std::vector<ArmyEconomy::StorageNode> stores(kItems);
    for (uint64_t i = 0; i < kItems; ++i) {
        nodes[i].production = {1, 0};
        stores[i].capacity = {1, 1};
    }
    ASSERT_NE(h.world().services->parallelFor, nullptr);
    h.world().services->parallelFor->parallel_for(kItems, 0, [&](uint64_t start, uint64_t count, uint64_t) {
        for (uint64_t i = start; i < start + count; ++i) {
            e.link(nodes[i]);
            e.link(stores[i]);
            if (i % 2)
                e.unlink(nodes[i]);
        }
    });
    h.tick();
    EXPECT_NEAR(e.production.energy, 0.1f * kItems / 2, 1e-2f);
    EXPECT_FLOAT_EQ(e.capacity.metal, float(kItems));
    h.world().services->parallelFor->parallel_for(kItems, 0, [&](uint64_t start, uint64_t count, uint64_t) {
        for (uint64_t i = start; i < start + count; ++i) {
            e.unlink(nodes[i]);
            e.unlink(stores[i]);
        }
    });
    h.tick();
    EXPECT_FLOAT_EQ(e.capacity.metal, 0);
}

}  // namespace
