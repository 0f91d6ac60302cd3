// What the world's sounds hear of a holodeck's camera: the frustum of its
// position, orientation (looking along local -z), half tangents and near and
// far distances, and its view direction, as the world audio driver reads
// them (its frustum distance is 0 inside and grows outside).
#include <gtest/gtest.h>

#include <cmath>

#include "client/audio/WorldAudioDriver.h"
#include "client/game/Holodeck.h"

namespace {

using client::Holodeck;
using client::WorldAudioDriver;

TEST(HolodeckAudio, TheCamerasFrustumAndViewDirectionAsTheSoundsHearThem)
{
    const float s = std::sqrt(0.5f);
    const struct {
        const char* name;
        ky::Quat<float> orientation;
        ky::Vec3<float> forward;
        ky::Vec3<float> ahead, behind, beside, tooNear;
    } cases[] = {
        {"unturned", {0, 0, 0, 1}, {0, 0, -1}, {0, 0, -10}, {0, 0, 10}, {100, 0, -10}, {0, 0, -0.5f}},
        // A quarter turn about x: local -z becomes +y.
        {"turned", {s, 0, 0, s}, {0, 1, 0}, {0, 10, 0}, {0, -10, 0}, {0, 10, 100}, {0, 0.5f, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const client::WorldAudioCamera camera = Holodeck::audioCameraFor({0, 0, 0}, c.orientation, 1, 0.75f, 1, 1000);
        ASSERT_EQ(camera.frustum.size(), 6u);
        EXPECT_NEAR(camera.forward.x, c.forward.x, 1e-5f);
        EXPECT_NEAR(camera.forward.y, c.forward.y, 1e-5f);
        EXPECT_NEAR(camera.forward.z, c.forward.z, 1e-5f);
        EXPECT_EQ(WorldAudioDriver::frustumDistance(camera.frustum, c.ahead), 0.0f);
        EXPECT_GT(WorldAudioDriver::frustumDistance(camera.frustum, c.behind), 9.0f);
        EXPECT_GT(WorldAudioDriver::frustumDistance(camera.frustum, c.beside), 50.0f);
        EXPECT_GT(WorldAudioDriver::frustumDistance(camera.frustum, c.tooNear), 0.4f);
    }
    // Beyond the far distance.
    const client::WorldAudioCamera far = Holodeck::audioCameraFor({0, 0, 0}, {0, 0, 0, 1}, 1, 1, 1, 100);
    EXPECT_NEAR(WorldAudioDriver::frustumDistance(far.frustum, {0, 0, -150}), 50.0f, 0.01f);
}

}  // namespace
