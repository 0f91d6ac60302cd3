// vorl::RasRenShadowMap, the depth target a box light projects over its
// scene. A lighting environment makes it (createShadowMap) and lights use it
// (setShadowMap); each time such a light is drawn, update renders the
// shadow casters of the environment's scene into the depth target through a
// scene viewport of its own whose projection is the light's world-to-light
// matrix.
//
// Casters: the opaque draw calls of the scene that the light frustum keeps,
// the scene's opaque batched mesh groups and its unsorted opaque particle
// collections, all lit by this map's environment and none of render mode 3,
// each with its effect's "ShadowMap" technique ("ShadowMapBatchAdv" for the
// groups). Groups and collections cast what the camera's pass culled and
// committed this frame: their copies and records are the ones the viewport
// drew.
//
// The map's viewport holds the scene only while the map draws: held between
// passes, it kept the scene alive through the scene's own instances, which
// hold the environment that holds this map.
//
// Depth: window depth of light-space z (-1 to 1 to 0 to 1). The texture
// compares with GL_GEQUAL, so a light's sample of 1 means the receiver lies
// at or behind the nearest caster: shadowed. The casters' technique states
// carry a depth bias that the rasterizer does not apply; the stock shadow
// shaders bias their depth themselves.
//
// Drawing again: prepare chooses a pass's casters and compares what the
// depth pass would read (the light's matrix, the camera, and each caster's
// buffers with their write counts, parameters and transforms, each group's
// changes and copies) with what the map last drew; when nothing differs the
// map keeps its depth and its region (the caller then skips the feedback
// pass too, so the lights read the region the map was drawn with). Casting
// particle collections always draw again: their records are not compared.
//
// Feedback: setFeedback makes or drops the 1 × 1 region target the lights
// and casters read as "light_shadow_region"; without one they read the
// shared neutral region.
//
// Threads: the frame's thread (update runs inside the lighting stage).
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Mat4.h"
#include "ky/Ref.h"
#include "vorl/geometry/Frustum.h"
#include "vorl/render/LightingEnvironment.h"
#include "render/viewport/RasRenDrawBucket.h"
#include "render/ras/RenderTarget.h"
#include "vorl/render/SceneViewport.h"

namespace vorl {

class RasRenEffect;
class RasRenLightingEnvironment;
class RasRenSceneViewport;

class RasRenShadowMap : public ren::ShadowMap {
public:
    // Texture format of depth bits 16, 24 and 32; throws std::runtime_error
    // "Unsupported shadow map depth specified" for any other.
    static int32_t formatOfDepthBits(int32_t depthBits);

    // Made by the environment, which lists the map; the map unlists itself
    // when it dies.
    RasRenShadowMap(RasRenLightingEnvironment* environment, int32_t depthFormat, int32_t width, int32_t height);

    // Empty once detached.
    ky::Ref<Texture> getTexture() override;
    void setFeedback(bool enabled) override;

    // The light's world-to-light matrix; marks the map dirty.
    void setLightMatrix(const ky::Mat4& m);
    const ky::Mat4& getLightMatrix() const { return lightMatrix; }
    bool isDirty() const { return dirty; }
    bool isFeedbackEnabled() const { return feedbackEnabled; }
    ras::RenderTarget* getFeedbackTarget() const { return feedbackTarget.get(); }
    ras::RenderTarget* getRenderTarget() const { return renderTarget.get(); }
    ren::SceneViewport* getViewport() const { return viewport.get(); }

    // Chooses this pass's casters; false when the map already holds what
    // they would draw (see above) or has nothing to draw into.
    bool prepare();
    // Renders the prepared casters (choosing them first, and drawing them
    // whatever the map holds, when prepare was not called) into the depth
    // target; nothing once detached.
    void update();
    // "light_shadow_region" and "light_shadow" into the effect's current
    // technique.
    void bindShadowTextures(RasRenEffect& effect);
    // The environment is going: forget it and drop the targets; the viewport
    // moves to `viewports`, for the caller to drop outside its lock.
    void detach(std::vector<ky::Ref<ren::SceneViewport>>& viewports);

    // What the last update drew, for tests and benchmarks: the counts
    // (the runs' scene entries are gone after the pass).
    const DrawList<RasRenDrawCall>& getShadowDrawCalls() const { return shadowLists.geometry; }
    const DrawBucket& getShadowLists() const { return shadowLists; }

protected:
    ~RasRenShadowMap() override;

private:
    // Sets the viewport up and chooses the casters; false when there is
    // nothing to draw into.
    bool choose();
    // The casters of the pass for `at`, into the shadow lists.
    void chooseCasters(RasRenSceneViewport& view, RasRenSceneInfo& at);
    void drawCasters(RasRenSceneViewport& view);
    // The words compared between passes.
    std::vector<uint64_t> castersKey(const RasRenSceneViewport* camera) const;
    // Drops the pass's culling, held objects and the viewport's scene; the
    // shadow lists stay for the counts.
    void endPass();

    RasRenLightingEnvironment* environment;
    ky::Ref<ras::RenderTarget> renderTarget;
    ky::Ref<ras::RenderTarget> feedbackTarget;
    ky::Mat4 lightMatrix;
    ky::Frustum lightFrustum;
    DrawBucket culled;
    DrawBucket shadowLists;
    ky::Ref<ren::SceneViewport> viewport;
    std::vector<ky::Ref<RasRenBatchedMeshGroup>> heldGroups;
    std::vector<ky::Ref<RasRenParticleGroupCollection>> heldCollections;
    RasRenSceneInfo* entry = nullptr;  // the scene's, while prepared
    std::vector<uint64_t> drawnKey;
    bool prepared = false;
    bool drawn = false;
    bool dirty = false;
    bool feedbackEnabled = false;
};

}  // namespace vorl
