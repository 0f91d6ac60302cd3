// The animation tree of an animated model: vorl::AnimTree (a root
// vorl::AnimNode that writes a pose of the skeleton, and skeleton controls
// that adjust the bone matrices), with the engine's two leaf nodes:
// vorl::AnimBindPoseNode (the rest pose) and vorl::AnimPlaybackNode (one
// vorl::BoundAnimation at a rate, looping or not, reporting timed
// vorl::AnimEvent records to a vorl::AnimEventSink).
//
// Times are seconds at the interfaces; a playback node keeps its position in
// frames. Composition order: a bone's matrix applies to a point first, its
// parent's second.
//
// Threads: a tree belongs to the worker that handles its component in the
// animation world's pass; events are delivered on that worker, so sinks
// must be safe to call from the world's threads. Bound animations,
// animations and skeletons are read only and shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ky/Counted.h"
#include "ky/Json.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Ref.h"
#include "ky/Vec.h"
#include "vorl/resources/VexaRecords.h"  // AnimSkeleton: the bind-pose node holds one by value

namespace vorl {

class Animation;

// A bone relative to its parent.
struct BoneTransform {
    ky::Vec3<float> translation;
    ky::Quat<float> rotation;
};

struct AnimPose {
    std::vector<BoneTransform> transforms;  // one per skeleton bone
    bool controlEnabled = true;
};

// An animation bound to a skeleton by exact, case-sensitive track names.
class BoundAnimation : public ky::Counted {
public:
    BoundAnimation(ky::Ref<Animation> animation, ky::Ref<AnimSkeleton> skeleton);

    // The pose at frame position x, blending the keys of floor(x) and the
    // next frame (frame 0 after the last when looping). Bones without a
    // track keep their bind pose.
    void sample(float x, AnimPose& pose, bool looping) const;

    ky::Ref<Animation> animation;
    ky::Ref<AnimSkeleton> skeleton;
    std::vector<int32_t> boneToTrack;  // per bone: its track, or -1
    std::vector<int32_t> trackToBone;  // per track: its bone, or -1
};

class AnimNode {
public:
    virtual ~AnimNode() = default;
    // To an absolute time; fires no events.
    virtual void seek(float seconds) = 0;
    // By a delta, reporting the events crossed.
    virtual void advance(float seconds) = 0;
    virtual void evaluate(AnimPose& pose) = 0;
    virtual float duration();  // +infinity
};

class AnimSkeletonControl {
public:
    virtual ~AnimSkeletonControl() = default;
    virtual void seek(float seconds) = 0;
    virtual void advance(float seconds) = 0;
    // May change the bones' local matrices.
    virtual void apply(const ky::Ref<AnimSkeleton>& skeleton, const ky::Mat4& parent,
                       std::vector<ky::Mat4>& localMatrices) = 0;
};

struct AnimEvent {
    float time = 0;  // seconds from the animation's start at rate 1
    std::string type;
    ky::Json parameters;

    // From an object: "time" (the current time as default), "type" as text,
    // "parameters" as it is. Other values leave the record unchanged.
    void parse(const ky::Json& json);
};

class AnimPlaybackNode;

class AnimEventSink {
public:
    virtual ~AnimEventSink() = default;
    virtual void onEvent(AnimPlaybackNode& node, const AnimEvent& event) = 0;
    // The one process-wide sink that does nothing.
    static AnimEventSink& null();
};

class AnimTree {
public:
    explicit AnimTree(std::unique_ptr<AnimNode> root = nullptr);
    // The controls first, then the root.
    ~AnimTree();
    AnimTree(AnimTree&&) = default;
    AnimTree& operator=(AnimTree&&) = default;

    // The root's pose, as bone matrices in world space (`parent` carries
    // the roots), after the controls adjusted the local ones.
    void evaluate(AnimPose& pose, const ky::Ref<AnimSkeleton>& skeleton, const ky::Mat4& parent,
                  std::vector<ky::Mat4>& out);

    std::unique_ptr<AnimNode> root;
    std::vector<std::unique_ptr<AnimSkeletonControl>> controls;
};

class AnimBindPoseNode : public AnimNode {
public:
    explicit AnimBindPoseNode(ky::Ref<AnimSkeleton> skeleton) : skeleton(std::move(skeleton)) {}
    void seek(float) override {}
    void advance(float) override {}
    void evaluate(AnimPose& pose) override;

    ky::Ref<AnimSkeleton> skeleton;
};

class AnimPlaybackNode : public AnimNode {
public:
    // Events are sorted by time; a null sink means the null one.
    AnimPlaybackNode(ky::Ref<BoundAnimation> animation, AnimEventSink* sink, std::vector<AnimEvent> events,
                     bool looping, float rate, bool enableControl);

    void seek(float seconds) override;
    void advance(float seconds) override;
    void evaluate(AnimPose& pose) override;
    // +infinity while it loops; otherwise frames / rate of the animation,
    // whatever the node's rate.
    float duration() override;

    ky::Ref<BoundAnimation> animation;
    AnimEventSink* sink;
    std::vector<AnimEvent> events;
    float rate;
    float position = 0;  // frames
    bool looping;
    bool loopActive;  // the node loops while both are set
    bool enableControl;

private:
    float framesPerSecond() const;
    int32_t frameCount() const;
    float wrap(float x) const;
    void fire(float from, float to);
};

}  // namespace vorl
