/*
 * Mixes a unit's animations: the nodes own child nodes, read the unit's present state and choose
 * which children run and with what weight. seek picks a starting point, advance moves phases,
 * weights and the running children on by a time step, and evaluate only turns what these left into
 * a pose, so it belongs after them in a frame. Two children are mixed through showBlend with
 * scratch poses the node keeps. The creators at the end build the nodes from JSON, making the
 * children first through createAnimNode, which lets trees nest.
 */
#include "client/units/anim/AnimNodeBlend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>

#include "client/effects/AnimationWorld.h"
#include "client/game/ClientWorld.h"
#include "client/units/ClientUnit.h"
#include "client/units/anim/AnimNodeSequence.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "nav/AgentSpec.h"

namespace client {

namespace {

// The smallest normal float. Added to a length it changes nothing that matters, but a zero vector
// then divides to 0 instead of NaN.
constexpr float kTiny = 1.1754944e-38f;
constexpr float kTwoPi = 6.2831855f;
// Seconds of clip a random start may skip into.
constexpr float kRandomStartRange = 20;

// Whole seconds: nodes made within the same second start from the same random state.
uint32_t calendarSeconds() { return uint32_t(std::time(nullptr)); }
// Atomic, so the clock can be replaced while another thread makes a node.
std::atomic<AnimSeedClock> gSeedClock{&calendarSeconds};

float dot(const ky::Vec3<float>& a, const ky::Vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
ky::Vec3<float> cross(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float speed(const ClientUnit& u) { return 1000 * std::sqrt(dot(u.unitState().velocity, u.unitState().velocity)); }
// The unit's front is its local negative y axis.
ky::Vec3<float> forward(const ClientUnit& u) { return ky::Quat<float>::rotate(u.worldOrientation(), {0, -1, 0}); }

// True while a sequence plays a clip other than the idle one. Null, a child that is no sequence,
// is never away.
bool awayFromIdle(const AnimNodeSequence* s) { return s && !(s->current().name == animIdleName()); }

// Gives a scratch pose the bone count and control flags of the pose to fill, so children write the
// same bones in both.
void sizeLike(vorl::AnimPose& p, const vorl::AnimPose& like)
{
    p.transforms.resize(like.transforms.size());
    p.controlEnabled = like.controlEnabled;
}

// Into `pose`: x's pose alone, y's alone, or the blend (weight toward y).
void showBlend(vorl::AnimNode& x, vorl::AnimNode& y, float w, vorl::AnimPose& a, vorl::AnimPose& b,
               vorl::AnimPose& pose)
{
    // A weight of 0 is x alone and 1 is y alone. The scratch poses a and b come from the caller,
    // so their storage is reused from frame to frame.
    sizeLike(a, pose);
    sizeLike(b, pose);
    x.evaluate(a);
    y.evaluate(b);
    blendPoses(a, b, w, pose);
}

}  // namespace

// Null brings the calendar clock back. Nodes read the clock when they are made, so existing ones
// keep their random state.
void setAnimSeedClock(AnimSeedClock clock) { gSeedClock = clock ? clock : &calendarSeconds; }

// A state of 0 would stay 0 through the shifts and xors of next, so a time of 0 starts from 1.
AnimRandom::AnimRandom(uint32_t t) : state(t == 0 ? 1u : uint32_t(uint64_t(t) * 2463534242u)) {}

float AnimRandom::next()
{
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    // The low 23 bits become the fraction of a float from 1 up to but not including 2; taking 1
    // off gives 0 to just under 1. Bits of 0x400000 make 1.5, so 0.5.
    const uint32_t bits = 0x3F800000u | (x & 0x7FFFFFu);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f - 1;
}

void FadeRamp::step(float dt)
{
    // A ramp at the end it is moving toward stays put. This also returns before the division when
    // the duration and the elapsed time are both 0.
    if ((dt >= 0 && elapsed >= duration) || (dt < 0 && elapsed <= 0))
        return;
    // A negative step runs the ramp backward. From 0 to 1 over 0.5 seconds, a step of 0.1 at 0.1
    // elapsed gives k = 0.2 / 0.5 and the value 0.4.
    elapsed = std::clamp(elapsed + dt, 0.0f, duration);
    const float k = elapsed / duration;
    value = (1 - k) * from + k * to;
}

// ---- Unit state -------------------------------------------------------------------

AnimNodeUnitState::AnimNodeUnitState(const ClientUnit& unit, std::unique_ptr<vorl::AnimNode> made[4])
    : unit(unit), current(unitAnimState(unit))
{
    // Takes the nodes out of the caller's array, which is left with nulls.
    for (int i = 0; i < 4; ++i)
        children[i] = std::move(made[i]);
}

void AnimNodeUnitState::seek(float seconds)
{
    current = unitAnimState(unit);
    children[current]->seek(seconds);
}

void AnimNodeUnitState::advance(float seconds)
{
    const int32_t previous = current;
    current = unitAnimState(unit);
    // Only the current child advances, so the others stand where they were left. Coming out of the
    // ghost state the new child is sought first; after any other change it goes on from where it
    // stood.
    if (current != previous && previous == AUS_Ghost)
        children[current]->seek(-1.0f);
    children[current]->advance(seconds);
}

// ---- Walk -------------------------------------------------------------------------

AnimWalkNode::AnimWalkNode(const ClientUnit& unit, std::unique_ptr<vorl::AnimNode> idle,
                           std::unique_ptr<vorl::AnimNode> walk, float walkSpeed)
    : unit(unit), idle(std::move(idle)), walk(std::move(walk)), walkSpeed(walkSpeed), random(gSeedClock.load()())
{
}

// The time asked for is ignored. A moving unit starts in full walk at a random point of the clip,
// so units with different seeds do not step in unison.
void AnimWalkNode::seek(float)
{
    if (speed(unit) != 0) {
        phase = Walking;
        walk->seek(random.next() * kRandomStartRange);
    } else {
        phase = Idle;
    }
}

void AnimWalkNode::advance(float dt)
{
    const float s = speed(unit);
    if (s != 0) {
        // Speed returning while the unit stops turns the fade round from the weight it has
        // reached, so the pose does not jump.
        if (phase == Idle || phase == Stopping)
            phase = Starting;
    } else if (phase == Starting || phase == Walking) {
        phase = Stopping;
    }
    // The clip runs in proportion to the speed: at 20 with a walkSpeed of 10, a step of 0.05
    // advances it by 0.1. While stopping the speed is 0, so the walk pose stands still as idle
    // fades in.
    if (!(s == 0 && phase == Idle))
        walk->advance(walkSpeed > 0 ? s * dt / walkSpeed : 0);
    if (phase != Walking)
        idle->advance(dt);
    // A full fade takes a tenth of a second: a step of 0.02 moves the weight by 0.2.
    const float e = std::fabs(dt) * 10;
    if (phase == Stopping) {
        idleWeight += e;
        if (idleWeight >= 1) {
            // Rewound only once idle covers it fully, so the jump is not seen and the next start
            // begins at the clip's beginning.
            walk->seek(0);
            phase = Idle;
            idleWeight = 1;
        }
    } else if (phase == Starting) {
        idleWeight -= e;
        if (idleWeight <= 0) {
            phase = Walking;
            idleWeight = 0;
        }
    }
}

// idleWeight leans toward idle, so walk is the first pose of the blend; the fly node's weight runs
// the other way.
void AnimWalkNode::evaluate(vorl::AnimPose& pose)
{
    if (phase == Idle)
        idle->evaluate(pose);
    else if (phase == Walking)
        walk->evaluate(pose);
    else
        showBlend(*walk, *idle, idleWeight, a, b, pose);
}

// ---- Fly --------------------------------------------------------------------------

AnimFlyNode::AnimFlyNode(const ClientUnit& unit, std::unique_ptr<vorl::AnimNode> idle,
                         std::unique_ptr<vorl::AnimNode> fly, float referenceSpeed)
    : unit(unit), idle(std::move(idle)), fly(std::move(fly)), random(gSeedClock.load()()),
      referenceSpeed(std::max(referenceSpeed, 0.0001f))
{
}

// Signed, and only along the unit's front: sideways motion adds nothing and backward motion is
// negative, which takes the fly weight down to idle.
static float forwardSpeed(const ClientUnit& u) { return 1000 * dot(u.unitState().velocity, forward(u)); }

void AnimFlyNode::seek(float)
{
    const float f = forwardSpeed(unit);
    if (f != 0) {
        phase = Blending;
        weight = std::clamp(f / referenceSpeed, 0.0f, 1.0f);
        fly->seek(random.next() * kRandomStartRange);
    } else {
        phase = Idle;
        weight = 0;
    }
}

void AnimFlyNode::advance(float dt)
{
    const float f = forwardSpeed(unit);
    // Closes a share of the gap each step: at half the reference speed, a weight of 0 and a step
    // of 0.02 give 0.5 * 0.2 = 0.1. The tests below catch an overshoot at either end.
    weight += (f / referenceSpeed - weight) * dt * 10;
    if (weight <= 0) {
        phase = Idle;
        weight = 0;
        return;
    }
    // At exactly the reference speed the weight would only creep toward 1; the snap lets evaluate
    // use the fly pose alone.
    if (weight >= 0.99f) {
        phase = Flying;
        weight = 1;
    } else {
        phase = Blending;
    }
    fly->advance(dt);
}

void AnimFlyNode::evaluate(vorl::AnimPose& pose)
{
    if (phase == Idle)
        idle->evaluate(pose);
    else if (phase == Flying)
        fly->evaluate(pose);
    else
        showBlend(*idle, *fly, weight, a, b, pose);
}

// ---- Toggle -----------------------------------------------------------------------

AnimNodeToggle::AnimNodeToggle(std::unique_ptr<vorl::AnimNode> node0, std::unique_ptr<vorl::AnimNode> node1,
                               FloatFunc func)
    : node0(std::move(node0)), node1(std::move(node1)), func(std::move(func))
{
    // The parameters have the members' names and are already moved from, so the nodes must be
    // reached through this. A child that is no sequence gives null and simply follows the ramp.
    seq0 = dynamic_cast<AnimNodeSequence*>(this->node0.get());
    seq1 = dynamic_cast<AnimNodeSequence*>(this->node1.get());
    ramp.set(this->func());
}

void AnimNodeToggle::seek(float seconds)
{
    ramp.set(func());
    node0->seek(seconds);
    node1->seek(seconds);
}

void AnimNodeToggle::advance(float dt)
{
    const float v = func();
    // A new value starts a new ramp; an unchanged one lets the running ramp go on.
    if (!(v == ramp.to))
        ramp.set(v);
    ramp.step(dt);
    // A sequence playing its own clip takes the node over, node0 before node1, and the other child
    // stands still. The ramp has already stepped, so the weight is up to date when the clip ends.
    if (awayFromIdle(seq0)) {
        node0->advance(dt);
    } else if (awayFromIdle(seq1)) {
        node1->advance(dt);
    } else {
        // During a fade both children advance; at either end only the one that shows does.
        if (ramp.value < 1)
            node0->advance(dt);
        if (ramp.value > 0)
            node1->advance(dt);
    }
}

void AnimNodeToggle::evaluate(vorl::AnimPose& pose)
{
    const float w = ramp.value;
    // The same order of tests as in advance, so the child shown is the one that was moved.
    if (awayFromIdle(seq0))
        node0->evaluate(pose);
    else if (awayFromIdle(seq1))
        node1->evaluate(pose);
    else if (w <= 0)
        node0->evaluate(pose);
    else if (w >= 1)
        node1->evaluate(pose);
    else
        showBlend(*node0, *node1, w, a, b, pose);
}

// ---- Aim blend --------------------------------------------------------------------

void AnimNodeAimBlend::seek(float seconds)
{
    for (vorl::AnimNode* c : {child.get(), down.get(), neutral.get(), up.get()})
        c->seek(seconds);
}

void AnimNodeAimBlend::advance(float seconds)
{
    // All four move together, because evaluate takes differences between the neutral pose and the
    // other two.
    for (vorl::AnimNode* c : {child.get(), down.get(), neutral.get(), up.get()})
        c->advance(seconds);
}

// Adds an offset to the child's pose instead of replacing it: the aim pose minus the neutral one,
// times the weight. With a child translation of 10, neutral 1, down 3 and an aim of -0.5, the
// result is 10 + 2 * 0.5 = 11. Bones outside aimBones keep the child's pose.
void AnimNodeAimBlend::evaluate(vorl::AnimPose& pose)
{
    child->evaluate(pose);
    const float value = aim();
    if (value == 0)
        return;
    vorl::AnimNode& target = value < 0 ? *down : *up;
    const float w = std::fabs(value);
    sizeLike(n, pose);
    sizeLike(t, pose);
    neutral->evaluate(n);
    target.evaluate(t);
    for (int32_t b : aimBones) {
        // The bones were gathered from the skeleton, and the pose may hold fewer.
        if (b < 0 || size_t(b) >= pose.transforms.size())
            continue;
        vorl::BoneTransform& out = pose.transforms[size_t(b)];
        const vorl::BoneTransform& nb = n.transforms[size_t(b)];
        const vorl::BoneTransform& tb = t.transforms[size_t(b)];
        out.translation = out.translation + (tb.translation - nb.translation) * w;
        // Quaternions are summed by component, which loses their unit length; the division below
        // restores it.
        ky::Quat<float> q{out.rotation.x + w * (tb.rotation.x - nb.rotation.x),
                          out.rotation.y + w * (tb.rotation.y - nb.rotation.y),
                          out.rotation.z + w * (tb.rotation.z - nb.rotation.z),
                          out.rotation.w + w * (tb.rotation.w - nb.rotation.w)};
        const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) + kTiny;
        out.rotation = {q.x / len, q.y / len, q.z / len, q.w / len};
    }
}

// ---- Build slots ------------------------------------------------------------------

AnimNodeBuildSlots::AnimNodeBuildSlots(const ClientUnit& unit, std::unique_ptr<vorl::AnimNode> none,
                                       std::vector<std::unique_ptr<vorl::AnimNode>> slots)
    : unit(unit), none(std::move(none)), slots(std::move(slots)), active(this->none.get())
{
    select();
}

void AnimNodeBuildSlots::select()
{
    // The chosen slot is held until its clip is back at idle, even if the build target changes or
    // goes away meanwhile.
    if (awayFromIdle(dynamic_cast<AnimNodeSequence*>(active)))
        return;
    active = none.get();
    if (slots.empty())
        return;
    ClientEntity* entity = unit.findEntityById(unit.unitState().build_target);
    if (!entity)
        return;
    ky::Vec3<float> target;
    if (ClientUnit* u = entity->asUnit())
        target = u->worldPosition();
    else if (ClientProjectile* p = entity->asProjectile())
        target = p->worldPosition();
    else
        return;
    // Each slot covers an equal sector centred on its direction, slot 0 straight ahead. With 4
    // slots a sector is 90 degrees: 40 degrees to either side is slot 0, and 100 gives 100 / 90 +
    // 0.5 = 1.61, slot 1.
    const float sector = kTwoPi / float(slots.size());
    const float half = 0.5f * sector;
    const ky::Vec3<float> p = unit.unitState().pos;
    const ky::Vec3<float> up = p * (1 / (std::sqrt(dot(p, p)) + kTiny));
    const ky::Vec3<float> d = target - p;
    // Up runs from the origin through the unit. Taking the part along it out of d leaves the
    // direction on the ground, so a target's height does not change the slot.
    const ky::Vec3<float> flat = d - up * (dot(up, d) / dot(up, up));
    const ky::Vec3<float> f = forward(unit);
    // Rounding can put the cosine just past 1, where acos gives NaN; hence the clamp.
    float theta = std::acos(std::clamp(dot(flat, f) / (std::sqrt(dot(flat, flat)) + kTiny), -1.0f, 1.0f));
    size_t index = 0;
    if (theta > half) {
        // acos knows no side, so the cross product tells it. With up along z and the front along
        // x, a target toward -y is at 90 degrees and one toward +y at 270.
        if (dot(up, cross(d, f)) < 0)
            theta = kTwoPi - theta;
        index = size_t(theta / sector + 0.5f);
    }
    // Rounding near the last sector's edge could reach the slot count itself; the minimum keeps
    // the index in the list.
    active = slots[std::min(index, slots.size() - 1)].get();
}

void AnimNodeBuildSlots::seek(float seconds)
{
    select();
    active->seek(seconds);
}

void AnimNodeBuildSlots::advance(float seconds)
{
    select();
    active->advance(seconds);
}

// ---- Creators ---------------------------------------------------------------------

std::unique_ptr<vorl::AnimNode> createAnimNodeUnitState(const ClientUnit& unit, AnimTreeUnit& tree,
                                                        ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json)
{
    const ky::Json nodes = json.get("nodes");
    if (nodes.type() != ky::Json::TYPE_Object)
        return nullptr;
    std::unique_ptr<vorl::AnimNode> made[4];
    // The order must match the state values unitAnimState returns, which index the node's
    // children.
    const char* const names[4] = {"being_built", "living", "dead", "ghost"};
    for (int i = 0; i < 4; ++i)
        made[i] = createAnimNode(tree, skeleton, nodes.get(names[i]));
    return std::make_unique<AnimNodeUnitState>(unit, made);
}

std::unique_ptr<vorl::AnimNode> createAnimWalkNode(const ClientUnit& unit, AnimTreeUnit& tree,
                                                   ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json)
{
    auto idle = createAnimNode(tree, skeleton, json.get("node_idle"));
    auto walk = createAnimNode(tree, skeleton, json.get("node_walk"));
    // Without a model the speed is 10, the same default that parseUnitModel uses.
    const vorl::AnimationComponentSpec* model = tree.animComponentSpec();
    return std::make_unique<AnimWalkNode>(unit, std::move(idle), std::move(walk), model ? model->walkSpeed : 10.0f);
}

std::unique_ptr<vorl::AnimNode> createAnimFlyNode(const ClientUnit& unit, AnimTreeUnit& tree,
                                                  ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json)
{
    auto idle = createAnimNode(tree, skeleton, json.get("node_idle"));
    auto fly = createAnimNode(tree, skeleton, json.get("node_fly"));
    const ClientUnitSpec* spec = tree.animUnitSpec();
    // Without navigation this is 0, which the node raises to 0.0001: almost any forward motion
    // then means full flight.
    const float move = spec && spec->navigation ? std::fabs(spec->navigation->move_speed) : 0.0f;
    return std::make_unique<AnimFlyNode>(unit, std::move(idle), std::move(fly), move);
}

std::unique_ptr<vorl::AnimNode> createAnimNodeToggle(const ClientUnit& unit, AnimTreeUnit& tree,
                                                     ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json)
{
    auto node0 = createAnimNode(tree, skeleton, json.get("node_0"));
    auto node1 = createAnimNode(tree, skeleton, json.get("node_1"));
    return std::make_unique<AnimNodeToggle>(std::move(node0), std::move(node1), makeFloatFunc(unit, json.get("func")));
}

std::unique_ptr<vorl::AnimNode> createAnimNodeAimBlend(const ClientUnit& unit, AnimTreeUnit& tree,
                                                       ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json)
{
    auto node = std::make_unique<AnimNodeAimBlend>();
    node->down = createAnimNode(tree, skeleton, json.get("node_aim_down"));
    node->neutral = createAnimNode(tree, skeleton, json.get("node_aim_neutral"));
    node->up = createAnimNode(tree, skeleton, json.get("node_aim_up"));
    node->child = createAnimNode(tree, skeleton, json.get("child"));
    const std::string root = json.get("aim_bone_root").toString("null");
    const double index = json.get("weapon_index").toNumber(0.0);
    // Four weapon records: another index would read past them.
    if (!(index >= 0 && index < 4)) {
        KY_LOG(Error) << "AnimNodeAimBlend - weapon_index [" << index << "] is not 0 to 3";
        return nullptr;
    }
    node->aim = makeAimValueFunc(unit, int32_t(index));
    const int32_t r = skeleton ? skeleton->findBone(root) : -1;
    // A missing bone is logged but the node is still made; with no aim bones it shows its child's
    // pose unchanged.
    if (r < 0) {
        KY_LOG(Error) << "AnimNodeAimBlend - Could not find bone [" << root << "]";
    } else {
        // One pass finds all descendants as long as parents come before their children. With the
        // root at 2, bone 3 under 2 and bone 4 under 3 are taken, and bone 5 under 0 is not. The
        // root itself stays out.
        for (size_t b = size_t(r) + 1; b < skeleton->bones.size(); ++b) {
            const int32_t parent = skeleton->bones[b].parent;
            if (parent == r || node->aimBones.count(parent))
                node->aimBones.insert(int32_t(b));
        }
    }
    return node;
}

std::unique_ptr<vorl::AnimNode> createAnimNodeBuildSlots(const ClientUnit& unit, AnimTreeUnit& tree,
                                                         ky::Ref<vorl::AnimSkeleton> skeleton, const ky::Json& json)
{
    auto none = createAnimNode(tree, skeleton, json.get("no_build_target"));
    const ky::Json list = json.get("slots");
    if (list.type() != ky::Json::TYPE_Array)
        return nullptr;
    std::vector<std::unique_ptr<vorl::AnimNode>> slots;
    // The list's order is the order of the sectors around the unit. An empty list is accepted, and
    // the node then keeps to its no-target child.
    for (uint64_t i = 0; i < list.size(); ++i)
        slots.push_back(createAnimNode(tree, skeleton, list.at(i)));
    return std::make_unique<AnimNodeBuildSlots>(unit, std::move(none), std::move(slots));
}

}  // namespace client
