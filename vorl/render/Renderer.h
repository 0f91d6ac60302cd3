// vorl::ren::Renderer: the renderer as the game framework and content code
// see it: its resource factories, scenes and viewports, the shared effect
// lists, and the frame (beginFrame, the game's drawing, present).
//
// vorl::RasRen draws through the window's rasterizer; vorl::ren::NullRenderer
// (vorl/render/NullRenderer.h) is the headless server's, which makes real
// objects and draws nothing.
//
// Threads: the frame operations on the main thread; the factories on any.
#pragma once

#include <cstdint>

#include "ky/Ref.h"
#include "ky/StringRange.h"
#include "vorl/resources/Material.h"

namespace vorl {
class FontCache;
class MeshFactory;
class Texture;
class TextureBufferFactory;
class TextureFactory;
}  // namespace vorl

namespace vorl::ren {

class LightingEnvironment;
class ParticleSystem;
class RenderChain;
class Scene;
class SceneViewport;
class VirtualTextureEngine;
class Viewport;

class Renderer {
public:
    virtual ~Renderer() = default;
    // A capability of the renderer: the clip-space convention that
    // ky::Mat4::orthographic takes is one of them (both renderers answer 1:
    // depth from -1 to 1).
    virtual int32_t queryCapability(int32_t a, int32_t b, int32_t c) = 0;
    // Live as long as the renderer.
    virtual TextureFactory* getTextureFactory() = 0;
    virtual TextureBufferFactory* getTextureBufferFactory() = 0;
    virtual MeshFactory* getMeshFactory() = 0;
    virtual VirtualTextureEngine* getVirtualTextureEngine() = 0;
    virtual ky::Ref<Scene> createScene() = 0;
    // Reads the JSON effect list at a filesystem path and loads its effects; a
    // list that cannot be read or holds invalid data is logged and skipped.
    virtual void loadEffects(ky::StringRange effectListPath) = 0;
    virtual ky::Ref<RenderChain> createRenderChain(float resolutionScale, bool hdr, ky::Ref<Texture> exposureWeighting,
                                                   ky::Ref<Texture> dither) = 0;
    // Pixels; the viewport is not drawn until addViewport.
    virtual ky::Ref<SceneViewport> createSceneViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                                       Scene* scene) = 0;
    virtual ky::Ref<ParticleSystem> createParticleSystem(Scene* scene, LightingEnvironment* lighting) = 0;
    // The viewports drawn each frame, bottom first.
    virtual void clearViewports() = 0;
    virtual void addViewport(Viewport* viewport) = 0;  // on top; moved there when listed
    virtual void removeViewport(Viewport* viewport) = 0;
    virtual void beginFrame() = 0;
    virtual void present() = 0;
    virtual void setImpostorQuality(int32_t quality) = 0;
    // The material as this renderer draws it.
    virtual Material resolveMaterial(Material material) = 0;
    virtual void setFrameCapture(bool enable, int32_t width, int32_t height) = 0;
    virtual void readFrameCapture(void* pixels) = 0;
    // Not owned; may be null.
    virtual void setFontCache(FontCache* cache) = 0;
    virtual void pushDebugGroup(ky::StringRange name) = 0;
    virtual void popDebugGroup() = 0;
    virtual void setPrelightOverlay(bool enabled) = 0;
    virtual bool getPrelightOverlay() = 0;
};

}  // namespace vorl::ren
