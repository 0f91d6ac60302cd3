// The client's run-time decals on a built planet: painting a decal spec into
// the planet's virtual texture (one page-mapper decal per result brush the
// decal's projection meets) and taking it off again, and the merge of the
// page rectangles a decal touched, which are drawn again.
//
// Rectangles are page space (the unit square of the planet's virtual
// texture), as the page mapper's CornerRect: min x, min y, max x, max y.
//
// Threads: addDynamicDecal runs while the builder is idle, on a worker of the
// background pool or on the main thread, one at a time per planet (the page
// mapper's material cache has no lock; the caller serialises);
// removeDynamicDecal runs anywhere. The record's own mutex guards its lists.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "vorl/geometry/CornerQuadtree.h"

class PlanetBuilder;
struct DecalSpec;

namespace client {

// What one decal left on one planet.
struct DynamicDecalRecord {
    std::mutex lock;                          // guards the two lists
    std::vector<int32_t> ids;                 // page-mapper decal ids; 0: a piece that met no triangle
    std::vector<vorl::CornerRect> regions;    // merged page rectangles under the pieces
};

// Paints `spec` at `position` (planet frame) turned by `orientation`, its
// projection along `normal`, onto the result brushes within the decal's
// reach. The record receives the new lists; what it held before is taken
// off the planet (a record is never refilled with its old decals still
// drawn). Nothing for an archetype without terrain, a builder without a CSG
// or a page mapper, or a spec without a material.
void addDynamicDecal(PlanetBuilder& builder, const DecalSpec& spec, const ky::Vec3<float>& position,
                     const ky::Quat<float>& orientation, const ky::Vec3<float>& normal, DynamicDecalRecord& record);
// Takes the record's decals off the planet and empties it; an empty record
// does nothing.
void removeDynamicDecal(PlanetBuilder& builder, DynamicDecalRecord& record);

// Overlapping rectangles merged into their union, passes repeated until one
// merges nothing. Rectangles that only share an edge stay apart.
void reduceOverlaps(const std::vector<vorl::CornerRect>& in, std::vector<vorl::CornerRect>& out);
// The pages under the rectangles are drawn again.
void invalidateRegions(PlanetBuilder& builder, const std::vector<vorl::CornerRect>& regions);

}  // namespace client
