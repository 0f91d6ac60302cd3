/*
 * Builds bone edits from JSON and applies them to a unit's local matrices. The factory at the end
 * passes the "type" string to one creator, turns a runtime error into null and logs the failure; a
 * fader goes back through the same factory for its child, so controls nest. At run time seek sets
 * a control's state, advance moves it on by a time step, and apply multiplies the edit onto the
 * right of one bone's local matrix. Apply works from what advance left behind, so advance comes
 * first in a step. An aim control rebuilds its model matrix from the locals, so it sees edits made
 * before it.
 */
#include "client/units/anim/AnimSkeletonControls.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "client/units/ClientUnit.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "trelproto/records/UnitEvents.h"
#include "vorl/resources/VexaRecords.h"

namespace client {

namespace {

// Added to a length before dividing, so a zero vector normalises to zero and not to NaN: 1 / kTiny
// is still finite, and 0 times it is 0.
constexpr float kTiny = 1.1754944e-38f;
constexpr float kDegrees = 0.017453292f;

std::string compact(const ky::Json& json)
{
    std::ostringstream out;
    json.write(out, -1);
    return out.str();
}

ky::Vec3<float> normalise(const ky::Vec3<float>& v)
{
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return v * (1 / (len + kTiny));
}

// The bone's model matrix as edited so far, without the root transform.
ky::Mat4 modelMatrix(const vorl::AnimSkeleton& skeleton, int32_t bone, const std::vector<ky::Mat4>& locals)
{
    // Each parent is multiplied on the left, so the product grows from the bone up to its root.
    // The walk ends at a negative parent or at one without a local matrix; the guard ends it after
    // 4096 steps should the parent links form a loop.
    ky::Mat4 m = locals[size_t(bone)];
    int guard = 0;
    for (int32_t b = skeleton.bones[size_t(bone)].parent; b >= 0 && size_t(b) < locals.size() && guard < 4096;
         b = skeleton.bones[size_t(b)].parent, ++guard)
        m = locals[size_t(b)] * m;
    return m;
}

// The controls that edit a bone ask this first in apply, because the matrices handed in may be
// fewer than the bones known when the control was made. The null test has to stay in front of the
// read through the skeleton.
bool usable(const ky::Ref<vorl::AnimSkeleton>& skeleton, int32_t bone, const std::vector<ky::Mat4>& locals)
{
    return skeleton && bone >= 0 && size_t(bone) < locals.size() && size_t(bone) < skeleton->bones.size();
}

// Matches the exact lower-case spelling, so "X" or "+x" is refused. On failure `out` keeps the
// value it had.
bool parseAxis(const std::string& text, ky::Vec3<float>& out)
{
    struct Axis {
        const char* name;
        ky::Vec3<float> v;
    };
    static const Axis kAxes[] = {{"x", {1, 0, 0}}, {"-x", {-1, 0, 0}}, {"y", {0, 1, 0}},
                                 {"-y", {0, -1, 0}}, {"z", {0, 0, 1}}, {"-z", {0, 0, -1}}};
    for (const Axis& a : kAxes)
        if (text == a.name) {
            out = a.v;
            return true;
        }
    return false;
}

ky::Vec3<float> vec3(const ky::Json& json)
{
    // Anything but an array reads as zero, so a giblet whose range is not an array is thrown with
    // exactly its base values.
    if (json.type() != ky::Json::TYPE_Array)
        return {0, 0, 0};
    return {float(json.at(0).toNumber(0.0)), float(json.at(1).toNumber(0.0)), float(json.at(2).toNumber(0.0))};
}

int32_t weaponIndex(const ky::Json& json, bool& ok)
{
    const double index = json.get("weapon_index").toNumber(0.0);
    // Tested before the cast, since converting a double that does not fit an int is undefined.
    // -0.5 gives 0, 3.9 gives 3, 4 is refused, and NaN fails both comparisons.
    ok = index > -1 && index < 4;  // truncated toward zero: four weapon records
    return ok ? int32_t(index) : 0;
}

// A creator's failure: its reason, then the JSON.
std::nullptr_t refuse(const std::string& reason, const ky::Json& json)
{
    KY_LOG(Error) << reason << "\n" << compact(json);
    // nullptr_t converts to any unique_ptr, so a creator can return the call to refuse directly.
    return nullptr;
}

int32_t gGibletCount = 0;  // giblets made so far (main thread)

// An unknown type gives null without a reason; the factory's own message then names the type.
std::unique_ptr<vorl::AnimSkeletonControl> create(const ClientUnit& unit, const ky::Ref<vorl::AnimSkeleton>& skeleton,
                                                  const std::string& type, const ky::Json& json)
{
    auto findBone = [&](const char* key) {
        // Without a skeleton each lookup gives -1, so the types that need a bone are refused.
        return skeleton ? skeleton->findBone(json.get(key).toString("null")) : -1;
    };
    if (type == "fader") {
        auto f = std::make_unique<AnimSkeletonControlFader>();
        if (!makeFaderFunc(unit, json.get("lerp_func").toString("null"), f->lerp))
            return refuse("createAnimSkeletonControlFader - Could not build target func with data.", json);
        // When the child fails, the nested call has already logged why, so the fader adds no
        // reason of its own.
        f->child = createAnimSkeletonControl(unit, skeleton, json.get("child"));
        if (!f->child)
            return nullptr;
        // Starts at the condition's present value, so a fader made while its condition holds lets
        // the child act at once instead of ramping up first.
        f->ramp.set(f->lerp());
        return f;
    }
    if (type == "procedural_aim" || type == "procedural_aim_yaw_pitch") {
        const int32_t bone = findBone("rotation_bone");
        if (bone < 0)
            return refuse("createAnimSkeletonControlProceduralAim - Could not find bone: [" +
                              json.get("rotation_bone").toString("null") + "]",
                          json);
        bool ok = false;
        const int32_t index = weaponIndex(json, ok);
        if (!ok)
            return refuse("createAnimSkeletonControlProceduralAim - weapon_index is not 0 to 3", json);
        if (type == "procedural_aim_yaw_pitch") {
            auto c = std::make_unique<AnimControlProceduralAimYawPitch>();
            c->bone = bone;
            c->aim = makeAimDirectionFunc(unit, index);
            return c;
        }
        auto c = std::make_unique<AnimControlProceduralAim>();
        const std::string axis = json.get("rotation_axis").toString("null");
        if (!parseAxis(axis, c->axis))
            return refuse("createAnimSkeletonControlProceduralAim - Invalid rotation axis: [" + axis + "]", json);
        c->bone = bone;
        c->aim = makeAimDirectionFunc(unit, index);
        return c;
    }
    if (type == "recoil") {
        const int32_t bone = findBone("bone");
        if (bone < 0)
            return refuse("createAnimSkeletonControlRecoil - Could not find bone: [" +
                              json.get("bone").toString("null") + "]",
                          json);
        auto c = std::make_unique<AnimControlProceduralRecoil>();
        c->bone = bone;
        c->distance = float(json.get("recoil_dist").toNumber(0.0));
        // A distance of 2 and a restore time of 0.5 give -4 per second. A negative distance gives
        // a positive speed, so either sign leads back to 0.
        const float restore = float(json.get("restore_time").toNumber(0.0));
        // No restore time: back at once (the division would be infinite or NaN).
        c->restoreSpeed = restore > 0 ? -c->distance / restore : -std::numeric_limits<float>::infinity();
        // An unreadable direction does not refuse the control: it falls back to +y, opposite to a
        // bone's forward -y.
        if (!parseAxis(json.get("recoil_dir").toString("null"), c->direction))
            c->direction = {0, 1, 0};
        UnitEvent event = UnitEvent::Fired;
        if (unitEventFromString(json.get("unit_event").toString("Fired"), event))
            c->trigger = makeUnitEventTest(unit, int32_t(event));
        else
            c->trigger = [] { return false; };  // a name no event has never fires
        return c;
    }
    if (type == "giblet") {
        const int32_t bone = findBone("bone");
        if (bone < 0)
            return refuse("createAnimSkeletonControlGiblet - Could not find bone: [" + json.get("bone").toString("null") +
                              "]",
                          json);
        // The count keeps apart giblets made for one unit within the same second. The sum is
        // unsigned, so an overflow wraps instead of being undefined.
        const int32_t seed = int32_t(uint32_t(unit.id()) + uint32_t(std::time(nullptr)) + uint32_t(gGibletCount++));
        auto c = std::make_unique<AnimControlGiblet>(unit, seed, bone);
        c->baseVelocity = vec3(json.get("velocity"));
        c->velocityRange = vec3(json.get("velocity_range"));
        c->baseAngular = vec3(json.get("angular_velocity"));
        c->angularRange = vec3(json.get("angular_velocity_range"));
        c->gravity = float(json.get("gravity").toNumber(0.0));
        c->drag = float(json.get("drag").toNumber(0.0));
        // Has to follow the assignments above, because launch draws from the base and range
        // fields.
        c->launch();
        return c;
    }
    return nullptr;
}

}  // namespace

// ---- Fader ------------------------------------------------------------------------

void AnimSkeletonControlFader::seek(float seconds)
{
    // A seek takes a changed value at once, with no ramp. The child is sought even while the value
    // is 0, so it is in place when the fader opens.
    const float v = lerp();
    if (!(v == ramp.to))
        ramp.set(v);
    child->seek(seconds);
}

void AnimSkeletonControlFader::advance(float dt)
{
    const float v = lerp();
    if (!(v == ramp.to)) {
        // Ramps from the present value, so a condition that flips midway causes no jump: turned
        // back at 0.4, the value runs from 0.4 to 0 over a fresh 0.1 s.
        ramp.from = ramp.value;
        ramp.to = v;
        ramp.elapsed = 0;
        ramp.duration = 0.1f;
    }
    // Stepped before the test, so the child runs in the same step in which the value leaves 0.
    // While the value is 0 the child stands still; a recoil below it does not ask its trigger
    // then, and events of that time cause no kick.
    ramp.step(dt);
    if (ramp.value != 0)
        child->advance(dt);
}

void AnimSkeletonControlFader::apply(const ky::Ref<vorl::AnimSkeleton>& skeleton, const ky::Mat4& parent,
                                     std::vector<ky::Mat4>& locals)
{
    // The value is a gate and not a weight: at 0.1 the child's edit is applied in full.
    if (ramp.value != 0)
        child->apply(skeleton, parent, locals);
}

// ---- Aim --------------------------------------------------------------------------

void AnimControlProceduralAim::apply(const ky::Ref<vorl::AnimSkeleton>& skeleton, const ky::Mat4&,
                                     std::vector<ky::Mat4>& locals)
{
    if (!usable(skeleton, bone, locals))
        return;
    const ky::Mat4 m = modelMatrix(*skeleton, bone, locals);
    // Forward and axis go to model space through the bone's present matrix, so the angle is what
    // is left to turn from this pose, not an absolute heading.
    const ky::Vec3<float> forward = m.transformDir({0, -1, 0});
    const ky::Vec3<float> axisModel = m.transformDir(axis);
    const float angle = signedAngleAbout(forward, aim(), axisModel);
    // Multiplying on the right turns the bone in its own frame, which is why the untransformed
    // axis is used here and not axisModel.
    locals[size_t(bone)] = locals[size_t(bone)] * ky::Mat4::rotation(normalise(axis), angle);
}

void AnimControlProceduralAimYawPitch::apply(const ky::Ref<vorl::AnimSkeleton>& skeleton, const ky::Mat4&,
                                             std::vector<ky::Mat4>& locals)
{
    if (!usable(skeleton, bone, locals))
        return;
    const ky::Mat4 m = modelMatrix(*skeleton, bone, locals);
    const ky::Vec3<float> forward = m.transformDir({0, -1, 0});
    const ky::Vec3<float> zAxis = m.transformDir({0, 0, 1});
    const ky::Vec3<float> xAxis = m.transformDir({1, 0, 0});
    const ky::Vec3<float> target = aim();
    // Yaw is measured first and brings forward as near to the target as a turn about z can. Pitch
    // is then measured from the turned direction, so it covers only what yaw left over.
    const float yaw = signedAngleAbout(forward, target, zAxis);
    ky::Vec3<float> turned = forward;
    // A yaw below about 0.00002 radians leaves forward as it is.
    if (std::fabs(std::sin(yaw / 2)) >= 1e-5f)
        turned = ky::Quat<float>::rotate(ky::Quat<float>::fromAxisAngle(normalise(zAxis), yaw), forward);
    const float pitch = signedAngleAbout(turned, target, xAxis);
    // Components are x, y, z, w with the sine and cosine of half the angle: a yaw of 90 degrees
    // gives {0, 0, 0.7071, 0.7071}.
    const ky::Quat<float> qYaw{0, 0, std::sin(yaw / 2), std::cos(yaw / 2)};
    const ky::Quat<float> qPitch{std::sin(pitch / 2), 0, 0, std::cos(pitch / 2)};
    // Yawed about the bone's z, then pitched about its x (q applies qYaw
    // first), in the bone's own frame.
    locals[size_t(bone)] = locals[size_t(bone)] * ky::Quat<float>::toMat4(qPitch * qYaw);
}

// ---- Recoil -----------------------------------------------------------------------

void AnimControlProceduralRecoil::advance(float dt)
{
    // A new event sets the full distance again, even in the middle of a restore, so quick shots do
    // not add up. The restore below runs in the same step: distance 2 at -4 per second with dt 0.1
    // leaves 1.6.
    if (trigger && trigger())
        offset = distance;
    if (offset != 0) {
        // The infinite speed is handled apart, because a dt of 0 times infinity would be NaN.
        const float next = std::isinf(restoreSpeed) ? 0.0f : offset + dt * restoreSpeed;
        // The bounds are ordered for either sign of distance. An overshoot ends at exactly 0 (0.2
        // - 0.4 becomes 0), after which advance and apply have nothing to do until the next
        // trigger.
        offset = std::clamp(next, std::min(0.0f, distance), std::max(0.0f, distance));
    }
}

void AnimControlProceduralRecoil::apply(const ky::Ref<vorl::AnimSkeleton>& skeleton, const ky::Mat4&,
                                        std::vector<ky::Mat4>& locals)
{
    if (offset == 0 || !usable(skeleton, bone, locals))
        return;
    locals[size_t(bone)] = locals[size_t(bone)] * ky::Mat4::fromTranslation(direction * offset);
}

// ---- Giblet -----------------------------------------------------------------------

AnimControlGiblet::AnimControlGiblet(const ClientUnit& unit, int32_t seed, int32_t bone)
    : unit(&unit), seed(seed), bone(bone)
{
}

void AnimControlGiblet::launch()
{
    // Seeded anew on each launch, so one giblet repeats the same throw every time. The order of
    // the draws, z before y before x, is part of that: changing it changes the throw a seed gives.
    AnimRandom random{uint32_t(seed)};
    // Base 10 and range 2 with a random 0.75 give 8 + 3 = 11; a random 0.5 gives the base itself.
    auto draw = [&](float base, float range) { return base - range + random.next() * 2 * range; };
    offset = rotation = {0, 0, 0};
    velocity.z = draw(baseVelocity.z, velocityRange.z);
    velocity.y = draw(baseVelocity.y, velocityRange.y);
    velocity.x = draw(baseVelocity.x, velocityRange.x);
    angularVelocity.z = draw(baseAngular.z, angularRange.z) * kDegrees;
    angularVelocity.y = draw(baseAngular.y, angularRange.y) * kDegrees;
    angularVelocity.x = draw(baseAngular.x, angularRange.x) * kDegrees;
    active = true;
}

void AnimControlGiblet::seek(float)
{
    // A piece that has come to rest stays there while the unit is dead. In the other cases a seek
    // starts the throw over from a zero offset.
    if (!active && unit->unitState().health <= 0)
        return;
    launch();
}

void AnimControlGiblet::advance(float dt)
{
    if (!active)
        return;
    // The translation of the inverse is the world origin seen from the unit, so its direction is
    // the way to fall. Velocity is updated before offset, so this step's gravity already counts in
    // this step's move.
    const ky::Vec3<float> p = ky::Mat4::affineInverse(unit->worldTransform()).translation();
    velocity = velocity + normalise(p) * (gravity * dt);
    offset = offset + velocity * dt;
    // Drag slows the spin alone; the velocity has none.
    angularVelocity = angularVelocity - angularVelocity * (drag * dt);
    rotation = rotation + angularVelocity * dt;
    const ky::Vec3<float> d = offset - p;
    // The piece stops within 100 units of the world origin. A unit standing exactly there has a
    // zero p, so it gets neither a pull nor this landing test.
    if ((p.x * p.x + p.y * p.y + p.z * p.z) != 0 && std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) < 100)
        active = false;
}

void AnimControlGiblet::apply(const ky::Ref<vorl::AnimSkeleton>& skeleton, const ky::Mat4&,
                              std::vector<ky::Mat4>& locals)
{
    if (!usable(skeleton, bone, locals))
        return;
    // `active` is not asked here, so a landed piece keeps its last offset and rotation. In the
    // product the turn about z is applied first, then y, then x.
    const ky::Quat<float> qx = ky::Quat<float>::fromAxisAngle({1, 0, 0}, rotation.x);
    const ky::Quat<float> qy = ky::Quat<float>::fromAxisAngle({0, 1, 0}, rotation.y);
    const ky::Quat<float> qz = ky::Quat<float>::fromAxisAngle({0, 0, 1}, rotation.z);
    locals[size_t(bone)] = locals[size_t(bone)] * ky::Quat<float>::toMat4(qx * qy * qz, offset);
}

// ---- Factory ----------------------------------------------------------------------

std::unique_ptr<vorl::AnimSkeletonControl> createAnimSkeletonControl(const ClientUnit& unit,
                                                                     const ky::Ref<vorl::AnimSkeleton>& skeleton,
                                                                     const ky::Json& json)
{
    // JSON that is not an object gets a type no creator matches, so it ends in the common failure
    // message below.
    const std::string type = json.type() == ky::Json::TYPE_Object ? json.get("type").toString("null") : "BAD_DATA";
    std::unique_ptr<vorl::AnimSkeletonControl> control;
    try {
        // Only runtime errors become a logged null; an exception of another kind passes on to the
        // caller.
        control = create(unit, skeleton, type, json);
    } catch (const std::runtime_error& e) {
        std::ostringstream indented;
        json.write(indented, 4);
        KY_LOG(Error) << "createAnimSkeletonControl exception: " << e.what();
        KY_LOG(Error) << "Offending json: " << indented.str();
        control = nullptr;
    }
    if (!control)
        KY_LOG(Error) << "Could not create skeleton control of type: [" << type << "] for unit: ["
                      << unit.animUnitName() << "]\n"
                      << compact(json);
    return control;
}

}  // namespace client
