// BrushSurfelCollector: the surfels a projected brush touches, for the water
// collection of flooded brushes. A surfel is touched when the brush's
// front-facing triangles cross the edges of its quad (the quad that
// vorl::CubeSphereGrid::cellIndex names, on the adjoining face for the last
// row and column) or the line from the surfel down to the planet centre.
#pragma once

#include <cstddef>
#include <vector>

namespace vorl {
class ManifoldGeometry;
}

class PlanetSurface;

class BrushSurfelCollector {
public:
    // `geometry` is the brush's projected geometry with its triangle tree; both
    // are borrowed for the collector's life.
    BrushSurfelCollector(const PlanetSurface& surface, const vorl::ManifoldGeometry& geometry);

    // The per-surfel step of a walk of the surfel tree: records the surfel
    // when touched. Always true (go on).
    bool visit(size_t surfelIndex);
    // Walks the surface's surfel tree with the geometry's bounds, visiting
    // every surfel found.
    void collect();

    std::vector<size_t> surfels;  // touched surfel indices, in visit order

private:
    const PlanetSurface& surface;
    const vorl::ManifoldGeometry& geometry;
};
