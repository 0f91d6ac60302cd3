/*
 * Holds what tools share: recording yaw and pitch into the unit's history and reading them back,
 * plus the angle and time arithmetic behind it. Angles live on a circle with a seam at ±pi, so
 * turning and recording both take care to cross it the short way. The recording methods do nothing
 * for a record index outside the history's slots.
 */
#include "sim/tools/SimTool.h"

#include <cmath>

#include "history/LinearCurve.h"
#include "history/UnitHistory.h"
#include "vorl/fs/ChangeWatcher.h"

namespace {
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
// An axis whose range reaches this far is unlimited: it turns through the seam.
constexpr float kUnlimitedRange = kPi - 0.0001f;
}  // namespace

SimTool::SimTool(SimWorld* world, SimUnit* unit, const ToolSpec* spec, int32_t recordIndex)
    : world_(world), unit_(unit), spec_(spec), recordIndex_(recordIndex)
{
}

SimTool::~SimTool()
{
    if (specWatcher_)
        specWatcher_->cancel();
    specWatcher_ = nullptr;
}

// Empty defaults, so a tool overrides only the phases it has work for.
void SimTool::tick(int32_t, int32_t) {}
void SimTool::act(int32_t, int32_t) {}
void SimTool::turn(int32_t, int32_t) {}

void SimTool::recordAngles(int32_t from, int32_t to, UnitHistory& history, float yaw, float pitch) const
{
    if (recordIndex_ < 0 || recordIndex_ >= UnitHistory::kWeaponSlots)
        return;
    LinearCurve<float>& yawCurve = history.weaponYaw[recordIndex_];
    LinearCurve<float>& pitchCurve = history.weaponPitch[recordIndex_];
    // A fresh curve starts from the angle it is given.
    const float oldYaw = yawCurve.empty() ? yaw : yawCurve.sample(from);
    // The segment starts from the curve's own value at `from`, not from an angle the tool
    // remembers, so it joins what was recorded before.
    appendWrappedAngleSegment(yawCurve, &history, kToolYawMask << recordIndex_, from, oldYaw, to, yaw);
    const float oldPitch = pitchCurve.empty() ? pitch : pitchCurve.sample(from);
    appendWrappedAngleSegment(pitchCurve, &history, kToolPitchMask << recordIndex_, from, oldPitch, to, pitch);
}

void SimTool::prefetchRecord(const UnitHistory& history) const
{
    if (recordIndex_ < 0 || recordIndex_ >= UnitHistory::kWeaponSlots)
        return;
    fetchLastKey(history.weaponYaw[recordIndex_]);
    fetchLastKey(history.weaponPitch[recordIndex_]);
}

void SimTool::recordedAngles(int32_t t, const UnitHistory& history, float& yaw, float& pitch) const
{
    if (recordIndex_ < 0 || recordIndex_ >= UnitHistory::kWeaponSlots)
        return;
    // An empty curve leaves the caller's angle untouched.
    if (const LinearCurve<float>& c = history.weaponYaw[recordIndex_]; !c.empty())
        yaw = c.sample(t);
    if (const LinearCurve<float>& c = history.weaponPitch[recordIndex_]; !c.empty())
        pitch = c.sample(t);
}

float wrapAngle(float x)
{
    // Shifting by pi lets fmod wrap at the seam; fmod keeps the sign of its input, hence the
    // correction below. 3.5 becomes about -2.783, and pi itself becomes -pi.
    float r = std::fmod(x + kPi, kTwoPi);
    if (r < 0)
        r += kTwoPi;
    return r - kPi;
}

float turnAngleStep(float current, float desired, float range, float rate, float dt)
{
    float delta;
    if (range >= kUnlimitedRange) {
        // From 3.0 to -3.0 the raw difference is -6.0, but wrapped it is about +0.283, across the
        // seam. A limited axis must not cross, so it goes back through 0.
        delta = wrapAngle(desired - current);
    } else {
        const float clamped = desired < -range ? -range : desired > range ? range : desired;
        delta = clamped - current;
    }
    const float maxStep = dt * rate;
    if (std::fabs(delta) > maxStep)
        delta = delta < 0 ? -maxStep : maxStep;
    return wrapAngle(current + delta);
}

void appendWrappedAngleSegment(LinearCurve<float>& curve, EntityHistory* history, uint64_t mask, int32_t from,
                               float oldValue, int32_t to, float newValue)
{
    const float lo = std::fmin(oldValue, newValue);
    const float hi = std::fmax(oldValue, newValue);
    const float direct = std::fabs(hi - lo);
    // Length of the way across the seam, for angles within -pi..pi: 3.0 to -3.0 gives about 0.283
    // against 6.0 direct. A linear curve would otherwise sweep nearly a full circle.
    const float seam = std::fabs(kPi - hi) + std::fabs(-kPi - lo);
    if (seam >= direct) {
        curve.appendSegment(history, mask, from, oldValue, to, newValue);
        return;
    }
    // The short way crosses the seam: down through -pi when the angle grows,
    // up through +pi when it shrinks.
    const bool down = oldValue < newValue;
    const float firstLeg = down ? std::fabs(-kPi - oldValue) : std::fabs(kPi - oldValue);
    const float perMs = seam / float(to - from);
    // Splits the time in proportion to the distance, to the nearest millisecond. For 3.0 to -3.0
    // over 100 ms, the curve reaches pi at 50 and goes on from -pi.
    const int32_t h = int32_t(std::floor(firstLeg / perMs + 0.5f));
    const int32_t t = from + h;
    if (h != 0) {
        curve.appendSegment(history, mask, from, oldValue, t, down ? -kPi : kPi);
        // Rounding left no time for a second leg, so the new value is set at `to` directly.
        if (t >= to) {
            curve.appendImpulse(history, mask, to, newValue);
            return;
        }
    }
    curve.appendSegment(history, mask, t, down ? kPi : -kPi, to, newValue);
}

int32_t addSecondsSaturated(int32_t time, float seconds)
{
    // Fractions of a millisecond are dropped, and the sum is made in double so it cannot overflow:
    // 1000 plus 1.5 s gives 2500.
    const double ms = std::trunc(double(seconds * 1000.0f));
    const double sum = double(time) + ms;
    // Written as a negation so that NaN also yields the maximum.
    if (!(sum < 2147483647.0))
        return 2147483647;
    if (sum < -2147483648.0)
        return time;
    return int32_t(sum);
}
