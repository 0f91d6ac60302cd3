// The infos of the entity kinds and QVObjectInfoFactory, which picks the
// kind's info by the history's entity type code (0 army to 13 blip; any
// other code gets none).
//
// An info fills its state when it is made and samples it again at every
// update: step curves give the value of the last key at or before the
// displayed time (whole units), linear curves interpolate, a unit's
// velocity is the slope of its position curve, and event curves keep a
// window of the last 500 units (or the frame's step, when longer). Its
// validity interval tells the viewpoint how long the sampled state holds.
//
// A curve the history holds no key of cannot be sampled: the info notes its
// name (emptyCurve) and leaves that field as it was; the viewpoint drops
// such an info (logged) instead of showing a half-filled state.
//
// Threads: the client's per-frame stream step.
#pragma once

#include <memory>

#include "client/viewpoint/ViewpointObject.h"

namespace client {

class QVObjectInfoFactory final : public ViewpointObjectInfoFactory {
public:
    std::unique_ptr<ViewpointObjectInfo> createInfo(const EntityHistory& history, const TimescopeTime& time) override;
};

}  // namespace client
