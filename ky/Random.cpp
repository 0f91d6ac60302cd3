/*
 * Turns raw generator steps into normal values and disc points, with gaussian alternating between
 * computing a pair and spending its stored half.
 */
#include "ky/Random.h"

#include <cmath>

namespace ky {

float Random::gaussian() {
    float result;
    if (hasSpare == 0) {
        float u, v, s;
        // Rejects s = 0, which would divide by zero, and points outside the unit circle.
        do {
            u = 2 * uniform() - 1;
            v = 2 * uniform() - 1;
            s = u * u + v * v;
        } while (!(s > 0 && s < 1));
        spareV = v;
        spareS = s;
        result = u * std::sqrt(-2 * std::log(s) / s);
    } else {
        result = spareV * std::sqrt(-2 * std::log(spareS) / spareS);
    }
    hasSpare = 1 - hasSpare;
    return result;
}

Vec2<float> Random::pointInDisc(float radius) {
    const uint32_t a = next();
    const uint32_t b = next();
    auto fraction = [](uint32_t bits) { return std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u) - 1.0f; };
    const float angle = fraction(a) * 2.0f * 3.1415927f;
    // The root evens out area: fraction 0.25 gives half the radius, enclosing a quarter of the
    // disc.
    const float r = std::sqrt(fraction(b)) * radius;
    return {std::cos(angle) * r, std::sin(angle) * r};
}

}  // namespace ky
