// The stock unit specs of the server's media folder read as client unit
// specs: every one loads, names its model and gets it, measured, without an
// ERROR line. The headlights' default gobo ships with the client's media.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "cmake/TestPaths.h"
#include "client/units/ClientUnitSpec.h"
#include "ky/ThreadSafeTaskQueue.h"
#include "vorl/fs/Filesystem.h"
#include "vorl/render/NullResources.h"
#include "vorl/resources/ResourceSystemImpl.h"
#include "vorl/resources/SpecLib.h"
#include "vorl/resources/VexaResource.h"
#include "vorl/tests/SpecTestUtil.h"

namespace {

TEST(UnitStockSpecs, EveryStockUnitLoadsWithItsModel)
{
    const std::filesystem::path media = std::filesystem::path(qvtest::sourceDir()) / "server" / "media";
    spec_test::LogCapture log;
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk = vorl::createNativeFilesystem(false);
    disk->mount(media.string(), "/", false);
    vorl::VexaResourceFormat vexa{true};
    auto resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
    resources->registerFormat(".vexa", &vexa);
    vorl::NullMeshFactory meshes;
    auto lib = std::make_unique<vorl::SpecLib>(disk, resources.get(), nullptr, &meshes, nullptr, pool, nullptr);
    log.lines.clear();

    int units = 0;
    for (const auto& dir : std::filesystem::directory_iterator(media / "qv" / "units")) {
        const std::string name = dir.path().filename().string();
        const std::string path = "/qv/units/" + name + "/" + name + ".json";
        if (!std::filesystem::exists(dir.path() / (name + ".json")))
            continue;
        ++units;
        const client::ClientUnitSpec* spec = client::ClientUnitSpec::get(*lib, path);
        ASSERT_TRUE(spec) << path << log.all();
        if (!spec->json.has("model"))
            continue;
        ASSERT_FALSE(spec->models.empty()) << path;
        const vorl::AnimationComponentSpec& model = spec->models.begin()->second;
        EXPECT_FALSE(model.meshEntries.empty()) << path;
        EXPECT_TRUE(model.skeleton) << path;
        const ky::Vec3<float> size = spec->getMeshBounds();
        EXPECT_TRUE(std::isfinite(size.x) && size.x > 0 && size.y > 0) << path;
    }
    EXPECT_GT(units, 10);
    EXPECT_FALSE(log.contains("ERROR")) << log.all();
    pool.run();
    lib.reset();
    resources.reset();
    pool.run();
}

// A headlight whose spec names no gobo projects the client's stock
// spotlight pattern: a round spot, full in the middle and dark in the
// corners, 32 by 32 with its mip chain.
TEST(UnitStockSpecs, TheHeadlightsDefaultGoboShipsAsARoundSpot)
{
    ky::ThreadSafeTaskQueue pool;
    ky::Ref<vorl::Filesystem> disk = vorl::createNativeFilesystem(false);
    disk->mount((std::filesystem::path(qvtest::sourceDir()) / "client" / "media").string(), "/", false);
    vorl::VexaResourceFormat vexa{false};  // textures kept
    auto resources = std::make_unique<vorl::ResourceSystemImpl>(disk, pool);
    resources->registerFormat(".vexa", &vexa);
    ky::Ref<vorl::VexaResource> gobo =
        resources->fetchBlocking<vorl::VexaResource>("/qv/effects/textures/gobo/spotlight_gobo.vexa", nullptr);
    ASSERT_TRUE(gobo);
    ASSERT_EQ(gobo->textures.size(), 1u);
    const vorl::TextureData& t = gobo->textures[0]->data;
    ASSERT_EQ(t.width, 32);
    ASSERT_EQ(t.height, 32);
    EXPECT_GT(t.mipCount, 1);
    ASSERT_GE(t.data.size(), size_t(32 * 32 * 4));
    auto red = [&](int x, int y) { return t.data[size_t(y * 32 + x) * 4 + 2]; };
    EXPECT_EQ(red(16, 16), 255) << "full in the middle";
    EXPECT_EQ(red(16, 6), 255) << "out to 0.3 of the side";
    EXPECT_EQ(red(0, 0), 0) << "dark in the corners";
    EXPECT_EQ(red(16, 0), 0) << "dark at the edge's middle";
    EXPECT_GT(red(16, 2), red(16, 1)) << "fading toward the edge";
    resources.reset();
    pool.run();
}

}  // namespace
