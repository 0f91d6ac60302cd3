/*
 * Samples a keyed curve through a cursor that remembers the last segment used. The constructor
 * settles curves with fewer than two keys as constants, so sample can rely on at least one
 * segment.
 */
#include "client/effects/Particle.h"

#include <algorithm>

#include "vorl/resources/CurveSpec.h"

namespace vorl {

namespace {

// Stands for every missing curve: no keys, so the constant 0.
const CurveSpec& emptyCurve()
{
    static const CurveSpec empty;
    return empty;
}

}  // namespace

CurveSampler::CurveSampler(const CurveSpec* curve) : spec(curve ? curve : &emptyCurve())
{
    // Only keys that have both a time and a value count.
    const size_t n = std::min(spec->times.size(), spec->values.size());
    if (n == 0) {
        constantValue = 0;
        return;
    }
    if (n == 1) {
        constantValue = spec->values[0];
        return;
    }
    constant = false;
    firstTime = spec->times[0];
    lastTime = spec->times[n - 1];
    segment = 0;
    cacheSegment();
}

void CurveSampler::cacheSegment()
{
    const auto& t = spec->times;
    const auto& v = spec->values;
    const size_t i = size_t(segment);
    value0 = v[i];
    value1 = v[i + 1];
    segmentStart = t[i];
    const float length = t[i + 1] - t[i];
    // Two keys at the same time give 0 here instead of a division by zero, and sample then returns
    // the first key's value.
    inverseLength = length > 0 ? 1.0f / length : 0.0f;
}

float CurveSampler::sample(float x)
{
    const auto& t = spec->times;
    const int64_t n = int64_t(std::min(t.size(), spec->values.size()));
    if (x < firstTime)
        return spec->values[0];
    if (x > lastTime)
        return spec->values[size_t(n - 1)];
    int64_t i = segment;
    while (i > 0 && x < t[size_t(i)])
        --i;
    // Stopping at i + 2 < n keeps key i + 1 valid for cacheSegment: with 3 keys, i goes no higher
    // than 1.
    while (i + 2 < n && x > t[size_t(i + 1)])
        ++i;
    if (i != segment) {
        segment = i;
        cacheSegment();
    }
    // A stepped curve holds the value of the segment's first key.
    if (spec->stepped)
        return value0;
    const float f = (x - segmentStart) * inverseLength;
    return (1 - f) * value0 + f * value1;
}

}  // namespace vorl
