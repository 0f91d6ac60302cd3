/*
 * Runs a state machine over named entries, each wrapping a child node with its transitions and a
 * reset function. advance moves the current entry, asks its transitions in order and may switch,
 * keeping the old entry in previous for a cross-fade; evaluate mixes the two and is also what ends
 * the fade. seek bypasses the transitions and lets seekFunc pick the entry and its local time. The
 * build functions turn JSON into closures that hold plain pointers to the unit and to child nodes,
 * so both must live as long as the sequence.
 */
#include "client/units/anim/AnimNodeSequence.h"

#include <cmath>
#include <sstream>

#include "client/effects/AnimationWorld.h"
#include "client/units/ClientUnit.h"
#include "ky/Json.h"
#include "ky/Log.h"

namespace client {

namespace {

std::string compact(const ky::Json& json)
{
    std::ostringstream out;
    json.write(out, -1);
    return out.str();
}

// Length of the unit state's velocity times 1000: (0.003, 0.004, 0) gives 5. An entry's
// referenceSpeed must be on this same scale.
float unitSpeed(const ClientUnit& u)
{
    const ky::Vec3<float>& v = u.unitState().velocity;
    return 1000 * std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

}  // namespace

AnimNodeSequenceEntry::AnimNodeSequenceEntry(const ClientUnit& unit, AnimNodeName name,
                                             std::unique_ptr<vorl::AnimNode> child)
    : unit(unit), name(name), child(std::move(child))
{
}

void AnimNodeSequenceEntry::advance(float seconds)
{
    // Scales the step so that the clip keeps pace with the unit: at speed 5 with a reference of
    // 10, a step of 0.1 s advances the child by 0.05 s, and a standing unit freezes it. A
    // reference of zero or less turns scaling off and keeps the division valid.
    if (scaleToMoveSpeed && referenceSpeed > 0)
        seconds = unitSpeed(unit) * seconds / referenceSpeed;
    child->advance(seconds);
}

// current must name an entry, or at() throws. The lookup reads the member table, since entries has
// been moved from by then, so table has to be declared before currentEntry.
AnimNodeSequence::AnimNodeSequence(const ClientUnit& unit, Table entries, AnimNodeName current,
                                   SequenceSeekFunc seekFunc)
    : unit(unit), table(std::move(entries)), currentEntry(table.at(current).get()), seekFunc(std::move(seekFunc))
{
}

void AnimNodeSequence::seek(float seconds)
{
    const auto [name, time] = seekFunc(seconds);
    auto it = table.find(name);
    // A name the table lacks falls back to whichever entry the table holds first, so the table
    // must not be empty; createAnimNodeSequence sees to that.
    AnimNodeSequenceEntry* entry = it != table.end() ? it->second.get() : table.begin()->second.get();
    currentEntry = entry;
    // Reset comes before seek, because a playback reset sets the position to the clip's start and
    // would undo the seek.
    entry->reset(vorl::AD_Forward);
    entry->seek(time);
    previous = nullptr;
    fadeElapsed = fadeDuration = 0;
}

void AnimNodeSequence::advance(float seconds)
{
    // Advances before the transitions are asked, so that they judge the clip's position after this
    // step.
    currentEntry->advance(seconds);
    const vorl::EAnimDirection direction = seconds > 0 ? vorl::AD_Forward : vorl::AD_Reverse;
    AnimNodeName target = currentEntry->name;
    float duration = 0;
    // A transition answers with the entry's own name to mean "stay". The first one to name another
    // entry wins, so their order in the JSON is their priority.
    for (const SequenceTransitionFunc& t : currentEntry->transitions) {
        auto [name, fade] = t(direction);
        if (!(name == currentEntry->name)) {
            target = name;
            duration = fade;
            break;
        }
    }
    // No new switch starts during a fade; the transitions were asked above, but their answer is
    // dropped. Only the current entry advances, so the outgoing one is blended from the position
    // where it was left. previous is cleared in evaluate, so a sequence that is advanced but not
    // evaluated stays in its fade.
    if (previous) {
        fadeElapsed += seconds;
        return;
    }
    auto it = table.find(target);
    if (it == table.end() || it->second.get() == currentEntry)
        return;
    if (duration > 0) {
        previous = currentEntry;
        fadeDuration = duration;
        fadeElapsed = 0;
    } else {
        previous = nullptr;
    }
    currentEntry = it->second.get();
    currentEntry->reset(direction);
}

void AnimNodeSequence::evaluate(vorl::AnimPose& pose)
{
    // Also the normal path without a fade, where both values are 0. Past this test fadeElapsed is
    // below fadeDuration.
    if (fadeElapsed >= fadeDuration) {
        previous = nullptr;
        fadeElapsed = fadeDuration = 0;
        currentEntry->evaluate(pose);
        return;
    }
    if (!previous) {
        currentEntry->evaluate(pose);
        return;
    }
    // blendPoses stops at the shortest array, so the scratch poses need the full bone count before
    // the children fill them.
    for (vorl::AnimPose* p : {&a, &b}) {
        p->transforms.resize(pose.transforms.size());
        p->controlEnabled = pose.controlEnabled;
    }
    previous->evaluate(a);
    currentEntry->evaluate(b);
    // 0.05 s into a fade of 0.2 s gives the new entry a weight of 0.25.
    blendPoses(a, b, fadeElapsed / fadeDuration, pose);
}

// Picks the turn entry from the unit's actual spin. The angular velocity is projected on the
// unit's own up axis, so a tilted unit is judged correctly: up (0, 0, 1) and velocity (0, 0, 0.5)
// give 0.5 and "turn_left", while zero or less gives "turn_right". Any other name changes nothing.
void AnimNodeSequence::resetTo(const AnimNodeName& name)
{
    static const AnimNodeName turning("turning_reset"), left("turn_left"), right("turn_right");
    if (!(name == turning))
        return;
    const ky::Vec3<float> up = ky::Quat<float>::rotate(unit.worldOrientation(), {0, 0, 1});
    const ky::Vec3<float>& w = unit.angularVelocity;
    const float side = w.x * up.x + w.y * up.y + w.z * up.z;
    auto it = table.find(side > 0 ? left : right);
    if (it != table.end())
        currentEntry = it->second.get();
}

// Builds one direction of a transition. out is written only on success, so on false the caller's
// value survives. "anim_complete" takes effect only when the child is a playback node.
bool buildSequenceTransitionFunc(const ClientUnit& unit, vorl::AnimNode* child, AnimNodeName own,
                                 const ky::Json& json, vorl::EAnimDirection direction,
                                 std::function<std::pair<AnimNodeName, float>()>& out)
{
    if (json.type() != ky::Json::TYPE_Object)
        return false;
    const std::string func = json.get("func").toString("");
    if (func.empty())
        return false;
    const AnimNodeName target(json.get("target").toString(""));
    if (target.empty())
        return false;
    const float duration = float(json.get("duration").toNumber(0.1));
    auto* playback = dynamic_cast<vorl::AnimPlaybackNode*>(child);
    const bool gate = json.get("anim_complete").toBool(false) && playback;
    UnitPredicate predicate;
    if (!makeTransitionPredicate(unit, func, json, playback, direction, predicate))
        return false;
    // Captures by value, as the closure outlives this call; playback still points into the entry's
    // child, which the entry must keep.
    out = [predicate, gate, playback, direction, target, own, duration]() -> std::pair<AnimNodeName, float> {
        bool c = predicate();
        if (gate)
            c = latchedCompletion(*playback, direction, c);
        return {c ? target : own, duration};
    };
    return true;
}

// Both directions have to build, or the transition fails as a whole.
bool buildSequenceTransition(const ClientUnit& unit, vorl::AnimNode* child, AnimNodeName own, const ky::Json& json,
                             SequenceTransitionFunc& out)
{
    std::function<std::pair<AnimNodeName, float>()> forward, reverse;
    if (!buildSequenceTransitionFunc(unit, child, own, json.get("transition_forward"), vorl::AD_Forward, forward) ||
        !buildSequenceTransitionFunc(unit, child, own, json.get("transition_reverse"), vorl::AD_Reverse, reverse))
        return false;
    out = [forward, reverse](vorl::EAnimDirection d) { return d == vorl::AD_Forward ? forward() : reverse(); };
    return true;
}

// False means a reset the child cannot do or an unknown name; the caller then logs and installs an
// empty reset.
bool buildSequenceResetFunc(vorl::AnimNode* child, const ky::Json& entryJson, SequenceResetFunc& out)
{
    const std::string reset = entryJson.get("reset").toString("null");
    if (reset == "null") {
        out = [](vorl::EAnimDirection) {};
        return true;
    }
    if (reset == "playback_reset") {
        auto* p = dynamic_cast<vorl::AnimPlaybackNode*>(child);
        if (!p) {
            out = [](vorl::EAnimDirection) {};
            return true;
        }
        const bool looping = entryJson.get("node").get("looping").toBool(false);
        out = [p, looping](vorl::EAnimDirection d) {
            const int32_t frames = p->animation && p->animation->animation ? p->animation->animation->frameCount : 0;
            // A reverse entry starts on the last frame: 30 frames give 29, and a missing animation
            // gives 0.
            p->position = d == vorl::AD_Forward ? 0.0f : float(std::max(0, frames - 1));
            if (looping && p->looping)
                p->loopActive = true;
        };
        return true;
    }
    if (reset == "turning_reset") {
        auto* s = dynamic_cast<AnimNodeSequence*>(child);
        if (!s)
            return false;
        out = [s](vorl::EAnimDirection) { s->resetTo(AnimNodeName("turning_reset")); };
        return true;
    }
    return false;
}

// find is used only while building and is not captured, as it refers to the creator's local list.
SequenceSeekFunc buildSequenceSeekFunc(const ClientUnit& unit, const ky::Json& json,
                                       const std::function<AnimNodeSequenceEntry*(const AnimNodeName&)>& find)
{
    if (json.type() != ky::Json::TYPE_Object)
        return [](float t) { return std::make_pair(animIdleName(), t); };
    const AnimNodeName yes(json.get("true_target").toString("idle"));
    const AnimNodeName no(json.get("false_target").toString("idle"));
    const std::string func = json.get("func").toString("null");
    const ClientUnit* u = &unit;
    if (func == "has_build_target")
        return [u, yes, no](float t) { return std::make_pair(u->unitState().build_target != -1 ? yes : no, t); };
    if (func == "is_attached")
        return [u, yes, no](float t) { return std::make_pair(u->unitState().attach_parent != -1 ? yes : no, t); };
    if (func == "true_func")
        return [yes](float t) { return std::make_pair(yes, t); };
    if (func == "intro") {
        // The intro's own duration wins over "time", which serves only when that duration is not
        // finite or the entry is not found.
        const float time = float(json.get("time").toNumber(0.0));
        float length = time;
        if (AnimNodeSequenceEntry* intro = find(yes)) {
            const float d = intro->duration();
            if (std::isfinite(d))
                length = d;
            else if (time == 0)
                KY_LOG(Warn) << "buildSequenceSeekFunc: Unable to determine intro time for sequence entry "
                             << yes.str();
        }
        // With a length of 2 s, a seek to 0.5 lands in the intro at 0.5, and a seek to 3 in the
        // other entry at 1.
        return [yes, no, length](float t) { return t < length ? std::make_pair(yes, t) : std::make_pair(no, t - length); };
    }
    return [](float t) { return std::make_pair(animIdleName(), t); };
}

std::unique_ptr<AnimNodeSequenceEntry> createAnimNodeSequenceEntry(const ClientUnit& unit, AnimTreeUnit& treeUnit,
                                                                   ky::Ref<vorl::AnimSkeleton> skeleton,
                                                                   const ky::Json& json)
{
    const AnimNodeName name(json.get("name").toString(""));
    if (name.empty())
        return nullptr;
    auto entry = std::make_unique<AnimNodeSequenceEntry>(unit, name, createAnimNode(treeUnit, skeleton, json.get("node")));
    entry->scaleToMoveSpeed = json.get("scale_to_move_speed").toBool(false);
    if (entry->scaleToMoveSpeed) {
        const vorl::AnimationComponentSpec* model = treeUnit.animComponentSpec();
        entry->referenceSpeed = model ? model->walkSpeed : 10.0f;
    }
    if (const ky::Json list = json.get("transitions"); list.type() == ky::Json::TYPE_Array)
        for (uint64_t i = 0; i < list.size(); ++i) {
            // Stands in when building fails: it names its own entry, so it never causes a switch.
            SequenceTransitionFunc t = [name](vorl::EAnimDirection) { return std::make_pair(name, 0.0f); };
            if (!buildSequenceTransition(unit, entry->child.get(), name, list.at(i), t))
                KY_LOG(Error) << "Error generationg AnimNodeSequenceEntry transition function for node: ["
                              << name.str() << "] and transition index: [" << i << "]\n"
                              << compact(json);
            entry->transitions.push_back(std::move(t));
        }
    if (!buildSequenceResetFunc(entry->child.get(), json, entry->reset)) {
        KY_LOG(Error) << "Error generationg AnimNodeSequenceEntry reset function for node: [" << name.str() << "]\n"
                      << compact(json);
        entry->reset = [](vorl::EAnimDirection) {};
    }
    return entry;
}

std::unique_ptr<vorl::AnimNode> createAnimNodeSequence(const ClientUnit& unit, AnimTreeUnit& treeUnit,
                                                       ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json)
{
    std::vector<std::unique_ptr<AnimNodeSequenceEntry>> made;
    if (const ky::Json list = json.get("entries"); list.type() == ky::Json::TYPE_Array)
        for (uint64_t i = 0; i < list.size(); ++i)
            if (auto e = createAnimNodeSequenceEntry(unit, treeUnit, skeleton, list.at(i)))
                made.push_back(std::move(e));
    if (made.empty())
        return std::make_unique<vorl::AnimBindPoseNode>(std::move(skeleton));
    // Must agree with the table filled below, where assigning to an existing name also lets the
    // later entry win.
    auto find = [&made](const AnimNodeName& n) -> AnimNodeSequenceEntry* {
        AnimNodeSequenceEntry* last = nullptr;  // a later entry of the name replaces an earlier one
        for (auto& e : made)
            if (e->name == n)
                last = e.get();
        return last;
    };
    // Built while made still owns the entries; the loop below moves them out, after which find
    // would meet null pointers. The first name is copied before that loop for the same reason.
    SequenceSeekFunc seekFunc = buildSequenceSeekFunc(unit, json.get("transition_seek"), find);
    const AnimNodeName first = made.front()->name;
    AnimNodeSequence::Table table;
    for (auto& e : made) {
        const AnimNodeName n = e->name;
        table[n] = std::move(e);
    }
    return std::make_unique<AnimNodeSequence>(unit, std::move(table), first, std::move(seekFunc));
}

}  // namespace client
