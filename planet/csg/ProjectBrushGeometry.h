// projectBrushGeometry: a brush model laid onto the spherical planet.
//
// The model is placed by the brush's transform, then bent or draped over the
// sphere and the terrain by its projection; mirrored brushes get their winding
// reversed and subtract brushes are turned inside out (winding reversed,
// normals negated), so that behind a face means the same to the CSG for every
// brush. The projections that follow the terrain (BP_Terrain and later) ask
// the surface's heightAt and change nothing without a surface; BP_None and
// values out of range change nothing. A brush origin at the planet centre is
// no valid placement (its up direction is zero).
//
// Threads: reads the source and the surface, writes only the destination.
#pragma once

#include "ky/Mat4.h"
#include "planet/specs/BrushSpec.h"

namespace vorl {
class ManifoldGeometry;
}

class PlanetSurface;

// Fills `destination` from `source`; it ends with its bounds computed and,
// with `withTriangleTree`, its triangle tree built.
void projectBrushGeometry(vorl::ManifoldGeometry& destination, const vorl::ManifoldGeometry& source,
                          BrushProjection projection, BrushOp op, bool mirrored, const ky::Mat4& transform,
                          const PlanetSurface* surface, bool withTriangleTree = true);
