// Particle systems, collections and groups on Mesa: group lookup, the pass
// classes, allocate's room and its page cap, the sort orders (NaN last), the
// distance cut, records drawn where they say and stale groups left undrawn,
// destruction in any order, and commits on eight workers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "vorl/geometry/Frustum.h"
#include "vorl/render/Presenter.h"
#include "render/scene/RasRen.h"
#include "render/particles/RasRenParticleEngine.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl {
namespace {

using gltest::GLFixture;
using gltest::ShaderFiles;
using vorl::test::LogCapture;
using Px = std::array<uint8_t, 4>;

// Two elements a record: the position, then the colour.
const char kParticleVs[] = R"(#version 330 core
uniform mat4 u_WorldViewProjTransform;
uniform ivec4 u_InstanceBufferParams;
uniform samplerBuffer u_ParticleInstanceData;
in vec3 a_Position;
out vec4 v_Color;
void main()
{
    int base = u_InstanceBufferParams.x + gl_InstanceID * 2;
    vec4 p = texelFetch(u_ParticleInstanceData, base);
    v_Color = texelFetch(u_ParticleInstanceData, base + 1);
    gl_Position = u_WorldViewProjTransform * vec4(p.xyz + a_Position * 4.0, 1.0);
}
)";
const char kParticlePs[] = R"(#version 330 core
in vec4 v_Color;
out vec4 fragColor;
void main()
{
    fragColor = v_Color;
}
)";
const char kEffects[] = R"({"effects": [
  {"name": "sparks", "hdr": false, "transparent": true, "techniques": [
     {"name": "Default", "vertex": "particle.vs", "pixel": "particle.ps",
      "depth": {"read": false, "write": false, "compare": "always"}, "rast": {"cullmode": "none"}}]},
  {"name": "lit_glow", "hdr": true, "transparent": true, "lit": true, "techniques": []},
  {"name": "glow", "hdr": true, "transparent": true, "lit": false, "techniques": []},
  {"name": "lit_solid", "hdr": true, "transparent": false, "lit": true, "techniques": []},
  {"name": "solid", "hdr": true, "transparent": false, "lit": false, "techniques": []},
  {"name": "flat", "hdr": false, "transparent": false, "lit": true, "techniques": []}
]})";

struct NoPresent : Presenter {
    void present() override {}
};

constexpr Px kBlack{0, 0, 0, 255};
constexpr Px kRed{255, 0, 0, 255};
constexpr Px kGreen{0, 255, 0, 255};

class Particles : public GLFixture {
protected:
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            return;
        files.place("particle.vs", kParticleVs);
        files.place("particle.ps", kParticlePs);
        files.place("test.json", kEffects);
        renderer = std::make_unique<RasRen>(*rasterizer, presenter, files.fs(), profiler, driver);
        renderer->loadEffects("/shaders/test.json");
        scene = renderer->createScene();
        viewport = renderer->createSceneViewport(0, 0, kSize, kSize, scene.get());
        viewport->setProjection(ky::Mat4::orthographic(1, 0, kSize, 0, kSize, -100, 100));
        renderer->addViewport(viewport.get());
        system = renderer->createParticleSystem(scene.get(), nullptr);
    }
    void TearDown() override
    {
        system = nullptr;
        viewport = nullptr;
        scene = nullptr;
        renderer.reset();
        GLFixture::TearDown();
    }

    RasRenParticleEngine& engine() { return renderer->getParticleEngine(); }
    static Material material(const char* effect) { return Material(MaterialData::create(effect)); }
    static RasRenParticleGroup& impl(const ky::Ref<ren::ParticleGroup>& g)
    {
        return *static_cast<RasRenParticleGroup*>(g.get());
    }

    // n records of (x, y, 0) with one colour.
    static void fill(ren::ParticleGroup& g, std::vector<std::array<float, 3>> at, float r, float gr, float b)
    {
        float* out = static_cast<float*>(g.allocate(at.size()));
        ASSERT_NE(out, nullptr);
        for (const auto& p : at) {
            const float record[8] = {p[0], p[1], p[2], 1, r, gr, b, 1};
            std::memcpy(out, record, sizeof record);
            out += 8;
        }
    }

    void frame()
    {
        renderer->beginFrame();
        renderer->present();
    }

    NoPresent presenter;
    ShaderFiles files;
    AsyncParallelForDriver driver{8};  // the viewport's commits spread over eight workers
    std::unique_ptr<RasRen> renderer;
    ky::Ref<ren::Scene> scene;
    ky::Ref<ren::SceneViewport> viewport;
    ky::Ref<ren::ParticleSystem> system;
};

TEST_F(Particles, GroupsAreFoundByMaterialRecordSizeAndTechnique)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto sorted = system->createGroupCollection(false);
    auto unsorted = system->createGroupCollection(true);
    Material m = material("sparks");
    auto a = sorted->createGroup(2, m, "Default", 0, 50);
    EXPECT_EQ(sorted->createGroup(2, m, "Default", 3, 10).get(), a.get());  // sort mode and distance do not count
    EXPECT_NE(sorted->createGroup(4, m, "Default", 0, 50).get(), a.get());
    EXPECT_NE(sorted->createGroup(2, material("sparks"), "Default", 0, 50).get(), a.get());
    EXPECT_TRUE(a->isDrawable());
    EXPECT_EQ(impl(a).getSortMode(), 0);
    EXPECT_EQ(impl(unsorted->createGroup(2, m, "Default", 0, 50)).getSortMode(), 4);

    LogCapture log;
    auto missing = sorted->createGroup(2, m, "Shadow", 0, 50);
    EXPECT_FALSE(missing->isDrawable());
    EXPECT_EQ(missing->allocate(4), nullptr);
    EXPECT_TRUE(log.contains("Missing technique Shadow for particle group."));
}

// The lookup's entry holds the material: a freed material's address cannot
// come back for another one and find the old group.
TEST_F(Particles, AFreedMaterialsGroupIsNotFoundByANewMaterial)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto c = system->createGroupCollection(false);
    const void* address = nullptr;
    ky::Ref<ren::ParticleGroup> first;
    {
        Material m = material("sparks");
        address = m.get();
        first = c->createGroup(2, m, "Default", 0, 50);
    }
    for (int i = 0; i < 64; ++i) {
        Material other = material("sparks");
        EXPECT_NE(static_cast<const void*>(other.get()), address);
        EXPECT_NE(c->createGroup(2, other, "Default", 0, 50).get(), first.get());
    }
}

TEST_F(Particles, ThePassClassTable)
{
    if (!rasterizer)
        GTEST_SKIP();
    const std::pair<const char*, int32_t> cases[] = {
        {"lit_glow", 2}, {"glow", 3}, {"lit_solid", 0}, {"solid", 1}, {"flat", 4}, {"sparks", 4},
    };
    for (const auto& [effect, expected] : cases)
        EXPECT_EQ(system->classifyMaterial(material(effect)), expected) << effect;
}

TEST_F(Particles, AllocateGrowsWithinAFrameAndStopsAtAPage)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto c = system->createGroupCollection(false);
    auto g = c->createGroup(4, material("sparks"), "Default", 0, 1000);
    renderer->beginFrame();
    ASSERT_NE(g->allocate(10), nullptr);
    ASSERT_NE(g->allocate(10), nullptr);
    EXPECT_EQ(impl(g).elementCount(), 80u);
    c->preCommit();
    c->commit({0, 0, 0}, ky::Frustum{});
    EXPECT_EQ(impl(g).getDrawCount(), 20);
    renderer->present();
    EXPECT_EQ(impl(g).elementCount(), 0u);  // endFrame empties every group

    // n × record size must neither wrap nor pass one page (8192 elements).
    renderer->beginFrame();
    EXPECT_EQ(g->allocate(uint64_t(1) << 62), nullptr);
    EXPECT_EQ(g->allocate(2049), nullptr);
    EXPECT_NE(g->allocate(2048), nullptr);
    EXPECT_EQ(g->allocate(1), nullptr);
    EXPECT_EQ(g->allocate(0), nullptr);
    renderer->present();
    auto small = system->createGroupCollection(true)->createGroup(4, material("sparks"), "Default", 0, 1000);
    renderer->beginFrame();
    EXPECT_EQ(small->allocate(257), nullptr);  // 1024 elements a page
    EXPECT_NE(small->allocate(256), nullptr);
    renderer->present();
}

// Records as (x, y, z, key at byte 28, ...), 64 bytes each; the order read
// back as the x of each.
TEST_F(Particles, TheSortOrders)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int32_t mode;
        std::vector<std::array<float, 2>> records;  // x (distance from the camera), key
        std::vector<float> order;
    };
    const Case cases[] = {
        {0, {{1, 0}, {5, 0}, {3, 0}}, {5, 3, 1}},
        {2, {{1, 0.5f}, {7, 2.0f}, {4, 0.5f}}, {7, 4, 1}},
        {3, {{1, 0.5f}, {7, 2.0f}, {4, 0.5f}}, {7, 4, 1}},
        {4, {{1, 0}, {5, 0}, {3, 0}}, {1, 5, 3}},
        {0, {{1, 0}, {nan, 0}, {5, 0}, {nan, 0}, {3, 0}}, {5, 3, 1, nan, nan}},
        {2, {{1, nan}, {2, 3}, {6, nan}, {4, 3}, {9, 1}}, {4, 2, 9, 6, 1}},
    };
    for (const Case& c : cases) {
        std::vector<float> data(c.records.size() * 16, 0.0f);
        for (size_t i = 0; i < c.records.size(); ++i) {
            data[i * 16] = c.records[i][0];
            data[i * 16 + (c.mode == 3 ? 15 : 7)] = c.records[i][1];
        }
        RasRenParticleGroup::sortRecords(data.data(), c.records.size(), 64, c.mode, {0, 0, 0});
        for (size_t i = 0; i < c.order.size(); ++i) {
            if (std::isnan(c.order[i]))
                EXPECT_TRUE(std::isnan(data[i * 16])) << "mode " << c.mode << " at " << i;
            else
                EXPECT_EQ(data[i * 16], c.order[i]) << "mode " << c.mode << " at " << i;
        }
    }
    // Many NaNs among many numbers: a sort without a strict weak order
    // could run past the range here.
    std::vector<float> many(4096 * 4, 0.0f);
    for (size_t i = 0; i < 4096; ++i)
        many[i * 4] = i % 3 == 0 ? nan : float(i % 17);
    RasRenParticleGroup::sortRecords(many.data(), 4096, 16, 0, {0, 0, 0});
    bool seenNan = false;
    for (size_t i = 0; i < 4096; ++i) {
        if (std::isnan(many[i * 4]))
            seenNan = true;
        else
            ASSERT_FALSE(seenNan) << "a number after a NaN at " << i;
    }
}

TEST_F(Particles, AMaximumDistanceOf100DrawsAt100AndNotAt100Point1)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto c = system->createGroupCollection(false);
    auto g = c->createGroup(2, material("sparks"), "Default", 0, 100);
    for (const auto& [distance, drawn] : {std::pair{100.0f, 1}, std::pair{100.1f, 0}}) {
        renderer->beginFrame();
        g->setBounds(distance, 0, 0, 1);
        fill(*g, {{distance, 0, 0}}, 1, 0, 0);
        c->preCommit();
        c->commit({0, 0, 0}, ky::Frustum{});
        EXPECT_EQ(impl(g).getDrawCount(), drawn) << distance;
        renderer->present();
    }
}

// A chunk cut short (the page nearly full, and no new page to be had) takes
// the whole records that fit and no byte more.
TEST_F(Particles, ACutShortChunkTakesTheWholeRecordsThatFit)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto first = system->createGroupCollection(false);
    auto second = system->createGroupCollection(false);
    auto big = first->createGroup(4, material("sparks"), "Default", 0, 1000);
    auto odd = second->createGroup(3, material("sparks"), "Default", 0, 1000);
    renderer->beginFrame();
    ASSERT_NE(big->allocate(2047), nullptr);  // 8188 of the page's 8192 elements
    ASSERT_NE(odd->allocate(3), nullptr);     // 9 elements: one whole record fits the 4 left
    first->preCommit();
    {
        auto saved = gl().glMapBufferRange;
        gl().glMapBufferRange = [](GLenum, GLintptr, GLsizeiptr, GLbitfield) -> void* { return nullptr; };
        second->preCommit();
        gl().glMapBufferRange = saved;
    }
    first->commit({0, 0, 0}, ky::Frustum{});
    second->commit({0, 0, 0}, ky::Frustum{});
    EXPECT_EQ(impl(big).getDrawCount(), 2047);
    EXPECT_EQ(impl(odd).getDrawCount(), 1);
    renderer->present();
}

TEST_F(Particles, RecordsDrawWhereTheySayAndStaleGroupsDoNot)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto sorted = system->createGroupCollection(false);
    auto unsorted = system->createGroupCollection(true);
    auto red = sorted->createGroup(2, material("sparks"), "Default", 0, 1000);
    auto green = unsorted->createGroup(2, material("sparks"), "Default", 0, 1000);
    red->setBounds(16, 16, 0, 32);
    green->setBounds(16, 16, 0, 32);

    renderer->beginFrame();
    fill(*red, {{2, 2, 0}, {20, 20, 0}}, 1, 0, 0);
    fill(*green, {{2, 20, 0}}, 0, 1, 0);
    renderer->present();
    EXPECT_EQ(pixel(3, 3), kRed);
    EXPECT_EQ(pixel(5, 5), kRed);
    EXPECT_EQ(pixel(21, 21), kRed);
    EXPECT_EQ(pixel(3, 21), kGreen);
    EXPECT_EQ(pixel(7, 3), kBlack);  // the quad is 4 wide: 2 to 6
    EXPECT_EQ(pixel(12, 12), kBlack);

    // The next frame fills only the green group: the red one, stamped with
    // the last frame, stays undrawn.
    renderer->beginFrame();
    fill(*green, {{12, 12, 0}}, 0, 1, 0);
    renderer->present();
    EXPECT_EQ(pixel(3, 3), kBlack);
    EXPECT_EQ(pixel(21, 21), kBlack);
    EXPECT_EQ(pixel(13, 13), kGreen);
    EXPECT_EQ(pixel(3, 21), kBlack);
}

// Frames whose collections hold no groups classify them on the frame's
// thread; the first group made later is committed and drawn in its frame.
TEST_F(Particles, AGroupMadeAfterFramesOfEmptyCollectionsDrawsInItsFrame)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto sorted = system->createGroupCollection(false);
    auto unsorted = system->createGroupCollection(true);
    for (int i = 0; i < 2; ++i) {
        renderer->beginFrame();
        renderer->present();
        EXPECT_EQ(pixel(3, 3), kBlack);
    }
    auto red = sorted->createGroup(2, material("sparks"), "Default", 0, 1000);
    red->setBounds(16, 16, 0, 32);
    renderer->beginFrame();
    fill(*red, {{2, 2, 0}}, 1, 0, 0);
    renderer->present();
    EXPECT_EQ(pixel(3, 3), kRed);
    EXPECT_EQ(pixel(12, 12), kBlack);
    // A frame without records draws nothing stale.
    renderer->beginFrame();
    renderer->present();
    EXPECT_EQ(pixel(3, 3), kBlack);
}

TEST_F(Particles, CollectionsGoToTheBucketsOfTheirFirstGroupsEffect)
{
    if (!rasterizer)
        GTEST_SKIP();
    using V = RasRenSceneViewport;
    auto unlit = system->createGroupCollection(true);
    unlit->createGroup(2, material("sparks"), "Default", 0, 1);
    auto lit = system->createGroupCollection(true);
    lit->createGroup(2, material("lit_solid"), "Default", 0, 1);
    auto empty = system->createGroupCollection(true);
    auto hdr = system->createGroupCollection(false);
    hdr->createGroup(2, material("glow"), "Default", 0, 1);
    auto overlay = system->createGroupCollection(false);
    overlay->createGroup(2, material("sparks"), "Default", 0, 1);
    overlay->setPassFlag(true);
    auto plain = system->createGroupCollection(false);
    plain->createGroup(2, material("sparks"), "Default", 0, 1);
    auto emptySorted = system->createGroupCollection(false);
    frame();
    auto& vp = *static_cast<V*>(viewport.get());
    EXPECT_EQ(vp.buckets[V::BucketOpaqueLit].collections.items.size(), 1u);
    EXPECT_EQ(vp.buckets[V::BucketUnlit].collections.items.size(), 2u);  // with the empty one
    EXPECT_EQ(vp.buckets[V::BucketTransparentLit].collections.items.size(), 1u);
    EXPECT_EQ(vp.buckets[V::BucketPostOverlay].collections.items.size(), 1u);
    EXPECT_EQ(vp.buckets[V::BucketTransparentUnlit].collections.items.size(), 2u);
}

TEST_F(Particles, DestructionInAnyOrderIsSafe)
{
    if (!rasterizer)
        GTEST_SKIP();
    auto loose = renderer->createParticleSystem(nullptr, nullptr);
    const size_t before = engine().systemCount();
    auto c = loose->createGroupCollection(false);
    auto g = c->createGroup(2, material("sparks"), "Default", 0, 100);
    loose = nullptr;  // a system without a scene dies with its last reference
    EXPECT_EQ(engine().systemCount(), before - 1);
    renderer->beginFrame();
    EXPECT_NE(g->allocate(1), nullptr);  // the group outlives its system
    renderer->present();
    c = nullptr;
    g = nullptr;

    // A scene holds its systems: released by the client, one stays in the
    // engine until the scene goes, and a system the client keeps then draws
    // in no scene.
    const size_t base = engine().systemCount();
    ky::Ref<ren::Scene> other = renderer->createScene();
    renderer->createParticleSystem(other.get(), nullptr);
    auto held = renderer->createParticleSystem(other.get(), nullptr);
    EXPECT_EQ(engine().systemCount(), base + 2);
    other = nullptr;
    EXPECT_EQ(engine().systemCount(), base + 1);
    EXPECT_EQ(static_cast<RasRenParticleSystem*>(held.get())->getScene(), nullptr);
    held = nullptr;
    EXPECT_EQ(engine().systemCount(), base);

    // Systems outliving the renderer's engine lose their pointer to it.
    auto kept = renderer->createParticleSystem(scene.get(), nullptr);
    auto keptCollection = kept->createGroupCollection(true);
    system = nullptr;
    viewport = nullptr;
    scene = nullptr;
    renderer.reset();
    keptCollection = nullptr;
    kept = nullptr;
}

// Commits of many collections on eight workers while others fill theirs
// on the frame's thread: the collections share the engine and the buffers.
TEST_F(Particles, CommitsOnEightWorkers)
{
    if (!rasterizer)
        GTEST_SKIP();
    constexpr int kCollections = 32;
    std::vector<ky::Ref<ren::ParticleGroupCollection>> collections;
    std::vector<ky::Ref<ren::ParticleGroup>> groups;
    for (int i = 0; i < kCollections; ++i) {
        collections.push_back(system->createGroupCollection(i % 2 == 0));
        for (int k = 0; k < 3; ++k)
            groups.push_back(collections.back()->createGroup(2 + k, material("sparks"), "Default", 0, 1000));
    }
    AsyncParallelForDriver workers{8};
    for (int f = 0; f < 3; ++f) {
        renderer->beginFrame();
        for (auto& g : groups) {
            g->setBounds(0, 0, 0, 1);
            float* p = static_cast<float*>(g->allocate(50));
            ASSERT_NE(p, nullptr);
            for (uint64_t i = 0; i < impl(g).elementCount(); ++i)
                p[i] = float(i % 97);
        }
        for (auto& c : collections)
            c->preCommit();
        std::atomic<int> done{0};
        for (int w = 0; w < 8; ++w)
            workers.enqueue(1, 0, [&, w](uint64_t, uint64_t, uint64_t) {
                for (int i = w; i < kCollections; i += 8)
                    collections[size_t(i)]->commit({1, 2, 3}, ky::Frustum{});
                // Making groups and systems meanwhile takes the same locks.
                system->setLightingEnvironment(nullptr);
                done.fetch_add(1);
            });
        while (done.load() < 8)
            std::this_thread::yield();
        for (auto& g : groups)
            EXPECT_EQ(impl(g).getDrawCount(), 50);
        renderer->present();
    }
    // The same through the viewport's jobs, on the renderer's eight workers.
    for (int f = 0; f < 3; ++f) {
        renderer->beginFrame();
        for (auto& g : groups)
            ASSERT_NE(g->allocate(50), nullptr);
        renderer->present();
        for (auto& g : groups)
            EXPECT_EQ(impl(g).getDrawCount(), 50);
    }
}

}  // namespace
}  // namespace vorl
