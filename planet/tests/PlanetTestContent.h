// The content of a small test planet, written by a test into its temp
// directory: an archetype with one terrain biome, whose one placement layer
// has a noise list, and water; the navigation spec "/qv/specs/nav.json"
// ("{}"); and a configuration naming the archetype.
//
//   planet_test::PlanetTestContent content;   // change fields before writing
//   content.writeTo(*this);                   // any fixture with write(path, text)
//   ky::Json config = ky::Json::parse(content.configJson(240, 8, 42));
//
// Sizes stay small (radius <= 300, plate size >= 4) so that a build takes
// milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace planet_test {

struct PlanetTestContent {
    std::string archetypePath = "/qv/terrain/test_planet.json";
    std::string biomePath = "/qv/terrain/test_planet/biome.json";
    std::string navSpecPath = "/qv/specs/nav.json";
    // The "noise" value of the biome's one layer.
    std::string noise = R"([{"type": "simplex", "simplex_scale": 4, "simplex_octaves": 3}])";
    bool water = true;
    // Further members of the archetype and biome objects, each starting with
    // a comma: R"(, "enable_features": false)".
    std::string archetypeMembers;
    std::string biomeMembers;

    std::string biomeJson() const
    {
        return R"({"name": "test ground", "color": [0.4, 0.5, 0.3, 1], "layers": [{"noise": )" + noise + "}]" +
               biomeMembers + "}";
    }

    std::string archetypeJson() const
    {
        std::string json = R"({"name": "test planet", "biomes": [{"spec": ")" + biomePath +
                           R"(", "elevation": [-1, 1, 1], "temperature": [-1, 1, 1]}])";
        if (water)
            json += R"(, "water": {"shader": "planet_liquid_transparent"})";
        return json + archetypeMembers + "}";
    }

    // A planet generator configuration of this archetype.
    std::string configJson(float radius = 300, float plateSize = 4, uint32_t seed = 1) const
    {
        return R"({"archetype": ")" + archetypePath + R"(", "radius": )" + std::to_string(radius) +
               R"(, "plate_size": )" + std::to_string(plateSize) + R"(, "random_seed": )" + std::to_string(seed) +
               R"(, "detail_level": "final", "height_range": 40, "height_scale": 1, "water_height": 0.1,)"
               R"( "water_depth": 0.5, "temperature": 0})";
    }

    template <class Fixture>
    void writeTo(Fixture& fixture) const
    {
        fixture.write(biomePath, biomeJson());
        fixture.write(archetypePath, archetypeJson());
        fixture.write(navSpecPath, std::string("{}"));
    }
};

}  // namespace planet_test
