// The scene viewport's side of batched mesh groups: culling each group's
// cells for the pass, and drawing the near and far copies.
#include <string>

#include "ky/CriticalSection.h"
#include "ky/Probe.h"
#include "render/ras/HalObjects.h"
#include "render/scene/RasRen.h"
#include "render/batching/RasRenBatchedMeshGroup.h"
#include "render/scene/RasRenEffect.h"
#include "render/scene/RasRenScene.h"
#include "render/viewport/RasRenSceneViewport.h"

namespace vorl {

// Culls the batched mesh groups of each scene and sorts them into the viewport's draw buckets,
// then draws a run of them in two passes. Culling takes the frustum and the camera into the
// scene's space once per scene, and each group tests itself against those. The buckets keep plain
// pointers to the groups and scene entries, so both must outlive the drawing. Drawing reads each
// group's effects afresh, selects a batched technique by name and leaves the copies to the group.
void RasRenSceneViewport::cullBatchedGroups()
{
    static const uint32_t zone = probe::registerZoneName("vorl::RasRenSceneViewport::beginFrame Batch culling");
    probe::ScopedZone scope(zone);
    for (SceneInfo& entry : scenes) {
        const ky::Frustum local = frustum.transformed(entry.inverseTransform);
        const ky::Vec3<float> localCamera = entry.inverseTransform.transformPoint(cameraPosition());
        // Loaders may create groups mid-frame, which grows the list.
        ky::CriticalSectionLock hold(entry.scene->lock());
        for (const ky::Ref<RasRenBatchedMeshGroup>& group : entry.scene->batchedGroups) {
            group->doRenderCulling(localCamera, local.planes);
            const RasRenEffect* e = group->effect();
            // Culling has already run at this point, so a group that gets no bucket is still
            // culled for the frame.
            if (!e || group->renderMode() == 3)
                continue;
            // A transparent effect is sorted by hdr alone and an opaque one by lit. A transparent
            // effect with hdr set therefore goes to BucketTransparentLit whatever its lit flag
            // says.
            BucketIndex b = e->transparent ? (e->hdr ? BucketTransparentLit : BucketTransparentUnlit)
                            : e->lit       ? BucketOpaqueLit
                                           : BucketUnlit;
            buckets[b].batchedGroups.append(&entry, group.get());
        }
    }
}

// Returns the sum of what drawFull and drawImpostors report. The two effects of a group are tested
// apart, so a group without one of them still draws the other.
int64_t RasRenSceneViewport::drawBatchedGroups(SceneInfo& entry, RasRenBatchedMeshGroup* const* first,
                                               RasRenBatchedMeshGroup* const* last, std::string_view technique,
                                               const DrawCallHook& hook)
{
    if (first == last || !renderer)
        return 0;
    const ky::Mat4 sceneView = view * entry.transform;
    const ky::Mat4 sceneViewProj = viewProjection * entry.transform;
    const ky::Vec3<float> localCamera = entry.inverseTransform.transformPoint(cameraPosition());
    const float time = float(entry.scene->getTime());
    RasRenTechnique* cached = nullptr;
    int64_t count = 0;
    const std::string_view name = technique.empty() ? std::string_view("Default") : technique;
    // The near copies of every group, then the far ones: the cached
    // technique carries over.
    for (int pass = 0; pass < 2; ++pass) {
        for (RasRenBatchedMeshGroup* const* it = first; it != last; ++it) {
            RasRenBatchedMeshGroup& g = **it;
            RasRenEffect* effect = pass == 0 ? g.effect() : g.impostorEffect();
            if (!effect)
                continue;
            // "Prelight" becomes "PrelightBatchAdv", and an empty technique becomes
            // "DefaultBatchAdv".
            g.techniqueName.assign(name);
            g.techniqueName += "BatchAdv";
            // Without its batched form the effect's current technique would
            // draw every copy at the group's origin: skip the group.
            if (!effect->selectTechnique(g.techniqueName))
                continue;
            RasRenTechnique* t = effect->getCurrentTechnique();
            ras::HalParameterBlock* block = t ? t->getParameterBlock() : nullptr;
            if (!t || !block)
                continue;
            // These values hold for the whole call, so they are written when the technique
            // changes. One technique is remembered: for A, A, B, A they are set three times.
            if (t != cached) {
                float camera[4] = {localCamera.x, localCamera.y, localCamera.z, 1};
                block->setFloat4(parameters[CameraPos], camera);
                block->setMatrix4(parameters[ViewTransform], sceneView.m);
                // Equal to the view matrix, as no placement of the group is multiplied in here.
                block->setMatrix4(parameters[WorldViewTransform], sceneView.m);
                block->setMatrix4(parameters[ViewProjTransform], sceneViewProj.m);
                block->setMatrix4(parameters[ProjTransform], projection.m);
                float timeValue[4] = {time, 0, 0, 0};
                block->setFloat4(parameters[Time], timeValue);
                if (ras::HalTextureBlock* textures = t->getTextureBlock())
                    textures->setTexture(parameters[NormalFittingTexture], normalFittingTexture.get());
                cached = t;
            }
            count += pass == 0 ? g.drawFull(t, sceneViewProj, hook) : g.drawImpostors(t, sceneViewProj, hook);
        }
    }
    return count;
}

}  // namespace vorl
