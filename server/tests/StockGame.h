// The stock content (server/media/qv/) for the game server's tests: mounted
// into a test content filesystem under "/qv/", and the small earth planet
// the stock game plays on.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmake/TestPaths.h"
#include "sim/testing/TestContent.h"
#include "trelproto/records/PlanetConfig.h"

namespace stockgame {

inline const std::filesystem::path kRoot = std::filesystem::path(qvtest::sourceDir()) / "server" / "media" / "qv";
constexpr const char* kCommander = "/qv/units/commander/commander.json";
constexpr float kPlanetRadius = 250;

// A stock file's bytes by its path below kRoot ("ai/personalities.json").
inline std::string readFile(const std::filesystem::path& relative)
{
    std::ifstream in(kRoot / relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every stock file as (its path under "/qv/", its bytes), in path order.
inline std::vector<std::pair<std::string, std::string>> files()
{
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kRoot))
        if (entry.is_regular_file())
            paths.push_back(std::filesystem::relative(entry.path(), kRoot));
    std::sort(paths.begin(), paths.end());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& path : paths)
        out.emplace_back("/qv/" + path.generic_string(), readFile(path));
    return out;
}

// Every stock file, in path order.
inline void mount(SimTestContent& content)
{
    for (const auto& [path, bytes] : files())
        content.write(path, bytes);
}

// Biome "earth", radius 250, the generator's other values at their defaults.
inline PlanetConfig planet()
{
    PlanetConfig c;
    c.name = "server game planet";
    c.position = ky::Vec3<float>{10000.0f, 0.0f, 0.0f};
    c.velocity = ky::Vec3<float>{0.0f, 75.0f, 0.0f};
    c.mass = 1000;
    c.radius = kPlanetRadius;
    c.starting_planet = true;
    c.builder_data = PlanetBuilderEncodedConfig::encode(
        R"({"archetype": "/qv/terrain/earth.json", "radius": 250, "plate_size": 32, "random_seed": 4,)"
        R"( "starting_planet": true, "detail_level": "final", "height_range": 80, "height_scale": 1,)"
        R"( "water_height": 0, "water_depth": 0, "temperature": 0.25, "atmosphere_depth": 100,)"
        R"( "metal_density": 0.5, "metal_clusters": 0.5, "metal_spot_limit": -1})");
    return c;
}

}  // namespace stockgame
