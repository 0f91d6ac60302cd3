// AI brains made for armies on "SimThread" with their network collectives,
// and start locations.
#include <gtest/gtest.h>

#include <limits>

#include "ai/AIBrain.h"
#include "server/handles/SimHandle.h"
#include "server/tests/GameServerFixture.h"
#include "sim/armies/SimArmy.h"
#include "sim/components/DamageVolume.h"
#include "sim/planets/SimPlanet.h"
#include "sim/tests/OrderTestSupport.h"
#include "sim/world/Sim.h"

namespace {

// An army handle of no server: only its id is read.
class ForeignArmyHandle final : public ArmyHandle {
public:
    explicit ForeignArmyHandle(uint32_t id) : id_(id) {}
    uint32_t getId() override { return id_; }
    uint32_t getIndex() override { return 0; }
    bool isDefeated() override { return false; }
    void setDefeated() override {}
    void getInfo(ArmyInfo&) override {}
    void getStats(ArmyStats&) override {}

private:
    uint32_t id_;
};

ky::Ref<ArmyHandle> addArmy(GameServerImpl& server, const std::string& name)
{
    return server.createArmy(name, 0xff0000ffu, 0xffffffffu, "");
}

ky::Json personalityWithPath(const std::string& path)
{
    ky::Json p = ky::Json::makeObject();
    p.set("ai_path", ky::Json(path));
    return p;
}

}  // namespace

TEST(GameServerAI, BrainsAreBuiltOnTheSimThreadWithTheirCollectives)
{
    GameServerFixture f;
    GameServerImpl& s = *f.server;
    EXPECT_FALSE(s.createAIBrain(new ForeignArmyHandle(1), ky::Json()));  // no sim

    f.content.write("/qv/custom_ai/neural_networks/readme.json", "{}");
    f.createSim();
    ASSERT_EQ(s.neuralNetworkCollectiveCount(), 1u);
    ky::Ref<ArmyHandle> a = addArmy(s, "a");
    ky::Ref<ArmyHandle> b = addArmy(s, "b");
    ky::Ref<ArmyHandle> c = addArmy(s, "c");
    ky::Ref<ArmyHandle> d = addArmy(s, "d");

    struct Case {
        ky::Ref<ArmyHandle> army;
        ky::Json personality;
        size_t collectives;  // after the call
    } cases[] = {
        {a, ky::Json(3.0), 1},                                     // not an object: an empty one, the default networks
        {b, personalityWithPath("/qv/no_such_ai"), 1},             // no neural_networks below: the default
        {c, personalityWithPath("/qv/custom_ai"), 2},              // a collective of its own
        {d, personalityWithPath("/qv/custom_ai/"), 3},             // the same path again: another one
    };
    for (Case& k : cases) {
        ky::Ref<AIHandle> handle = s.createAIBrain(k.army, k.personality);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->getArmyId(), k.army->getId());
        EXPECT_EQ(s.neuralNetworkCollectiveCount(), k.collectives);
    }
    std::vector<ky::Ref<AIBrain>> brains = s.aiBrainsSnapshot();
    ASSERT_EQ(brains.size(), 4u);
    EXPECT_TRUE(brains[0]->isFirstBrain());
    for (size_t i = 1; i < brains.size(); ++i)
        EXPECT_FALSE(brains[i]->isFirstBrain());
    EXPECT_TRUE(brains[0]->personalityConfig().type() == ky::Json::TYPE_Object);
    brains.clear();  // a brain reads its army as it goes: it must go with the sim

    // An army id that names no army makes no brain.
    EXPECT_FALSE(s.createAIBrain(new ForeignArmyHandle(9999), ky::Json()));

    // The brains tick after every tick, and go with the sim.
    f.step(3);
    s.simShutdown();
    f.settleUpdates();
    EXPECT_TRUE(s.aiBrainsSnapshot().empty());
}

TEST(GameServerAI, AStartLocationOnNoPlanetReturnsAtOnce)
{
    GameServerFixture f;
    f.server->prepareStartLocation(0, 0, {1, 2, 3}, 50);  // no sim
    f.createSim();
    f.server->prepareStartLocation(0, 0, {1, 2, 3}, 50);  // the sim has no planet 0
    f.server->prepareStartLocation(~uint64_t(0), 0, {1, 2, 3}, 0);
    SUCCEED();
}

// A start position clears its features with a growing volume: half the
// radius a second, burning out up to the radius; radius 0 makes a volume
// that never grows and burns nothing. Non-finite places are refused.
TEST(GameServerAI, AStartLocationGrowsAVolumeOverItsPlanet)
{
    GameServerFixture f;
    f.createSim(ordertest::orderWorld());
    const ky::Vec3<float> at = unittest::ground();
    f.server->prepareStartLocation(0, 7, at, 40);
    f.server->prepareStartLocation(0, 7, at, 0);
    f.server->prepareStartLocation(0, 7, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, 40);
    f.server->prepareStartLocation(0, 7, at, std::numeric_limits<float>::infinity());
    EXPECT_TRUE(f.log.contains("prepareStartLocation: refused"));
    std::vector<ky::Ref<DamageVolume>> volumes;
    f.server->runOnSimThreadForTest([&](Sim& sim) { volumes = sim.world().planets.at(0)->pendingDamageVolumes; });
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0]->segmentStart, at);
    EXPECT_EQ(volumes[0]->segmentEnd, at);
    EXPECT_EQ(volumes[0]->radius, 0.0f);
    EXPECT_EQ(volumes[0]->radiusVelocity, 20.0f);
    EXPECT_TRUE(volumes[0]->burnableChannel().active);
    EXPECT_EQ(volumes[0]->burnableChannel().maxRadius, 40.0f);
    EXPECT_EQ(volumes[1]->radiusVelocity, 0.0f);
    EXPECT_FALSE(volumes[1]->burnableChannel().active);
    volumes.clear();  // the planet's own references stay with the sim
}
