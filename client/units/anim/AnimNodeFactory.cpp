/*
 * Builds nodes by looking the "type" string of each JSON object up in a table of creator
 * functions. buildUnitAnimTree starts at "blend_root" with createAnimNode, and the sequence entry
 * creator calls createAnimNode again for its child, so nested JSON is built from the leaves up. A
 * creator reports failure with null, which createAnimNode turns into a logged bind pose, so a
 * parent can use its child without testing it. Playback nodes take their clip from the unit's
 * model entry and give their event records to the unit once built.
 */
#include "client/units/anim/AnimNodeFactory.h"

#include <sstream>
#include <utility>
#include <vector>

#include "client/effects/AnimationWorld.h"
#include "client/units/ClientUnitSpec.h"
#include "client/units/anim/AnimNodeBlend.h"
#include "client/units/anim/AnimNodeSequence.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Quat.h"
#include "vorl/resources/VexaRecords.h"

namespace client {

namespace {

// Made during static initialisation, before any tree exists.
const AnimNodeName gIdleName("idle");

std::string compact(const ky::Json& json)
{
    std::ostringstream out;
    json.write(out, -1);
    return out.str();
}

using Creator = std::unique_ptr<vorl::AnimNode> (*)(AnimTreeUnit&, ky::Ref<vorl::AnimSkeleton>, const ky::Json&);

// The creators that read a client unit's state: null (logged by the
// factory) for a tree owner that is none.
using UnitCreator = std::unique_ptr<vorl::AnimNode> (*)(const ClientUnit&, AnimTreeUnit&, ky::Ref<vorl::AnimSkeleton>,
                                                        const ky::Json&);
// Adapts a creator that needs a ClientUnit to the table's signature. The creator is a template
// argument, so each instantiation is a plain function that fits Creator. The owner goes in twice:
// as the ClientUnit whose state the node follows, and as the AnimTreeUnit that further building
// asks for clips.
template <UnitCreator create>
std::unique_ptr<vorl::AnimNode> unitCreator(AnimTreeUnit& unit, ky::Ref<vorl::AnimSkeleton> skeleton,
                                            const ky::Json& json)
{
    const ClientUnit* u = unit.animClientUnit();
    return u ? create(*u, unit, std::move(skeleton), json) : nullptr;
}

// A UnitCreator argument must match the return type exactly, and createAnimNodeSequenceEntry
// returns a pointer to the derived entry; the conversion to the base pointer happens in this
// return.
std::unique_ptr<vorl::AnimNode> sequenceItem(const ClientUnit& u, AnimTreeUnit& unit,
                                             ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json)
{
    return createAnimNodeSequenceEntry(u, unit, std::move(skeleton), json);
}

struct NodeType {
    const char* type;
    Creator create;
};

// Searched from the top by exact string comparison, so a new node type needs a row here. The
// lambdas capture nothing, which lets them convert to a Creator pointer.
const NodeType kNodeTypes[] = {
    {"playback",
     [](AnimTreeUnit& unit, ky::Ref<vorl::AnimSkeleton>, const ky::Json& json) -> std::unique_ptr<vorl::AnimNode> {
         return createAnimNodePlayback(unit, json);
     }},
    {"bind_pose",
     [](AnimTreeUnit&, ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json&) -> std::unique_ptr<vorl::AnimNode> {
         return std::make_unique<vorl::AnimBindPoseNode>(std::move(skeleton));
     }},
    {"sequence", unitCreator<createAnimNodeSequence>},
    {"sequence_item", unitCreator<sequenceItem>},
    {"unit_state", unitCreator<createAnimNodeUnitState>},
    {"walk", unitCreator<createAnimWalkNode>},
    {"fly", unitCreator<createAnimFlyNode>},
    {"toggle", unitCreator<createAnimNodeToggle>},
    {"aim_blend", unitCreator<createAnimNodeAimBlend>},
    {"slotted_build_target", unitCreator<createAnimNodeBuildSlots>},
};

}  // namespace

// Not for use in static initialisers of other source files: their order relative to gIdleName is
// not fixed.
const AnimNodeName& animIdleName() { return gIdleName; }

// Bones past the shortest of the three arrays stay in out as they were. With w = 0.25, a
// translation of 0 in a and 8 in b gives 0 × 0.75 + 8 × 0.25 = 2.
void blendPoses(const vorl::AnimPose& a, const vorl::AnimPose& b, float w, vorl::AnimPose& out)
{
    const size_t n = out.transforms.size();
    for (size_t i = 0; i < n && i < a.transforms.size() && i < b.transforms.size(); ++i) {
        const vorl::BoneTransform& x = a.transforms[i];
        const vorl::BoneTransform& y = b.transforms[i];
        out.transforms[i].translation = x.translation * (1 - w) + y.translation * w;
        out.transforms[i].rotation = ky::Quat<float>::nlerp(x.rotation, y.rotation, w);
    }
}

std::unique_ptr<vorl::AnimNode> createAnimNode(AnimTreeUnit& unit, ky::Ref<vorl::AnimSkeleton> skeleton,
                                               const ky::Json& json)
{
    const std::string type = json.type() == ky::Json::TYPE_Object ? json.get("type").toString("null") : "BAD_DATA";
    std::unique_ptr<vorl::AnimNode> node;
    for (const NodeType& t : kNodeTypes)
        if (type == t.type) {
            // Passes a copy of the reference, because the fallback below still needs the skeleton
            // if the creator returns null.
            node = t.create(unit, skeleton, json);
            break;
        }
    if (!node) {
        KY_LOG(Error) << "Could not create node of type: [" << type << "] for unit: [" << unit.animUnitName()
                      << "]\n"
                      << compact(json);
        node = std::make_unique<vorl::AnimBindPoseNode>(std::move(skeleton));
    }
    return node;
}

std::unique_ptr<vorl::AnimPlaybackNode> createAnimNodePlayback(AnimTreeUnit& unit, const ky::Json& json)
{
    if (json.isNull()) {
        KY_LOG(Error) << "createAnimNodePlayback - Function called with null json data";
        return nullptr;
    }
    const std::string type = json.get("type").toString("null");
    if (type != "playback") {
        KY_LOG(Error) << "createAnimNodePlayback - Function call with data of type: [" << type << "]\n"
                      << compact(json);
        return nullptr;
    }
    if (!unit.animUnitSpec()) {
        KY_LOG(Error) << "createAnimNodePlayback - Could not acquire ClientUnitSpec.";
        return nullptr;
    }
    const std::string name = json.get("anim_name").toString("null");
    if (name.empty()) {
        KY_LOG(Error) << "createAnimNodePlayback - No anim_name in node data.";
        return nullptr;
    }
    ky::Ref<vorl::BoundAnimation> bound;
    if (const vorl::AnimationComponentSpec* model = unit.animComponentSpec())
        if (auto it = model->animations.find(name); it != model->animations.end())
            bound = it->second;
    if (!bound) {
        KY_LOG(Error) << "createAnimNodePlayback - Could not find [" << name << "] in unit spec.";
        return nullptr;
    }
    // With none of these keys present the clip loops at rate 1 with control enabled.
    const bool looping = json.get("looping").toBool(true);
    const double rate = json.get("rate").toNumber(1.0);
    const bool enableControl = json.get("enable_control").toBool(true);
    std::vector<vorl::AnimEvent> events;
    if (const ky::Json list = json.get("events"); list.type() == ky::Json::TYPE_Array) {
        events.resize(size_t(list.size()));
        for (uint64_t i = 0; i < list.size(); ++i)
            events[size_t(i)].parse(list.at(i));  // a value that is not an object stays the empty record
    }
    // Chosen before the constructor call, because events is moved from there and would no longer
    // tell whether it had records. Without events the shared null sink is used, so the unit is not
    // made to create a sink it has no need for.
    vorl::AnimEventSink* sink = events.empty() ? &vorl::AnimEventSink::null() : &unit.animEventSink();
    auto node = std::make_unique<vorl::AnimPlaybackNode>(std::move(bound), sink, std::move(events), looping,
                                                         float(rate), enableControl);
    // The node's own (sorted) records, whose addresses its reports carry.
    if (!node->events.empty())
        unit.bindAnimEvents(node->events);
    return node;
}

std::unique_ptr<vorl::AnimTree> buildUnitAnimTree(AnimTreeUnit& unit, ky::Ref<vorl::AnimSkeleton> skeleton,
                                                  const ky::Json* document, ky::StringRange path)
{
    if (!document)
        return std::make_unique<vorl::AnimTree>(std::make_unique<vorl::AnimBindPoseNode>(skeleton));
    std::unique_ptr<vorl::AnimNode> root = createAnimNode(unit, skeleton, document->get("blend_root"));
    if (!root) {
        KY_LOG(Error) << "Error generating blend DAG for anim tree: [" << path.view() << "]";
        root = std::make_unique<vorl::AnimBindPoseNode>(skeleton);
    }
    return std::make_unique<vorl::AnimTree>(std::move(root));
}

}  // namespace client
