/*
 * Finds a bone by name in a model's first skeleton and folds the local transforms up its parent
 * chain into one model-space matrix, searching and walking afresh on each call.
 */
#include "sim/components/ModelBones.h"

#include <vector>

#include "vorl/resources/VexaRecords.h"
#include "vorl/resources/VexaResource.h"

namespace modelbones {

namespace {

ky::Mat4 boneLocal(const vorl::AnimBone& b)
{
    ky::Quat<float> q{b.rotation[0], b.rotation[1], b.rotation[2], b.rotation[3]};
    return rigid(q, ky::Vec3<float>{b.translation[0], b.translation[1], b.translation[2]});
}

}  // namespace

bool hasBone(const vorl::VexaResource* model, const std::string& name)
{
    if (!model || model->skeletons.empty() || !model->skeletons[0])
        return false;
    return model->skeletons[0]->findBone(name) != -1;
}

BoneLookup boneObjectTransform(const vorl::VexaResource* model, const std::string& name, ky::Mat4& out)
{
    if (!model || model->skeletons.empty())
        return BoneLookup::NoBone;
    const vorl::AnimSkeleton* skeleton = model->skeletons[0].get();
    if (!skeleton)
        return BoneLookup::NoSkeleton;
    const int32_t b = skeleton->findBone(name);
    if (b < 0)
        return BoneLookup::NoBone;
    const std::vector<vorl::AnimBone>& bones = skeleton->bones;
    ky::Mat4 m = boneLocal(bones[size_t(b)]);
    // A model's parent chain is walked at most once per bone: a mod model
    // whose parents loop stops there instead of spinning.
    size_t steps = 0;
    // Each parent multiplies from the left: a hand under an arm under a root gives root * arm *
    // hand, in two steps. A negative parent index ends the chain, and so does one past the end of
    // bones, which keeps a bad index from reading outside the array.
    for (int32_t p = bones[size_t(b)].parent; p >= 0 && size_t(p) < bones.size() && steps < bones.size();
         p = bones[size_t(p)].parent, ++steps)
        m = product(boneLocal(bones[size_t(p)]), m);
    out = m;
    return BoneLookup::Found;
}

}  // namespace modelbones
