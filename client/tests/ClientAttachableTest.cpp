// The attachment tree of units: attachTo by holder id (a bone alone waits
// for a new holder), detachAll releasing children last first, depth-first
// refreshes, and holders that would make a cycle refused.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ViewpointSupport.h"
#include "client/entities/ClientAttachable.h"
#include "client/game/ClientWorld.h"

namespace {

using namespace viewpointtest;
using client::ClientAttachable;

// Units with nodes; each records the order in which transforms were redone.
struct Units {
    client::ClientWorld world{nullptr, nullptr};
    std::vector<client::UnitState> states;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
    std::vector<int32_t> refreshed;  // unit ids in refresh order

    explicit Units(size_t n) : states(n)
    {
        for (size_t i = 0; i < n; ++i) {
            states[i].id = int32_t(i + 1);
            units.push_back(std::make_unique<client::ClientUnit>(world, states[i], at(0), nullptr));
            units.back()->attachable = new ClientAttachable(*units.back());
        }
    }
    ClientAttachable& node(size_t i) { return *units[i]->attachable; }
    uint64_t refreshes(size_t i) { return units[i]->worldTransformUpdates; }
};

TEST(ClientAttachable, AttachToFollowsTheHolderIdNotTheBone)
{
    Units u(3);
    ClientAttachable& b = u.node(1);
    b.attachTo(u.world, 0xFFFFFFFF, "");
    EXPECT_EQ(u.refreshes(1), 0u) << "no holder and none asked: nothing";
    b.attachTo(u.world, 1, "bone_a");
    ASSERT_EQ(b.getHolder(), &u.node(0));
    EXPECT_EQ(b.getBone(), "bone_a");
    EXPECT_EQ(u.node(0).getChildren().size(), 1u);
    EXPECT_EQ(u.refreshes(1), 1u);
    b.attachTo(u.world, 1, "bone_b");
    EXPECT_EQ(b.getBone(), "bone_a") << "the same holder: the new bone waits";
    EXPECT_EQ(u.refreshes(1), 1u);
    b.attachTo(u.world, 3, "bone_c");  // a new holder
    EXPECT_EQ(b.getHolder(), &u.node(2));
    EXPECT_TRUE(u.node(0).getChildren().empty());
    EXPECT_EQ(u.refreshes(1), 3u) << "once leaving, once arriving";
    b.attachTo(u.world, 0xFFFFFFFF, "");
    EXPECT_EQ(b.getHolder(), nullptr);
    EXPECT_TRUE(u.node(2).getChildren().empty());
    EXPECT_EQ(u.refreshes(1), 4u);

    // Ids that name no node leave it without holder.
    client::FeatureState fs;
    fs.id = 40;
    client::ClientFeature feature(u.world, fs);
    for (uint32_t id : {40u, 77u}) {
        b.attachTo(u.world, id, "x");
        EXPECT_EQ(b.getHolder(), nullptr) << id;
    }
    u.units[0]->attachable = nullptr;
    b.attachTo(u.world, 1, "x");
    EXPECT_EQ(b.getHolder(), nullptr) << "a unit without a node";
}

TEST(ClientAttachable, DetachAllLetsChildrenGoLastFirstAndRefreshesDepthFirst)
{
    Units u(5);
    for (size_t i : {1, 2, 3})
        u.node(i).attach(u.node(0), "b");
    u.node(4).attach(u.node(2), "c");  // a grandchild under the second child
    std::vector<uint64_t> before;
    for (size_t i = 0; i < 5; ++i)
        before.push_back(u.refreshes(i));

    u.node(0).refreshChildren();
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(u.refreshes(i), before[i] + 1) << i;
    EXPECT_EQ(u.refreshes(0), before[0]) << "the holder itself is not redone";
    EXPECT_EQ(u.node(0).firstChild().get(), &u.node(1));

    // A removal of a node that is no child changes nothing; of a child keeps
    // the others' order.
    u.node(0).removeChild(u.node(4));
    EXPECT_EQ(u.node(0).getChildren().size(), 3u);

    ky::Ref<ClientAttachable> keep[3] = {&u.node(1), &u.node(2), &u.node(3)};
    const uint64_t c1 = u.refreshes(1), c3 = u.refreshes(3);
    u.node(0).detachAll();
    EXPECT_TRUE(u.node(0).isDetached());
    EXPECT_TRUE(u.node(0).getChildren().empty());
    for (auto& k : keep)
        EXPECT_EQ(k->getHolder(), nullptr);
    EXPECT_EQ(u.refreshes(1), c1 + 1);
    EXPECT_EQ(u.refreshes(3), c3 + 1);
    EXPECT_EQ(u.node(4).getHolder(), &u.node(2)) << "grandchildren stay with their holder";

    // A unit's death detaches the nodes hanging from it.
    u.node(1).attach(u.node(2), "");
    u.units[2].reset();
    EXPECT_EQ(keep[0]->getHolder(), nullptr);
    EXPECT_EQ(u.node(4).getHolder(), nullptr);
}

TEST(ClientAttachable, AHolderAtOrBelowTheNodeIsRefused)
{
    Units u(3);
    u.node(1).attach(u.node(0), "");
    u.node(2).attach(u.node(1), "");
    u.node(0).attach(u.node(2), "");  // would loop A -> B -> C -> A
    EXPECT_EQ(u.node(0).getHolder(), nullptr);
    u.node(1).attach(u.node(1), "");
    EXPECT_EQ(u.node(1).getHolder(), &u.node(0)) << "refused: it stays where it was";
    u.node(0).attachTo(u.world, 3, "");
    EXPECT_EQ(u.node(0).getHolder(), nullptr);
    u.node(0).refreshSubtree();  // ends
    EXPECT_EQ(u.node(0).getChildren().size(), 1u);
}

}  // namespace
