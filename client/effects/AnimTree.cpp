/*
 * Turns a playback position into world-space bone matrices. A playback node wraps or clamps its
 * position in frames, hands the events it crossed to a sink, and on evaluation has its bound
 * animation blend two neighbouring keys for each bone. The tree then converts that pose to local
 * matrices, lets the controls alter them, and multiplies in the parents from the lowest bone index
 * up. Evaluation reads the position and does not move it, so seek or advance must come first for a
 * new pose.
 */
#include "client/effects/AnimTree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vorl/resources/VexaRecords.h"

namespace vorl {

namespace {

BoneTransform bindPose(const AnimBone& b)
{
    return {{b.translation[0], b.translation[1], b.translation[2]},
            {b.rotation[0], b.rotation[1], b.rotation[2], b.rotation[3]}};
}

BoneTransform key(const AnimTransform& k)
{
    return {{k.translation[0], k.translation[1], k.translation[2]},
            {k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3]}};
}

// Stands in for a missing sink, so that playback nodes can call theirs without a null test.
class NullSink final : public AnimEventSink {
public:
    void onEvent(AnimPlaybackNode&, const AnimEvent&) override {}
};

}  // namespace

// --- BoundAnimation

BoundAnimation::BoundAnimation(ky::Ref<Animation> a, ky::Ref<AnimSkeleton> s)
    : animation(std::move(a)), skeleton(std::move(s))
{
    const size_t bones = skeleton ? skeleton->bones.size() : 0;
    const size_t tracks = animation ? animation->boneNames.size() : 0;
    boneToTrack.assign(bones, -1);
    trackToBone.assign(tracks, -1);
    // The first track with a bone's name wins. Bones that share a name all read the same track,
    // while trackToBone keeps the last of them.
    for (size_t b = 0; b < bones; ++b)
        for (size_t t = 0; t < tracks; ++t)
            if (animation->boneNames[t] == skeleton->bones[b].name) {
                boneToTrack[b] = int32_t(t);
                trackToBone[t] = int32_t(b);
                break;
            }
}

void BoundAnimation::sample(float x, AnimPose& pose, bool looping) const
{
    const size_t bones = boneToTrack.size();
    pose.transforms.resize(bones);
    const int64_t frames = animation ? animation->frameCount : 0;
    const size_t tracks = animation ? animation->boneNames.size() : 0;
    // Animations are checked when they are loaded; one made otherwise with
    // fewer keys than it claims shows its bind pose rather than read past.
    const bool keyed = frames > 0 && animation->transforms.size() / std::max<size_t>(tracks, 1) >= size_t(frames);
    int64_t f = std::isfinite(x) ? int64_t(std::floor(x)) : 0;
    f = std::clamp<int64_t>(f, 0, std::max<int64_t>(frames - 1, 0));
    int64_t g = f + 1;
    // With 10 frames, x = 9.25 gives f = 9 and t = 0.25. Looping blends a quarter of frame 0 into
    // frame 9; otherwise both keys are frame 9 and the pose holds. With no frames g can be -1, but
    // then keyed is false and no key is read.
    if (g >= frames)
        g = looping ? 0 : frames - 1;
    const float t = std::isfinite(x) ? x - std::floor(x) : 0;
    for (size_t i = 0; i < bones; ++i) {
        const int32_t k = boneToTrack[i];
        if (k < 0 || !keyed) {
            pose.transforms[i] = bindPose(skeleton->bones[i]);
            continue;
        }
        // Keys are stored frame by frame: with 3 tracks, track 1 of frame 2 is at 2 * 3 + 1 = 7.
        const BoneTransform a = key(animation->transforms[size_t(f) * tracks + size_t(k)]);
        const BoneTransform b = key(animation->transforms[size_t(g) * tracks + size_t(k)]);
        BoneTransform& out = pose.transforms[i];
        out.translation = a.translation * (1 - t) + b.translation * t;
        out.rotation = ky::Quat<float>::nlerp(a.rotation, b.rotation, t);
    }
}

// --- nodes

float AnimNode::duration()
{
    return std::numeric_limits<float>::infinity();
}

void AnimEvent::parse(const ky::Json& json)
{
    if (json.type() != ky::Json::TYPE_Object)
        return;
    const double t = json.get("time").toNumber(time);
    // The bound lies just under the largest float, so the narrowing cannot overflow; a time beyond
    // it leaves the old one in place.
    time = std::isfinite(t) && std::fabs(t) < 3.4e38 ? float(t) : time;
    type = json.get("type").toString();
    parameters = json.get("parameters");
}

AnimEventSink& AnimEventSink::null()
{
    static NullSink sink;
    return sink;
}

AnimTree::AnimTree(std::unique_ptr<AnimNode> r) : root(std::move(r)) {}

AnimTree::~AnimTree()
{
    controls.clear();
    root.reset();
}

void AnimTree::evaluate(AnimPose& pose, const ky::Ref<AnimSkeleton>& skeleton, const ky::Mat4& parent,
                        std::vector<ky::Mat4>& out)
{
    const size_t bones = skeleton ? skeleton->bones.size() : 0;
    pose.transforms.resize(bones);
    // The pose is reused between evaluations, so the flag a node cleared last time has to be set
    // again before the root runs.
    pose.controlEnabled = true;
    if (root)
        root->evaluate(pose);
    // The root may have sized the pose by another skeleton; the loop below needs one transform per
    // bone of this one.
    pose.transforms.resize(bones);
    out.resize(bones);
    for (size_t i = 0; i < bones; ++i)
        out[i] = ky::Quat<float>::toMat4(pose.transforms[i].rotation, pose.transforms[i].translation);
    for (auto& c : controls)
        c->apply(skeleton, parent, out);
    out.resize(bones);
    for (size_t i = 0; i < bones; ++i) {
        const int32_t p = skeleton->bones[i].parent;
        // Parents come before their children (checked at load): the
        // parent's matrix is already in world space here.
        if (p >= 0 && size_t(p) < i)
            out[i] = out[size_t(p)] * out[i];
        else
            out[i] = parent * out[i];
    }
}

void AnimBindPoseNode::evaluate(AnimPose& pose)
{
    const size_t bones = skeleton ? skeleton->bones.size() : 0;
    pose.transforms.resize(bones);
    for (size_t i = 0; i < bones; ++i)
        pose.transforms[i] = bindPose(skeleton->bones[i]);
}

AnimPlaybackNode::AnimPlaybackNode(ky::Ref<BoundAnimation> a, AnimEventSink* s, std::vector<AnimEvent> e,
                                   bool loop, float r, bool control)
    : animation(std::move(a)), sink(s ? s : &AnimEventSink::null()), events(std::move(e)), rate(r), looping(loop),
      loopActive(loop), enableControl(control)
{
    // fire() searches by bisection and depends on this order. Events with equal times may end up
    // in either order.
    std::sort(events.begin(), events.end(), [](const AnimEvent& x, const AnimEvent& y) { return x.time < y.time; });
}

float AnimPlaybackNode::framesPerSecond() const
{
    const Animation* a = animation && animation->animation ? animation->animation.get() : nullptr;
    if (!a || a->rateDenominator == 0)
        return 0;
    return float(a->rateNumerator) / float(a->rateDenominator);
}

int32_t AnimPlaybackNode::frameCount() const
{
    const Animation* a = animation && animation->animation ? animation->animation.get() : nullptr;
    return a ? a->frameCount : 0;
}

float AnimPlaybackNode::wrap(float x) const
{
    const float n = float(frameCount());
    if (!(n > 0) || !std::isfinite(x))
        return 0;
    if (looping && loopActive) {
        float w = std::fmod(x, n);
        if (w < 0)
            w += n;
        return w;
    }
    return std::clamp(x, 0.0f, n - 1);
}

void AnimPlaybackNode::seek(float seconds)
{
    position = wrap(seconds * rate * framesPerSecond());
}

void AnimPlaybackNode::advance(float seconds)
{
    const float fps = framesPerSecond();
    const float old = position;
    const float next = wrap(seconds * rate * fps + old);
    // Event times are in seconds at rate 1, so frames are divided by the frame rate alone. At 30
    // frames per second and rate 2, half a second moves 30 frames and covers one second of events.
    // A node resting at its end does not move and reports nothing.
    if (next != old && fps != 0)
        fire(old / fps, next / fps);
    // Stored after the events went out: a sink that reads the node sees the old position, and one
    // that sets it is overwritten here.
    position = next;
}

void AnimPlaybackNode::fire(float a, float b)
{
    if (events.empty())
        return;
    auto lower = std::lower_bound(events.begin(), events.end(), a,
                                  [](const AnimEvent& e, float t) { return e.time < t; });
    auto upper = std::upper_bound(events.begin(), events.end(), b,
                                  [](float t, const AnimEvent& e) { return t < e.time; });
    // Both ends are inclusive. An end before the start is taken as a wrap: from 0.9 to 0.1 the
    // events from 0.9 to the last go out first, then those from the first up to 0.1.
    if (b >= a) {
        for (auto it = lower; it < upper; ++it)
            sink->onEvent(*this, *it);
        return;
    }
    for (auto it = lower; it != events.end(); ++it)
        sink->onEvent(*this, *it);
    for (auto it = events.begin(); it != upper; ++it)
        sink->onEvent(*this, *it);
}

void AnimPlaybackNode::evaluate(AnimPose& pose)
{
    if (animation)
        animation->sample(position, pose, looping && loopActive);
    // Only ever cleared here, so a node with control enabled does not undo what another node
    // turned off.
    if (!enableControl)
        pose.controlEnabled = false;
}

float AnimPlaybackNode::duration()
{
    if (looping && loopActive)
        return std::numeric_limits<float>::infinity();
    const float fps = framesPerSecond();
    return float(frameCount()) / fps;
}

}  // namespace vorl
