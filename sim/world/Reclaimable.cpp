/*
 * Keeps the remaining and total reclaim values as impulses on two bound curves; reclaim samples
 * the remaining curve, writes back what is left and signals when that reaches zero.
 */
#include "sim/world/Reclaimable.h"

#include <algorithm>

#include "ky/Log.h"

Reclaimable::Reclaimable(CurveBinding<LinearCurve<float>> remaining, CurveBinding<LinearCurve<float>> total,
                         int32_t time, FullyReclaimed onFullyReclaimed)
    : remaining(remaining), total(total), onFullyReclaimed(std::move(onFullyReclaimed))
{
    total.curve->appendImpulse(total.history, total.mask, time, 1.0f);
    remaining.curve->appendImpulse(remaining.history, remaining.mask, time, 0.0f);
}

Reclaimable::Reclaimable(CurveBinding<LinearCurve<float>> remaining, CurveBinding<LinearCurve<float>> total,
                         FullyReclaimed onFullyReclaimed)
    : remaining(remaining), total(total), onFullyReclaimed(std::move(onFullyReclaimed))
{
}

// Writes the total curve only; what remains is left as it was.
void Reclaimable::setTotalReclaimValue(float amount, int32_t time)
{
    // Also refuses NaN, which the curve would refuse less politely.
    if (!(amount > 0)) {
        KY_LOG(Error) << "Reclaimable::setTotalReclaimValue given bad amount [" << amount << "]";
        amount = 1;
    }
    total.curve->appendImpulse(total.history, total.mask, time, amount);
}

float Reclaimable::reclaim(float amount, int32_t time)
{
    float current = remaining.curve->sample(time);
    float left = std::max(current - amount, 0.0f);
    // Nothing is appended when the value stays the same, as when the curve is already at 0.
    if (left != current)
        remaining.curve->appendImpulse(remaining.history, remaining.mask, time, left);
    // Also true if nothing remained before the call, so reclaiming from 0 returns 0 and still runs
    // the callback.
    if (left <= 0) {
        if (onFullyReclaimed)
            onFullyReclaimed(time);
        // Set after the callback, which therefore still sees false and must not destroy this
        // object.
        fullyReclaimed = true;
    }
    return current - left;
}
