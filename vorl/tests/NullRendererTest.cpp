/*
 * Exercises the renderer that draws nothing and checks that callers can still use it like a real
 * one. Factories, scenes, viewports and textures must come back as live objects, with fixed
 * answers where a real renderer would compute something. Many checks read useCount, because who
 * holds a reference decides what is still alive once a scene, texture or renderer is released. One
 * test destroys the renderer before its resources, an order that needs the factories to detach
 * them first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vorl/render/LightingEnvironment.h"
#include "vorl/render/NullRenderer.h"
#include "vorl/render/Scene.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/TextureFormat.h"
#include "vorl/render/VertexFormat.h"

namespace vorl {
namespace {

TEST(NullRendererTest, FixedAnswers)
{
    ren::NullRenderer r;
    EXPECT_EQ(r.queryCapability(0, 0, 0), 1);
    EXPECT_FALSE(r.getPrelightOverlay());

    Material m = MaterialData::create("unlit");
    // Resolving hands back the very same material, so pointers are compared and not contents.
    Material resolved = r.resolveMaterial(m);
    EXPECT_EQ(resolved.get(), m.get());

    ky::Ref<ren::Scene> a = r.createScene();
    ky::Ref<ren::Scene> b = r.createScene();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->getRenderer(), &r);
    EXPECT_EQ(b->getRenderer(), &r);
    // Only the reference held here counts. The scene's link to its renderer is a plain pointer to
    // the local object.
    EXPECT_EQ(a->useCount(), 1);

    // Every creation hands back a live object the caller owns alone.
    ky::Mat4 identity;
    EXPECT_EQ(a->createMeshInstance(nullptr, nullptr, &identity, 0)->useCount(), 1);
    EXPECT_EQ(a->createLODGroup()->useCount(), 1);
    // Starts as true, so the check below proves that selectLevel writes the flag and doesn't
    // merely leave it alone.
    bool culled = true;
    EXPECT_EQ(a->createLODGroup()->selectLevel({}, culled), 0);
    EXPECT_FALSE(culled);
    ky::Ref<ren::SceneViewport> viewport = r.createSceneViewport(0, 0, 10, 10, a.get());
    ASSERT_TRUE(viewport);
    // Adding and then removing the viewport must leave no reference behind, which the count of 1
    // confirms.
    r.addViewport(viewport.get());
    r.removeViewport(viewport.get());
    EXPECT_EQ(viewport->useCount(), 1);
}

TEST(NullRendererTest, ShadowMapsAndAmbientLookupsAreLiveTextures)
{
    ren::NullRenderer r;
    // The cast is needed to reach liveCount, which is used at the end to find textures that were
    // never released.
    auto* factory = static_cast<NullTextureFactory*>(r.getTextureFactory());
    ky::Ref<ren::Scene> scene = r.createScene();
    ky::Ref<ren::LightingEnvironment> env = scene->createLightingEnvironment();
    // The size asked for doesn't reach the texture, which reports 0 by 0 for all three depths, the
    // odd value 99 included.
    for (int depth : {16, 24, 99}) {
        ky::Ref<ren::ShadowMap> map = env->createShadowMap(depth, 2048, 1024);
        ky::Ref<Texture> t = map->getTexture();
        ASSERT_TRUE(t);
        EXPECT_EQ(t->width(), 0);
        EXPECT_EQ(t->height(), 0);
        EXPECT_EQ(t->useCount(), 1);
        // A new texture on every call.
        EXPECT_NE(map->getTexture().get(), t.get());
    }
    ky::Vec4<float> colors[4];
    ky::Ref<Texture> lookup = env->createAmbientLookup(colors);
    EXPECT_EQ(lookup->width(), 2);
    EXPECT_EQ(lookup->height(), 2);
    // The lookup is the only texture still held. Those from the loop went away with their
    // references, so a higher count would mean a leak.
    EXPECT_EQ(factory->liveCount(), 1u);
}

TEST(NullRendererTest, RenderChainReadsBackOpaqueRed)
{
    ren::NullRenderer r;
    ky::Ref<Texture> exposure = r.getTextureFactory()->createTexture2D(TF_A8R8G8B8, 4, 4, 1, 7, false, 0);
    ky::Ref<ren::RenderChain> chain = r.createRenderChain(1.0f, true, exposure, nullptr);
    EXPECT_EQ(exposure->useCount(), 1);  // the chain keeps no reference
    auto* null = dynamic_cast<ren::NullRenderChain*>(chain.get());
    ASSERT_NE(null, nullptr);
    // No size has been set yet, so there is nothing to read and the count is 0.
    uint32_t none = 0;
    EXPECT_EQ(null->readPixels(&none), 0);
    // The last two arguments give 2 * 3 = 6 pixels. The buffer has 8 slots, so a write past the
    // end of the image shows up in slot 6.
    null->setSize(7, 2, 3);
    std::vector<uint32_t> pixels(8, 0);
    EXPECT_EQ(null->readPixels(pixels.data()), 6);
    for (int i = 0; i < 6; ++i) {
        uint8_t bytes[4];
        // Compares bytes in memory order, which keeps the check independent of the machine's byte
        // order: red, green, blue, alpha.
        std::memcpy(bytes, &pixels[size_t(i)], 4);
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0x00);
        EXPECT_EQ(bytes[2], 0x00);
        EXPECT_EQ(bytes[3], 0xFF);
    }
    EXPECT_EQ(pixels[6], 0u);
}

TEST(NullRendererTest, VirtualTextureOwnsItsScene)
{
    ren::NullRenderer r;
    ky::Ref<ren::VirtualTexture> vt = r.getVirtualTextureEngine()->createVirtualTexture(1024, 1024, 4);
    ky::Ref<ren::Scene> scene(vt->getScene());
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->getRenderer(), &r);
    // One reference belongs to the virtual texture and one to this test. Releasing the texture
    // drops the first, and the scene lives on with the second.
    EXPECT_EQ(scene->useCount(), 2);
    vt = nullptr;
    EXPECT_EQ(scene->useCount(), 1);
}

TEST(NullRendererTest, SurvivingTexturesAndBuffersAreDetached)
{
    // Declared outside the block so that they outlive the renderer and its factories.
    ky::Ref<Texture> texture, wrapped;
    ky::Ref<TextureBuffer> buffer;
    {
        ren::NullRenderer r;
        texture = r.getTextureFactory()->createTexture2D(TF_DXT5, 300, 200, 9, 7, true, 9);
        wrapped = r.getTextureFactory()->wrapNativeTexture(42);
        buffer = r.getTextureBufferFactory()->createTextureBuffer(TF_RGBA32F, 64, true, 0);
        ky::Ref<Texture> released = r.getTextureFactory()->createTextureCube(TF_A8R8G8B8, 8, 8, 1, 7, false, 0);
        EXPECT_EQ(texture->factory(), r.getTextureFactory());
        EXPECT_EQ(buffer->getFactory(), r.getTextureBufferFactory());
        // Counts texture, wrapped and released. The buffer comes from a different factory and
        // isn't included.
        EXPECT_EQ(static_cast<NullTextureFactory*>(r.getTextureFactory())->liveCount(), 3u);
    }
    // The factories clear these back pointers as they go. A resource released later would
    // otherwise report to a factory that no longer exists. The dimensions belong to the resource
    // and stay readable.
    EXPECT_EQ(texture->factory(), nullptr);
    EXPECT_EQ(wrapped->factory(), nullptr);
    EXPECT_EQ(buffer->getFactory(), nullptr);
    EXPECT_EQ(texture->width(), 300);
    EXPECT_EQ(texture->height(), 200);
    EXPECT_EQ(wrapped->width(), 1);
    EXPECT_EQ(buffer->getElementCount(), 64);
    // Released after their factories: must not touch them.
    texture = nullptr;
    wrapped = nullptr;
    buffer = nullptr;
}

TEST(NullRendererTest, MeshKeepsBuffersAndGroups)
{
    ren::NullRenderer r;
    MeshFactory* f = r.getMeshFactory();
    ky::Ref<VertexBuffer> vb = f->createVertexBuffer(Position3, 3, 0, 0);
    ky::Ref<IndexBuffer> ib = f->createIndexBuffer(IF_UInt16, 3, 0, 0);
    float positions[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    vb->setData(positions, sizeof positions);
    // Mapping yields null even though data has been set, and a failed map must not leave the
    // buffer marked as mapped.
    EXPECT_EQ(vb->map(), nullptr);
    EXPECT_FALSE(vb->isMapped());

    MeshMaterialGroup groups[2] = {{"hull", MaterialData::create("unit"), 0, 1, PrimitiveTriangles},
                                   {"lines", Material(), 3, 4, PrimitiveLines}};
    ky::Ref<Mesh> mesh = f->createMesh(vb.get(), ib.get(), groups, 2);
    EXPECT_EQ(mesh->vertexBuffer().get(), vb.get());
    EXPECT_EQ(mesh->indexBuffer().get(), ib.get());
    const auto& got = *mesh->materialGroups();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "hull");
    EXPECT_EQ(got[0].material.get(), groups[0].material.get());
    EXPECT_EQ(got[1].firstIndex, 3);
    EXPECT_EQ(got[1].primitiveCount, 4);
    EXPECT_EQ(got[1].primitiveType, PrimitiveLines);
    // The positions passed to setData don't produce bounds. The box stays inverted, with its
    // minimum at plus infinity and its maximum at minus infinity, and the sphere's radius of -1
    // likewise marks it as empty.
    EXPECT_TRUE(std::isinf(mesh->boundingBox()->min.x) && mesh->boundingBox()->min.x > 0);
    EXPECT_TRUE(std::isinf(mesh->boundingBox()->max.z) && mesh->boundingBox()->max.z < 0);
    EXPECT_EQ(mesh->boundingSphere()->radius, -1);
    // A mesh without buffers or groups is valid, and its group list is empty rather than null.
    EXPECT_EQ(f->createMesh(nullptr, nullptr, nullptr, 0)->materialGroups()->size(), 0u);
}

}  // namespace
}  // namespace vorl
