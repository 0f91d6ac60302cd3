// vorl::ren::NullRenderer: the renderer of a program without a window or a
// graphics driver (the headless server, tests). It implements every renderer
// interface, hands out real counted objects wherever one is asked for, so
// that ownership and later calls behave, answers queries with fixed values
// and draws nothing. Content loads through its factories exactly as through
// the real renderer's.
//
// Objects it made may outlive it; its textures and texture buffers are then
// detached from their factories (vorl/render/NullResources.h). Scenes,
// lighting environments and virtual textures borrow the renderer and must not
// be used after it is gone.
//
// Threads: any; no null object has state that changes after creation apart
// from counts and the factories' lists.
#pragma once

#include <cstdint>

#include "vorl/render/NullResources.h"
#include "vorl/render/RenderChain.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/VirtualTexture.h"

namespace vorl::ren {

class NullRenderer;

class NullVirtualTextureEngine : public VirtualTextureEngine {
public:
    explicit NullVirtualTextureEngine(NullRenderer& renderer) : renderer(&renderer) {}
    void configure(int32_t, int32_t, int32_t) override {}
    void setMipBias(float) override {}
    // Owns a new scene of its own.
    ky::Ref<VirtualTexture> createVirtualTexture(int32_t width, int32_t height, int32_t maxLevels) override;
    bool toggleDebugOverlay() override { return false; }
    void invalidateCache() override {}

private:
    NullRenderer* renderer;  // borrowed
};

// The null chain adds two operations of its own: a size, and reading its
// "image" back, every pixel opaque red.
class NullRenderChain : public RenderChain {
public:
    void setDebugView(int32_t) override {}
    void setOverlayTexture(int32_t) override {}
    void setResolutionScale(float) override {}
    void setAntialiasing(bool) override {}
    void setAmbientOcclusion(bool) override {}
    int32_t addDebugQuad(int32_t, int32_t, int32_t, int32_t, Texture*, ky::StringRange) override { return 0; }
    void removeDebugQuad(int32_t) override {}

    void setSize(int32_t ignored, int32_t width, int32_t height);
    // Writes width × height 32-bit pixels with the bytes FF 00 00 FF each, in
    // memory order, and returns their count. `pixels` must have room.
    int32_t readPixels(uint32_t* pixels);

    int32_t width() const { return w; }
    int32_t height() const { return h; }

private:
    int32_t w = 0;
    int32_t h = 0;
};

class NullRenderer : public Renderer {
public:
    NullRenderer();
    // Destroys the texture-buffer factory and the texture factory first, each
    // detaching the objects it made that are still alive.
    ~NullRenderer() override;
    NullRenderer(const NullRenderer&) = delete;
    NullRenderer& operator=(const NullRenderer&) = delete;

    int32_t queryCapability(int32_t, int32_t, int32_t) override { return 1; }
    TextureFactory* getTextureFactory() override { return &textures; }
    TextureBufferFactory* getTextureBufferFactory() override { return &textureBuffers; }
    MeshFactory* getMeshFactory() override { return &meshes; }
    VirtualTextureEngine* getVirtualTextureEngine() override { return &virtualTextures; }
    ky::Ref<Scene> createScene() override;
    void loadEffects(ky::StringRange) override {}
    // Releases both textures; the chain has size 0 × 0.
    ky::Ref<RenderChain> createRenderChain(float, bool, ky::Ref<Texture>, ky::Ref<Texture>) override;
    ky::Ref<SceneViewport> createSceneViewport(int32_t, int32_t, int32_t, int32_t, Scene*) override;
    ky::Ref<ParticleSystem> createParticleSystem(Scene*, LightingEnvironment*) override;
    void clearViewports() override {}
    void addViewport(Viewport*) override {}
    void removeViewport(Viewport*) override {}
    void beginFrame() override {}
    void present() override {}
    void setImpostorQuality(int32_t) override {}
    // The very material it was handed.
    Material resolveMaterial(Material material) override { return material; }
    void setFrameCapture(bool, int32_t, int32_t) override {}
    void readFrameCapture(void*) override {}
    void setFontCache(FontCache*) override {}
    void pushDebugGroup(ky::StringRange) override {}
    void popDebugGroup() override {}
    void setPrelightOverlay(bool) override {}
    bool getPrelightOverlay() override { return false; }

private:
    // Declared so that the buffer and texture factories die before the rest.
    NullMeshFactory meshes;
    NullVirtualTextureEngine virtualTextures;
    NullTextureFactory textures;
    NullTextureBufferFactory textureBuffers;
};

}  // namespace vorl::ren
