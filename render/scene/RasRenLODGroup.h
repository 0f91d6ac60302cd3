// vorl::RasRenLODGroup: mesh instances that show one object at several levels
// of detail. Each viewport pass asks the group which level to draw, from the
// projected size of a reference instance's bounding sphere against screen-size
// thresholds, and draws the members whose LOD range holds that level.
//
// Every scene owns a default group (no reference: always level 0) that new
// mesh instances join with range 0 to 0. Membership changes go through the
// scene (RasRenScene::joinLODGroup, leaveLODGroup), which queues them during a
// frame; an instance is listed in exactly one group, the one it names.
//
// Threads: the instance list under the scene's lock; the settings and the
// measure on the frame's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/render/Scene.h"

namespace vorl {

class RasRenMeshInstance;
class RasRenScene;

class RasRenLODGroup : public ren::LODGroup {
public:
    explicit RasRenLODGroup(RasRenScene* scene) : scene(scene) {}

    void setThresholds(const std::vector<float>& values) override { thresholds = values; }
    void setCullThreshold(float threshold) override { cullThreshold = threshold; }
    void setCullingEnabled(bool enabled) override { cullingEnabled = enabled; }
    // An instance of another renderer counts as none.
    void setReference(ren::MeshInstance* instance, const ky::Vec3<float>& point) override;
    void removeFromScene() override;
    // The first level whose threshold the object's projected size exceeds;
    // 0 without a reference (culled is then left as the caller set it).
    int32_t selectLevel(const ren::LodViewParams& view, bool& culled) override;
    // Beyond the cull threshold's distance, whatever culling enabled says;
    // never without a reference or with a threshold of 0 or less.
    bool isCulled(const ren::LodViewParams& view) override;

    // Takes the instance out of the list (the hint first, else a search);
    // the last member moves into its place. Nothing when it is not listed.
    void removeInstance(RasRenMeshInstance* instance, int64_t hint);
    // Whether the instance is listed at its own index.
    bool lists(const RasRenMeshInstance* instance) const;

    RasRenScene* scene;  // cleared when the scene dies
    std::vector<float> thresholds;
    std::vector<RasRenMeshInstance*> instances;  // each stores its index here
    ky::Ref<RasRenMeshInstance> reference;
    ky::Vec3<float> referencePoint;  // in the reference's local space
    float cullThreshold = -1;
    bool cullingEnabled = false;

protected:
    ~RasRenLODGroup() override;

private:
    // The distance from the camera to the reference point, and the radius
    // factor r × projection factor that the limits scale.
    bool measure(const ren::LodViewParams& view, float& distance, float& scale) const;
    static float limit(float threshold, const ren::LodViewParams& view, float scale)
    {
        return (view.lodScale * view.viewportWidth / threshold) * scale;
    }
};

}  // namespace vorl
