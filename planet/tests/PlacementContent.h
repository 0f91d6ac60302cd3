// A small decorated planet as content files, for the placement, dynamic
// brush and export tests: an archetype with one fixed crater at the north
// pole, one terrain biome whose one placement layer places mesa brushes (at
// most a few), decals and clusters of rock features with a splat decal each,
// a crater brush for the simulation's dynamic brushes, and the
// configuration of a planet of radius 100 on plates of 4.
//
// The files live in a temp directory of their own, read through a real spec
// library, so a suite can make the content once and build from it in every
// test (SetUpTestSuite).
//
//   static std::unique_ptr<placement_test::Content> content;
//   content = std::make_unique<placement_test::Content>();
//   auto config = content->config(DETAIL_Final);
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BrushModelFiles.h"
#include "ky/Json.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "planet/PlanetBP.h"
#include "planet/specs/PlanetArchetypeSpec.h"
#include "specs/tests/FeatureModel.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"

namespace placement_test {

inline const char* const kArchetype = "/qv/terrain/decorated.json";
inline const char* const kBiome = "/qv/terrain/decorated/ground.json";
inline const char* const kMesa = "/qv/terrain/brushes/mesa.json";
inline const char* const kCrater = "/qv/terrain/brushes/crater.json";
inline const char* const kRock = "/qv/features/rock.json";

// A fresh directory under the system's temp directory, removed with all it
// holds.
class ContentDir {
public:
    ContentDir()
    {
        static std::atomic<int> counter{0};
        std::random_device random;
        for (;;) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("qvplanet-" + std::to_string(random()) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(candidate)) {
                root = candidate;
                return;
            }
        }
    }
    ~ContentDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string path() const { return root.string(); }
    void write(const std::string& relative, const std::string& bytes) const
    {
        const auto p = root / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    }

private:
    std::filesystem::path root;
};

struct Content {
    using Files = std::vector<std::pair<std::string, std::string>>;

    // `replaced`: files (path, text) written over the stock ones before
    // anything loads; `archetypeMembers`: further members of the stock
    // archetype, each starting with a comma.
    explicit Content(const Files& replaced = {}, const std::string& archetypeMembers = "")
    {
        disk = vorl::createNativeFilesystem(false);
        disk->mount(root.path(), "/", false);
        resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
        resources->registerFormat(".vexa", &vexaFormat);
        lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, nullptr, nullptr, pool, nullptr);

        // A mesa 12 × 12 standing 6 above its origin and reaching 20 below;
        // a crater pit 10 × 10 and 12 deep.
        write("/qv/terrain/brushes/mesa.vexa", csg_test::boxModelFile({-6, -6, -20}, {6, 6, 6}));
        write(kMesa, R"({"vexa": "/qv/terrain/brushes/mesa.vexa"})");
        write("/qv/terrain/brushes/crater.vexa", csg_test::boxModelFile({-5, -5, -12}, {5, 5, 12}));
        write(kCrater, R"({"vexa": "/qv/terrain/brushes/crater.vexa"})");
        spec_test::TestMesh rock;
        rock.vertices = spec_test::triangleVertices(rock.vertexFormat, 0);
        rock.indices = {0, 1, 2};
        rock.groups = {{0, 0, 1}};
        write("/qv/features/rock.vexa", spec_test::featureModelFile({rock}));
        write(kRock, R"({"model": {"filename": "/qv/features/rock.vexa"}, "placement_size": 2})");
        write("/qv/terrain/decals/splat.json", R"({"name": "splat", "scale": [2, 2, 1], "scale_variation": 0.2})");
        write("/qv/terrain/decals/moss.json",
              R"({"name": "moss", "count": [0, 2], "elevation_range": [-1, 1], "scale": [3, 3, 1]})");
        write(kBiome, R"({"name": "ground", "color": [0.4, 0.5, 0.3, 1],
            "layers": [{"noise": [{"type": "simplex", "simplex_scale": 4, "simplex_octaves": 3}]}],
            "brushes": [{"name": "mesa", "brush_spec": ")" +
                          std::string(kMesa) + R"(", "proj": "BP_None", "op": "BO_Add",
                         "weight": [1, 0, 0, 0], "threshold": [0.5, 0, 0, 0], "sample_scale": [2, 2, 1],
                         "noise_range": [0.55, 1], "elevation_range": [-1, 1], "max_instances": 6,
                         "scale_variation": 0.2}],
            "decals": ["/qv/terrain/decals/moss.json"],
            "features": [{"name": "rocks", "feature_spec": ")" +
                          std::string(kRock) + R"(", "cluster_count_range": [1, 4], "cluster_size": 5,
                           "noise_range": [0, 0.45], "elevation_range": [0, 1], "scale_variation": 0.3,
                           "decal": "/qv/terrain/decals/splat.json"}]})");
        write(kArchetype, R"({"name": "decorated", "biomes": [{"spec": ")" + std::string(kBiome) +
                              R"(", "elevation": [-1, 1, 1], "temperature": [-1, 1, 1]}],
            "water": {"shader": "planet_liquid_transparent"},
            "brushes": [{"position": [0, 0, 1], "scale": [1, 1, 1], "brush_spec": ")" +
                              std::string(kCrater) + R"(", "proj": "BP_None", "op": "BO_Subtract",
                         "fixed_orient": true, "rotation": 30, "weight": [1, 0, 0, 0]}])" +
                              archetypeMembers + "}");
        for (const auto& [path, text] : replaced)
            write(path, text);
        // Loaded here, on the test thread, so that the library holds them.
        archetype = loadPlanetArchetype(*lib, ky::Json(kArchetype));
    }
    ~Content()
    {
        pool.run();
        lib.reset();
        resources.reset();
        pool.run();
    }

    void write(const std::string& path, const std::string& text) const { root.write(path.substr(1), text); }
    void write(const std::string& path, const std::vector<uint8_t>& bytes) const
    {
        root.write(path.substr(1), std::string(bytes.begin(), bytes.end()));
    }

    // Radius 100, plate 4 (N = 50), height range 20, some sea, unless asked
    // otherwise.
    std::shared_ptr<PlanetBP> config(DetailLevel detail, uint32_t seed = 5, int radius = 100, int plate = 4) const
    {
        const std::string text = R"({"archetype": ")" + std::string(kArchetype) + R"(", "radius": )" +
                                 std::to_string(radius) + R"(, "plate_size": )" + std::to_string(plate) +
                                 R"(, "random_seed": )" + std::to_string(seed) +
                                 R"(, "detail_level": ")" + detailLevelToString(detail) + R"(",
            "height_range": 20, "height_scale": 1, "water_height": 0, "water_depth": 0.5, "temperature": 0})";
        auto bp = std::make_shared<PlanetBP>();
        bp->readJson(ky::Json::parse(text), *lib);
        bp->noiseOffset = PlanetBP::noiseOffsetFor(bp->random_seed, bp->radius);
        // Hills on a small planet, as the builder tests have them.
        bp->noiseFrequency = 0.02f;
        return bp;
    }

    ContentDir root;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk;
    vorl::VexaResourceFormat vexaFormat{true};
    std::unique_ptr<vorl::ResourceSystemImpl> resources;
    std::unique_ptr<vorl::SpecLib> lib;
    const PlanetArchetypeSpec* archetype = nullptr;
};

}  // namespace placement_test
