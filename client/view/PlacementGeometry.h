// The geometry the view's structure placement and the pages' build-location
// fix-up share: radial directions, placement boxes and their orientations,
// the ground along a segment, the standing structures under a footprint and
// the planets a spec may be built on. Both must agree on every one of them,
// or a ghost the player sees as buildable would be refused when its location
// is fixed up.
//
// Threads: the main thread (the planet's nav and physics worlds are read
// there).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ky/Quat.h"
#include "ky/Vec.h"
#include "vorl/geometry/OBB.h"

class UnitSpec;

namespace nav {
class NavStructure;
}

namespace client {

class ClientPlanet;
class ClientUnit;

namespace placement {

// p scaled to unit length (zero stays zero).
ky::Vec3<float> directionOf(const ky::Vec3<float>& p);
// The box at `centre` with half extents `half`, its axes the orientation's
// (normalised first: orientations from pages need not be unit length).
ky::OBB boxAt(const ky::Vec3<float>& centre, const ky::Vec3<float>& half, const ky::Quat<float>& orientation);
// The orientation whose local axes are the box's.
ky::Quat<float> orientationOf(const ky::OBB& box);
// Half the structure's placement box: its placement size across, its mesh
// height up.
ky::Vec3<float> halfExtentsOf(const UnitSpec& spec);

struct SurfaceHit {
    bool hit = false;
    ky::Vec3<float> point{0, 0, 0};
    ky::Vec3<float> normal{0, 0, 0};  // outward; zero when the hit has no triangle
    bool hasNormal() const { return normal.x != 0 || normal.y != 0 || normal.z != 0; }
};
// The first hit of the planet's collision geometry on the segment from
// `from` to `to` in the layers (deep water also stops on the water's
// surface); an empty mask is logged and hits nothing.
SurfaceHit segmentHit(ClientPlanet& planet, const ky::Vec3<float>& from, const ky::Vec3<float>& to, int32_t layers);

// The planets' standing structures by their placement boxes. The client's
// structure bodies never step through the physics world's layers, so the
// physics world's tree does not hold them; the nav world's structure list
// does, with the boxes, but a ghost tests it every frame, a few times over.
// So each planet's list is filed in a tree of their bounds, made again
// when the list changed since (its stamp moved on): once per structure
// built or lost, where a scan costs every structure on every test.
class StructureIndex {
public:
    StructureIndex();
    ~StructureIndex();
    StructureIndex(const StructureIndex&) = delete;
    StructureIndex& operator=(const StructureIndex&) = delete;

    // The planet's standing structures whose boxes meet the footprint, in
    // entity id order; true when any.
    bool standingStructures(ClientPlanet& planet, const ky::OBB& footprint,
                            std::vector<const nav::NavStructure*>& out);
    // How many times a planet's tree was made (for the tests).
    uint64_t rebuilds() const { return rebuildCount; }

private:
    struct Planet;
    std::vector<std::unique_ptr<Planet>> planets;  // a few, in the order first indexed
    uint64_t rebuildCount = 0;
};
// The client unit a structure's body belongs to; null without one.
ClientUnit* unitOf(const nav::NavStructure* structure);

// Whether the planet meets a spec's build restrictions (terrainless, metal
// planet). Whether the planet can be moved is the server's to say: the
// client's planet records carry no required thrust.
bool meetsBuildRestrictions(const ClientPlanet& planet, int32_t restrictions);

}  // namespace placement
}  // namespace client
