// vorl::RasRen: the renderer drawn through the window's rasterizer, which the
// game framework builds by default. Each frame is beginFrame, the game's
// drawing, then present, which hands the frame to the presenter (the window).
// Main thread only.
//
// Textures, texture buffers and meshes are the rasterizer's (through the mesh
// factory). Scenes, viewports and effects wait for the renderer core: until
// then their creation operations give empty references, which content code
// treats as "nothing to draw with".
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "ky/CriticalSection.h"
#include "ky/DListItem.h"
#include "ky/Ref.h"
#include "vorl/render/RasMesh.h"
#include "vorl/render/Renderer.h"
#include "vorl/render/SceneViewport.h"

namespace vorl {

class AsyncParallelForDriver;
class Filesystem;
class Presenter;
class RasRenEffect;
class RasRenScene;
class RasRenViewport;
class Profiler;
namespace ras {
class Rasterizer;
}

class RasRen : public ren::Renderer {
public:
    RasRen(ras::Rasterizer& rasterizer, Presenter& presenter, ky::RefNoCount<Filesystem> filesystem,
           Profiler& profiler, AsyncParallelForDriver& parallelFor);
    ~RasRen() override;

    // The OpenGL back end answers 1 to every query.
    int32_t queryCapability(int32_t, int32_t, int32_t) override { return 1; }
    TextureFactory* getTextureFactory() override;
    TextureBufferFactory* getTextureBufferFactory() override;
    MeshFactory* getMeshFactory() override { return &meshFactory; }
    ren::VirtualTextureEngine* getVirtualTextureEngine() override { return nullptr; }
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
    Material resolveMaterial(Material material) override { return material; }
    void setFrameCapture(bool, int32_t, int32_t) override {}
    void readFrameCapture(void*) override {}
    void setFontCache(FontCache* cache) override { fontCache = cache; }
    void pushDebugGroup(ky::StringRange) override {}
    void popDebugGroup() override {}
    void setPrelightOverlay(bool enabled) override { prelightOverlay = enabled; }
    bool getPrelightOverlay() override { return prelightOverlay; }

    // What scenes and viewports read of the renderer.
    ras::Rasterizer& getRasterizer() { return *rasterizer; }
    Profiler& getProfiler() { return *profiler; }
    AsyncParallelForDriver& getParallelFor() { return *parallelFor; }
    // The registry lock: scenes and viewports keep a copy, so they can unlink
    // themselves after the renderer is gone.
    const std::shared_ptr<ky::CriticalSection>& getLock() const { return lock; }
    // The effect of that name (its "skinned_" variant when skinned). Until the
    // effect table is merged, none.
    ky::Ref<RasRenEffect> findEffect(std::string_view name, bool skinned);

private:
    // The registered viewport behind an interface pointer; null for one this
    // renderer did not make.
    RasRenViewport* findViewport(ren::Viewport* viewport);

    ras::Rasterizer* rasterizer;
    RasMeshFactory meshFactory;
    Presenter* presenter;
    ky::Ref<Filesystem> filesystem;
    Profiler* profiler;
    AsyncParallelForDriver* parallelFor;
    std::shared_ptr<ky::CriticalSection> lock = std::make_shared<ky::CriticalSection>();
    ky::DListItem<RasRenScene> scenes;             // under lock, creation order; not owned
    ky::DListItem<RasRenViewport> sceneViewports;  // under lock; not owned
    // Drawn each frame, bottom first.
    std::vector<ky::Ref<ren::Viewport>> renderList;
    // Rebuilt by beginFrame, topmost first.
    std::vector<RasRenViewport*> visibleViewports;
    FontCache* fontCache = nullptr;  // not owned
    int32_t impostorQuality = 1;
    bool prelightOverlay = false;
};

}  // namespace vorl
