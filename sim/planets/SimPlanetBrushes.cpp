// The "dynamic brushes" step of a SimPlanet: the ground radii recorded once
// the timeline reaches a brush, and the next brush time prepared ahead on the
// builder's update thread.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "history/PlanetHistory.h"
#include "ky/Event.h"
#include "physics/world/PhysicsWorld.h"
#include "planet/PlanetBuilder.h"
#include "sim/planets/SimPlanet.h"
#include "sim/world/SimWorld.h"

namespace {

// A brush time rounded up to a whole tick; the end of time stays there.
int32_t roundUpToTick(int32_t t)
{
    const int64_t d = (int64_t(t) + 99) / 100 * 100;
    return int32_t(std::min<int64_t>(d, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void SimPlanet::updateDynamicBrushes(int32_t t)
{
    if (!builder_)
        return;
    PlanetHistory& h = planetHistory();

    // The brushes up to t are in place: record the ground they leave.
    auto after = brushTimeline.upper_bound(t);
    if (after != brushTimeline.begin()) {
        const int32_t b = std::prev(after)->first;
        if (b > appliedThrough) {
            builder_->doneEvent().wait();
            h.minGroundHeight.appendStep(&h, kMinGroundHeightMask, t, builder_->minRadius);
            h.maxGroundHeight.appendStep(&h, kMaxGroundHeightMask, t, builder_->maxRadius);
            if (physics_) {
                physics_->minGroundRadius = std::max(getMinGroundHeight(), 0.0f);
                physics_->maxGroundRadius = std::max(maxGroundHeight(), 0.0f);
            }
            // A preparation rounded up to a tick that has come is applied
            // with it; counting only the brush's own time would leave the
            // mark behind the preparation for good, and no later brush would
            // ever be prepared.
            appliedThrough = preparedThrough <= t ? std::max(b, preparedThrough) : b;
        }
    }
    if (appliedThrough < preparedThrough)
        return;  // a preparation is still outstanding

    if (after == brushTimeline.end())
        return;
    const int32_t d = roundUpToTick(after->first);
    if (d <= preparedThrough)
        return;
    // The builder starts its update thread only while it holds its CSG and
    // the archetype has terrain; it logs the start.
    builder_->startDynamicBrushUpdate(d);
    preparedThrough = d;
}
