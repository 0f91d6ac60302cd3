// One generated planet for harness worlds: the planet tests' content written
// into a harness's files, and a planet of it in the harness's star system.
// The busy world and the sim benchmarks stand on it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ky/Vec.h"
#include "planet/tests/PlanetTestContent.h"
#include "sim/testing/SimHarness.h"
#include "trelproto/records/PlanetConfig.h"

namespace harnessplanet {

// Adds the planet tests' generated content to the options' files, then a
// planet of it (named "bench planet", mass 10000, 20000 out from the sun)
// with the given radius and velocity.
inline void addPlanet(SimHarnessOptions& o, float radius, const ky::Vec3<float>& velocity)
{
    struct FileList {
        std::vector<std::pair<std::string, std::string>>* files;
        void write(const std::string& path, const std::string& text) { files->emplace_back(path, text); }
    };
    planet_test::PlanetTestContent planet;
    FileList list{&o.files};
    planet.writeTo(list);
    PlanetConfig c;
    c.name = "bench planet";
    c.position = ky::Vec3<float>{20000.0f, 0.0f, 0.0f};
    c.velocity = velocity;
    c.mass = 10000;
    c.radius = radius;
    c.builder_data = PlanetBuilderEncodedConfig::encode(planet.configJson(int(radius), 8, 42));
    o.planets.push_back(c);
}

}  // namespace harnessplanet
