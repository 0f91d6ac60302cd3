// The node factory of unit animation trees: one JSON object becomes one
// vorl::AnimNode by its "type" ("playback", "bind_pose", and the unit's own
// selector and blend nodes), and a unit's tree file becomes a vorl::AnimTree.
// Building never stops on bad data: every failure is one ERROR line and a
// bind-pose node in its place, so a tree always results.
//
// Also here: the interned node names (the names of sequence entries and the
// targets of their transitions) with the "idle" name, and the blend rule that
// every node mixing two poses shares.
//
// Threads: trees are built on the main thread; their nodes run on the
// animation world's workers, one tree per work item, and read their unit's
// sampled state without locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/effects/AnimTree.h"
#include "client/units/anim/VString.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace ky {
class Json;
}

namespace vorl {
class AnimSkeleton;
struct AnimationComponentSpec;
}  // namespace vorl

namespace client {

class ClientUnit;
class ClientUnitSpec;

// What tree building reads of the unit whose state its nodes follow. The
// client unit answers it; it must outlive its tree.
class AnimTreeUnit {
public:
    virtual ~AnimTreeUnit() = default;
    // The unit's name in log lines: its spec's name.
    virtual std::string animUnitName() const = 0;
    // Null until the unit has its spec.
    virtual const ClientUnitSpec* animUnitSpec() const = 0;
    // The model entry in use, whose animations playback nodes bind; may be null.
    virtual const vorl::AnimationComponentSpec* animComponentSpec() const = 0;
    // The sink of the unit's animation events, made on first need and kept by
    // the unit; only playback nodes with events ask for it.
    virtual vorl::AnimEventSink& animEventSink() = 0;
    // Binds the event records of a playback node just built (on the thread
    // that builds the tree), so that its reports need no work of their own.
    virtual void bindAnimEvents(const std::vector<vorl::AnimEvent>&) {}
    // The client unit whose state the selector, blend and sequence nodes
    // read; null for a tree owner that is none (those nodes then build as
    // logged bind poses).
    virtual const ClientUnit* animClientUnit() const { return nullptr; }
};

using AnimNodeName = ky::VString<vorl::AnimNode>;

// "idle", made once at program start.
const AnimNodeName& animIdleName();

// Per bone: translation (1 − w)·a + w·b, rotation nlerp(a, b, w) along the
// shorter arc. a and b have out's bone count; out's controlEnabled is kept.
void blendPoses(const vorl::AnimPose& a, const vorl::AnimPose& b, float w, vorl::AnimPose& out);

// Never null: a value that is not an object (type "BAD_DATA"), a type no
// creator knows (exact names) or a creator that fails logs
// "Could not create node of type: [<type>] for unit: [<name>]" and the JSON,
// and gives a bind-pose node on `skeleton`.
std::unique_ptr<vorl::AnimNode> createAnimNode(AnimTreeUnit& unit, ky::Ref<vorl::AnimSkeleton> skeleton,
                                               const ky::Json& json);

// A playback node of one of the unit's animations, or null with the reason
// logged ("createAnimNodePlayback - ...").
std::unique_ptr<vorl::AnimPlaybackNode> createAnimNodePlayback(AnimTreeUnit& unit, const ky::Json& json);

// The unit's tree from its tree file's JSON: the root from "blend_root";
// without a document (no tree file, or one that did not load) the bind pose.
// `path` names the file in log lines.
// The client unit builds its tree through here and adds the skeleton
// controls of "skeleton_controls" (AnimSkeletonControls.h).
std::unique_ptr<vorl::AnimTree> buildUnitAnimTree(AnimTreeUnit& unit, ky::Ref<vorl::AnimSkeleton> skeleton,
                                                  const ky::Json* document, ky::StringRange path);

}  // namespace client
