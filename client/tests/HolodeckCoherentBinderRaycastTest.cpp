// "holodeck.raycast"'s answer for a holodeck over a real built planet
// (radius 100) of a view's world on a real stream, seen by the holodeck's
// planet camera: each point's ground as the camera's own surface pick finds
// it, to the float, the units under it in pick order, and what the request
// leaves out. The page's side (through the browser, against a server) is
// tests/gl/HolodeckCoherentBinderGameTest.cpp.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/tests/HolodeckTestSupport.h"
#include "client/holodeck/HolodeckCoherentBinder.h"
#include "client/units/ClientUnit.h"
#include "client/units/ClientUnitSpec.h"
#include "ky/Json.h"
#include "specs/UnitType.h"

namespace {

constexpr int32_t kPlanet = 5;

struct HolodeckRaycast : viewworldtest::ViewWorldFixture {
    HolodeckRaycast() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        planet = finishedPlanet(kPlanet);
        frames(1);
        call("camera.focusPlanet", "[0]");
        frames(40);
        call("camera.setMode", R"(["planet"])");
        frames(100);
        client::ArmyState& a = armyStates.emplace_back();
        a.id = 100;
        a.index = 0;
        armies.push_back(std::make_unique<client::ClientArmy>(world(), a));
        tank.mesh_bounds = {6, 6, 6};
        for (UnitType t : {UnitType::Mobile, UnitType::Offense, UnitType::Land, UnitType::Tank})
            tank.unit_types.insert(uint8_t(t));
        interface.setPlayerArmy(0);
        interface.setArmyIdList({100});
        interface.armies.setVisionFlags({true});
    }
    ~HolodeckRaycast() override
    {
        units.clear();
        armies.clear();
    }
    bool ground(client::CameraPixel p, ky::Vec3<float>& at, ky::Quat<float>& orientation)
    {
        return active().pickSurface(cam().getCamera().screenPointToRay(p), at, orientation, 0, 0, false);
    }
    client::ClientUnit& tankAt(int32_t id, const ky::Vec3<float>& pos)
    {
        client::UnitState& s = unitStates.emplace_back();
        s.id = id;
        s.army = 100;
        s.planet = kPlanet;
        s.pos = pos;
        s.health = 10;
        s.observability_flags.setWord(0, 0x44);
        units.push_back(std::make_unique<client::ClientUnit>(world(), s, viewpointtest::at(0), nullptr));
        units.back()->onSpecLoaded(&tank);
        return *units.back();
    }
    ky::Json raycast(const std::string& request)
    {
        return ky::Json::parse(client::HolodeckCoherentBinder::raycast(holodeck, request));
    }

    std::unique_ptr<client::ClientPlanet> planet;
    std::deque<client::ArmyState> armyStates;
    std::vector<std::unique_ptr<client::ClientArmy>> armies;
    client::ClientUnitSpec tank;
    std::deque<client::UnitState> unitStates;
    std::vector<std::unique_ptr<client::ClientUnit>> units;
};

TEST_F(HolodeckRaycast, EachPointAnswersItsGroundAndTheUnitsOnIt)
{
    ky::Vec3<float> at;
    ky::Quat<float> orientation;
    ASSERT_TRUE(ground({160, 120}, at, orientation));
    tankAt(1001, at);
    frames(1);
    view.update(0);
    // The camera as the answer sees it (it still glides a little).
    ASSERT_TRUE(ground({160, 120}, at, orientation));

    // The middle (a tank on its ground), a corner of space, and a point
    // the page gave as no number (0, 0).
    const ky::Json answer = raycast(R"({"points": [[160, 120], [0, 0], ["x", null]]})");
    ASSERT_EQ(answer.get("results").size(), 3u) << answer.toString();
    EXPECT_EQ(answer.get("planet").toNumber(-1), 0);
    const ky::Json middle = answer.get("results").at(0);
    const float want[7] = {at.x, at.y, at.z, orientation.x, orientation.y, orientation.z, orientation.w};
    for (int k = 0; k < 7; ++k) {
        const ky::Json v = k < 3 ? middle.get("pos").at(uint64_t(k)) : middle.get("orient").at(uint64_t(k - 3));
        EXPECT_EQ(float(v.toNumber(0)), want[k]) << k << " " << middle.toString();
    }
    ASSERT_EQ(middle.get("units").size(), 1u) << middle.toString();
    EXPECT_EQ(middle.get("units").at(0).toNumber(-1), 1001);
    EXPECT_FALSE(middle.has("features"));
    EXPECT_EQ(answer.get("results").at(1).toString(""), "{}");
    EXPECT_EQ(answer.get("results").at(2).toString(""), "{}");

    // What the request leaves out is not answered.
    const struct {
        const char* request;
        bool pos, units;
    } kCases[] = {
        {R"({"points": [[160, 120]], "units": false})", true, false},
        {R"({"points": [[160, 120]], "terrain": false})", false, true},
        {R"({"points": [[160, 120]], "terrain": false, "units": false, "features": false})", false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.request);
        const ky::Json r = raycast(c.request).get("results").at(0);
        EXPECT_EQ(r.has("pos"), c.pos) << r.toString();
        EXPECT_EQ(r.has("orient"), c.pos);
        EXPECT_EQ(r.has("units"), c.units);
    }
    EXPECT_EQ(raycast(R"({"points": []})").toString(""), R"({"results":[],"planet":0})");
}

TEST_F(HolodeckRaycast, OverlappingUnitsComeInPickOrder)
{
    ky::Vec3<float> at;
    ky::Quat<float> orientation;
    ASSERT_TRUE(ground({160, 120}, at, orientation));
    // Two tanks on one spot, the later id a little nearer the camera.
    const ky::Vec3<float> eye = this->eye();
    tankAt(2002, at + ky::normalize(eye - at) * 1.0f);
    tankAt(2001, at);
    frames(1);
    view.update(0);
    std::vector<double> ids;
    const ky::Json list = raycast(R"({"points": [[160, 120]]})").get("results").at(0).get("units");
    for (uint64_t i = 0; i < list.size(); ++i)
        ids.push_back(list.at(i).toNumber(-1));
    EXPECT_EQ(ids, (std::vector<double>{2002, 2001})) << list.toString();
    // The same order the holodeck's own pick steps through.
    ASSERT_NE(holodeck.pickEntity(160, 120, 0), nullptr);
    EXPECT_EQ(holodeck.pickEntity(160, 120, 0)->id(), 2002);
}

// A holodeck whose viewport starts 320 pixels right of the window's edge
// looks its points up 320 pixels right: the middle of its view is
// (160, 120) to the page and (480, 120) to the window, where the camera's
// own pick finds the ground and the tank on it.
TEST_F(HolodeckRaycast, APointIsAPixelOfTheHolodecksOwnViewport)
{
    holodeck.placement = {0.5f, 0, 1, 1};
    for (int i = 0; i < 3; ++i)
        holodecktest::frame(holodeck, true, 0.01, 640, 240);
    ASSERT_EQ(holodeck.viewport.left, 320);
    ky::Vec3<float> at;
    ky::Quat<float> orientation;
    ASSERT_TRUE(ground({480, 120}, at, orientation));
    tankAt(1001, at);
    holodecktest::frame(holodeck, true, 0.01, 640, 240);
    view.update(0);
    ASSERT_TRUE(ground({480, 120}, at, orientation));
    const ky::Json middle = raycast(R"({"points": [[160, 120]]})").get("results").at(0);
    ASSERT_EQ(middle.get("pos").size(), 3u) << middle.toString();
    const float want[3] = {at.x, at.y, at.z};
    for (uint64_t k = 0; k < 3; ++k)
        EXPECT_EQ(float(middle.get("pos").at(k).toNumber(0)), want[k]) << k << " " << middle.toString();
    ASSERT_EQ(middle.get("units").size(), 1u) << middle.toString();
    EXPECT_EQ(middle.get("units").at(0).toNumber(-1), 1001);
}

}  // namespace
