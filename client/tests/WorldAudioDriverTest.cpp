// The world audio driver over the mixer, its mixes pulled by the test:
// sounds off the listener's planet are silent until the camera arrives,
// interplanetary ones are heard from anywhere, "planet_horizon" silences
// sounds behind the planet (the test's cue turns the parameter into
// volume), ended sounds leave their lists; and the frustum distance.
#include <gtest/gtest.h>

#include <thread>

#include "AudioTestSupport.h"
#include "ClientLogCapture.h"
#include "client/audio/FmodAudioWrapper.h"
#include "client/audio/NullAudioWrapper.h"
#include "client/audio/WorldAudioDriver.h"

namespace {

using namespace audiotest;
using client::WorldAudioCamera;

constexpr const char* kProject = R"({
  "qv_audio_project": 1,
  "categories": [{"path": "master"}, {"path": "SFX"}],
  "events": [
    {"path": "/World/low", "sound": "low.wav", "category": "SFX", "loop": true,
     "parameters": {"view_frustum_distance": {"min": 0, "max": 100000, "default": 0},
                    "planet_horizon": {"min": -1, "max": 1, "default": 1}}},
    {"path": "/World/high", "sound": "high.wav", "category": "SFX", "loop": true},
    {"path": "/World/facing", "sound": "low.wav", "category": "SFX", "loop": true,
     "parameters": {"planet_horizon": {"affects": "volume", "min": 0, "max": 1, "default": 1}}},
    {"path": "/World/blip", "sound": "blip.wav", "category": "SFX"}
  ]
})";

class WorldAudioMix : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.write("QV.fev", kProject);
        folder.write("low.wav", wav(sine(300, 1.0f, 0.25f), 48000, 1));
        folder.write("high.wav", wav(sine(700, 1.0f, 0.25f), 48000, 1));
        folder.write("blip.wav", wav(sine(500, 0.05f, 0.25f), 48000, 1));
        audio = std::make_unique<vorl::FmodAudioWrapper>(folder.mediaPath(), "QV.fev", "Quorvant", false, false,
                                                         false, std::make_unique<PulledOutput>(output));
        ASSERT_TRUE(audio->isInitialised());
        audio->setListener({0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
        driver = std::make_unique<client::WorldAudioDriver>(
            *audio, [](int32_t, ky::Quat<float>& orient, ky::Vec3<float>& position) {
                orient = ky::Quat<float>{0, 0, 0, 1};
                position = {0, 0, 0};
                return true;
            });
    }
    void TearDown() override { driver.reset(); }
    // One frame: the driver's update, the back end's, then 0.2 s of mix; the
    // tone heard over its second half (0 for silence).
    double frame(int32_t listener, const WorldAudioCamera& camera = {})
    {
        driver->update(listener, camera);
        audio->update();
        const std::vector<float> m = pull(*output, 9600);
        if (levels(m, 4800).peak < 0.01f)
            return 0;
        return crossingsPerSecond(m, 4800, 4800) / 2;
    }

    ProjectFolder folder;
    std::shared_ptr<PulledOutput::Shared> output = std::make_shared<PulledOutput::Shared>();
    std::unique_ptr<vorl::FmodAudioWrapper> audio;
    std::unique_ptr<client::WorldAudioDriver> driver;
};

TEST_F(WorldAudioMix, OffPlanetSoundsWaitForTheCameraAndInterplanetaryOnesAreHeard)
{
    frame(5);
    ky::Ref<client::WorldAudioHandle> low = driver->playLooping(3, "/World/low", {0, 0, 0}, {0, 0, 0});
    ASSERT_TRUE(low);
    EXPECT_EQ(frame(5), 0) << "planet 3's sound while the camera is on 5";
    EXPECT_NEAR(frame(3), 300, 25) << "the camera arrived";
    EXPECT_EQ(frame(5), 0) << "and left";

    // Interplanetary: made on planet 3 while the camera is on 5 (so muted
    // at first), heard from 5 at the next update, placed into its frame.
    ky::Ref<client::WorldAudioHandle> high = driver->playLooping(3, "/World/high", {0, 0, 0}, {0, 0, 0});
    ASSERT_TRUE(high);
    high->interplanetary = true;
    EXPECT_NEAR(frame(5), 700, 25) << "interplanetary: heard off its planet";
    frame(3);
    EXPECT_NEAR(frame(5), 700, 25) << "not muted when the camera leaves";

    // Moved to planet 5, the low one is heard there; stopped, it leaves.
    low->setPlanet(5);
    EXPECT_EQ(driver->handlesOn(3)->size(), 1u);
    ASSERT_EQ(driver->handlesOn(5)->size(), 1u);
    high->stop();
    EXPECT_NEAR(frame(5), 300, 25);
    low->stop();
    EXPECT_EQ(frame(5), 0);
    EXPECT_TRUE(driver->handlesOn(5)->empty());
    EXPECT_TRUE(driver->handlesOn(3)->empty());

    // A sound that ends by itself leaves its list at the next update.
    driver->play(5, "/World/blip", {0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(driver->handlesOn(5)->size(), 1u);
    frame(5);
    frame(5);
    EXPECT_TRUE(driver->handlesOn(5)->empty());
    EXPECT_FALSE(driver->play(5, "/World/missing", {0, 0, 0}, {0, 0, 0})) << "no cue, no handle";
}

TEST_F(WorldAudioMix, EachFramesViewStepMayRunOnAnotherThread)
{
    // The frame hands the views' step to whichever worker takes it: the
    // driver follows the camera from any thread, one update at a time.
    ky::Ref<client::WorldAudioHandle> low = driver->playLooping(3, "/World/low", {0, 0, 0}, {0, 0, 0});
    ASSERT_TRUE(low);
    EXPECT_NEAR(frame(3), 300, 25);
    std::thread([&] { driver->update(5, {}); }).join();
    audio->update();
    pull(*output, 9600);
    EXPECT_EQ(frame(5), 0) << "moved to planet 5 on another thread";
    std::thread([&] { driver->update(3, {}); }).join();
    EXPECT_NEAR(frame(3), 300, 25);
}

TEST_F(WorldAudioMix, PlanetHorizonFacesTheCameraOrHidesBehindThePlanet)
{
    // The camera above the planet's +Z pole looking straight down.
    WorldAudioCamera camera;
    camera.forward = {0, 0, -1};
    ky::Ref<client::WorldAudioHandle> under = driver->playLooping(2, "/World/facing", {0, 0, 250}, {0, 0, 0});
    EXPECT_NEAR(frame(2, camera), 300, 25) << "under the camera: horizon 1";
    under->setPosition({0, 0, -250}, {0, 0, 0});
    EXPECT_EQ(frame(2, camera), 0) << "the far side: horizon -1";
    under->stop();
}

TEST_F(WorldAudioMix, OpenSpaceSoundsWithTheListenerInOpenSpaceWarn)
{
    ClientLogCapture log;
    ky::Ref<client::WorldAudioHandle> h = driver->playLooping(-1, "/World/low", {0, 0, 0}, {0, 0, 0});
    frame(-1);
    frame(-1);
    EXPECT_EQ(log.count("Unhandled case in WorldAudioDriver::update"), 2u);
    h->setPlanet(-1);  // the same planet: nothing changes
    EXPECT_EQ(driver->handlesOn(-1)->size(), 1u);
    h->stop();
    h->setPlanet(4);
    EXPECT_TRUE(log.contains("WorldAudioHandle::setPlanet - Unexpected null driver"));
}

TEST(WorldAudio, FrustumDistance)
{
    // A box |x| <= 10, |y| <= 10 in front of z >= 0.
    const std::vector<WorldAudioCamera::Plane> box = {
        {{1, 0, 0}, 10}, {{-1, 0, 0}, 10}, {{0, 1, 0}, 10}, {{0, -1, 0}, 10}, {{0, 0, 1}, 0}};
    struct Case {
        ky::Vec3<float> p;
        float distance;
    };
    for (const Case& c : std::vector<Case>{{{0, 0, 5}, 0}, {{10, 10, 0}, 0}, {{15, 0, 5}, 5}, {{0, -13, 5}, 3},
                                           {{13, 14, 5}, 5}, {{0, 0, -2}, 2}})
        EXPECT_FLOAT_EQ(client::WorldAudioDriver::frustumDistance(box, c.p), c.distance)
            << c.p.x << ", " << c.p.y << ", " << c.p.z;
}

TEST(WorldAudio, TheSilentBackEndsHandlesGoAtTheFirstUpdate)
{
    vorl::NullAudioWrapper audio;
    client::WorldAudioDriver driver(audio, nullptr);
    driver.play(1, "/World/low", {0, 0, 0}, {0, 0, 0});
    driver.playLooping(1, "/World/low", {0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(driver.handlesOn(1)->size(), 2u);
    driver.update(1, {});
    EXPECT_TRUE(driver.handlesOn(1)->empty());
}

}  // namespace
