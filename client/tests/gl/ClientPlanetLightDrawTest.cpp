// A client planet's light on Mesa, without a game: giants of the stock gas
// archetype built by the real planet builder (radius 100, their sphere
// drawn without pages) at (-1000, 0, 0), so the sun at the origin shines
// along -x and lights their +x side; seen from +y, that is the window's
// left.
//   - A feature's model stands in its spec's batched group at its place,
//     and casts the sun's shadow on the ground: with "graphics.shadows"
//     "low" the ground behind it (from the sun) is dark, with "off" it is
//     lit as the ground around it. The feature hidden, its model and its
//     shadow go.
//   - The stock tree stands upright on the ground point: its crown shows
//     green where it faces the sun, and the ground its crown hides from the
//     sun is dark at "low" and lit at "off".
//   - An archetype with an atmosphere gets a fog over the planet: the disc
//     takes the atmosphere's colour up to its rim, the night side too; the
//     same giant without one does not, and the sky stays black.
//   - A planet with an atmosphere goes cleanly while the renderer and the
//     world draw on (under the sanitizers, nothing is read after it is
//     freed), and its fog goes with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "cmake/TestPaths.h"
#include "EffectTestSupport.h"
#include "PlanetDrawFixture.h"
#include "ViewpointSupport.h"
#include "client/effects/RenderWorld.h"
#include "client/entities/ClientFeature.h"
#include "client/entities/planet/ClientPlanet.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientWorld.h"
#include "client/world/RenderDomain.h"
#include "vorl/resources/VexaRecords.h"
#include "specs/FeatureSpec.h"
#include "vorl/geometry/ManifoldGeometry.h"
#include "vorl/geometry/ManifoldMeshData.h"

namespace {

using planetdraw::luminance;
using planetdraw::Px;

constexpr const char kHazyGas[] = "/qv/terrain/hazy_gas.json";
constexpr const char kPlate[] = "/qv/features/plate/plate.json";
constexpr const char kStockTree[] = "/qv/features/tree/tree.json";
constexpr float kRadius = 100;

// The stock giant with a blue atmosphere.
constexpr const char kHazyGasJson[] = R"({
    "name": "Hazy Gas",
    "enable_terrain": false,
    "enable_features": false,
    "gas_material": {"shader": "planet_gas", "vectors": {
        "GasBright": [0.93, 0.86, 0.72, 1], "GasDark": [0.60, 0.44, 0.31, 1], "GasStorm": [0.80, 0.38, 0.24, 1]}},
    "atmosphere": {"color": [0.2, 0.45, 1, 1], "density": 0.05}
})";

class ClientPlanetLightDraw : public planetdraw::PlanetDrawFixture {
protected:
    void SetUp() override
    {
        PlanetDrawFixture::SetUp();
        if (!renderer)
            return;
        write(kHazyGas, kHazyGasJson);
        // The plate: a box 2 thick along x, 16 across y and z, centred on its
        // origin, of the stock "solid" effect (a feature model's vertices
        // carry normals, colours and texture coordinates).
        effects_test::VexaBuilder model;
        std::vector<ky::Vec3<float>> corners;
        for (int i = 0; i < 8; ++i)
            corners.push_back({i & 1 ? 1.0f : -1.0f, i & 2 ? 8.0f : -8.0f, i & 4 ? 8.0f : -8.0f});
        const std::vector<uint16_t> faces = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                             2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
        vorl::VexaMesh* mesh = model.mesh(corners, faces);
        vorl::VexaVertexBuffer& vb = *model.r->vertexBuffers.back();
        vb.format = vorl::Position3Normal3Color4TexCoord4;
        vb.data.clear();
        for (const ky::Vec3<float>& p : corners) {
            const ky::Vec3<float> n = ky::normalize(p);
            const float v[11] = {p.x, p.y, p.z, n.x, n.y, n.z, 0, 0, 0, 0, 0};
            const auto* b = reinterpret_cast<const uint8_t*>(v);
            vb.data.insert(vb.data.end(), b, b + sizeof v);
        }
        auto solid = std::make_unique<vorl::VexaMaterial>();
        solid->shaderName = "solid";
        mesh->groups[0].material = solid.get();
        model.r->materials.push_back(std::move(solid));
        model.model("plate", mesh);
        write("/qv/features/plate/plate.vexa", model.bytes());
        write(kPlate, R"({"model": {"filename": "/qv/features/plate/plate.vexa"}, "placement_size": [2, 16, 16]})");

        world = std::make_unique<client::ClientWorld>(&driver, nullptr);
        world->setupScene({renderer.get(), lib.get(), nullptr, nullptr, true});
        world->mainQueue = &main;
        world->backgroundQueue = &threads;
        world->specLib = lib.get();
    }
    void TearDown() override
    {
        features.clear();
        planets.clear();
        world.reset();
        main.run();
        PlanetDrawFixture::TearDown();
    }

    // A finished giant of the archetype at (-1000, 0, 0), lit.
    client::ClientPlanet& addPlanet(const std::string& archetype, float atmosphereDepth)
    {
        const int32_t index = int32_t(world->planetBuilders.size());
        world->planetBuilders.push_back(buildGiant(archetype, 7, 0.5f, atmosphereDepth));
        client::PlanetState& s = planetStates.emplace_back();
        s.id = 50 + index;
        s.config_index = index;
        s.pos = {-1000, 0, 0};
        s.orient = {0, 0, 0, 1};
        auto planet = std::make_unique<client::ClientPlanet>(*world, s, viewpointtest::at(0));
        main.run();  // build complete: lit, its sphere shown
        planet->finishEvent().wait();
        main.run();
        planet->updateSunDirection();
        planets.push_back(std::move(planet));
        return *planets.back();
    }

    // The plate on the ground point in the +x, +y quadrant of the planet
    // (its ground lit by the sun), raised `lift` toward the sun; its
    // shadow falls back on that point.
    client::ClientFeature& addPlate(client::ClientPlanet& planet, float lift)
    {
        client::FeatureState& s = featureStates.emplace_back();
        s.id = 900 + int32_t(featureStates.size());
        s.specid = kPlate;
        s.planet = planet.id();
        s.pos = ground() + ky::Vec3<float>{lift, 0, 0};
        s.orient = {0, 0, 0, 1};
        features.push_back(std::make_unique<client::ClientFeature>(*world, s));
        for (int i = 0; i < 4; ++i) {
            pool.run();
            main.run();
        }
        return *features.back();
    }
    // The stock tree (its spec and model as the server's content holds
    // them) upright on the ground point.
    client::ClientFeature& addStockTree(client::ClientPlanet& planet)
    {
        for (const char* file : {"tree.json", "tree.vexa"}) {
            std::ifstream in(std::filesystem::path(qvtest::sourceDir()) / "server/media/qv/features/tree" / file,
                             std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            write(std::string("/qv/features/tree/") + file, bytes.str());
        }
        client::FeatureState& s = featureStates.emplace_back();
        s.id = 900 + int32_t(featureStates.size());
        s.specid = kStockTree;
        s.planet = planet.id();
        s.pos = ground();
        s.orient = ky::Quat<float>::fromTo({0, 0, 1}, ky::normalize(ground()));
        features.push_back(std::make_unique<client::ClientFeature>(*world, s));
        for (int i = 0; i < 4; ++i) {
            pool.run();
            main.run();
        }
        return *features.back();
    }
    std::string logText()
    {
        std::string t;
        for (const std::string& l : log.all())
            t += l + "\n";
        return t;
    }
    static ky::Vec3<float> ground() { return ky::Vec3<float>{1, 1, 0} * (kRadius / std::sqrt(2.0f)); }

    // The planet's scene from +y, over ±w units about (centre, 0) in the
    // planet's frame.
    std::vector<Px> look(client::ClientPlanet& planet, float centre, float w)
    {
        // World x runs to the window's left.
        return draw(*world, planet.getRenderDomain()->getAspect().getScene(), fromPlusY(),
                    ky::Mat4::orthographic(1, -centre - w, -centre + w, -w, w, -300, 300));
    }
    // The window pixel of planet-frame (x, z) in `look`'s frame: x to the
    // left, z up, rows bottom first.
    static const Px& at(const std::vector<Px>& frame, float centre, float w, float x, float z)
    {
        const int px = int(std::floor((-(x - centre) + w) / (2 * w) * kSide));
        const int py = int(std::floor((z + w) / (2 * w) * kSide));
        return frame[size_t(std::clamp(py, 0, kSide - 1) * kSide + std::clamp(px, 0, kSide - 1))];
    }

    ClientLogCapture log;
    ky::ThreadSafeTaskQueue main;
    std::unique_ptr<client::ClientWorld> world;
    std::deque<client::PlanetState> planetStates;
    std::deque<client::FeatureState> featureStates;
    std::vector<std::unique_ptr<client::ClientPlanet>> planets;
    std::vector<std::unique_ptr<client::ClientFeature>> features;
};

TEST_F(ClientPlanetLightDraw, AFeatureStandsInItsBatchAndShadowsTheGroundOnlyWithShadowsOn)
{
    client::ClientPlanet& planet = addPlanet("/qv/terrain/gas.json", 0);
    ASSERT_NE(planet.getSunLight(), nullptr);
    const float lift = 20;
    client::ClientFeature& plate = addPlate(planet, lift);
    ASSERT_NE(plate.getSpec(), nullptr) << "the plate's spec did not load: " << logText();
    vorl::BatchedMeshHolder* batch = planet.featureBatch(plate.getSpec());
    ASSERT_NE(batch, nullptr) << "a shown feature gets its spec's batch";
    ASSERT_NE(batch->group, nullptr) << "the plate's geometry makes a mesh";
    EXPECT_EQ(planet.featureInstanceCount(), 1u);

    // Around the ground point the plate shadows: x from 55 to 85, z ±20.
    const float centre = ground().x, w = 30;
    struct Case {
        const char* shadows;
        int32_t size;
    };
    std::vector<std::vector<Px>> frames;
    for (const Case& c : {Case{"off", 0}, Case{"low", 1024}}) {
        SCOPED_TRACE(c.shadows);
        planet.updateShadowMap(c.size);
        frames.push_back(look(planet, centre, w));
    }
    const std::vector<Px>& off = frames[0];
    const std::vector<Px>& low = frames[1];
    // The plate itself, seen edge on from +y at its place.
    const Px& plateOff = at(off, centre, w, ground().x + lift, 0);
    EXPECT_LT(luminance(plateOff), 60) << "the plate's face, lit from the side";
    // Behind the plate, on the ground it shadows: lit without shadows,
    // dark with them. Beside its shadow (above and below it) the ground is
    // lit alike in both.
    for (float z : {-4.0f, 0.0f, 4.0f}) {
        const float x = ground().x - 2;
        EXPECT_GT(luminance(at(off, centre, w, x, z)), 150) << "lit ground at z " << z;
        // The sun's share goes; the ambient light stays.
        EXPECT_LT(luminance(at(low, centre, w, x, z)), luminance(at(off, centre, w, x, z)) * 0.7f)
            << "the plate's shadow at z " << z;
    }
    for (float z : {-18.0f, 18.0f}) {
        const float x = ground().x - 6;
        const float a = luminance(at(off, centre, w, x, z)), b = luminance(at(low, centre, w, x, z));
        EXPECT_GT(a, 40) << z;
        EXPECT_NEAR(b, a, a * 0.15f) << "open ground beside the shadow at z " << z;
    }

    // Hidden, the plate leaves its batch, and with it its shadow.
    planet.removeFeatureInstance(plate);
    EXPECT_EQ(planet.featureInstanceCount(), 0u);
    planet.removeFeatureInstance(plate);  // not shown: nothing
    const std::vector<Px> gone = look(planet, centre, w);
    for (float z : {-4.0f, 0.0f, 4.0f})
        EXPECT_NEAR(luminance(at(gone, centre, w, ground().x - 2, z)),
                    luminance(at(off, centre, w, ground().x - 2, z)), 12)
            << "no shadow without the plate at z " << z;
}

// The stock tree on the lit ground: its crown (about 1.8 to 5.6 up along
// the ground's normal, 3 across at the bottom) faces the sun with green, and
// its shadow falls where the sun's rays past the crown meet the sphere.
TEST_F(ClientPlanetLightDraw, TheStockTreeStandsGreenAndShadowsTheGroundOnlyWithShadowsOn)
{
    client::ClientPlanet& planet = addPlanet("/qv/terrain/gas.json", 0);
    client::ClientFeature& tree = addStockTree(planet);
    ASSERT_NE(tree.getSpec(), nullptr) << "the stock tree did not load: " << logText();
    ASSERT_NE(planet.featureBatch(tree.getSpec()), nullptr);
    ASSERT_NE(planet.featureBatch(tree.getSpec())->group, nullptr) << "the tree's model makes a mesh";

    const float centre = ground().x, w = 10;
    std::vector<std::vector<Px>> frames;
    for (int32_t size : {0, 1024}) {  // "off", "low"
        planet.updateShadowMap(size);
        frames.push_back(look(planet, centre, w));
    }
    const std::vector<Px>& off = frames[0];
    const std::vector<Px>& low = frames[1];
    const float up = 1 / std::sqrt(2.0f);  // the ground normal's x and y
    // The crown's sunward faces, seen from +y: green over the cloud's warm
    // colours.
    for (float h : {2.6f, 3.9f}) {
        const Px& p = at(off, centre, w, ground().x + up * h + 0.4f, 0);
        EXPECT_GT(int(p[1]), int(p[0]) + 10) << "the crown at height " << h;
        EXPECT_GT(int(p[1]), int(p[2]) + 10) << "the crown at height " << h;
    }
    // Behind the crown's tiers from the sun (rays along -x from the tiers'
    // centres meet the sphere there): lit without shadows, dark with them.
    for (float h : {2.6f, 3.9f}) {
        const float y = ground().y + up * h;
        const float x = std::sqrt(kRadius * kRadius - y * y);
        const float a = luminance(at(off, centre, w, x, 0)), b = luminance(at(low, centre, w, x, 0));
        EXPECT_GT(a, 100) << "lit ground behind height " << h;
        EXPECT_LT(b, a * 0.7f) << "the crown's shadow behind height " << h;
    }
    // Beside the shadow, past the crown's width, the ground is lit alike.
    for (float z : {-6.0f, 6.0f}) {
        const float a = luminance(at(off, centre, w, 68, z)), b = luminance(at(low, centre, w, 68, z));
        EXPECT_GT(a, 40) << z;
        EXPECT_NEAR(b, a, a * 0.15f) << "open ground beside the shadow at z " << z;
    }
}

// A batch whose holder goes leaves the scene at once: the scene keeps its
// groups until they leave it, and one only let go of would draw on.
TEST_F(ClientPlanetLightDraw, ABatchLeavesTheSceneWithItsHolder)
{
    client::ClientPlanet& planet = addPlanet("/qv/terrain/gas.json", 0);
    client::ClientFeature& plate = addPlate(planet, 20);
    ASSERT_NE(plate.getSpec(), nullptr) << logText();
    planet.removeFeatureInstance(plate);
    client::RenderDomain::Aspect& aspect = planet.getRenderDomain()->getAspect();
    vorl::ManifoldMeshData data(renderer->getMeshFactory());
    plate.getSpec()->geometry->buildMeshes(data);
    ASSERT_FALSE(data.meshes.empty());
    const float centre = ground().x, w = 30;
    const ky::Vec3<float> place = ground() + ky::Vec3<float>{20, 0, 0};
    auto holder = std::make_unique<vorl::BatchedMeshHolder>(&aspect.getRenderWorld());
    holder->setMesh(data.meshes.front().get(), &aspect.getLightingEnvironment());
    ASSERT_NE(holder->group, nullptr);
    holder->group->addInstance(ky::Mat4::fromTranslation(place));
    const std::vector<Px> shown = look(planet, centre, w);
    EXPECT_LT(luminance(at(shown, centre, w, place.x, 0)), 60) << "the copy, dark on the lit cloud";
    // A mesh set again replaces the group: one copy less.
    holder->setMesh(data.meshes.front().get(), &aspect.getLightingEnvironment());
    const std::vector<Px> replaced = look(planet, centre, w);
    EXPECT_GT(luminance(at(replaced, centre, w, place.x, 0)), 150) << "the first group's copy drew on";
    holder->group->addInstance(ky::Mat4::fromTranslation(place));
    EXPECT_LT(luminance(at(look(planet, centre, w), centre, w, place.x, 0)), 60);
    holder.reset();
    const std::vector<Px> gone = look(planet, centre, w);
    EXPECT_GT(luminance(at(gone, centre, w, place.x, 0)), 150) << "the holder's group drew on after it";
}

TEST_F(ClientPlanetLightDraw, AnAtmosphereTintsTheDiscUpToItsRimAndNoneLeavesItAsItIs)
{
    client::ClientPlanet& clear = addPlanet("/qv/terrain/gas.json", 40);
    client::ClientPlanet& hazy = addPlanet(kHazyGas, 40);
    EXPECT_EQ(clear.getAtmosphere(), nullptr) << "no atmosphere in the archetype";
    ASSERT_NE(hazy.getAtmosphere(), nullptr);
    const float w = 120;
    const std::vector<Px> a = look(clear, 0, w), b = look(hazy, 0, w);
    // Along the equator from the day side's limb across the night side's
    // (x 95 to -95): the fog adds its blue everywhere on the disc (blue
    // gains on red, also where the lit cloud is near white).
    // Where the hazy frame is white the window holds no more: not judged.
    auto blueOverRed = [](const Px& p) { return int(p[2]) - int(p[0]); };
    int judged = 0;
    for (float x = -95; x <= 95; x += 5) {
        const Px& q = at(b, 0, w, x, 0);
        if (q[0] >= 250 && q[1] >= 250 && q[2] >= 250)
            continue;
        ++judged;
        EXPECT_GT(blueOverRed(q), blueOverRed(at(a, 0, w, x, 0)) + 30) << "at x " << x;
    }
    EXPECT_GE(judged, 20) << "the night half at least";
    // Past the disc, the sky: black with or without.
    for (float x : {-115.0f, 115.0f}) {
        EXPECT_EQ(luminance(at(a, 0, w, x, 0)), 0.0f) << x;
        EXPECT_EQ(luminance(at(b, 0, w, x, 0)), 0.0f) << x;
    }
    EXPECT_EQ(luminance(at(b, 0, w, 0, 115)), 0.0f);
}

TEST_F(ClientPlanetLightDraw, APlanetWithAnAtmosphereGoesCleanlyWhileTheWorldDrawsOn)
{
    client::ClientPlanet& clear = addPlanet("/qv/terrain/gas.json", 0);
    client::ClientPlanet& hazy = addPlanet(kHazyGas, 40);
    ASSERT_NE(hazy.getAtmosphere(), nullptr);
    const float w = 120;
    const std::vector<Px> before = look(clear, 0, w);
    // Drawn once, then gone between frames.
    look(hazy, 0, w);
    planets.pop_back();
    const std::vector<Px> after = look(clear, 0, w);
    for (float x = -95; x <= 95; x += 19)
        EXPECT_EQ(at(after, 0, w, x, 0), at(before, 0, w, x, 0)) << x;
    // Another with an atmosphere in its place draws, and goes with the world.
    client::ClientPlanet& again = addPlanet(kHazyGas, 40);
    ASSERT_NE(again.getAtmosphere(), nullptr);
    const std::vector<Px> hazed = look(again, 0, w);
    EXPECT_GT(int(at(hazed, 0, w, -50, 0)[2]), int(at(before, 0, w, -50, 0)[2]) + 30);
}

}  // namespace
