// Camera shakes and the view's shake step: expiry, the falloff between the
// spec's radii, whole-pixel amplitudes capped by the viewport, the first of
// equally strong shakes, short intervals that jump, the glide between
// targets, and a paused timescope. The expected targets come from the same
// xorshift draws from a copy of the random word.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/view/CameraShake.h"
#include "specs/EventResponseSpec.h"
#include "vorl/resources/CurveSpec.h"

namespace {

using client::CameraPixel;
using client::CameraShake;
using client::CameraShakeStep;

struct Spec {
    Spec(float width, float height, float interval, float inner = 100, float outer = 200, float variance = 0)
    {
        w.times = {0};
        w.values = {width};
        h.times = {0};
        h.values = {height};
        i.times = {0};
        i.values = {interval};
        spec.duration = 5;
        spec.min_falloff_dist = inner;
        spec.max_falloff_dist = outer;
        spec.interval_variance = variance;
        spec.width = &w;
        spec.height = &h;
        spec.interval = &i;
    }
    vorl::CurveSpec w, h, i;
    CameraShakeSpec spec;
};

ky::Ref<CameraShake> shakeAt(const Spec& s, float x, float age = 1)
{
    return ky::Ref<CameraShake>(new CameraShake(age, {x, 0, 0}, &s.spec));
}

// The target one axis draws with amplitude a (no draw below 1).
int32_t expectedTarget(uint32_t& w, int32_t a)
{
    return a >= 1 ? int32_t(CameraShakeStep::nextRandom(w) % (2u * uint32_t(a))) - a : 0;
}

TEST(CameraShake, ExpiresBeforeItsStartAndAfterItsDuration)
{
    Spec s(10, 10, 1);
    EXPECT_TRUE(CameraShake(-0.1f, {}, &s.spec).expired);
    EXPECT_FALSE(CameraShake(0, {}, &s.spec).expired);
    EXPECT_FALSE(CameraShake(5, {}, &s.spec).expired) << "exactly at its duration";
    EXPECT_TRUE(CameraShake(5.01f, {}, &s.spec).expired);
}

TEST(CameraShake, AmplitudesFallOffBetweenTheRadiiInWholePixelsWithinTheViewport)
{
    // Interval 0.05 s: the offset jumps straight to each new target, which
    // lies in [-a, a) on each axis.
    const struct {
        const char* what;
        float width, height, inner, outer, distance;
        int32_t ax, ay;
        bool shakes;
    } cases[] = {
        {"inside the inner radius: full", 10, 6, 100, 200, 50, 10, 6, true},
        {"half-way out: half", 10, 6, 100, 200, 150, 5, 3, true},
        {"below a pixel: no draw on that axis", 1.5f, 6, 100, 200, 150, 0, 3, true},
        {"at the outer radius: none", 10, 6, 100, 200, 200, 0, 0, false},
        {"huge curves: at most the viewport", 1e12f, -1e12f, 100, 200, 0, 320, -240, true},
        {"outer below inner, inside: full", 10, 6, 100, 50, 30, 10, 6, true},
        {"outer below inner, beyond: none", 10, 6, 100, 50, 60, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Spec s(c.width, c.height, 0.05f, c.inner, c.outer);
        CameraShakeStep step;
        uint32_t random = 2463534242u, expected = random;
        const CameraPixel offset =
            step.step({shakeAt(s, c.distance)}, {0, 0, 0}, 1.0f, false, {7, 7}, 320, 240, random);
        if (!c.shakes) {
            EXPECT_EQ(offset, (CameraPixel{0, 0}));
            EXPECT_EQ(step.changeTime, -1.0) << "the state stays";
            EXPECT_EQ(random, expected) << "nothing drawn";
            continue;
        }
        // A negative amplitude draws nothing either.
        const int32_t tx = expectedTarget(expected, c.ax);
        const int32_t ty = expectedTarget(expected, c.ay);
        EXPECT_EQ(offset, (CameraPixel{tx, ty}));
        EXPECT_EQ(random, expected);
        EXPECT_EQ(step.start, (CameraPixel{7, 7}));
        EXPECT_EQ(step.changeTime, 1.0);
    }
}

TEST(CameraShake, TheFirstOfEqualsWinsAndExpiredOnesArePassedOver)
{
    // Equal amplitudes; the first glides over 10 s (f = 0 at its change:
    // the offset stays where it was), the second would jump.
    Spec slow(10, 6, 10), fast(10, 6, 0.01f), strong(40, 40, 0.01f);
    CameraShakeStep step;
    uint32_t random = 99;
    ky::Ref<CameraShake> expired = shakeAt(strong, 0);
    expired->expired = true;
    ky::Ref<CameraShake> old = shakeAt(strong, 0, 6);  // past its duration, not marked
    const CameraPixel offset =
        step.step({ky::Ref<CameraShake>(), expired, old, shakeAt(slow, 0), shakeAt(fast, 0)}, {0, 0, 0}, 2.0f, false,
                  {3, -2}, 320, 240, random);
    EXPECT_EQ(offset, (CameraPixel{3, -2}));
    EXPECT_FLOAT_EQ(step.interval, 10);
}

TEST(CameraShake, TheOffsetGlidesTowardEachTargetAndPausingHoldsTheState)
{
    Spec s(100, 100, 1.0f);
    CameraShakeStep step;
    uint32_t random = 12345, expected = random;
    const std::vector<ky::Ref<CameraShake>> shakes = {shakeAt(s, 0)};
    // The first frame draws a target and starts from the current offset.
    EXPECT_EQ(step.step(shakes, {0, 0, 0}, 1.0f, false, {0, 0}, 320, 240, random), (CameraPixel{0, 0}));
    const int32_t tx = expectedTarget(expected, 100), ty = expectedTarget(expected, 100);
    EXPECT_EQ(step.target, (CameraPixel{tx, ty}));
    // Half an interval later, half-way (truncated toward zero).
    EXPECT_EQ(step.step(shakes, {0, 0, 0}, 1.5f, false, {0, 0}, 320, 240, random),
              (CameraPixel{int32_t(tx * 0.5), int32_t(ty * 0.5)}));
    // Paused: no offset, and the state is kept for the resume.
    EXPECT_EQ(step.step(shakes, {0, 0, 0}, 1.75f, true, {1, 1}, 320, 240, random), (CameraPixel{0, 0}));
    EXPECT_EQ(step.target, (CameraPixel{tx, ty}));
    EXPECT_EQ(step.changeTime, 1.0);
    EXPECT_EQ(random, expected);
    // Past the interval: a new target from where the camera is.
    step.step(shakes, {0, 0, 0}, 2.25f, false, {5, 6}, 320, 240, random);
    EXPECT_EQ(step.start, (CameraPixel{5, 6}));
    EXPECT_EQ(step.changeTime, 2.25);
    const int32_t nx = expectedTarget(expected, 100), ny = expectedTarget(expected, 100);
    EXPECT_EQ(step.target, (CameraPixel{nx, ny}));
}

TEST(CameraShake, UniformDrawsLieInTheUnitInterval)
{
    uint32_t random = 1;
    float lowest = 1, highest = 0;
    for (int i = 0; i < 10000; ++i) {
        const float u = CameraShakeStep::nextUniform(random);
        lowest = std::min(lowest, u);
        highest = std::max(highest, u);
    }
    EXPECT_GE(lowest, 0.0f);
    EXPECT_LT(highest, 1.0f);
    EXPECT_LT(lowest, 0.01f);
    EXPECT_GT(highest, 0.99f);
}

}  // namespace
