// Where the structures of an area build order go: a grid of positions laid
// over the area target (a circle, a rectangle, a line or a set of points) in
// the target's own frame, each dropped onto the ground, turned to it and
// checked with verifyStructurePlacement.
//
// Grid: rows o and columns m, L = 2 (gap + half extent x) and M = 2 (gap +
// half extent y) apart on the sphere of radius a (the orbit radius for
// Orbital masks, else the surface radius). Grid point (o, m) is the target's
// direction turned by Q(Y, m M / a) Q(X, o L / a), X and Y the target
// orientation's axes; a line turns about the axis from its start towards its
// end instead of X. The rows and columns of each target kind:
//   Sphere (radius r <= a / 2)  rows -n..n, n = trunc(r / L); columns
//                               -w..w, w = trunc(|cos(o / n)| trunc(r / M) + 0.5)
//   Rect (bounds b)             rows 0..trunc(b.x / L), columns 0..trunc(b.y / M);
//                               a negative bound lays nothing
//   Line (end e)                rows 0..trunc(|c - e| / L), column 0
//   MultiPos (points p)         the rows and columns that reach the points,
//                               kept where a structure's circle touches the
//                               polygon of the points in angle coordinates
//   anything else               the single point (0, 0)
// A range is cut to one full turn of the sphere: past it the positions
// would repeat, and an order's hostile bounds must not lay billions.
//
// Orbital masks place every grid point at radius a, accepted without a
// check. Other masks cast from 5 above `maxSurfaceRadius` to 5 below
// `minRadius` (a mask with DeepWater also hits WaterSurface); a miss skips
// the point. The box at the hit, turned to the hit triangle's normal, is
// checked with the full test flag given and layer mismatches counted:
// Valid and OverlapAccepted are accepted, the other answers rejected.
//
// Large circles (a Sphere of radius above a / 2) skip the grid and the
// check: the accepted list is replaced by sampleSurfaceTargets (radius at
// least 2a) or sampleSurfaceTargetsInRadius, spaced by
// trunc(sqrt(trunc(L)^2 + trunc(M)^2)).
//
// No state; only reads the navigation world and the collision geometry. The
// sim thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ky/Vec.h"
#include "planet/StructurePlacement.h"
#include "trelproto/records/TargetMessage.h"

namespace nav {
class NavWorld;
}

namespace qvent {

// Appends every position to `accepted` or `rejected` (except for large
// circles, see above). Results are spot targets with `planetId`, the ground
// point and an orientation whose +Z follows the ground. The predicate is
// taken by value and handed to each placement check.
void sampleAreaTargetPositions(nav::NavWorld& world, const TargetMessage& target, const ky::Vec3<float>& halfExtents,
                               int32_t layerMask, float gap, float orbitRadius, float surfaceRadius,
                               float maxSurfaceRadius, float minRadius, uint32_t planetId,
                               PlacementPredicate predicate, std::vector<TargetMessage>& accepted,
                               std::vector<TargetMessage>& rejected, bool fullTest);

}  // namespace qvent
