/*
 * Turns screen-size thresholds into camera distances and compares them with how far away the
 * reference instance is. selectLevel and isCulled both start from measure, which fails without a
 * reference, and feed its scale to limit. The member list is unordered: each member stores its own
 * slot, which removeInstance keeps right when it fills a gap.
 */
#include "render/scene/RasRenLODGroup.h"

#include <cmath>

#include "vorl/render/Mesh.h"
#include "render/scene/RasRenMeshInstance.h"
#include "render/scene/RasRenScene.h"

namespace vorl {

RasRenLODGroup::~RasRenLODGroup() = default;

void RasRenLODGroup::setReference(ren::MeshInstance* instance, const ky::Vec3<float>& point)
{
    auto* own = dynamic_cast<RasRenMeshInstance*>(instance);
    if (own != reference.get())
        reference = own;
    referencePoint = point;
}

void RasRenLODGroup::removeFromScene()
{
    if (scene)
        scene->removeLODGroup(this);
}

bool RasRenLODGroup::measure(const ren::LodViewParams& view, float& distance, float& scale) const
{
    if (!reference)
        return false;
    const RasRenMeshInstance& r = *reference;
    ky::Mat4 m = r.transforms.empty() ? ky::Mat4() : r.transforms[0];
    ky::Vec3<float> p = m.transformPoint(referencePoint);
    distance = ky::length(p - view.camera);
    const BoundingSphere* sphere = r.mesh ? r.mesh->boundingSphere() : nullptr;
    float radius = sphere ? sphere->radius : -1;
    scale = radius * view.projectionFactor;
    return true;
}

int32_t RasRenLODGroup::selectLevel(const ren::LodViewParams& view, bool& culled)
{
    float d = 0;
    float scale = 0;
    if (!measure(view, d, scale))
        return 0;
    culled = false;
    if (cullingEnabled && cullThreshold >= 0)
        culled = d > limit(cullThreshold, view, scale);
    // With a scale of 2, lodScale 1 and a viewport 1000 wide, thresholds 100 and 50 give limits of
    // 20 and 40, so a distance of 30 picks level 1.
    for (size_t i = 0; i < thresholds.size(); ++i)
        if (limit(thresholds[i], view, scale) > d)
            return int32_t(i);
    return 0;
}

bool RasRenLODGroup::isCulled(const ren::LodViewParams& view)
{
    float d = 0;
    float scale = 0;
    if (cullThreshold <= 0 || !measure(view, d, scale))
        return false;
    return d > limit(cullThreshold, view, scale);
}

bool RasRenLODGroup::lists(const RasRenMeshInstance* instance) const
{
    // The slot's content is compared too, because a stored index can be stale or -1.
    int64_t i = instance->lodGroupIndex;
    return i >= 0 && size_t(i) < instances.size() && instances[size_t(i)] == instance;
}

void RasRenLODGroup::removeInstance(RasRenMeshInstance* instance, int64_t hint)
{
    size_t found = instances.size();
    if (hint >= 0 && size_t(hint) < instances.size() && instances[size_t(hint)] == instance) {
        found = size_t(hint);
    } else {
        for (size_t i = 0; i < instances.size(); ++i)
            if (instances[i] == instance) {
                found = i;
                break;
            }
    }
    if (found == instances.size())
        return;
    // Removing A from [A, B, C] leaves [C, B], with C's stored index now 0. The removed instance's
    // own index is left for the caller to reset.
    if (found + 1 != instances.size()) {
        instances[found] = instances.back();
        instances[found]->lodGroupIndex = int64_t(found);
    }
    instances.pop_back();
}

}  // namespace vorl
