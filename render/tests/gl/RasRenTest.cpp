// The renderer core on Mesa: its factories, the unit quad and quad pools, the
// impostor target, effect lists and lookup, material resolution, and
// renderer textures with the auto-atlas rule. Drawing goes through the stock
// "Post" effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cmake/TestPaths.h"
#include "ky/Fatal.h"
#include "vorl/render/NullResources.h"
#include "render/scene/RasMesh.h"
#include "render/scene/RasRen.h"
#include "render/scene/RasRenTexture.h"
#include "render/vt/RasRenVirtualTextureEngine.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/TextureFormat.h"
#include "render/gl/GLTexture.h"
#include "vorl/threads/AsyncParallelForDriver.h"
#include "GLTestUtil.h"
#include "vorl/tests/LogCapture.h"

namespace vorl {
namespace {

using gltest::GLFixture;
using gltest::ShaderFiles;
using Px = std::array<uint8_t, 4>;

// Custom lists and shaders in a temporary folder, the stock content at
// "/shaders/" under it (copied in by `stock`).
class Renderer : public GLFixture {
protected:
    // Leaves `renderer` null when the base fixture has no rasterizer; the reset in TearDown does
    // nothing to a null pointer.
    void SetUp() override
    {
        GLFixture::SetUp();
        if (!rasterizer)
            return;
        stockFs = createNativeFilesystem();
        stockFs->mount(qvtest::sourceDir() + "/render/media", "/", false);
        // This renderer reads the temporary folder, not `stockFs`, so "/shaders/post.json" does
        // not exist for it unless a test places it. The death test below counts on that.
        renderer = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), files.fs(), profiler, parallelFor);
    }
    void TearDown() override
    {
        // The renderer was built on `*rasterizer`, so it has to go before the base fixture tears
        // its own objects down.
        renderer.reset();
        GLFixture::TearDown();
    }
    // A renderer reading the stock content.
    std::unique_ptr<RasRen> stockRenderer()
    {
        // The caller owns the result and keeps it in a local, so it is gone before TearDown. It
        // shares the profiler and the parallel-for driver with `renderer` but has its own effect
        // table, which starts without "Post" until the test loads post.json.
        return std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), stockFs.get(), profiler,
                                        parallelFor);
    }
    // Names are relative to the shader folder: a list placed as "a.json" is loaded as
    // "/shaders/a.json".
    void list(const std::string& name, const std::string& json) { files.place(name, json); }
    static std::string effect(const std::string& name, const std::string& technique = "Default")
    {
        // Gives one bare JSON object with a single technique, without a trailing comma, so callers
        // join several with ",". effect("one") becomes {"name": "one", "techniques": [{"name":
        // "Default", ...}]}. The two shader files it names have to be placed by the test.
        return R"({"name": ")" + name + R"(", "techniques": [{"name": ")" + technique +
               R"(", "vertex": "tri.vs", "pixel": "color.ps"}]})";
    }

    // Draws `texture` over the whole window with the stock Post Default technique.
    void drawTexture(RasRen& r, Texture* texture, float x = -1, float y = -1, float w = 2, float h = 2)
    {
        // Needs post.json loaded into `r` first. A failed ASSERT here returns from this helper
        // alone; the calling test goes on to its pixel checks.
        ky::Ref<RasRenEffect> post = r.findEffect("Post", false);
        ASSERT_TRUE(post && post->selectTechnique("Default"));
        RasRenTechnique& t = *post->getCurrentTechnique();
        ky::Ref<Mesh> quad = r.getUnitQuadMesh();
        ASSERT_TRUE(quad);
        ras::ShaderParameterRegistry& registry = rasterizer->getShaderParameterRegistry();
        t.apply();
        // The quad's corners run from 0 to 1, so x and y place its lower left corner in clip space
        // and w and h are its extent. The defaults reach from -1 to -1 + 2 = 1 on both axes, the
        // whole window.
        float rect[4] = {x, y, w, h};
        t.getParameterBlock()->setFloat4(registry.getIndex("PosAndScale"), rect);
        t.getTextureBlock()->setTexture(registry.getIndex("PostSourceTexture"), texture);
        rasterizer->setVertexBuffer(quad->vertexBuffer().get());
        rasterizer->setIndexBuffer(quad->indexBuffer());
        // Four vertices and two triangles, the counts the unit quad test checks on the mesh.
        rasterizer->drawIndexedPrimitive(ras::PrimitiveTriangles, 0, 0, 4, 0, 2);
    }

    ShaderFiles files;
    ky::Ref<Filesystem> stockFs;
    AsyncParallelForDriver parallelFor{1};
    // Declared last, so it is destroyed before the file systems and the driver it was built with,
    // even if TearDown has not reset it.
    std::unique_ptr<RasRen> renderer;
};

// The renderer hands out itself as texture, mesh and texture buffer factory, but what comes from
// those factories differs: a texture buffer names the rasterizer's factory as its own, a texture
// names the renderer.
TEST_F(Renderer, IsItsOwnFactoriesAndForwardsToTheRasterizer)
{
    RasRen& r = *renderer;
    // The casts matter: with several base classes, the address of a base part can differ from that
    // of the whole object.
    EXPECT_EQ(r.getTextureFactory(), static_cast<TextureFactory*>(&r));
    EXPECT_EQ(r.getMeshFactory(), static_cast<MeshFactory*>(&r));
    EXPECT_EQ(r.getTextureBufferFactory(), static_cast<TextureBufferFactory*>(&r));
    EXPECT_EQ(r.queryCapability(0, 0, 0), rasterizer->queryCapability(0, 0, 0));
    EXPECT_NE(r.getVirtualTextureEngine(), nullptr);
    EXPECT_EQ(r.getVirtualTextureEngineImpl().getCacheWidth(), 4096);
    EXPECT_EQ(r.getVirtualTextureEngineImpl().getPageSize(), 128);
    EXPECT_EQ(r.wrapNativeTexture(5), nullptr);
    // Texture buffers are the rasterizer's own.
    ky::Ref<TextureBuffer> b = r.createTextureBuffer(TF_RGBA32F, 16, true, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->getFactory(), rasterizer->getTextureBufferFactory());
    // Textures are the renderer's, registered while they live.
    ky::Ref<Texture> t = r.createTexture2D(TF_A8B8G8R8, 8, 8, 1, 7, false, 0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->factory(), static_cast<TextureFactory*>(&r));
    EXPECT_EQ(r.textureCount(), 1u);
    // `t` holds the last reference, so clearing it destroys the texture, which takes itself off
    // the renderer's count.
    t = nullptr;
    EXPECT_EQ(r.textureCount(), 0u);
}

TEST_F(Renderer, TheImpostorTargetFollowsTheQuality)
{
    struct Case {
        int32_t quality;
        // The level counts follow the shorter side: 32, 16, 8, 4, 2, 1 is 6 levels and 64 down to
        // 1 is 7. Quality 2 gives the same target as quality 1.
        int32_t width, height, levels;
    } cases[] = {{0, 96, 32, 6}, {1, 192, 64, 7}, {2, 192, 64, 7}};
    for (const Case& c : cases) {
        // A new renderer for each quality, so the setting is in place before its first impostor
        // target and no target from another case can be shared.
        auto r = std::make_unique<RasRen>(*rasterizer, rasterizer->getPresenter(), files.fs(), profiler, parallelFor);
        r->setImpostorQuality(c.quality);
        ky::Ref<ras::RenderTarget> first = r->createImpostorTarget();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->getWidth(), c.width);
        EXPECT_EQ(first->getHeight(), c.height);
        EXPECT_EQ(first->getLevels(), c.levels);
        EXPECT_EQ(first->getColorCount(), 2);
        EXPECT_EQ(first->getDepthFormat(), TF_D24S8);
        ky::Ref<ras::RenderTarget> second = r->createImpostorTarget();
        ky::Ref<ras::RenderTarget> third = r->createImpostorTarget();
        ASSERT_TRUE(second && third);
        EXPECT_NE(second.get(), first.get());
        EXPECT_NE(third.get(), second.get());
        // Targets of one renderer share a single depth texture while their colour textures are
        // their own. Drawing into one therefore overwrites the depth left by another.
        EXPECT_EQ(second->getDepthTexture().get(), first->getDepthTexture().get());
        EXPECT_NE(second->getColorTexture(0).get(), first->getColorTexture(0).get());
    }
}

// Quad buffers are lent for one frame. beginFrame takes them back even though the test still holds
// references, so a user must not go on writing to one after the next frame has begun.
TEST_F(Renderer, QuadBuffersComeBackEachFrame)
{
    RasRen& r = *renderer;
    ky::Ref<VertexBuffer> v1 = r.acquireQuadVertexBuffer();
    ky::Ref<VertexBuffer> v2 = r.acquireQuadVertexBuffer();
    ky::Ref<IndexBuffer> i1 = r.acquireQuadIndexBuffer();
    ASSERT_TRUE(v1 && v2 && i1);
    // Both references stay alive through the test, so a different address really means a different
    // buffer and not reused memory.
    EXPECT_NE(v1.get(), v2.get());
    auto* rv = static_cast<RasMeshVertexBuffer*>(v1.get());
    // 340 vertices are 85 quads of 4, and the 510 indices below are the same 85 quads at 6 each.
    // The highest index, 339, fits the 16-bit format.
    EXPECT_EQ(rv->vertexCount(), 340);
    EXPECT_EQ(rv->format(), int32_t(Position3Color4bTexCoord2));
    auto* ri = static_cast<RasMeshIndexBuffer*>(i1.get());
    EXPECT_EQ(ri->indexCount(), 510);
    EXPECT_EQ(ri->format(), int32_t(IF_UInt16));
    // Within a frame every request is a new buffer; the next frame reuses
    // them, the last freed first.
    r.beginFrame();
    // v2 was handed out after v1 and comes back before it: the free list works as a stack.
    EXPECT_EQ(r.acquireQuadVertexBuffer().get(), v2.get());
    EXPECT_EQ(r.acquireQuadVertexBuffer().get(), v1.get());
    // Two vertex buffers existed and both are out again, so this third request has to make a new
    // one.
    ky::Ref<VertexBuffer> v3 = r.acquireQuadVertexBuffer();
    EXPECT_NE(v3.get(), v1.get());
    EXPECT_NE(v3.get(), v2.get());
    EXPECT_EQ(r.acquireQuadIndexBuffer().get(), i1.get());
}

TEST_F(Renderer, TheUnitQuadCoversTheRectangleItIsGiven)
{
    auto r = stockRenderer();
    // drawTexture looks up "Post" in the renderer it is given, so the list is loaded before the
    // draw.
    r->loadEffects("/shaders/post.json");
    ky::Ref<Mesh> quad = r->getUnitQuadMesh();
    ASSERT_TRUE(quad);
    // The mesh is made once and shared, so a change to it would show in later users of the quad.
    EXPECT_EQ(r->getUnitQuadMesh().get(), quad.get());
    const ky::AABB* box = quad->boundingBox();
    ASSERT_NE(box, nullptr);
    // The box is flat in z and spans 0 to 1 in x and y, which is what lets PosAndScale act as a
    // plain offset and size.
    EXPECT_EQ(box->min, (ky::Vec3<float>{0, 0, 0}));
    EXPECT_EQ(box->max, (ky::Vec3<float>{1, 1, 0}));
    ASSERT_EQ(quad->materialGroups()->size(), 1u);
    EXPECT_EQ((*quad->materialGroups())[0].primitiveCount, 2);
    EXPECT_EQ(static_cast<RasMeshVertexBuffer*>(quad->vertexBuffer().get())->vertexCount(), 4);
    // A white texture in the upper right quarter of the window only.
    ky::Ref<Texture> white = rasterizer->getTextureFactory()->createTexture2D(TF_A8R8G8B8, 1, 1, 1, 0, false, 0);
    // With every byte 255 the result does not depend on the order of the colour channels.
    uint32_t px = 0xFFFFFFFFu;
    white->setBits(0, &px, 0, 0);
    clearTo(0, 0, 0);
    // Clip space 0 is the middle of the window, so a rectangle from 0 to 1 on both axes is its
    // upper right quarter.
    drawTexture(*r, white.get(), 0, 0, 1, 1);
    EXPECT_EQ(pixel(24, 24), (Px{255, 255, 255, 255}));
    // Close to the quarter's inner corner, where a quad drawn too small or shifted outward would
    // leave the clear colour. The three probes after it look for spill into the other quarters.
    EXPECT_EQ(pixel(17, 17), (Px{255, 255, 255, 255}));
    EXPECT_EQ(pixel(8, 24), (Px{0, 0, 0, 255}));
    EXPECT_EQ(pixel(24, 8), (Px{0, 0, 0, 255}));
    EXPECT_EQ(pixel(8, 8), (Px{0, 0, 0, 255}));
}

// --- effect lists ---

TEST_F(Renderer, EffectListsLoadTheirEntriesAndSkipBadOnes)
{
    files.place("tri.vs", gltest::kTriangleVs);
    files.place("color.ps", gltest::kColorPs);
    // Entries count from 0: "one", "skinned_one", an object without a name (2), a bare number (3),
    // "two", then "broken", whose techniques are a string instead of an array. The bad ones sit
    // between good ones to show that loading carries on past them. The leading comment and the
    // extra "other" key are accepted.
    list("a.json", R"(// a comment
        {"effects": [)" + effect("one") + "," + effect("skinned_one", "Skin") + R"(,
            {"techniques": []}, 7, )" + effect("two") + R"(,
            {"name": "broken", "techniques": "none"}], "other": 1})");
    // Defines "one" again with another technique name, so the lookups at the end can tell which
    // definition was kept.
    list("b.json", R"({"effects": [)" + effect("one", "Second") + "," + effect("three") + "]}");
    // The key is "effect", not "effects": valid JSON in which the loader finds no list. The next
    // file has an array at the top level and the one after it is cut off in the middle.
    list("none.json", R"({"effect": [)" + effect("four") + "]}");
    list("array.json", "[" + effect("five") + "]");
    list("garbage.json", "{\"effects\": [");
    test::LogCapture log;
    renderer->loadEffects("/shaders/a.json");
    EXPECT_TRUE(log.contains("Loading effects from file /shaders/a.json"));
    EXPECT_TRUE(log.contains("Invalid effect data. (entry 2 of /shaders/a.json)"));
    EXPECT_TRUE(log.contains("Invalid effect data. (entry 3 of /shaders/a.json)"));
    renderer->loadEffects("/shaders/b.json");
    EXPECT_TRUE(log.contains("Duplicate effect one (in /shaders/b.json)"));
    // Taken after two lists have logged, so the comparison below counts just the lines of the next
    // two loads.
    size_t before = log.lines.size();
    renderer->loadEffects("/shaders/none.json");
    renderer->loadEffects("/shaders/array.json");
    // A list without an "effects" array is passed over without an error message.
    EXPECT_EQ(log.lines.size(), before + 2);  // the two "Loading" lines only
    renderer->loadEffects("/shaders/garbage.json");
    // A file that exists but does not parse is logged and the program continues, while a missing
    // file stops it (see the death test).
    EXPECT_TRUE(log.contains("Unable to read effect list /shaders/garbage.json"));

    for (const char* name : {"one", "two", "three"})
        EXPECT_TRUE(renderer->findEffect(name, false)) << name;
    // The first definition stays.
    EXPECT_TRUE(renderer->findEffect("one", false)->findTechnique("Default"));
    EXPECT_FALSE(renderer->findEffect("one", false)->findTechnique("Second"));
    // An effect whose parse failed is still registered, with no techniques.
    ky::Ref<RasRenEffect> broken = renderer->findEffect("broken", false);
    // A caller that gets a non-null effect still has to check selectTechnique, as drawTexture
    // does.
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->selectTechnique("Default"));
    for (const char* name : {"four", "five"})
        EXPECT_FALSE(renderer->findEffect(name, false)) << name;
}

TEST_F(Renderer, SkinnedLookupsFindOnlyTheSkinnedEntryAndMissesLogOnce)
{
    files.place("tri.vs", gltest::kTriangleVs);
    files.place("color.ps", gltest::kColorPs);
    // A skinned lookup puts "skinned_" before the name: "lit" finds "skinned_lit". The prefixed
    // name also works as an ordinary one.
    list("s.json", R"({"effects": [)" + effect("plain") + "," + effect("skinned_lit") + "]}");
    renderer->loadEffects("/shaders/s.json");
    EXPECT_TRUE(renderer->findEffect("lit", true));
    EXPECT_EQ(renderer->findEffect("lit", true)->getName(), "skinned_lit");
    EXPECT_TRUE(renderer->findEffect("skinned_lit", false));
    // There is no fall back to the unskinned effect when the skinned one does not exist.
    EXPECT_FALSE(renderer->findEffect("plain", true));
    // Capture starts after the skinned miss on "plain" above, so that miss is not among the lines
    // counted.
    test::LogCapture log;
    // Three rounds stand for a caller that asks again every frame; a name that is still not found
    // is reported once and not three times.
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_FALSE(renderer->findEffect("late", false));
        // "lit" exists only in its skinned form, so the plain lookup misses.
        EXPECT_FALSE(renderer->findEffect("lit", false));
    }
    auto count = [&](const std::string& line) {
        int n = 0;
        for (const std::string& l : log.lines)
            n += l.find(line) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("Error! Failed to find effect late"), 1);
    EXPECT_EQ(count("Error! Failed to find effect lit"), 1);
    // A list loaded later defines the name: found from then on.
    list("late.json", R"({"effects": [)" + effect("late") + "]}");
    renderer->loadEffects("/shaders/late.json");
    // The earlier misses silenced the message but were not remembered as an answer: the table is
    // searched again on the next lookup.
    EXPECT_TRUE(renderer->findEffect("late", false));
}

// Lookups on other threads while a late list loads (ThreadSanitizer sees a
// race if the table is not locked).
TEST_F(Renderer, ALateListLoadsWhileOtherThreadsLookUp)
{
    files.place("tri.vs", gltest::kTriangleVs);
    files.place("color.ps", gltest::kColorPs);
    std::string many = R"({"effects": [)";
    // Forty entries keep the table changing for longer while the readers search it. "e39" is the
    // last entry, so a reader may see it absent at first and present later.
    for (int i = 0; i < 40; ++i)
        many += (i ? "," : "") + effect("e" + std::to_string(i));
    list("many.json", many + "]}");
    list("first.json", R"({"effects": [)" + effect("first") + "]}");
    // Loaded before the readers start, so "first" has to be found at whatever point of the later
    // load they ask.
    renderer->loadEffects("/shaders/first.json");
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                found += bool(renderer->findEffect("first", false));
                // The result is ignored because it depends on timing; the call is there to search
                // for a name that is being added.
                renderer->findEffect("e39", false);
            }
        });
    renderer->loadEffects("/shaders/many.json");
    // Set after loadEffects has returned, so a reader that has started keeps looking up until the
    // load is over.
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_GT(found.load(), 0);
    EXPECT_TRUE(renderer->findEffect("e39", false));
}

// --- materials ---

TEST_F(Renderer, ResolveMaterialSwapsRendererTexturesForTheirRasterizerTextures)
{
    RasRen& r = *renderer;
    // An empty material resolves to an empty one instead of failing, so callers test the result.
    EXPECT_FALSE(r.resolveMaterial(Material()));
    Material plain = MaterialData::create("vertex_lit");
    plain.setVector("Color", {1, 0, 0, 1});
    Material resolvedPlain = r.resolveMaterial(plain);
    // The result is a frozen material with the shader name and parameters carried over, also when
    // there was no texture to swap.
    EXPECT_TRUE(resolvedPlain.isFrozen());
    EXPECT_EQ(resolvedPlain->shaderName(), "vertex_lit");
    EXPECT_EQ(resolvedPlain->parameters().vectors.at("Color")[0], 1.0f);

    ky::Ref<Texture> mine = r.createTexture2D(TF_A8B8G8R8, 4, 4, 1, 7, false, 0);
    // This one comes straight from the rasterizer's factory, so there is nothing to swap and it
    // has to come through as the same object.
    ky::Ref<Texture> raw = rasterizer->getTextureFactory()->createTexture2D(TF_A8R8G8B8, 4, 4, 1, 7, false, 0);
    Material m = MaterialData::create("terrain");
    m.setTexture("A", mine);
    m.setTexture("B", raw);
    Material resolved = r.resolveMaterial(m);
    ASSERT_TRUE(resolved.isFrozen());
    const auto& textures = resolved->parameters().textures;
    EXPECT_EQ(textures.at("A").get(), static_cast<RasRenTexture*>(mine.get())->getRasterizerTexture().get());
    EXPECT_EQ(textures.at("A")->factory(), rasterizer->getTextureFactory());
    // Both kinds may appear in one material; the choice is made for each texture by where it came
    // from. A texture of any other factory stops the program, as the death test shows.
    EXPECT_EQ(textures.at("B").get(), raw.get());
    // The input is untouched.
    EXPECT_EQ(m->parameters().textures.at("A").get(), mine.get());
}

class RendererDeathTest : public Renderer {
protected:
    void SetUp() override
    {
        // In this style each death check runs the test binary again up to that statement instead
        // of going on in a forked copy. A fork carries over just the calling thread, which is a
        // problem once a driver or the parallel-for has threads. It is set before the base SetUp
        // so that it holds for the whole test.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Renderer::SetUp();
    }
};

TEST_F(RendererDeathTest, AMissingListAForeignTextureAndAnAtlasedCubeStopTheProgram)
{
    EXPECT_DEATH(renderer->loadEffects("/shaders/post.json"), "Failed to load effect file /shaders/post.json");
    // Declared before the material, so it is destroyed after the material that refers to its
    // texture.
    NullTextureFactory foreign;
    Material m = MaterialData::create("terrain");
    m.setTexture("A", foreign.createTexture2D(TF_A8R8G8B8, 4, 4, 1, 7, false, 0));
    EXPECT_DEATH(renderer->resolveMaterial(m), "Texture didn't originate with this renderer");
    // Format, size, level count and flags are ones that a 2D texture would be atlased for; the
    // same settings on a cube are fatal instead of falling back to a texture of its own.
    EXPECT_DEATH(renderer->createTextureCube(TF_A8R8G8B8, 8, 8, 1, 1, false, 0),
                 "Auto atlased cube textures are not supported");
}

// --- renderer textures ---

TEST_F(Renderer, SmallSingleLevelFilteredColourTexturesAreAutoAtlased)
{
    // Atlased means: A8R8G8B8 or X8R8G8B8, both sides from 1 to 64, a single level, and bit 0 set
    // in the flags. Flags 1 and 7 have that bit, 6 does not. Most of the refused cases break one
    // condition, so a failure points at the rule that changed.
    struct Case {
        int32_t format, width, height, mips, flags;
        bool atlased;
    } cases[] = {
        {TF_A8R8G8B8, 64, 64, 1, 1, true},  {TF_X8R8G8B8, 1, 1, 1, 7, true},   {TF_A8R8G8B8, 65, 64, 1, 1, false},
        {TF_A8R8G8B8, 64, 65, 1, 1, false}, {TF_A8R8G8B8, 64, 64, 2, 1, false}, {TF_A8B8G8R8, 64, 64, 1, 1, false},
        {TF_A8R8G8B8, 64, 64, 1, 6, false}, {TF_A8R8G8B8, 0, 8, 1, 1, false},   {TF_DXT1, 16, 16, 1, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RasRenTexture::isAutoAtlased(c.format, c.width, c.height, c.mips, c.flags), c.atlased)
            << c.format << " " << c.width << "x" << c.height << " " << c.mips << " " << c.flags;
        // The static rule and the texture actually made have to agree. Creation also returns an
        // object for the 0 wide case, which keeps the size it was asked for.
        ky::Ref<Texture> t = renderer->createTexture2D(c.format, c.width, c.height, c.mips, c.flags, false, 0);
        auto* rt = static_cast<RasRenTexture*>(t.get());
        EXPECT_EQ(rt->autoAtlased(), c.atlased);
        EXPECT_EQ(rt->width(), c.width);
        EXPECT_EQ(rt->height(), c.height);
        if (c.atlased) {
            // Staging holds 4 bytes a pixel without row padding: 64 x 64 gives 16384 bytes, 1 x 1
            // gives 4.
            EXPECT_EQ(rt->stagingBlock().size(), size_t(c.width * c.height * 4));
        }
    }
}

// Settings the rasterizer refuses leave a texture without one, asked for
// once; an atlased texture's only level is 0.
TEST_F(Renderer, RefusedSizesAndLevelsAreLoggedOnce)
{
    test::LogCapture log;
    // A width of 0 is outside the atlas rule, so this is a plain renderer texture whose request
    // the rasterizer turns down.
    ky::Ref<Texture> empty = renderer->createTexture2D(TF_A8R8G8B8, 0, 8, 1, 1, false, 0);
    auto* re = static_cast<RasRenTexture*>(empty.get());
    EXPECT_FALSE(re->getRasterizerTexture());
    // Asked twice on purpose: the refusal is remembered, so the second request and the calls below
    // neither try nor log again.
    EXPECT_FALSE(re->getRasterizerTexture());
    EXPECT_EQ(empty->nativeHandle(), 0u);
    uint8_t px[4] = {1, 2, 3, 4};
    // Without a rasterizer texture the writes are dropped, so a loader need not check before
    // filling.
    empty->setBits(0, px, 0, 0);
    empty->updateBits(0, 0, 0, 1, 1, px, 0);
    int refused = 0;
    for (const std::string& l : log.lines)
        refused += l.find("refused") != std::string::npos;
    EXPECT_EQ(refused, 1);
    ky::Ref<Texture> small = renderer->createTexture2D(TF_A8R8G8B8, 1, 1, 1, 1, false, 0);
    // Level 1 does not exist in a single-level texture. The write is dropped and staging keeps the
    // zeros it was created with.
    small->setBits(1, px, 0, 0);
    EXPECT_TRUE(log.contains("invalid mip level 1, must be less than 1"));
    EXPECT_EQ(static_cast<RasRenTexture*>(small.get())->stagingBlock(), std::vector<uint8_t>(4, 0));
    small->setBits(0, px, 0, 0);
    EXPECT_EQ(static_cast<RasRenTexture*>(small.get())->stagingBlock(), std::vector<uint8_t>(px, px + 4));
}

TEST_F(Renderer, AnAtlasedTextureMakesItsRasterizerTextureFromTheLatestPixels)
{
    auto r = stockRenderer();
    r->loadEffects("/shaders/post.json");
    ky::Ref<Texture> t = r->createTexture2D(TF_A8R8G8B8, 2, 2, 1, 1, false, ras::MemoryUI);
    auto* rt = static_cast<RasRenTexture*>(t.get());
    // Making the texture creates no GL object; a handle of 0 means that none has been made yet or
    // that new pixels have dropped it.
    EXPECT_EQ(t->nativeHandle(), 0u);
    // An update before there is a rasterizer texture lands in staging (the
    // atlas packs from there, and the texture is made from it).
    std::vector<uint8_t> white(16, 255);
    t->updateBits(0, 0, 0, 2, 2, white.data(), 0);
    EXPECT_EQ(rt->stagingBlock(), white);
    // Rows of 2 pixels with a pitch of 12 bytes: tightly packed in staging.
    uint32_t green[6] = {0xFF00FF00u, 0xFF00FF00u, 0, 0xFF00FF00u, 0xFF00FF00u, 0};
    t->setBits(0, green, 12, 0);
    ky::Ref<Texture> first = rt->getRasterizerTexture();
    ASSERT_TRUE(first);
    // Without new pixels between them, requests return the same texture and upload nothing again.
    EXPECT_EQ(rt->getRasterizerTexture().get(), first.get());
    EXPECT_EQ(first->factory(), rasterizer->getTextureFactory());
    clearTo(0, 0, 0);
    drawTexture(*r, first.get());
    EXPECT_EQ(pixel(16, 16), (Px{0, 255, 0, 255}));
    EXPECT_NE(t->nativeHandle(), 0u);
    // New pixels drop it; the next request uploads them.
    // The bytes of a texel are red, green, blue, alpha.
    uint8_t blue[16] = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    t->setBits(0, blue, 0, 0);
    EXPECT_EQ(t->nativeHandle(), 0u);
    ky::Ref<Texture> second = rt->getRasterizerTexture();
    // `first` is still referenced here, so the second texture cannot have taken over its address
    // and the comparison is reliable.
    EXPECT_NE(second.get(), first.get());
    drawTexture(*r, second.get());
    EXPECT_EQ(pixel(16, 16), (Px{0, 0, 255, 255}));

    // Updates reach staging too, so a texture made again after them keeps
    // them: one pixel from rows of 3, then a rectangle outside the level,
    // which changes nothing.
    uint8_t source[12] = {9, 9, 9, 9, 9, 9, 9, 9, 255, 0, 0, 255};
    // Takes the third pixel of the source row and writes it at (1, 1). In a level 2 pixels wide
    // that is pixel 1 x 2 + 1 = 3, so staging changes from byte 12 on.
    t->updateBits(0, 1, 1, 1, 1, 3, source + 8, 0);
    std::vector<uint8_t> expected(blue, blue + 16);
    std::copy(source + 8, source + 12, expected.begin() + 12);
    EXPECT_EQ(rt->stagingBlock(), expected);
    {
        test::LogCapture log;
        ky::Ref<Texture> outside = r->createTexture2D(TF_A8R8G8B8, 2, 2, 1, 1, false, ras::MemoryUI);
        // x 1 plus width 2 reaches 3 in a level 2 wide. The whole write is refused, not clipped,
        // so even the pixel that would fit stays 0.
        outside->updateBits(0, 1, 0, 2, 1, white.data(), 0);
        EXPECT_TRUE(log.contains("Invalid write (1,0 +2x1 to mip size 2x2), ignoring."));
        EXPECT_EQ(static_cast<RasRenTexture*>(outside.get())->stagingBlock(), std::vector<uint8_t>(16, 0));
    }
}

// A texture made later keeps what was asked of it before: the creation's
// memory category (or a later one) and the address modes.
TEST_F(Renderer, ALazilyMadeTextureKeepsItsCategoryAndAddressModes)
{
    ky::Ref<Texture> t = renderer->createTexture2D(TF_A8R8G8B8, 4, 4, 1, 1, false, ras::MemoryUI);
    auto* rt = static_cast<RasRenTexture*>(t.get());
    // The cast holds only for the rasterizer's textures, so pass what getRasterizerTexture
    // returned and not the renderer's texture.
    auto key = [](ky::Ref<Texture> g) { return static_cast<ras::GLTexture*>(g.get())->memoryKey(); };
    EXPECT_EQ(key(rt->getRasterizerTexture()), ras::memoryKey(ras::MemoryUI, ras::MemoryTexture2D));
    uint32_t px[16] = {};
    // New pixels drop the texture made above, so the three calls that follow reach a texture with
    // nothing behind it. The category and address mode have to be stored and applied when the next
    // one is made.
    t->setBits(0, px, 0, 0);
    const uint64_t debugKey = ras::memoryKey(ras::MemoryDebug, ras::MemoryTexture2D);
    t->setMemoryCategory(debugKey);
    t->setAddressMode(1, 0);
    t->generateMipmaps();
    EXPECT_EQ(key(rt->getRasterizerTexture()), debugKey);
    EXPECT_GT(rasterizer->memoryTracker().total(debugKey), 0);
    // The wrap modes reach GL when the new texture is first bound.
    std::vector<std::pair<GLenum, GLint>> wraps;
    // Records the wrap parameters alone, in call order. `wraps` is declared before the hook and so
    // outlives the function that writes to it.
    gltest::Hook<&ras::GLEntryPoints::glTexParameteri> hook(gl(), [&](GLenum, GLenum pname, GLint value) {
        if (pname == GL_TEXTURE_WRAP_S || pname == GL_TEXTURE_WRAP_T)
            wraps.emplace_back(pname, value);
    });
    ky::Ref<Texture> made = rt->getRasterizerTexture();
    rasterizer->setTexture(0, made.get(), true);
    ky::Ref<Texture> other = rasterizer->getTextureFactory()->createTexture2D(TF_A8R8G8B8, 4, 4, 1, 1, false, 0);
    // The yardstick: a texture from the rasterizer's own factory with the same modes set on it
    // directly. Comparing the two call lists avoids spelling out GL constants here.
    other->setAddressMode(1, 0);
    std::vector<std::pair<GLenum, GLint>> expected;
    {
        // Copied and cleared before the second bind, so the two textures' calls do not mix.
        std::vector<std::pair<GLenum, GLint>> mine = wraps;
        wraps.clear();
        rasterizer->setTexture(1, other.get(), true);
        expected = wraps;
        EXPECT_EQ(mine, expected);  // as a texture given the modes directly
    }
    // Two empty lists would also compare equal; this makes sure that wrap modes were really sent.
    EXPECT_FALSE(expected.empty());
}

TEST_F(Renderer, TexturesOutliveTheirRenderer)
{
    ky::Ref<Texture> atlased = renderer->createTexture2D(TF_A8R8G8B8, 4, 4, 1, 1, false, 0);
    ky::Ref<Texture> plain = renderer->createTexture2D(TF_A8B8G8R8, 4, 4, 1, 1, false, 0);
    EXPECT_EQ(renderer->textureCount(), 2u);
    // Destroyed while both textures are still referenced. It detaches them, which is why they
    // report no factory afterwards instead of a dangling one.
    renderer.reset();
    EXPECT_EQ(atlased->factory(), nullptr);
    EXPECT_EQ(plain->factory(), nullptr);
    // A detached auto-atlased texture makes nothing new.
    EXPECT_FALSE(static_cast<RasRenTexture*>(atlased.get())->getRasterizerTexture());
    // The rasterizer is still alive, and a texture outside the atlas rule can still give its
    // rasterizer texture after it is detached.
    EXPECT_TRUE(static_cast<RasRenTexture*>(plain.get())->getRasterizerTexture());
    // The last references go after the renderer has, so the destructors must not reach back to it.
    atlased = nullptr;
    plain = nullptr;
}

// Loaders fill textures while the main thread binds them.
TEST_F(Renderer, TexturesFillOnOneThreadWhileAnotherBindsThem)
{
    std::vector<ky::Ref<Texture>> textures;
    for (int i = 0; i < 8; ++i)
        textures.push_back(renderer->createTexture2D(TF_A8R8G8B8, 8, 8, 1, 1, false, 0));
    std::atomic<bool> done{false};
    std::thread loader([&] {
        std::vector<uint32_t> px(64, 0xFF102030u);
        for (int round = 0; round < 50; ++round)
            for (ky::Ref<Texture>& t : textures) {
                // Each setBits drops the rasterizer texture, so the binding thread keeps making
                // new ones while pixels, address mode and category change under it. A pitch of 0
                // means tightly packed rows: 64 values for 8 x 8.
                t->setBits(0, px.data(), 0, 0);
                t->setAddressMode(round & 1, 0);
                t->setMemoryCategory(ras::memoryKey(ras::MemoryUI, ras::MemoryTexture2D));
            }
        done = true;
    });
    // At least one round of binds, also when the loader ran to its end before
    // this thread got here (a loaded machine).
    int binds = 0;
    do {
        for (ky::Ref<Texture>& t : textures) {
            // The local reference keeps this texture alive through the bind, even if the loader
            // drops it from `t` at that moment.
            ky::Ref<Texture> made = static_cast<RasRenTexture*>(t.get())->getRasterizerTexture();
            rasterizer->setTexture(0, made.get(), true);
            ++binds;
        }
    } while (!done.load());
    // The loader uses `textures` and `done` by reference, so it has to end before they go out of
    // scope.
    loader.join();
    // Unbinds the last texture, so slot 0 does not carry it past the end of the test.
    rasterizer->setTexture(0, nullptr, true);
    EXPECT_GT(binds, 0);
}

}  // namespace
}  // namespace vorl
