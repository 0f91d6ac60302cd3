// A holodeck's camera driven by window events: SDL events turned into the
// engine's events by the real platform (SDL's offscreen driver) and handed
// to the holodeck camera as the client game's dispatch does, stepped as
// the game's frame steps it. The first view is the space camera.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <vector>

#include "client/tests/HolodeckTestSupport.h"
#include "client/camera/SpaceCameraController.h"
#include "client/game/CameraTuning.h"
#include "client/game/ClientView.h"
#include "client/game/Holodeck.h"
#include "client/view/HolodeckCamera.h"
#include "vorl/platform/Game.h"
#include "vorl/platform/sdl/SDLPlatform.h"
#include "vorl/profiler/Profiler.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/tests/EngineTestUtil.h"

namespace {

using vorl::enginetest::FakeLoopClock;
using vorl::enginetest::UserEnvironment;

// The game the platform dispatches to: every event goes to the focused
// holodeck's camera, as client::ClientGame::dispatch passes it on.
class CameraGame : public vorl::Game {
public:
    explicit CameraGame(vorl::Platform& platform) : Game(platform) {}
    vorl::ren::Renderer* makeRenderer() override { return new vorl::ren::NullRenderer; }
    void dispatch(vorl::UIEvent& e) override
    {
        if (focused)
            focused->getViewCamera().handleInputEvent(e);
    }
    void setup() override { requestExit(); }
    client::Holodeck* focused = nullptr;
};

SDL_Event wheelEvent(int32_t notches)
{
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches;
    return e;
}

SDL_Event motionEvent(int32_t x, int32_t y)
{
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event keyEvent(bool down, SDL_Keycode sym)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    return e;
}

// The platform (and its window system) is started once for the program.
class HolodeckCameraInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        env = new UserEnvironment;
        clock = new FakeLoopClock;
        platform = new vorl::SDLPlatform("QV Camera Input Test");
        game = new CameraGame(*platform);
        platform->setLoopClock(clock);
        platform->runGame(*game);
    }
    static void TearDownTestSuite()
    {
        delete game;
        delete platform;
        delete clock;
        delete env;
        game = nullptr;
        platform = nullptr;
        clock = nullptr;
        env = nullptr;
    }
    void SetUp() override
    {
        holodeck.placement = {0, 0, 1, 1};
        game->focused = &holodeck;
        client::CameraTuning& t = client::cameraTuning();
        t.mousePanSpeed = t.keyPanSpeed = t.zoomSpeed = t.friction = 1.0f;
        t.edgeScroll = false;
    }
    void TearDown() override { game->focused = nullptr; }
    void frames(int n, bool focused = true)
    {
        for (int i = 0; i < n; ++i)
            holodecktest::frame(holodeck, focused);
    }
    client::SpaceCameraController& space()
    {
        return *static_cast<client::SpaceCameraController*>(holodeck.getViewCamera().getCamera().activeController());
    }

    static inline UserEnvironment* env = nullptr;
    static inline FakeLoopClock* clock = nullptr;
    static inline vorl::SDLPlatform* platform = nullptr;
    static inline CameraGame* game = nullptr;
    vorl::Profiler profiler;
    client::ClientView view{0, nullptr, nullptr, profiler, nullptr, nullptr};
    client::Holodeck holodeck{0, view};
};

TEST_F(HolodeckCameraInput, WheelZoomsAndArrowsPanTheSpaceView)
{
    client::HolodeckCamera& cam = holodeck.getViewCamera();
    frames(40);
    EXPECT_EQ(cam.cameraType, "space");
    EXPECT_TRUE(cam.spaceView);
    const client::Camera& camera = cam.getCamera();
    EXPECT_EQ(camera.getViewport().right, 320);
    EXPECT_NEAR(camera.getCurrentPose().position.z, 12000, 1);

    // A wheel notch toward the screen with the pointer in the middle.
    platform->handleEvent(motionEvent(160, 120));
    platform->handleEvent(wheelEvent(1));
    frames(60);
    EXPECT_NEAR(space().distance, 12000 * 0.85f, 5);
    EXPECT_LT(camera.getCurrentPose().position.z, 11000);
    EXPECT_TRUE(cam.movement.isPanning);

    // The right arrow held: the focus moves toward +x, and stops when it is
    // let go.
    const float x0 = camera.getCurrentPose().position.x;
    platform->handleEvent(keyEvent(true, SDLK_RIGHT));
    frames(30);
    platform->handleEvent(keyEvent(false, SDLK_RIGHT));
    frames(60);
    const float x1 = camera.getCurrentPose().position.x;
    EXPECT_GT(x1 - x0, 100);
    frames(30);
    EXPECT_NEAR(camera.getCurrentPose().position.x, x1, 0.5f) << "released";

    // The viewpoint camera follows for the server's culling only once the
    // view has a client world; none here.
    EXPECT_EQ(holodeck.getViewpointCamera(), nullptr);
}

// The camera zoom speed ("set_camera_zoom_speed") scales each wheel step:
// a first notch in takes 0.15 x speed of the distance (each speed on a
// camera of its own: notches in a row gather momentum).
TEST_F(HolodeckCameraInput, TheZoomSpeedScalesEachWheelStep)
{
    for (float speed : {1.0f, 2.5f, 0.5f}) {
        client::Holodeck fresh(1, view);
        fresh.placement = {0, 0, 1, 1};
        game->focused = &fresh;
        client::cameraTuning().zoomSpeed = speed;
        auto step = [&](int n) {
            for (int i = 0; i < n; ++i)
                holodecktest::frame(fresh, true);
        };
        step(40);
        platform->handleEvent(motionEvent(160, 120));
        auto& controller = *static_cast<client::SpaceCameraController*>(fresh.getViewCamera().getCamera().activeController());
        const float before = controller.distance;
        platform->handleEvent(wheelEvent(1));
        step(60);
        EXPECT_NEAR(controller.distance / before, 1 - 0.15f * speed, 1e-3f) << speed;
    }
    game->focused = &holodeck;
}

TEST_F(HolodeckCameraInput, KeysHeldWhileUnfocusedAreForgotten)
{
    frames(40);
    platform->handleEvent(keyEvent(true, SDLK_UP));
    frames(1, false);
    const float y0 = holodeck.getViewCamera().getCamera().getCurrentPose().position.y;
    frames(60);  // focused again, the key's release was never seen
    EXPECT_NEAR(holodeck.getViewCamera().getCamera().getCurrentPose().position.y, y0, 0.5f);
}

}  // namespace
