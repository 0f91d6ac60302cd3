// The geometry of a holodeck's placement and command previews, apart from
// the holodeck so that it can be checked on its own: the ray the previews
// fall back to when the pointer misses the planet, the turn a structure
// takes while it is dragged out from its anchor, and the facing of an area
// command drawn from its anchor. client::Holodeck's previews
// (client/holodeck/HolodeckPicking.cpp) use them; frames are the camera
// planet's (the camera's pose is given in it).
//
// Pure functions; any thread.
#pragma once

#include <optional>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "vorl/geometry/Ray.h"

class UnitSpec;

namespace client {

// The pick ray meets the plane through the origin across the camera's
// forward vector at P; the fallback ray starts there and points at the
// origin. Null when the ray runs along the plane or P is the origin.
std::optional<ky::Ray> fallbackPickRay(const ky::Ray& pick, const ky::Vec3<float>& forward);

// A structure dragged from `anchor` to `hit`: `orientation` (the anchor's,
// normalised) turned about its own up (z) so that its y axis faces away
// from the drag ("flip_drag_orientation": towards it), and a further
// quarter turn about z once the drag is at least max(25, 2 (placement depth
// / 2 + separation)) long, unless "legacy_orientation_hack" is set. The
// separation is "alt_area_build_separation" while alt is held. The
// orientation as it came for a drag that has no direction.
ky::Quat<float> fabDragOrientation(const UnitSpec& spec, const ky::Quat<float>& orientation,
                                   const ky::Vec3<float>& anchor, const ky::Vec3<float>& hit, bool alt);
// Drag length from which fabDragOrientation adds the quarter turn.
float fabDragLineLength(const UnitSpec& spec, bool alt);

// The facing of an area command drawn from `anchor` (oriented
// `anchorOrientation`) to `hit`: a turn about the anchor's local y axis by
// the signed angle, about the anchor's z, between the direction back from
// `hit` and the anchor's y axis. None when `hit` is (nearly) the anchor.
std::optional<ky::Quat<float>> areaCommandOrientation(const ky::Quat<float>& anchorOrientation,
                                                      const ky::Vec3<float>& anchor, const ky::Vec3<float>& hit);

}  // namespace client
