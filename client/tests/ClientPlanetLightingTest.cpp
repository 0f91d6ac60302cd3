// The client planet's gas tint: the archetype's colour ramp read at the
// planet's temperature, from -1.5 (the first colour) to 2.0 (past the last,
// which wraps to the first), blended between neighbours; white without a
// ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/entities/planet/ClientPlanet.h"

namespace {

TEST(ClientPlanetLighting, TheGasTintReadsTheRampAtTheTemperature)
{
    const std::vector<ky::Color> ramp = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0}};
    const struct {
        const char* what;
        std::vector<ky::Color> colors;
        float temperature;
        ky::Color tint;
    } cases[] = {
        {"no ramp: white", {}, 0.25f, {1, 1, 1, 1}},
        {"coldest: the first colour", ramp, -1.5f, {1, 0, 0, 1}},
        {"on the second colour", ramp, -0.625f, {0, 1, 0, 1}},
        {"half-way between the second and the third", ramp, -0.1875f, {0, 0.5f, 0.5f, 1}},
        {"between the last and the first again", ramp, 1.5625f, {1, 0.5f, 0.5f, 0.5f}},
        {"hottest: past the last, wrapped to the first", ramp, 2.0f, {1, 0, 0, 1}},
        {"colder than the ramp: the index wraps", ramp, -2.375f, {1, 1, 1, 0}},
        {"not a number: white", ramp, std::nanf(""), {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        const ky::Color t = client::ClientPlanet::gasTint(c.colors, c.temperature);
        EXPECT_NEAR(t.r, c.tint.r, 1e-5f) << c.what;
        EXPECT_NEAR(t.g, c.tint.g, 1e-5f) << c.what;
        EXPECT_NEAR(t.b, c.tint.b, 1e-5f) << c.what;
        EXPECT_NEAR(t.a, c.tint.a, 1e-5f) << c.what;
    }
}

}  // namespace
