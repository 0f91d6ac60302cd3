/*
 * Picks the shake that moves the picture most at the eye, then blends the camera's pixel offset
 * between two stored points. The start, target, interval and change time carry over from call to
 * call, so a CameraShakeStep belongs to one camera.
 */
#include "client/view/CameraShake.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ky/Saturate.h"
#include "specs/EventResponseSpec.h"
#include "vorl/resources/CurveSpec.h"

namespace client {

namespace {

float curveAt(const vorl::CurveSpec* curve, float x) { return curve ? curve->evaluate(x) : 0.0f; }

// A whole number of pixels, at most `limit` either way: a curve may ask for
// any amplitude, and the target's draw needs 2 × it in 32 bits.
int32_t amplitude(float pixels, int32_t limit)
{
    const int32_t a = ky::saturatingInt32(double(pixels));
    return std::clamp(a, -limit, limit);
}

}  // namespace

CameraShake::CameraShake(float age, const ky::Vec3<float>& position, const CameraShakeSpec* spec)
    : age(age), position(position), spec(spec)
{
    // Without a spec only a negative age expires the shake.
    expired = age < 0 || (spec && age > spec->duration);
}

uint32_t CameraShakeStep::nextRandom(uint32_t& random)
{
    // A zero word stays zero through these shifts, so the shared word must start nonzero.
    uint32_t w = random;
    w ^= w << 13;
    w ^= w >> 17;
    w ^= w << 5;
    random = w;
    return w;
}

float CameraShakeStep::nextUniform(uint32_t& random)
{
    // The exponent bits are those of 1.0; mantissa bits 0x400000 give 1.5, hence 0.5.
    const uint32_t bits = 0x3F800000u | (nextRandom(random) & 0x007FFFFFu);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f - 1.0f;
}

CameraPixel CameraShakeStep::step(const std::vector<ky::Ref<CameraShake>>& shakes, const ky::Vec3<float>& eye,
                                  float time, bool paused, CameraPixel current, int32_t width, int32_t height,
                                  uint32_t& random)
{
    if (paused)
        return {0, 0};
    const CameraShake* strongest = nullptr;
    int32_t ax = 0, ay = 0;
    // Below zero, so that a shake whose curves are at 0 right now still counts as strongest and
    // keeps the glide running.
    int64_t best = -1;
    const int32_t maxX = std::max(0, width), maxY = std::max(0, height);
    for (const ky::Ref<CameraShake>& shake : shakes) {
        // An expired shake is done even while its effect still holds it.
        if (!shake || !shake->spec || shake->expired || shake->age > shake->spec->duration)
            continue;
        const CameraShakeSpec& spec = *shake->spec;
        const float r = ky::length(eye - shake->position);
        // Written negated so that a NaN distance is skipped as well.
        if (!(r < spec.max_falloff_dist))
            continue;
        // r < outer here, so outer > inner whenever r > inner.
        const float a = r - spec.min_falloff_dist <= 0
                            ? 1.0f
                            : 1.0f - (r - spec.min_falloff_dist) / (spec.max_falloff_dist - spec.min_falloff_dist);
        const int32_t x = amplitude(curveAt(spec.width, shake->age) * a, maxX);
        const int32_t y = amplitude(curveAt(spec.height, shake->age) * a, maxY);
        // 64 bits, since the square of an amplitude above 46340 overflows 32.
        const int64_t e = int64_t(x) * x + int64_t(y) * y;
        if (e > best) {  // the first of equals stays
            best = e;
            strongest = shake.get();
            ax = x;
            ay = y;
        }
    }
    if (!strongest)
        return {0, 0};

    const CameraShakeSpec& spec = *strongest->spec;
    const float variance = spec.interval_variance;
    // Lies in [-variance, variance); a variance of 0 takes no draw from the shared word.
    const float jitter = variance > 0 ? 2.0f * variance * nextUniform(random) - variance : 0.0f;
    const float next = float(changeTime >= 0 ? double(curveAt(spec.interval, strongest->age)) + changeTime : 0.0);
    if (time > next + jitter) {
        auto draw = [&](int32_t a) {
            // For a = 3 the remainder 0 to 5 becomes -3 to 2, so +a is never reached.
            return a >= 1 ? int32_t(nextRandom(random) % (2u * uint32_t(a))) - a : 0;
        };
        const int32_t tx = draw(ax);
        const int32_t ty = draw(ay);
        // Starting from the present offset keeps the picture from jumping when the target changes.
        start = current;
        target = {tx, ty};
        interval = curveAt(spec.interval, strongest->age);
        changeTime = time;
    }
    // Not clamped: a jittered change may come after f passes 1.
    const double f = interval > 0.05f ? (double(time) - changeTime) / double(interval) : 1.0;
    return {ky::saturatingInt32(double(target.x) * f + double(start.x) * (1 - f)),
            ky::saturatingInt32(double(start.y) * (1 - f) + double(target.y) * f)};
}

}  // namespace client
