// Timed puppet moves of a client view over a real client world with two
// built planets, 1000 units apart along x: the puppet's "location" as the
// bindings read it at chosen displayed times.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "ky/Json.h"

namespace {

struct ClientViewPuppets : viewworldtest::ViewWorldFixture {
    ClientViewPuppets() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        first = finishedPlanet(1);
        second = finishedPlanet(2);
        states.back().pos = {1000, 0, 0};
        now = view.getClient()->timescope().getTimescope().time;
    }
    ky::Json location(uint64_t puppet) { return view.getPuppet(puppet).get("location"); }
    static ky::Vec3<float> pos(const ky::Json& location)
    {
        const ky::Json p = location.get("pos");
        return {float(p.at(0).toNumber(NAN)), float(p.at(1).toNumber(NAN)), float(p.at(2).toNumber(NAN))};
    }

    std::unique_ptr<client::ClientPlanet> first, second;
    double now = 0;
};

TEST_F(ClientViewPuppets, AMoveBetweenPlanetsSwitchesHalfWayAndEndsWhereItWasSent)
{
    ASSERT_EQ(world().planets.size(), 2u);
    const uint64_t puppet = view.addPuppet(ky::Json::parse(R"({"location": {"planet": 0, "pos": [0, 0, 100]}})"));
    ASSERT_TRUE(view.movePuppet(puppet, ky::Json::parse(R"({"planet": 1, "pos": [0, 0, 100], "model": "m"})"), 10));
    ASSERT_EQ(view.getPuppetMoves().size(), 1u);

    const struct {
        double at;
        int planet;
        ky::Vec3<float> pos;  // in the frame of the planet shown
    } steps[] = {
        {-5, 0, {0, 0, 100}},       // scrubbed before the start: the from pose
        {0, 0, {0, 0, 100}},
        {4.9, 0, {490, 0, 100}},    // the destination carried into planet 0's frame
        {5, 1, {-500, 0, 100}},     // half-way: planet 1, the start carried into its frame
        {7.5, 1, {-250, 0, 100}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        view.updatePuppets(now + step.at);
        const ky::Json l = location(puppet);
        EXPECT_EQ(l.get("planet").toNumber(-9), step.planet);
        EXPECT_NEAR(pos(l).x, step.pos.x, 0.01f);
        EXPECT_NEAR(pos(l).y, step.pos.y, 0.01f);
        EXPECT_NEAR(pos(l).z, step.pos.z, 0.01f);
    }
    // Past the end: exactly what was sent, over what the puppet had, and
    // the move is gone.
    view.updatePuppets(now + 11);
    EXPECT_EQ(location(puppet).toString(), R"({"planet":1,"pos":[0,0,100],"model":"m"})");
    EXPECT_TRUE(view.getPuppetMoves().empty());
    view.updatePuppets(now + 3);
    EXPECT_EQ(location(puppet).get("planet").toNumber(-9), 1) << "no move left to replay";
}

TEST_F(ClientViewPuppets, OnOnePlanetPoseAndScaleBlendAndANewMoveReplacesTheOld)
{
    const uint64_t puppet = view.addPuppet(ky::Json::parse(R"({"location": {"planet": 0, "pos": [0, 0, 100]}})"));
    ASSERT_TRUE(view.movePuppet(puppet, ky::Json::parse(R"({"pos": [0, 0, 300]})"), 4));
    // A second move of the same puppet cancels the first: from where the
    // puppet stands, a quarter turn about z, twice the size.
    ASSERT_TRUE(view.movePuppet(puppet, ky::Json::parse(R"({"orient": [0, 0, 0.70710677, 0.70710677], "scale": 3})"),
                                2));
    ASSERT_EQ(view.getPuppetMoves().size(), 1u);
    view.updatePuppets(now + 1);
    const ky::Json l = location(puppet);
    EXPECT_EQ(l.get("planet").toNumber(-9), 0);
    EXPECT_NEAR(pos(l).z, 100, 0.01f) << "the first move never ran";
    const ky::Json q = l.get("orient");
    EXPECT_NEAR(q.at(2).toNumber(), std::sin(M_PI / 8), 1e-5);  // an eighth turn: half of the quarter
    EXPECT_NEAR(q.at(3).toNumber(), std::cos(M_PI / 8), 1e-5);
    EXPECT_NEAR(l.get("scale").at(0).toNumber(), 2, 1e-5);

    // A duration of 0 applies at once and drops the running move; so does
    // removing the puppet.
    ASSERT_TRUE(view.movePuppet(puppet, ky::Json::parse(R"({"planet": 0, "pos": [1, 2, 3]})"), 0));
    EXPECT_TRUE(view.getPuppetMoves().empty());
    EXPECT_EQ(location(puppet).toString(), R"({"planet":0,"pos":[1,2,3]})");
    ASSERT_TRUE(view.movePuppet(puppet, ky::Json::parse(R"({"pos": [0, 0, 9]})"), 5));
    view.removePuppet(puppet);
    EXPECT_TRUE(view.getPuppetMoves().empty());
    EXPECT_FALSE(view.movePuppet(puppet, ky::Json::parse(R"({"pos": [0, 0, 9]})"), 5)) << "no such puppet";
}

TEST_F(ClientViewPuppets, APuppetNamedByItsIdIsMadeOrChangedAndNewIdsSkipHeldOnes)
{
    EXPECT_EQ(view.addPuppet(ky::Json::parse(R"({"model": "a"})")), 1u);
    EXPECT_EQ(view.addPuppet(ky::Json::parse(R"({"id": 3, "model": "c"})")), 3u);
    EXPECT_EQ(view.addPuppet(ky::Json::parse(R"({"model": "b"})")), 2u);
    EXPECT_EQ(view.addPuppet(ky::Json::parse(R"({"id": -1, "model": "d"})")), 4u) << "3 is held";
    const ky::Json page = ky::Json::parse(R"({"id": 1, "model": "a2"})");
    EXPECT_EQ(view.addPuppet(page), 1u);
    EXPECT_EQ(view.getPuppet(1).get("model").toString(), "a2");
    EXPECT_EQ(view.getPuppet(3).get("model").toString(), "c");
    std::vector<uint64_t> ids;
    view.forEachPuppet([&](uint64_t id, const ky::Json&) { ids.push_back(id); });
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 3, 2, 4})) << "a changed puppet keeps its place";
    ky::Json mine = ky::Json::parse(R"({"model": "e"})");
    view.addPuppet(mine);
    EXPECT_FALSE(mine.has("id")) << "the page's object is left as it was";
}

}  // namespace
