// The planet of the sim benchmarks: the planet tests' generated content
// written into a harness's files, and one planet of it in the harness's star
// system, 20000 out from the sun; and the spiral the benchmarks spread their
// units over.
//
//   SimHarnessOptions o;
//   sim_bench::addPlanet(o, 300, {0.0f, 100.0f, 0.0f});
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ky/Vec.h"
#include "sim/tests/HarnessPlanet.h"
#include "sim/testing/SimHarness.h"
#include "trelproto/records/PlanetConfig.h"

namespace sim_bench {

// Adds the planet content's files to the options, then the planet (named
// "bench planet", mass 10000) with the given radius and velocity.
using harnessplanet::addPlanet;

// Point i of n spread over a sphere of radius r (a golden-angle spiral).
inline ky::Vec3<float> spiral(int64_t i, int64_t n, float r)
{
    const float golden = 2.3999632f;
    const float z = 1.0f - 2.0f * (float(i) + 0.5f) / float(n);
    const float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float a = golden * float(i);
    return ky::Vec3<float>{std::cos(a) * s, std::sin(a) * s, z} * r;
}

}  // namespace sim_bench
