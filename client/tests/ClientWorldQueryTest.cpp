// The client world's registries and queries without a renderer: the layer
// and icon name tables, armies by index, the player's army and the two
// observability lines, entity walks by mask (0x10 for features), frustum
// queries re-expressed per planet, and the pending list appended from
// several threads while the frame drains it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ClientLogCapture.h"
#include "ViewpointSupport.h"
#include "client/entities/ClientArmy.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "vorl/geometry/Frustum.h"

namespace {

using namespace viewpointtest;

// A bare entity that adds nothing to ClientEntity, so a test decides where it is found purely by
// the leaf or feature tree it is put in.
class Thing final : public client::ClientEntity {
public:
    Thing(client::ClientWorld& world, const client::ViewpointObjectState& state) : ClientEntity(world, state, 2) {}
};

// A cube of half-size h about c. Around (0, 0, -50) with the default it spans z -51 to -49, well
// inside a box frustum that reaches from 0 down to -100.
ky::AABB around(const ky::Vec3<float>& c, float h = 1)
{
    return {{c.x - h, c.y - h, c.z - h}, {c.x + h, c.y + h, c.z + h}};
}

// An axis-aligned box as a frustum: the orthographic volume of a camera at
// the origin looking down -z, x in [x0, x1], y in [y0, y1], z in [-far, 0].
ky::Frustum boxFrustum(float x0, float x1, float y0, float y1, float far)
{
    ky::Frustum f;
    f.setFromViewProjection(ky::Mat4::orthographic(1, x0, x1, y0, y1, 0, far));
    return f;
}

TEST(ClientWorldTables, LayerAndIconNamesInOrder)
{
    client::ClientWorld world(nullptr, nullptr);
    const char* const layers[] = {
        "FOW", "RADAR", "TOOL", "TOOL_ORBITAL_COVERAGE",
        "Move", "SpecialMove", "Patrol", "Build", "FactoryBuild", "Attack", "AttackMove", "Reclaim", "Repair",
        "Assist", "Use", "Load", "Unload", "FireSecondaryWeapon", "Ping", "MassTeleport",
        "celestial", "AR", "AR_orbital", "AR_strategic_icons", "AR_blip_icons", "AR_feature_icons",
        "AR_ui_particles", "AR_info_bar_icons", "AR_info_bar_icons_structure", "AR_info_bar_icons_orbital",
        "AR_info_bar_icons_commander", "active", "alerted", "threatened", "inactive"};
    // Ties the list to the layer count at compile time: a layer added without a name here stops
    // the build, and the loop below cannot index past the array.
    static_assert(std::size(layers) == client::ClientWorld::kLayerCount);
    for (size_t i = 0; i < client::ClientWorld::kLayerCount; ++i) {
        // ASSERT rather than EXPECT, because the next line dereferences the symbol.
        ASSERT_TRUE(world.layerName(i)) << i;
        EXPECT_EQ(world.layerName(i)->name(), layers[i]) << i;
    }
    // The loop proves the order of the table alone; these two tie enumerators to it. "AR" stands
    // at index 21 of the list and "AR_info_bar_icons" at 27, so an enumerator inserted in the
    // wrong place shows here.
    EXPECT_EQ(world.layerName(client::ClientWorld::LayerAR)->name(), "AR");
    EXPECT_EQ(world.layerName(client::ClientWorld::LayerInfoBarIcons)->name(), "AR_info_bar_icons");
    client::ClientWorld other(nullptr, nullptr);
    EXPECT_EQ(other.layerName(client::ClientWorld::LayerAR).get(), world.layerName(client::ClientWorld::LayerAR).get())
        << "interned: every world compares the same symbols";

    const char* const icons[] = {"icons_command_move",   "icons_command_move_special", "icons_command_patrol",
                                 "icons_command_attack", "icons_command_attack_move",  "icons_command_repair",
                                 "icons_command_reclaim", "icons_command_assist",      "icons_command_unload",
                                 "icons_command_attack_special", "selection", "hover_target", "unit_health_bar_parts"};
    static_assert(std::size(icons) == client::ClientWorld::kIconCount);
    for (size_t i = 0; i < client::ClientWorld::kIconCount; ++i) {
        EXPECT_STREQ(client::ClientWorld::kIconNames[i], icons[i]);
        EXPECT_EQ(world.iconIndex(i), 0u) << "no atlas: every index 0";
    }
    EXPECT_EQ(world.sunRadius, 5000.0f);
    EXPECT_FLOAT_EQ(client::ClientWorld::kBeltRotationRate, 0.0017335666f);
    EXPECT_EQ(world.getRenderDomain(), nullptr) << "no scene without a renderer";
}

TEST(ClientWorldArmies, ByIndexAndThePlayersArmy)
{
    client::ClientWorld world(nullptr, nullptr);
    // Entity ids in the opposite order of the indices.
    struct Made {
        int32_t id, index;
    };
    // Ids fall as indices rise, so a result ordered by entity id would come out as indices 2, 1, 0
    // and fail the order check below.
    const Made made[] = {{30, 0}, {20, 1}, {10, 2}};
    // The states outlive the armies that keep them.
    std::vector<client::ArmyState> states(3);
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    for (size_t i = 0; i < 3; ++i) {
        states[i].id = made[i].id;
        states[i].index = made[i].index;
        // The states vector got its full size up front, so no element moves while an army still
        // refers to it.
        armies.push_back(std::make_unique<client::ClientArmy>(world, states[i]));
        // The map leads from army index to entity id, and the army is then looked up by that id;
        // both steps are needed for getArmies to find it.
        world.armyMap[made[i].index] = made[i].id;
    }
    world.armyMap[7] = 99;  // an index whose entity is missing
    std::vector<client::ClientArmy*> out;
    world.getArmies(out);
    ASSERT_EQ(out.size(), 3u) << "the missing army is skipped";
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(out[i]->armyIndex(), int32_t(i));

    // Capturing starts before the first call and the counts are cumulative: the same id set again
    // must leave "Updating [" at 1, and going back to -1 must raise it to 2.
    ClientLogCapture log;
    world.setPlayerArmy(-1);
    EXPECT_EQ(log.count("updateObservability"), 0u) << "the same id (spectator) changes nothing";
    world.setPlayerArmy(20);
    EXPECT_EQ(world.getPlayerArmyIndex(), 1);
    EXPECT_EQ(log.count("ClientWorld::updateObservability - Updating [3]"), 1u);
    EXPECT_EQ(log.count("client::ClientWorld::updateObservability visible hidden mesh 0 0 0"), 1u);
    world.setPlayerArmy(20);
    EXPECT_EQ(log.count("Updating ["), 1u);
    world.setPlayerArmy(-1);
    EXPECT_EQ(world.getPlayerArmyId(), -1);
    EXPECT_EQ(world.getPlayerArmyIndex(), 1) << "a spectator keeps the last army's index";
    EXPECT_EQ(log.count("Updating ["), 2u);
}

// Two planets apart and turned, an entity in space and entities on each:
// walks by mask, and a frustum given in planet A's frame.
struct TwoPlanets {
    // Declared first and so destroyed last: the planets and things below hold on to this world.
    // For the same reason the states come before the things built from them.
    client::ClientWorld world{nullptr, nullptr};
    client::PlanetState pa, pb;
    std::unique_ptr<client::ClientPlanet> a, b;
    std::vector<client::FeatureState> states;
    std::vector<std::unique_ptr<Thing>> things;

    TwoPlanets()
    {
        pa.id = 100;
        pa.config_index = 0;
        pa.pos = {10000, 0, 0};
        pb.id = 101;
        pb.config_index = 1;
        pb.pos = {-3000, 8000, 500};
        // Sine and cosine of 45 degrees, half the turn, as a quaternion wants them: the quarter
        // turn carries B's local x axis onto the world's y axis.
        const float s = std::sqrt(0.5f);
        pb.orient = {0, 0, s, s};  // a quarter turn about z
        a = std::make_unique<client::ClientPlanet>(world, pa, at(0));
        b = std::make_unique<client::ClientPlanet>(world, pb, at(0));
        // Sized once, since growing it later would move states that things refer to. add() takes
        // the next slot without a check, so a test may add at most 16 things.
        states.resize(16);
    }
    // Places a thing in one of two ways: a feature goes into the planet's feature tree and gets no
    // spatial leaf, anything else gets a leaf. A null planet means open space and is allowed just
    // for the latter, as the feature branch dereferences it.
    Thing* add(client::ClientPlanet* planet, const ky::Vec3<float>& at, uint32_t mask, bool feature = false)
    {
        client::FeatureState& s = states[things.size()];
        // Ids run from 1 to at most 16, clear of the planets' 100 and 101.
        s.id = int32_t(things.size()) + 1;
        things.push_back(std::make_unique<Thing>(world, s));
        Thing* t = things.back().get();
        if (feature)
            planet->featureTree.insert(around(at), t, mask);
        else
            t->updateSpatialLeaf(planet, around(at), mask);
        return t;
    }
    ~TwoPlanets()
    {
        // This body runs before any member is destroyed, so the planets and the world are still
        // there while the leaves are updated. The feature trees hold plain pointers to the things
        // and are emptied before those go.
        for (auto& t : things)
            t->updateSpatialLeaf(nullptr, around({0, 0, 0}), 0);
        a->featureTree.clear();
        b->featureTree.clear();
    }
};

// Collects into a set, so neither the order of the walk nor a repeated visit shows in the result.
std::set<client::ClientEntity*> walk(client::ClientWorld& world, uint32_t mask)
{
    std::set<client::ClientEntity*> seen;
    world.forEachEntity(mask, [&](client::ClientEntity* e) { seen.insert(e); });
    return seen;
}

TEST(ClientWorldQueries, WalksByMaskAndFeatures)
{
    TwoPlanets w;
    Thing* space = w.add(nullptr, {0, 0, 0}, 1 | 4);
    Thing* onA = w.add(w.a.get(), {0, 0, 300}, 1 | 2 | 8);
    Thing* onB = w.add(w.b.get(), {0, 300, 0}, 1 | 8);
    Thing* featureA = w.add(w.a.get(), {0, 300, 0}, 1, true);
    // The features carry masks 1 and 4, yet the cases for 1 and 4 below do not want them, and 0x10
    // wants both: a feature's own mask plays no part in the walk.
    Thing* featureB = w.add(w.b.get(), {300, 0, 0}, 4, true);
    using Set = std::set<client::ClientEntity*>;
    struct Case {
        uint32_t mask;
        Set want;
    };
    // One shared bit is enough: the entity in space has mask 5 and is found by 1, by 4 and by 0xF.
    // Mask 0 shares no bit with anything.
    const Case cases[] = {
        {0, {}},
        {0x10, {featureA, featureB}},
        {1, {space, onA, onB}},
        {2, {onA}},
        {4, {space}},
        {8, {onA, onB}},
        {2 | 0x10, {onA, featureA, featureB}},
        {0xF | 0x10, {space, onA, onB, featureA, featureB}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk(w.world, c.mask), c.want) << "mask " << c.mask;
}

TEST(ClientWorldQueries, AFrustumIsReExpressedForEveryOtherPlanet)
{
    TwoPlanets w;
    // A's local point (0, 0, -50) in the world, and in B's frame.
    const ky::Vec3<float> local{0, 0, -50};
    const ky::Vec3<float> world = w.a->getWorldMatrix().transformPoint(local);
    const ky::Vec3<float> inB = w.b->getInverseWorldMatrix().transformPoint(world);
    // Guards the decoys below: were the two frames close together, a thing at the same local
    // coordinates on B would lie in the volume too, and leaving it out would prove nothing.
    ASSERT_GT(std::fabs(inB.x - local.x) + std::fabs(inB.y - local.y), 1000.0f);
    Thing* hitA = w.add(w.a.get(), local, 1);
    Thing* hitB = w.add(w.b.get(), inB, 1);
    Thing* hitSpace = w.add(nullptr, world, 1);
    w.add(w.b.get(), local, 1);     // B's own (0, 0, -50): elsewhere in the world
    w.add(nullptr, local, 1);       // the world's (0, 0, -50): elsewhere too
    w.add(w.a.get(), {0, 0, 500}, 1);  // behind A's camera
    // Mask 2 does not match the queries' bit 1, so this one can be found through 0x10 alone, and
    // just by a frustum carried into B's frame.
    Thing* featureB = w.add(w.b.get(), inB, 2, true);
    w.add(w.a.get(), {400, 0, -50}, 1, true);  // beside the frustum

    const ky::Frustum f = boxFrustum(-10, 10, -10, 10, 100);
    // A vector, because a set would hide an entity reported twice, once for each frame it was
    // tested in.
    std::vector<client::ClientEntity*> seen;
    w.world.queryFrustum(w.a.get(), f, 1, [&](client::ClientEntity* e) { seen.push_back(e); });
    EXPECT_EQ(std::set<client::ClientEntity*>(seen.begin(), seen.end()),
              (std::set<client::ClientEntity*>{hitA, hitB, hitSpace}));
    EXPECT_EQ(seen.size(), 3u) << "each once";
    std::set<client::ClientEntity*> withFeatures;
    w.world.queryFrustum(w.a.get(), f, 1 | 0x10, [&](client::ClientEntity* e) { withFeatures.insert(e); });
    EXPECT_EQ(withFeatures, (std::set<client::ClientEntity*>{hitA, hitB, hitSpace, featureB}));
    std::set<client::ClientEntity*> none;
    w.world.queryFrustum(w.a.get(), f, 0, [&](client::ClientEntity* e) { none.insert(e); });
    EXPECT_TRUE(none.empty());

    // The same volume given in world coordinates finds the same three.
    const ky::Frustum inWorld = f.transformed(w.a->getWorldMatrix());
    std::set<client::ClientEntity*> again;
    // With no planet given the frustum is taken as world coordinates, so here both planets need it
    // re-expressed, not B alone.
    w.world.queryFrustum(nullptr, inWorld, 1, [&](client::ClientEntity* e) { again.insert(e); });
    EXPECT_EQ(again, (std::set<client::ClientEntity*>{hitA, hitB, hitSpace}));
}

// The DeathTest suffix makes googletest run this suite ahead of the others, before the pending
// test starts its threads.
TEST(ClientWorldQueriesDeathTest, MovingALeafInsideAFrustumQueryIsFatal)
{
    // The child process runs the binary again up to this statement instead of carrying on from a
    // bare fork, which stays sound when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TwoPlanets w;
            Thing* t = w.add(w.a.get(), {0, 0, -50}, 1);
            w.world.queryFrustum(w.a.get(), boxFrustum(-10, 10, -10, 10, 100), 1, [&](client::ClientEntity*) {
                // The callback has to run for the test to mean anything, hence the thing at z -50
                // inside the volume. Both the box and the mask change, from 1 to 3, so the update
                // is a real modification.
                t->updateSpatialLeaf(w.a.get(), around({0, 0, -60}), 3);
            });
        },
        "Attempted to modify swizzle tree while it is enumerating!");
}

struct Tally {
    std::vector<uint32_t> got;
};

// Called by drainPending with the target and count that were queued. The count serves as a label
// here, so the tally records which transfer arrived and when.
void deliver(void*, void* target, uint32_t count)
{
    static_cast<Tally*>(target)->got.push_back(count);
}

TEST(ClientWorldPending, AppendsFromWorkersWhileTheFrameDrains)
{
    client::ClientWorld world(nullptr, nullptr);
    Tally tally;
    constexpr uint32_t kThreads = 3, kEach = 2000;
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            // Holds the workers until all are created, so that their appends overlap each other
            // and the draining.
            while (!go.load())
                std::this_thread::yield();
            // The label encodes worker and position: worker 1's sixth transfer is 1 * 2000 + 5 =
            // 2005, and 2005 / 2000 gives back worker 1.
            for (uint32_t i = 0; i < kEach; ++i)
                world.appendPending({nullptr, &tally, t * kEach + i, &deliver});
        });
    go = true;
    // The frame drains while the workers append; deliveries run on this
    // thread only, so the tally needs no lock.
    while (tally.got.size() < kThreads * kEach) {
        world.drainPending();
        std::this_thread::yield();
    }
    for (auto& w : workers)
        w.join();
    // Once the workers are joined nothing more can be queued, so a transfer delivered twice would
    // push the size past 6000 in the check that follows.
    world.drainPending();
    ASSERT_EQ(tally.got.size(), size_t(kThreads * kEach));
    // Each worker's transfers arrive in the order it queued them.
    std::vector<uint32_t> last(kThreads, 0);
    // A worker's first label has no predecessor to compare with; without this, worker 0's label 0
    // would be tested as 0 > 0 and fail.
    std::vector<bool> any(kThreads, false);
    for (uint32_t v : tally.got) {
        const uint32_t t = v / kEach;
        if (any[t]) {
            // Strictly greater also rules out repeats. Each worker has just 2000 labels, so rising
            // order together with a total of 6000 means each label arrived exactly once.
            EXPECT_GT(v, last[t]);
        }
        any[t] = true;
        last[t] = v;
    }
    EXPECT_EQ(world.pendingCount(), 0u);
}

}  // namespace
