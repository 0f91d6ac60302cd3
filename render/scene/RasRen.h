// vorl::RasRen: the renderer drawn through the window's rasterizer, which the
// game framework builds by default. Each frame is beginFrame, the game's
// drawing, then present, which hands the frame to the presenter (the window).
//
// It is the root of the rendering stack. It owns the effect table (filled by
// loadEffects from the effect lists, looked up by findEffect), the renderer-
// wide services (the lighting state, the virtual texture and particle engines,
// the quad-buffer pools, the unit quad, the impostor target) and it is the
// mesh, texture and texture-buffer factory that resource loaders use.
// Renderer textures (vorl::RasRenTexture) are registered under `lock` and
// detached when the renderer dies, so they may outlive it.
//
// Effect lists are JSON objects with an array "effects" of effect definitions
// (render/scene/RasRenEffect.h gives their format), each with a "name":
//
//   {"effects": [{"name": "vertex_lit", "lit": true, "techniques": [...]}]}
//
// A list that is missing stops the program; an entry without a name and a
// name already loaded are logged and skipped. The variant of an effect for
// skinned meshes is the entry named "skinned_" + its name.
//
// Threads: the frame operations on the main thread. Creating textures, meshes
// and texture buffers, findEffect and resolveMaterial on any; loadEffects
// locks the table against lookups running elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "render/scene/RasMesh.h"
#include "render/viewport/RasRenDrawCall.h"
#include "render/scene/RasRenEffect.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/SceneViewport.h"
#include "vorl/render/Texture.h"
#include "vorl/render/TextureBuffer.h"

namespace vorl {

class AsyncParallelForDriver;
struct FontDesc;
class CharBitmapCache;
class Filesystem;
class Presenter;
class RasRenEffect;
class RasRenScene;
class RasRenViewport;
class Profiler;
class RasRenLightingShared;
class RasRenParticleEngine;
class RasRenRenderChain;
class RasRenTexture;
class RasRenVirtualTextureEngine;
namespace ras {
class Fence;
class Rasterizer;
class RenderTarget;
}  // namespace ras

class RasRen : public ren::Renderer,
               public RasMeshFactory,
               public TextureFactory,
               public TextureBufferFactory {
public:
    RasRen(ras::Rasterizer& rasterizer, Presenter& presenter, ky::RefNoCount<Filesystem> filesystem,
           Profiler& profiler, AsyncParallelForDriver& parallelFor);
    ~RasRen() override;
    RasRen(const RasRen&) = delete;
    RasRen& operator=(const RasRen&) = delete;

    // vorl::ren::Renderer
    int32_t queryCapability(int32_t a, int32_t b, int32_t c) override;
    TextureFactory* getTextureFactory() override { return this; }
    TextureBufferFactory* getTextureBufferFactory() override { return this; }
    MeshFactory* getMeshFactory() override { return this; }
    ren::VirtualTextureEngine* getVirtualTextureEngine() override;
    ky::Ref<ren::Scene> createScene() override;
    void loadEffects(ky::StringRange effectListPath) override;
    ky::Ref<ren::RenderChain> createRenderChain(float, bool, ky::Ref<Texture>, ky::Ref<Texture>) override;
    ky::Ref<ren::SceneViewport> createSceneViewport(int32_t, int32_t, int32_t, int32_t, ren::Scene*) override;
    ky::Ref<ren::ParticleSystem> createParticleSystem(ren::Scene*, ren::LightingEnvironment*) override;
    void clearViewports() override;
    void addViewport(ren::Viewport* viewport) override;
    void removeViewport(ren::Viewport* viewport) override;
    void beginFrame() override;
    void present() override;
    void setImpostorQuality(int32_t quality) override { impostorQuality = quality; }
    // A frozen copy whose renderer textures are replaced by their rasterizer
    // textures. A texture of another renderer is fatal.
    Material resolveMaterial(Material material) override;
    // A copy of each presented frame into one of two targets in turn, read
    // back one frame behind the display (top row first, 4 bytes a pixel in
    // the screen's encoding). A new size remakes the targets.
    void setFrameCapture(bool enable, int32_t width, int32_t height) override;
    void readFrameCapture(void* pixels) override;
    void setFontCache(FontCache* cache) override { fontCache = cache; }
    void pushDebugGroup(ky::StringRange name) override;
    void popDebugGroup() override;
    void setPrelightOverlay(bool enabled) override { prelightOverlay = enabled; }
    bool getPrelightOverlay() override { return prelightOverlay; }

    // vorl::TextureFactory: renderer textures, registered with this renderer.
    ky::Ref<Texture> createTexture2D(int32_t format, int32_t width, int32_t height, int32_t mipCount, int32_t flags,
                                     bool srgb, int32_t memoryCategory) override;
    ky::Ref<Texture> createTextureCube(int32_t format, int32_t width, int32_t height, int32_t mipCount, int32_t flags,
                                       bool srgb, int32_t memoryCategory) override;
    ky::Ref<Texture> wrapNativeTexture(uint64_t) override { return nullptr; }

    // vorl::TextureBufferFactory: the rasterizer's own texture buffers.
    ky::Ref<TextureBuffer> createTextureBuffer(int32_t format, int32_t elementCount, bool dynamic,
                                               int32_t memoryCategory) override;

    // The effect registered under `name` ("skinned_" + name when skinned), or
    // an empty reference; a miss is logged once per name.
    ky::Ref<RasRenEffect> findEffect(std::string_view name, bool skinned);

    // A unit square in z = 0, (0, 0) to (1, 1), white, texture coordinates
    // equal to x and y; built on first use.
    ky::Ref<Mesh> getUnitQuadMesh();
    // Dynamic buffers of 340 vertices (Position3Color4bTexCoord2) and 510
    // 16-bit indices, 85 quads; taken from the pools, given back to them by
    // the next beginFrame.
    ky::Ref<VertexBuffer> acquireQuadVertexBuffer();
    ky::Ref<IndexBuffer> acquireQuadIndexBuffer();
    // A target of two A8R8G8B8 colour attachments (sRGB, linear) and D24S8
    // depth, 3S x S with log2 S + 1 levels, S = 32 at impostor quality 0 and
    // 64 otherwise. The first is made; later ones share its depth buffer.
    ky::Ref<ras::RenderTarget> createImpostorTarget();

    ras::Rasterizer& getRasterizer() { return *rasterizer; }
    Presenter& getPresenter() { return *presenter; }
    ky::RefNoCount<Filesystem> getFilesystem() { return filesystem; }
    Profiler& getProfiler() { return *profiler; }
    AsyncParallelForDriver& getParallelFor() { return *parallelFor; }
    RasRenLightingShared& getLighting() { return *lighting; }
    RasRenParticleEngine& getParticleEngine() { return *particleEngine; }
    RasRenVirtualTextureEngine& getVirtualTextureEngineImpl() { return *virtualTextureEngine; }
    FontCache* getFontCache() const { return fontCache; }
    int32_t getImpostorQuality() const { return impostorQuality; }
    // The registry lock: scenes, viewports and textures keep a copy, so they
    // can unlink themselves after the renderer is gone.
    const std::shared_ptr<ky::CriticalSection>& getLock() const { return lock; }
    // The fence made after the last viewport's drawing; empty before the
    // first. Paged buffers attach it to the pages a frame wrote.
    ky::Ref<ras::Fence> getFrameFence() const { return frameFence; }
    void setFrameFence(ky::Ref<ras::Fence> fence) { frameFence = std::move(fence); }
    // The frame capture's chain while capture is on (tests read its targets).
    RasRenRenderChain* getCaptureChain() const { return captureChain.get(); }
    // Draws one line of white text at once through the effect technique
    // named (an empty name: "Default"), from `origin` along x with y up,
    // placed by `viewProjection`, in the font of the font cache; nothing
    // without a font cache.
    void drawText(ky::StringRange text, std::string_view technique, const ky::Vec3<float>& origin,
                  const FontDesc& fontKey, const ky::Mat4& viewProjection);
    // Text layout and drawing look glyphs up here; present ages it.
    CharBitmapCache& getCharBitmapCache() { return *charBitmapCache; }
    // Live renderer textures and scenes (a test's view of the registry).
    size_t textureCount();
    size_t sceneCount();

private:
    // The registered viewport behind an interface pointer; null for one this
    // renderer did not make.
    RasRenViewport* findViewport(ren::Viewport* viewport);
    ky::Ref<Texture> createTexture(int32_t format, int32_t width, int32_t height, int32_t mipCount, int32_t flags,
                                   bool cube, bool srgb, int32_t memoryCategory);

    ras::Rasterizer* rasterizer;
    Presenter* presenter;
    ky::Ref<Filesystem> filesystem;
    Profiler* profiler;
    std::shared_ptr<ky::CriticalSection> lock;
    ky::DListItem<RasRenTexture> textures;         // under lock; not owned
    ky::DListItem<RasRenScene> scenes;             // under lock, creation order; not owned
    ky::DListItem<RasRenViewport> sceneViewports;  // under lock; not owned
    // Read by lookups on any thread; loadEffects writes under the unique lock.
    std::shared_mutex effectsLock;
    std::unordered_map<std::string, ky::Ref<RasRenEffect>> effects;
    std::mutex missesLock;
    std::unordered_set<std::string> missedEffects;  // logged once each
    // Drawn each frame, bottom first.
    std::vector<ky::Ref<ren::Viewport>> renderList;
    // Rebuilt by beginFrame, topmost first.
    std::vector<RasRenViewport*> visibleViewports;
    std::unique_ptr<RasRenVirtualTextureEngine> virtualTextureEngine;
    std::unique_ptr<RasRenLightingShared> lighting;
    std::unique_ptr<CharBitmapCache> charBitmapCache;  // made with this renderer's texture factory
    std::vector<ky::Ref<VertexBuffer>> freeQuadVertexBuffers;
    std::vector<ky::Ref<VertexBuffer>> usedQuadVertexBuffers;
    std::vector<ky::Ref<IndexBuffer>> freeQuadIndexBuffers;
    std::vector<ky::Ref<IndexBuffer>> usedQuadIndexBuffers;
    ky::Ref<Mesh> unitQuadMesh;
    int32_t impostorQuality = 1;
    std::unique_ptr<RasRenParticleEngine> particleEngine;
    FontCache* fontCache = nullptr;  // not owned
    std::vector<RasRenDrawCall> textDrawCalls;  // drawText's last
    ky::Ref<ras::Fence> frameFence;
    AsyncParallelForDriver* parallelFor;
    ky::Ref<ras::RenderTarget> impostorTarget;
    bool prelightOverlay = false;
    ky::Ref<RasRenRenderChain> captureChain;
    // A viewport's failure is logged once, not every frame.
    bool loggedFrameError = false;
};

}  // namespace vorl
