// vorl::RasRenLightingShared: the renderer-wide lighting state. One per
// vorl::RasRen, made with it; every lighting environment of every scene of
// that renderer shares it. It holds the light-volume meshes (sphere for fog,
// capsule for point and capsule lights, box for box lights), the neutral
// textures bound where a light or environment has none of its own, the
// indices of the twenty lighting shader parameters, the environments' stencil
// ids, and the matrices and per-viewport registry of the environments the
// viewport's lighting hooks have met.
//
// Stencil ids: the stencil buffer has eight bits and 0 is the background, so
// ids run from 1 to 255. Released ids are handed out again, lowest first;
// while all 255 are in use an environment gets id 0 (logged), which marks it
// as having no stencil isolation of its own.
//
// Matrices follow ky::Mat4: points are M·(p, 1), the translation in m[12..14].
//
// Threads: ids on any thread (under their own mutex); everything else on the
// frame's thread, for one viewport at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/render/Mesh.h"
#include "vorl/render/Texture.h"

namespace vorl {

class RasRen;
class RasRenEffect;
class RasRenLightingEnvironment;
class RasRenSceneViewport;
class RasRenTechnique;
namespace ren {
class RenderChain;
}
namespace ras {
class RenderTarget;
}

class RasRenLightingShared {
public:
    // The lighting shader parameters, in registration order.
    enum Parameter : int32_t {
        LightShadowRegion,
        LightShadow,
        LightShadowmapReduce,  // registered only
        GBufferMaterial,
        GBufferDepth,
        GBufferNormal,
        GBufferDepthRange,
        LightAmbientDir,
        LightAmbientCenter,
        LightAmbientLookup,
        LightDiffuse,
        LightSpecularColor,
        LightGobo,
        LightDir,
        LightTransform,
        LightCenterRadius,
        LightSweepAxis,
        LightFogColor,
        LightFogDensity,
        LightFogCenterRadius,
        ParameterCount,
    };
    static constexpr std::array<std::string_view, ParameterCount> parameterNames = {
        "light_shadow_region", "light_shadow",       "light_shadowmap_reduce",
        "GBufferMaterial",     "GBufferDepth",       "GBufferNormal",
        "GBufferDepth_range",  "g_LightAmbientDir",  "g_LightAmbientCenter",
        "g_LightAmbientLookup", "light_diffuse",     "light_specular_color",
        "light_gobo",          "light_dir",          "light_transform",
        "light_center_radius", "light_sweep_axis",   "light_fog_color",
        "light_fog_density",   "light_fog_center_radius",
    };
    // Radius of the sphere volume (fogs): the split icosahedron encloses the
    // unit sphere. The coarser capsule volume has a radius of its own.
    static constexpr float volumeRadius = 1.0704663f;
    // Stencil ids are 1 to maxEnvironmentId; 0 means none.
    static constexpr int32_t maxEnvironmentId = 255;

    // One environment the viewport's lighting hooks have met.
    struct ViewportEnvironmentEntry {
        RasRenLightingEnvironment* environment = nullptr;
        int32_t sequence = 0;  // the registry's size plus one when made
        ky::Mat4 sceneView;
        ky::Mat4 inverseSceneView;
    };

    explicit RasRenLightingShared(RasRen& renderer);
    ~RasRenLightingShared();
    RasRenLightingShared(const RasRenLightingShared&) = delete;
    RasRenLightingShared& operator=(const RasRenLightingShared&) = delete;

    RasRen& getRenderer() const { return *renderer; }

    // A 2 × 2 RGBA32F texture: first row c2, c0; second row c3, c1.
    ky::Ref<Texture> createAmbientLookup(const ky::Vec4<float> colors[4]);
    // Neutral textures, each made on first use (the shadow texture needs the
    // rasterizer's render targets, so the frame's thread).
    Texture* getDefaultAmbientLookup();
    Texture* getDefaultShadowTexture();
    Texture* getDefaultShadowRegion();
    Texture* getDefaultGobo();

    // The chain's G-buffer attachments 1, 2, 3 as material, depth and normal,
    // then the depth range; nothing without a render chain.
    void bindGBuffer(RasRenTechnique& technique, const RasRenSceneViewport& viewport);
    void bindGBuffer(RasRenTechnique& technique, ren::RenderChain* chain, float nearDistance, float farDistance);
    // "GBufferDepth_range" = (n, f − n, 1 / (f − n), n / (f − n)) for the
    // camera's near n and far f. An empty range (f = n, or not finite) writes
    // (n, 0, 0, 0) instead of infinities.
    void setDepthRange(RasRenTechnique& technique, const RasRenSceneViewport& viewport);
    void setDepthRange(RasRenTechnique& technique, float nearDistance, float farDistance);
    // The neutral light and fog parameters.
    void applyNoLight(RasRenTechnique& technique);
    void applyNoFog(RasRenTechnique& technique);

    // The shadow-map feedback: drawFeedback draws the light's receivers
    // ("ShadowMapFeedback") into a quarter-size target cleared to the empty
    // region (1, 1, 0, 0); "ShadowMapReduce" halves it down to 1 × 1 and
    // "ShadowMapFixup" turns that into the region texel in `target`. A
    // missing technique skips its passes (target keeps its content). Needs
    // the current viewport and its render chain.
    void runShadowMapFeedback(const std::function<void()>& drawFeedback, ras::RenderTarget* target);
    // The reduction chain's sizes for a viewport's rectangle at scale s:
    // a quarter of the scaled size rounded up, then halved (rounded up) to 1 × 1.
    static std::vector<std::pair<int32_t, int32_t>> feedbackChainSizes(int32_t left, int32_t top, int32_t right,
                                                                       int32_t bottom, float scale);
    // Looks up the "light" effect's reduction and fix-up techniques once
    // (each logged when missing).
    void loadReductionTechniques();

    // Under the id mutex. 0 when all ids are in use (logged).
    int32_t allocateEnvironmentId();
    // Ids outside 1 to 255 are ignored.
    void releaseEnvironmentId(int32_t id);

    int32_t parameterIndex(Parameter p) const { return parameters[size_t(p)]; }
    Mesh* getSphereMesh() const { return sphere.get(); }
    Mesh* getCapsuleMesh() const { return capsule.get(); }
    Mesh* getBoxMesh() const { return box.get(); }

    // Texture of this renderer: its rasterizer texture; any other: itself.
    ky::Ref<Texture> rasterizerTexture(Texture* texture);

    // Written by the viewport before it renders, and per scene it draws.
    ky::Mat4 cameraMatrix;
    ky::Mat4 sceneViewMatrix;
    ky::Mat4 inverseCameraMatrix;
    ky::Mat4 inverseSceneViewMatrix;
    RasRenSceneViewport* currentViewport = nullptr;
    void* currentScene = nullptr;

    // The viewport's lighting hooks: registers the environment for this
    // viewport on first sight (calling its beginViewport) and keeps the
    // binding cache. The viewport's lighting hooks call it.
    void meetEnvironment(RasRenLightingEnvironment* environment);
    std::unordered_map<RasRenLightingEnvironment*, ViewportEnvironmentEntry> viewportRegistry;
    RasRenLightingEnvironment* boundEnvironment = nullptr;
    RasRenEffect* boundEffect = nullptr;
    RasRenTechnique* boundTechnique = nullptr;

private:
    // A 1 × 1 A8R8G8B8 texture of one texel (bytes R, G, B, A), as its
    // rasterizer texture.
    ky::Ref<Texture> makeTexel(std::array<uint8_t, 4> texel);
    void setFloat4(RasRenTechnique& technique, Parameter p, const float* v);
    void setTexture(RasRenTechnique& technique, Parameter p, Texture* texture);

    RasRen* renderer;
    ky::Ref<RasRenEffect> lightEffect;
    RasRenTechnique* reductionTechnique = nullptr;
    RasRenTechnique* fixupTechnique = nullptr;
    ky::Ref<Mesh> sphere;
    ky::Ref<Mesh> capsule;
    ky::Ref<Mesh> box;
    ky::Ref<Texture> defaultAmbientLookup;
    ky::Ref<Texture> defaultShadowTexture;
    ky::Ref<Texture> defaultShadowRegion;
    ky::Ref<Texture> defaultGobo;
    std::mutex idMutex;
    std::set<int32_t> freeIds;  // lowest first
    int32_t nextId = 1;
    bool idsExhaustedLogged = false;
    std::array<int32_t, ParameterCount> parameters{};
};

}  // namespace vorl
