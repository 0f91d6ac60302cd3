// Order targets as the client shows and builds them: a target's JSON for
// the pages, an order kind's name in the specs' vocabulary, and the
// multi-position targets of a drawn formation with one position and
// orientation for the whole line.
//
//   ky::Json j = targetToJson(order.target);      // {"planetId", "position", "orientation", "type", ...}
//   TargetMessage t = makeMultiPosTarget(planet, points);
//   ky::Vec3<float> anchor;
//   TargetMessage f = makeFacingMultiPosTarget(planet, points, cameraPoint, anchor);
//
// Degenerate input never gives NaN: a line whose inner points all double
// back (no inner tangent) runs from its first point to its last, and a
// basis with a zero-length axis (coincident points, a reference point on
// the line's centre, points along the up axis) gives the identity
// orientation.
//
// Threads: any; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/Vec.h"
#include "trelproto/records/TargetMessage.h"

namespace client {

// {"planetId", "position", "orientation"} and, for kinds Spot to MultiPos,
// "type" with the kind's member ("entity", "radius", "bounds", "endpoint",
// "positions").
ky::Json targetToJson(const TargetMessage& target);

// "Move" ... "MassTeleport" for order kinds 0 to 15; AttackMove (6) and any
// other value log "orderKindToString : unhandled case." and give "Invalid".
std::string orderKindToString(int32_t kind);

// A MultiPos target over the positions (two or more; the caller refuses
// fewer), placed at the line's middle and facing along it.
TargetMessage makeMultiPosTarget(uint32_t planetId, const std::vector<ky::Vec3<float>>& positions);

// The same for a line drawn by the player, facing away from `reference`
// (the camera's side); `anchor` is where the line crosses the plane
// through its centre across its side axis nearest the reference (within
// a cone of its forward axis), else the centre.
TargetMessage makeFacingMultiPosTarget(uint32_t planetId, const std::vector<ky::Vec3<float>>& positions,
                                       const ky::Vec3<float>& reference, ky::Vec3<float>& anchor);

}  // namespace client
