// The player interface's surface picks through the focused holodeck's
// camera on a real built planet of the view's world: the point under the
// pointer each frame, the point under a left click once per click, and no
// pick without a pointer or while the holodeck is not focused.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "cmake/TestPaths.h"
#include "ViewWorldFixture.h"
#include "client/tests/HolodeckTestSupport.h"
#include "client/camera/PlanetCameraController.h"
#include "vorl/platform/UIEvent.h"

namespace {

vorl::UIEvent pointer(vorl::UIEvent::Type type, int32_t x, int32_t y, int32_t button = 0, bool released = false)
{
    vorl::UIEvent e;
    e.type = type;
    e.a = vorl::packMousePosition(x, y);
    e.b = int32_t((uint32_t(button) << 8) | (released ? 1u << 16 : 0u));
    return e;
}

struct InterfacePicks : viewworldtest::ViewWorldFixture {
    InterfacePicks() : ViewWorldFixture(qvtest::sourceDir() + "/server/media/qv/specs/nav.json")
    {
        planet = finishedPlanet(5);
        frames(1);
        call("camera.focusPlanet", "[0]");
        frames(40);
        call("camera.setMode", R"(["planet"])");
        frames(100);
        interface.landingFinished = true;  // the terrain, not the outer sphere
    }
    // The pick's distance from the pointer's ray (the camera's own).
    float offRay(const ky::Vec3<float>& p, int32_t x, int32_t y)
    {
        const ky::Ray ray = cam().getCamera().screenPointToRay({x, y});
        const ky::Vec3<float> d = p - ray.origin;
        return ky::length(d - ray.direction * ky::dot(d, ray.direction));
    }
    std::unique_ptr<client::ClientPlanet> planet;
    client::InterfacePicks& picks() { return interface.input.picks; }
};

TEST_F(InterfacePicks, HoverEachFrameAndPressOncePerClick)
{
    ASSERT_EQ(active().getKind(), client::kCameraPlanet);
    EXPECT_FALSE(picks().hoverValid) << "no pointer yet";
    interface.input.handleInputEvent(pointer(vorl::UIEvent::MouseMotion, 160, 120));
    frames(1);
    ASSERT_TRUE(picks().hoverValid);
    const float r = ky::length(picks().hoverPosition);
    EXPECT_GT(r, 80.0f);
    EXPECT_LT(r, 120.0f);
    EXPECT_LT(offRay(picks().hoverPosition, 160, 120), 0.5f);
    // The surface frame's up is the terrain's normal: about outward here.
    const ky::Vec3<float> up = ky::Quat<float>::rotate(picks().hoverOrientation, {0, 0, 1});
    EXPECT_GT(ky::dot(up, ky::normalize(picks().hoverPosition)), 0.7f);
    EXPECT_FALSE(picks().pressValid) << "no click yet";

    interface.input.handleInputEvent(pointer(vorl::UIEvent::MouseButton, 156, 116, vorl::MouseLeft));
    EXPECT_TRUE(picks().pressPending);
    interface.input.handleInputEvent(pointer(vorl::UIEvent::MouseMotion, 164, 124));
    frames(1);
    EXPECT_FALSE(picks().pressPending);
    ASSERT_TRUE(picks().pressValid);
    EXPECT_LT(offRay(picks().pressPosition, 156, 116), 0.5f) << "where the button went down";
    EXPECT_LT(offRay(picks().hoverPosition, 164, 124), 0.5f) << "where the pointer is now";
    const ky::Vec3<float> pressed = picks().pressPosition;
    frames(1);
    EXPECT_EQ(picks().pressPosition, pressed) << "once per click";
    // Off the planet (some 12 pixels in radius from 3000 away): no pick.
    interface.input.handleInputEvent(pointer(vorl::UIEvent::MouseMotion, 10, 10));
    frames(1);
    EXPECT_FALSE(picks().hoverValid);
    // A right click leaves the press pick alone.
    interface.input.handleInputEvent(pointer(vorl::UIEvent::MouseButton, 10, 10, vorl::MouseRight));
    EXPECT_FALSE(picks().pressPending);
}

// The pick finds the layers the point is for: a structure being placed
// that stands in orbit picks the planet's orbital shell, far above the
// ground the pointer finds otherwise.
TEST_F(InterfacePicks, AStructureBeingPlacedPicksItsOwnLayers)
{
    write("/qv/units/orbital_gun/orbital_gun.json", R"({"unit_types": ["UNITTYPE_Structure"],
        "spawn_layers": "WL_Orbital", "placement_size": [4, 4], "mesh_bounds": [4, 4, 4]})");
    view.specLib = lib.get();
    view.mainQueue = &main;
    interface.input.handleInputEvent(pointer(vorl::UIEvent::MouseMotion, 160, 120));
    frames(1);
    ASSERT_TRUE(picks().hoverValid);
    const float ground = ky::length(picks().hoverPosition);
    EXPECT_LT(ground, 120.0f);

    view.setupBuildTarget(planet.get(), "/qv/units/orbital_gun/orbital_gun.json");
    for (int i = 0; i < 8 && !view.getBuildSpec(); ++i) {
        pool.run();
        main.run();
    }
    ASSERT_NE(view.getBuildSpec(), nullptr);
    frames(1);
    ASSERT_TRUE(picks().hoverValid);
    EXPECT_GT(ky::length(picks().hoverPosition), ground + 20.0f) << "the orbital shell";
    EXPECT_LT(offRay(picks().hoverPosition, 160, 120), 0.5f);

    view.endFabMode();
    frames(1);
    ASSERT_TRUE(picks().hoverValid);
    EXPECT_NEAR(ky::length(picks().hoverPosition), ground, 1.0f) << "the ground again";
}

TEST_F(InterfacePicks, OnlyTheFocusedHolodeckPicks)
{
    interface.input.handleInputEvent(pointer(vorl::UIEvent::MouseMotion, 160, 120));
    holodecktest::frame(holodeck, false);
    EXPECT_FALSE(picks().hoverValid);
    frames(1);
    EXPECT_TRUE(picks().hoverValid);
}

}  // namespace
