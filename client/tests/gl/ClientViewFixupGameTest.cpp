// The pages' build-location fix-up ("worldview.fixupBuildLocations") on
// the real server's generated planet over loopback: the refusals; a
// location without "pos"; a point below the ground lifted to it; open
// ground kept as given; a location on a standing tower moved beside it; a
// metal extractor moved onto the nearest metal spot, refused far from
// every spot; a tower over a spot warned of the feature. Each location
// gives one result, "orient" only when ok.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "LoopbackClientGame.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientView.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "ky/JsonMath.h"
#include "nav/path/NavStructure.h"
#include "physics/world/PhysicsWorld.h"

namespace {

using clienttest::LoopbackClientGame;

constexpr const char kCommanderSpec[] = "/qv/units/commander/commander.json";
constexpr const char kTower[] = "/qv/units/radar_tower/radar_tower.json";
constexpr const char kExtractor[] = "/qv/units/metal_extractor/metal_extractor.json";

class ClientViewFixupGameTest : public LoopbackClientGame {
protected:
    static void SetUpTestSuite()
    {
        startGame("qvfixup-", clienttest::commanderTestScript(qvtest::sourceDir()), 29);
        // Its waits are the game's and the planet's: the commander, and
        // the navigation world built in the background.
        framePace = std::chrono::milliseconds(33);
        ASSERT_TRUE(runUntil([] {
            return world() && settled() && timescope().live && unitOf(0, kCommanderSpec) >= 0 &&
                   !world()->getWorld().planets.empty() && !world()->getWorld().planets[0]->busy &&
                   world()->getWorld().planets[0]->getNavWorld();
        })) << server->text();
        call("execute", {"army_id", R"({"army_id": 0, "army_list": [0, 1]})"});
        frame();
        see();
    }
    static void TearDownTestSuite() { stopGame(); }
    // Army 0's own sight, so that its structures stand in the planet's
    // worlds.
    static void see()
    {
        client::ClientWorld& w = world()->getWorld();
        const int32_t armyId = w.armyEntityId(0);
        if (w.viewer.viewerArmyId == armyId && w.viewer.visionArmyIds.size() == 1)
            return;
        w.viewer.viewerArmyId = armyId;
        w.viewer.visionArmyIds = {armyId};
        w.updateObservability();
    }
    static client::ClientPlanet* planet() { return world()->getWorld().planets[0]; }

    // The binding's answer, parsed.
    static ky::Json fixup(const std::string& spec, int32_t planetIndex, const std::string& locations)
    {
        const ky::Json text = call("worldview.fixupBuildLocations", {0, spec, planetIndex, locations});
        EXPECT_EQ(text.type(), ky::Json::TYPE_String);
        return ky::Json::parse(text.toString());
    }
    static std::string at(const ky::Vec3<float>& p)
    {
        std::ostringstream out;
        out.precision(9);
        out << "[" << p.x << ", " << p.y << ", " << p.z << "]";
        return out.str();
    }
    static ky::Vec3<float> pos(const ky::Json& result) { return ky::jsonToVec3(result.get("pos"), {0, 0, 0}); }

    // Open ground `distance` from the commander, `turn` radians round it.
    static ky::Vec3<float> groundNear(float distance, float turn)
    {
        const ky::Vec3<float> c = world()->getWorld().findUnit(unitOf(0, kCommanderSpec))->unitState().pos;
        const ky::Vec3<float> up = ky::normalize(c);
        const ky::Vec3<float> across = std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0};
        const ky::Vec3<float> a = ky::normalize(ky::cross(up, across)), b = ky::normalize(ky::cross(up, a));
        return planet()->snapToSurface(c + (a * std::cos(turn) + b * std::sin(turn)) * distance, 0);
    }
    // A tower location the fix-up keeps as it is, or none.
    static bool openGround(ky::Vec3<float>& out, float distance)
    {
        for (int i = 0; i < 16; ++i) {
            const ky::Vec3<float> p = groundNear(distance, float(i) * 0.3926991f);
            const ky::Json r = fixup(kTower, 0, "[{\"pos\": " + at(p) + "}]").at(0);
            if (r.get("ok").toBool(false) && !r.has("desc") && ky::length(pos(r) - p) < 0.5f) {
                out = p;
                return true;
            }
        }
        return false;
    }
    // The planet's placed metal spots: the server's own (streamed with the
    // planet) and any the test makes.
    static std::vector<client::ClientFeature*> metalSpots()
    {
        std::vector<client::ClientFeature*> spots;
        planet()->featureTree.forEach(client::ClientFeature::kMetalSpotType, [&](client::ClientEntity* e) {
            client::ClientFeature* f = e->asFeature();
            if (f && f->getSpec() && f->isPlaced())
                spots.push_back(f);
            return true;
        });
        return spots;
    }
    static client::ClientFeature* nearestMetalSpot(const ky::Vec3<float>& p)
    {
        client::ClientFeature* nearest = nullptr;
        for (client::ClientFeature* f : metalSpots())
            if (!nearest || ky::length(f->featureState().pos - p) < ky::length(nearest->featureState().pos - p))
                nearest = f;
        return nearest;
    }
};

TEST_F(ClientViewFixupGameTest, RefusalsComeBackAsText)
{
    struct Case {
        const char* what;
        std::string spec;
        int32_t planet;
        std::string locations;
        const char* answer;
    };
    const Case cases[] = {
        {"an object, not an array", kTower, 0, R"({"pos": [1, 2, 3]})", "invalid locations - expected array"},
        {"text that is no JSON", kTower, 0, "[{", "invalid locations - expected array"},
        {"a spec the library cannot load", "/qv/units/nope/nope.json", 0, "[]", "invalid spec"},
        {"no such planet", kTower, 9, "[]", "invalid planet"},
    };
    for (const Case& c : cases) {
        const ky::Json answer = fixup(c.spec, c.planet, c.locations);
        ASSERT_EQ(answer.type(), ky::Json::TYPE_String) << c.what;
        EXPECT_EQ(answer.toString(), c.answer) << c.what;
    }
    EXPECT_EQ(fixup(kTower, 0, "[]").size(), 0u) << "no locations, no results";
}

TEST_F(ClientViewFixupGameTest, EachLocationGivesOneResultOnTheGround)
{
    ky::Vec3<float> open;
    ASSERT_TRUE(openGround(open, 60)) << "no open ground near the commander";
    const ky::Vec3<float> under = ky::normalize(open) * 5.0f;  // deep below the ground
    const ky::Json results = fixup(kTower, 0,
                                   "[{\"pos\": " + at(open) + ", \"orient\": [0, 0, 0, 1]}, {\"orient\": [0, 0, 0, 1]}, "
                                   "{\"pos\": " + at(under) + "}]");
    ASSERT_EQ(results.type(), ky::Json::TYPE_Array);
    ASSERT_EQ(results.size(), 3u);

    const ky::Json kept = results.at(0);
    EXPECT_TRUE(kept.get("ok").toBool(false));
    EXPECT_FALSE(kept.has("desc"));
    EXPECT_LT(ky::length(pos(kept) - open), 0.5f);
    ASSERT_TRUE(kept.has("orient"));
    const ky::Quat<float> q = ky::jsonToQuat(kept.get("orient"), {1, 1, 1, 1});
    EXPECT_EQ(q, (ky::Quat<float>{0, 0, 0, 1})) << "the given orientation on open ground";

    const ky::Json none = results.at(1);
    EXPECT_FALSE(none.get("ok").toBool(true));
    EXPECT_EQ(none.get("desc").toString(), "invalid location - no pos");
    EXPECT_FALSE(none.has("orient")) << "no orientation when not ok";
    EXPECT_EQ(pos(none), (ky::Vec3<float>{0, 0, 0}));

    // Lifted to the planet's radius, then onto the ground there; facing up
    // along the point's direction.
    const ky::Json lifted = results.at(2);
    const PhysicsWorld* physics = planet()->getPhysicsWorld();
    ASSERT_NE(physics, nullptr);
    const float r = ky::length(pos(lifted));
    EXPECT_GE(r, physics->minGroundRadius - 0.01f);
    EXPECT_LE(r, physics->maxGroundRadius + 0.01f);
    EXPECT_GT(ky::dot(ky::normalize(pos(lifted)), ky::normalize(open)), 0.999f);
    ASSERT_TRUE(lifted.get("ok").toBool(false)) << lifted.get("desc").toString();
    const ky::Quat<float> facing = ky::jsonToQuat(lifted.get("orient"), {0, 0, 0, 1});
    EXPECT_GT(ky::dot(ky::Quat<float>::rotate(facing, {0, 0, 1}), ky::normalize(open)), 0.999f);
}

TEST_F(ClientViewFixupGameTest, ALocationOnAStandingTowerMovesBesideIt)
{
    ky::Vec3<float> site;
    ASSERT_TRUE(openGround(site, 80));
    std::ostringstream give;
    give << R"({"message_type": "test_give_unit", "payload": {"spec": ")" << kTower << R"(", "position": )"
         << at(site) << "}}";
    call("conn_send_message", {give.str()});
    client::ClientUnit* tower = nullptr;
    ASSERT_TRUE(runUntil([&] {
        see();
        for (client::ClientEntity* e : world()->getWorld().unitList)
            if (client::ClientUnit* u = e->asUnit(); u && u->getSpec() && u->unitState().specid == kTower &&
                                                     u->getNavObstacle() && ky::length(u->unitState().pos - site) < 5)
                tower = u;
        return tower != nullptr;
    })) << server->text();
    frame();
    const ky::Vec3<float> centre = tower->getNavObstacle()->box.center;
    const ky::Json r = fixup(kTower, 0, "[{\"pos\": " + at(tower->unitState().pos) + "}]").at(0);
    ASSERT_TRUE(r.get("ok").toBool(false)) << (r.has("desc") ? r.get("desc").toString() : "");
    // Two towers of 3 a side, 2 units apart.
    const float apart = ky::length(pos(r) - centre);
    EXPECT_GT(apart, 3.0f + 2.0f - 0.1f);
    EXPECT_LT(apart, 3.0f + 2.0f + 2.0f);
    EXPECT_TRUE(r.has("orient"));
}

TEST_F(ClientViewFixupGameTest, AnExtractorGoesOntoTheNearestMetalSpot)
{
    // One of the test's on open ground, as the stream would make it, beside
    // those the planet has of its own.
    ky::Vec3<float> ground;
    ASSERT_TRUE(openGround(ground, 120));
    client::FeatureState state;
    state.id = 0x7ff00002;  // far from the server's ids
    state.specid = "/qv/features/metal_spot/metal_spot.json";
    state.planet = planet()->id();
    state.pos = ground;
    state.orient = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(ground));
    client::ClientFeature feature(world()->getWorld(), state);
    ASSERT_TRUE(runUntil([&] { return feature.getSpec() && feature.isPlaced(); }));
    client::ClientFeature* spot = nearestMetalSpot(ground);
    ASSERT_EQ(spot, &feature) << "the spot nearest the open ground is the test's";
    const ky::Vec3<float> centre = spot->featureState().pos;
    const ky::Vec3<float> up = ky::normalize(centre);
    const ky::Vec3<float> across = std::fabs(up.z) < 0.9f ? ky::Vec3<float>{0, 0, 1} : ky::Vec3<float>{1, 0, 0};
    const ky::Vec3<float> beside = centre + ky::normalize(ky::cross(up, across)) * 1.5f;
    // Far from every spot: the other side of the planet, turned until no
    // spot of the planet's own lies near.
    ky::Vec3<float> far = planet()->snapToSurface(-centre, 0);
    for (int i = 1; i < 16 && ky::length(nearestMetalSpot(far)->featureState().pos - far) < 20; ++i)
        far = planet()->snapToSurface(-ky::normalize(centre + across * (0.4f * float(i))) * ky::length(centre), 0);
    ASSERT_GE(ky::length(nearestMetalSpot(far)->featureState().pos - far), 20.0f);
    const ky::Json results = fixup(kExtractor, 0, "[{\"pos\": " + at(beside) + "}, {\"pos\": " + at(far) + "}]");
    ASSERT_EQ(results.size(), 2u);
    const ky::Json on = results.at(0);
    EXPECT_TRUE(on.get("ok").toBool(false)) << on.get("desc").toString();
    EXPECT_LT(ky::length(pos(on) - centre), 1.5f) << "moved onto the spot (its ground when in reach)";
    EXPECT_TRUE(on.has("orient"));
    const ky::Json off = results.at(1);
    EXPECT_FALSE(off.get("ok").toBool(true));
    EXPECT_EQ(off.get("desc").toString(), "no feature");
    EXPECT_FALSE(off.has("orient"));

    // A tower over the spot stands, with a warning.
    const ky::Json over = fixup(kTower, 0, "[{\"pos\": " + at(centre) + "}]").at(0);
    EXPECT_TRUE(over.get("ok").toBool(false));
    EXPECT_EQ(over.get("desc").toString(), "feature warning");
}

}  // namespace
