/*
 * Turns condition names from animation JSON into small closures that nodes and controls call
 * later. Each factory compares the name and returns or fills in a function; parameters such as
 * "speed" are read once at creation, while the unit's state is read afresh on each call. The
 * closures hold plain pointers to the unit, and some to a playback node, so both must outlive
 * them. Shared helpers define moving, hovering, firing and ghost once for the factories. The
 * functions on playback completion and signed angles serve transitions and aiming.
 */
#include "client/units/anim/UnitStateFuncs.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "client/effects/AnimationWorld.h"
#include "client/units/ClientUnit.h"
#include "ky/Json.h"
#include "ky/Log.h"

namespace client {

namespace {

// Compared with squared speeds, so 0.01 stands for a speed of 0.1 per second.
constexpr float kMoveBound = 0.01f;
constexpr float kTiny = 1.1754944e-38f;
// The model entry's fast and very fast speeds (no spec key changes them).
constexpr float kFastSpeed = 1000, kVeryFastSpeed = 5000;

float dot(const ky::Vec3<float>& a, const ky::Vec3<float>& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(const ky::Vec3<float>& a) { return std::sqrt(dot(a, a)); }
ky::Vec3<float> cross(const ky::Vec3<float>& a, const ky::Vec3<float>& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool attached(const ClientUnit& u) { return u.unitState().attach_parent != -1; }
// The factor 1000 turns the stored velocity into one per second: a stored length of 0.5 is a speed
// of 500.
float speed(const ClientUnit& u) { return 1000 * length(u.unitState().velocity); }
bool ghost(const ClientUnit& u)
{
    // The low three bits as a signed number: 1 to 3 are partly known.
    const int low = u.visibility() & 7;
    // A visibility of 9 has low bits 1 and is a ghost; 12 has low bits 4 and is not, and neither
    // is 0.
    return low >= 1 && low <= 3;
}

// The velocity per second split along the up direction (away from the
// planet's centre) and across it: {tangential², normal²}.
std::pair<float, float> splitVelocity(const ClientUnit& u)
{
    const ky::Vec3<float> p = u.worldPosition();
    // At position {0, 0, 1000} a stored velocity of {0.003, 0, 0.004} becomes {3, 0, 4} per second
    // and gives {9, 16}. At the very centre up is zero, so the whole velocity counts as
    // tangential.
    const ky::Vec3<float> up = p * (1 / (length(p) + kTiny));
    const ky::Vec3<float> v = u.unitState().velocity * 1000.0f;
    const ky::Vec3<float> vn = up * dot(v, up);
    const ky::Vec3<float> vt = v - vn;
    return {dot(vt, vt), dot(vn, vn)};
}
bool movingForward(const ClientUnit& u) { return splitVelocity(u).first > kMoveBound; }
bool hovering(const ClientUnit& u)
{
    // Needs nearly no tangential motion besides a vertical one, so it cannot hold together with
    // movingForward.
    const auto [t, n] = splitVelocity(u);
    return t < kMoveBound && n > kMoveBound;
}

bool firing(const ClientUnit& u)
{
    // Any of the event values 0 to 4 counts as firing, whereas makeUnitEventTest looks for one
    // given value.
    for (const CurveKey<UnitEvent>& e : u.unitState().events.newEvents())
        if (int32_t(e.value) >= 0 && int32_t(e.value) <= 4)
            return true;
    return false;
}

// The sign of the angular velocity along this axis tells the turn: by the right-hand rule,
// positive is counter-clockwise seen from above, which is left.
ky::Vec3<float> localUp(const ClientUnit& u) { return ky::Quat<float>::rotate(u.worldOrientation(), {0, 0, 1}); }

std::string compact(const ky::Json& json)
{
    std::ostringstream out;
    json.write(out, -1);
    return out.str();
}

}  // namespace

FloatFunc makeFloatFunc(const ClientUnit& unit, const ky::Json& json)
{
    const ClientUnit* u = &unit;
    const std::string name = json.toString("BAD_FLOAT_FUNC");
    // Gives 0 while the named condition holds and 1 while it does not. "is_being_built" does not
    // use it and runs the other way, with 1 while the fraction differs from 1.
    auto flag = [](bool zeroWhen) { return zeroWhen ? 0.0f : 1.0f; };
    if (name == "has_build_target")
        return [u, flag] { return flag(u->unitState().build_target != -1); };
    if (name == "is_being_built")
        return [u] { return u->unitState().built_frac != 1 ? 1.0f : 0.0f; };
    if (name == "is_ghost")
        return [u, flag] { return flag(ghost(*u)); };
    if (name == "is_attached")
        return [u, flag] { return flag(attached(*u)); };
    if (name == "has_energy")
        return [u, flag] { return flag(u->powered); };
    if (name == "is_moving")
        return [u, flag] { return flag(speed(*u) > 0); };
    if (name == "not_moving")
        return [u, flag] { return flag(speed(*u) <= 0); };
    if (name == "is_moving_forward")
        return [u, flag] { return flag(movingForward(*u)); };
    if (name == "is_hovering")
        return [u, flag] { return flag(hovering(*u)); };
    KY_LOG(Error) << "Could not make FloatFunc of type: [" << name << "]\n" << compact(json);
    // An unknown name still yields a callable function, a constant 0, so the caller need not test
    // for an empty one.
    return [] { return 0.0f; };
}

// Here 1 means that the condition holds, which opens a fader. An unknown name returns false
// without a log and leaves `out` as it was; the caller reports it.
bool makeFaderFunc(const ClientUnit& unit, const std::string& name, FloatFunc& out)
{
    const ClientUnit* u = &unit;
    if (name == "is_active")
        out = [u] { return !ghost(*u) && u->unitState().built_frac >= 1 ? 1.0f : 0.0f; };
    else if (name == "not_being_built")
        out = [u] { return u->unitState().built_frac >= 1 ? 1.0f : 0.0f; };
    else if (name == "is_dead")
        out = [u] { return u->unitState().health <= 0 ? 1.0f : 0.0f; };
    else
        return false;
    return true;
}

FloatFunc makeAimValueFunc(const ClientUnit& unit, int32_t weaponIndex)
{
    const ClientUnit* u = &unit;
    return [u, weaponIndex] {
        // The clamp keeps rounding just past 1 from making asin return NaN. The result runs from
        // -1 for straight down to 1 for straight up; a z of 0.5 gives 0.5236 / 1.5708, about 0.33.
        const float z = std::clamp(u->weaponAimDirection(weaponIndex).z, -1.0f, 1.0f);
        return std::asin(z) / 1.5707964f;
    };
}

AimDirectionFunc makeAimDirectionFunc(const ClientUnit& unit, int32_t weaponIndex)
{
    const ClientUnit* u = &unit;
    return [u, weaponIndex] { return u->weaponAimDirection(weaponIndex); };
}

UnitPredicate makeUnitEventTest(const ClientUnit& unit, int32_t event)
{
    const ClientUnit* u = &unit;
    return [u, event] {
        for (const CurveKey<UnitEvent>& e : u->unitState().events.newEvents())
            if (int32_t(e.value) == event)
                return true;
        return false;
    };
}

EAnimUnitState unitAnimState(const ClientUnit& unit)
{
    // The order decides between states that overlap: a ghost is a ghost whatever else is known of
    // it, and a half-built unit with no health is still being built.
    if (ghost(unit))
        return AUS_Ghost;
    if (unit.unitState().built_frac < 1)
        return AUS_BeingBuilt;
    return unit.unitState().health > 0 ? AUS_Living : AUS_Dead;
}

bool playbackComplete(const vorl::AnimPlaybackNode& node, vorl::EAnimDirection direction)
{
    // A loop that is still active has no end, so it is not complete at any position.
    if (node.looping && node.loopActive)
        return false;
    if (direction == vorl::AD_Reverse)
        return node.position <= 0;
    // The last frame is the end: 30 frames are complete from position 29 on. Without an animation
    // the bound is -1, so a node at position 0 is complete at once.
    const int32_t frames = node.animation && node.animation->animation ? node.animation->animation->frameCount : 0;
    return node.position >= float(frames - 1);
}

// Asking has a side effect. While the condition holds, the loop is released so the clip can run
// out, and the answer turns true at its end; if the condition lapses first, the loop is switched
// on again and the answer is false.
bool latchedCompletion(vorl::AnimPlaybackNode& node, vorl::EAnimDirection direction, bool condition)
{
    if (condition) {
        // Has to come before the completion test, which refuses a node whose loop is active.
        if (node.looping)
            node.loopActive = false;
        return playbackComplete(node, direction);
    }
    if (node.looping && !node.loopActive)
        node.loopActive = true;
    return false;
}

// Returns false for an unknown name, without a log and with `out` unchanged. The direction matters
// to the completion tests alone, and a null child is allowed.
bool makeTransitionPredicate(const ClientUnit& unit, const std::string& func, const ky::Json& json,
                             vorl::AnimPlaybackNode* child, vorl::EAnimDirection direction, UnitPredicate& out)
{
    const ClientUnit* u = &unit;
    if (func == "has_build_target")
        out = [u] { return u->unitState().build_target != -1; };
    else if (func == "no_build_target")
        out = [u] { return u->unitState().build_target == -1; };
    else if (func == "is_firing")
        out = [u] { return firing(*u); };
    else if (func == "not_firing")
        out = [u] { return !firing(*u); };
    else if (func == "is_firing_and_moving")
        out = [u] { return firing(*u) && speed(*u) > 0; };
    else if (func == "has_energy")
        out = [u] { return u->powered; };
    else if (func == "no_energy")
        out = [u] { return !u->powered; };
    else if (func == "has_full_ammo")
        out = [u] { return u->loopAmmoFraction() >= 1; };
    else if (func == "has_ammo")
        out = [u] {
            // Strictly between empty and full: 0.5 passes, while 1 belongs to "has_full_ammo" and
            // 0 to "has_no_ammo".
            const float f = u->loopAmmoFraction();
            return f > 0 && f < 1;
        };
    else if (func == "has_no_ammo")
        out = [u] { return u->loopAmmoFraction() <= 0; };
    else if (func == "has_full_or_no_ammo")
        out = [u] {
            const float f = u->loopAmmoFraction();
            return f >= 1 || f <= 0;
        };
    else if (func == "true_func")
        out = [] { return true; };
    else if (func == "false_func")
        out = [] { return false; };
    else if (func == "is_attached")
        out = [u] { return attached(*u); };
    else if (func == "not_attached")
        out = [u] { return !attached(*u); };
    else if (func == "is_moving_faster_than") {
        // The bound itself counts as faster, so a speed of 0 passes even for a unit at rest.
        const float bound = float(json.get("speed").toNumber(0.0));
        out = [u, bound] { return speed(*u) >= bound; };
    } else if (func == "is_moving_very_fast")
        out = [u] { return speed(*u) >= kVeryFastSpeed; };
    else if (func == "is_moving_fast")
        out = [u] {
            // The three speed bands do not overlap: 500 is moving, 1000 is fast and 5000 is very
            // fast. "is_moving" is therefore false for a fast unit here, while the float function
            // of that name looks at any speed above 0.
            const float s = speed(*u);
            return s >= kFastSpeed && s < kVeryFastSpeed;
        };
    else if (func == "is_moving")
        out = [u] {
            const float s = speed(*u);
            return s > 0 && s < kFastSpeed;
        };
    else if (func == "is_moving_forward")
        out = [u] { return movingForward(*u); };
    else if (func == "is_hovering")
        out = [u] { return hovering(*u); };
    else if (func == "not_moving")
        out = [u] { return speed(*u) <= 0; };
    else if (func == "is_turning")
        out = [u] { return length(u->angularVelocity) > 0; };
    else if (func == "is_turning_faster_than") {
        // Degrees per second become radians, and squares are compared to save the root: 90 gives
        // about 1.571, squared 2.467. Because of the square, -90 acts like 90.
        const float r = float(json.get("turn_rate").toNumber(0.0)) * 0.017453292f;
        out = [u, r] { return dot(u->angularVelocity, u->angularVelocity) >= r * r; };
    } else if (func == "is_turning_left")
        out = [u] { return dot(u->angularVelocity, localUp(*u)) > 0; };
    else if (func == "is_turning_right")
        out = [u] { return dot(u->angularVelocity, localUp(*u)) < 0; };
    else if (func == "not_turning")
        out = [u] { return length(u->angularVelocity) == 0; };
    else if (func == "anim_complete") {
        // Without a playback child there is nothing to wait for, so the transition may go at once.
        if (child)
            out = [child, direction] { return playbackComplete(*child, direction); };
        else
            out = [] { return true; };
    } else if (func == "no_build_target_and_anim_complete") {
        // Without a child the build target is not looked at either, and the test is simply true.
        if (child)
            out = [u, child, direction] {
                return latchedCompletion(*child, direction, u->unitState().build_target == -1);
            };
        else
            out = [] { return true; };
    } else if (func == "no_energy_and_anim_complete") {
        // Differs from the two tests above when there is no child: this one is then false, so it
        // does not lead to a transition.
        if (child)
            out = [u, child, direction] { return latchedCompletion(*child, direction, !u->powered); };
        else
            out = [] { return false; };
    } else
        return false;
    return true;
}

float signedAngleAbout(const ky::Vec3<float>& from, const ky::Vec3<float>& to, const ky::Vec3<float>& axis)
{
    // Removes the part along the axis, which must have unit length for this, so that only the turn
    // about it is measured. From {1, 0, 0} to {0, 1, 0} about {0, 0, 1} gives about +1.571, and
    // swapping the two gives the negative.
    ky::Vec3<float> a = from - axis * dot(axis, from);
    ky::Vec3<float> b = to - axis * dot(axis, to);
    a = a * (1 / (length(a) + kTiny));
    b = b * (1 / (length(b) + kTiny));
    // Rounding can push the dot product just past 1, where acos would return NaN. Since acos has
    // no sign, the cross product along the axis supplies it.
    const float angle = std::acos(std::clamp(dot(a, b), -1.0f, 1.0f));
    return dot(axis, cross(from, to)) < 0 ? -angle : angle;
}

}  // namespace client
