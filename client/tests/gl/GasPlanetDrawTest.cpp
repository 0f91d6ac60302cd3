// A gas giant as the player sees it, on Mesa: a planet of the stock "gas"
// archetype ("/qv/terrain/gas.json", no terrain) is built by the real
// planet builder, and the client planet shows its gas sphere through its
// terrain component, as it shows the terrain of a rocky one, and finishes
// as one. Seen from the side (its axis up the window) the disc is lit cloud
// in the archetype's tan and cream, in bands across the axis; another seed
// turns the pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PlanetDrawFixture.h"
#include "ViewpointSupport.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientWorld.h"
#include "client/world/RenderDomain.h"

namespace {

using planetdraw::luminance;
using planetdraw::Px;

class GasPlanetDraw : public planetdraw::PlanetDrawFixture {
protected:
    // A planet of radius 100 of the stock gas archetype, built.
    PlanetBuilder* buildGiant(uint32_t seed, float temperature)
    {
        return PlanetDrawFixture::buildGiant("/qv/terrain/gas.json", seed, temperature, 0);
    }

    // The planet's own scene from +y, its axis (+z) up the window, over
    // ±120 units; the whole window after two frames.
    std::vector<Px> draw(client::ClientWorld& world, client::ClientPlanet& planet)
    {
        return PlanetDrawFixture::draw(world, planet.getRenderDomain()->getAspect().getScene(), fromPlusY(),
                                       ky::Mat4::orthographic(1, -120, 120, -120, 120, -300, 300));
    }
};

TEST_F(GasPlanetDraw, TheStockGiantShowsBandedCloudThroughItsTerrainComponent)
{
    PlanetBuilder* first = buildGiant(7, 0.5f);
    PlanetBuilder* second = buildGiant(1234, 0.5f);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(gastest::hasTerrain(*first));
    EXPECT_EQ(gastest::gasShader(*first), "planet_gas");

    client::ClientWorld world(&driver, nullptr);
    world.setupScene({renderer.get(), lib.get(), nullptr, nullptr, true});
    ky::ThreadSafeTaskQueue main;
    world.mainQueue = &main;
    world.backgroundQueue = &threads;
    world.specLib = lib.get();
    world.planetBuilders = {first, second};
    std::vector<std::vector<Px>> frames;
    for (int32_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        client::PlanetState s;
        s.id = 5 + index;
        s.config_index = index;
        client::ClientPlanet planet(world, s, viewpointtest::at(0));
        main.run();  // build complete: the planet shows what it has
        ASSERT_NE(planet.getTerrainComponent(), nullptr);
        const auto& instances = planet.getTerrainComponent()->getInstances();
        ASSERT_EQ(instances.size(), 1u) << "the gas sphere alone: no terrain, no water";
        frames.push_back(draw(world, planet));
        // The finishing stages run for a giant too (no ground to stand on)
        // and leave it ready.
        planet.finishEvent().wait();
        main.run();
        EXPECT_FALSE(planet.busy);
    }

    const std::vector<Px>& frame = frames[0];
    auto at = [&](int x, int y) { return frame[size_t(y * kSide + x)]; };
    // ±120 units over 96 pixels: the disc of radius 100 is 40 pixels about
    // the centre; the test looks inside 30 of them (the limb facing away
    // from the light is nearly black).
    const int c = kSide / 2;
    EXPECT_EQ(luminance(at(2, 2)), 0.0f) << "the sky beyond the disc";
    int lit = 0, warm = 0, inside = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const float dx = float(x - c) + 0.5f, dy = float(y - c) + 0.5f;
            if (dx * dx + dy * dy > 30.0f * 30.0f)
                continue;
            ++inside;
            const Px p = at(x, y);
            lit += luminance(p) > 5 ? 1 : 0;
            // Tan and cream: red over green over blue.
            warm += p[0] >= p[1] && p[1] >= p[2] && p[0] > p[2] + 10 ? 1 : 0;
        }
    EXPECT_EQ(lit, inside) << "of " << inside << " pixels inside the disc";
    EXPECT_GT(warm, inside * 9 / 10) << "of " << inside << " pixels inside the disc";

    // Bands across the axis: over the middle of the disc, brightness
    // changes far more up a column (across the bands) than along a row
    // (along them), and a column crosses several bands.
    auto spread = [&](bool column, int line) {
        float total = 0;
        int turns = 0, direction = 0;
        for (int i = c - 30; i < c + 30; ++i) {
            const float a = luminance(column ? at(line, i) : at(i, line));
            const float b = luminance(column ? at(line, i + 1) : at(i + 1, line));
            total += std::fabs(b - a);
            const int d = b > a + 1 ? 1 : (b < a - 1 ? -1 : 0);
            if (d != 0 && d != direction) {
                turns += direction != 0 ? 1 : 0;
                direction = d;
            }
        }
        return std::pair<float, int>(total, turns);
    };
    float across = 0, along = 0;
    int turns = 0;
    for (int line = c - 10; line <= c + 10; line += 5) {
        const auto column = spread(true, line), row = spread(false, line);
        across += column.first;
        along += row.first;
        turns = std::max(turns, column.second);
    }
    EXPECT_GT(across, 2 * along) << "up the columns " << across << ", along the rows " << along;
    EXPECT_GE(turns, 4) << "bands crossed by one column";

    // Another seed, another pattern.
    int differ = 0;
    for (size_t i = 0; i < frame.size(); ++i)
        differ += std::fabs(luminance(frame[i]) - luminance(frames[1][i])) > 8 ? 1 : 0;
    EXPECT_GT(differ, inside / 5);
}

}  // namespace
